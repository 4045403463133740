// When a connection sends a keep-alive, and when it gives up on a silent server. Pure rules on
// instants, so that they can be tested without waiting; the I/O thread feeds them.
#pragma once

#include <chrono>

namespace parlowen::ssh {

class KeepAlive {
public:
    using Clock = std::chrono::steady_clock;

    // A keep-alive goes out after this long without a byte from the server...
    static constexpr std::chrono::seconds interval{30};
    // ...and the connection ends when more than this many in a row stay unanswered.
    static constexpr int max_unanswered = 3;

    enum class Action { none, send, give_up };

    explicit KeepAlive(Clock::time_point now) : last_step_(now) {}

    // Bytes arrived from the server: it is alive.
    void on_traffic(Clock::time_point now);
    // What to do now. After `send` the caller sends one keep-alive.
    Action tick(Clock::time_point now);
    // When tick() next has something to do.
    Clock::time_point next_due() const { return last_step_ + interval; }

private:
    Clock::time_point last_step_;  // last traffic, or last keep-alive sent
    int unanswered_ = 0;
};

}  // namespace parlowen::ssh
