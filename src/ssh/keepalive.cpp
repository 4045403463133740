#include "ssh/keepalive.hpp"

namespace parlowen::ssh {

void KeepAlive::on_traffic(Clock::time_point now) {
    last_step_ = now;
    unanswered_ = 0;
}

KeepAlive::Action KeepAlive::tick(Clock::time_point now) {
    if (now - last_step_ < interval) return Action::none;
    // Every keep-alive sent so far is unanswered: once there are more than the limit, stop.
    if (unanswered_ > max_unanswered) return Action::give_up;
    ++unanswered_;
    last_step_ = now;
    return Action::send;
}

}  // namespace parlowen::ssh
