/*
 * Keeps a byte count per label: hold adds to it, the ticket's release takes the same amount off,
 * and wait_for_room suspends until the count is below the limit. Tickets and waiting tasks share
 * ownership of the state, so both work on after the Backlog is gone.
 */
#include "host/backlog.hpp"

#include <functional>

namespace parlowen::host {

namespace {

// Gives its bytes back when the last copy goes.
struct Ticket {
    std::function<void()> release;
    ~Ticket() { release(); }
};

}  // namespace

Backlog::Backlog(std::size_t limit) : limit_(limit), state_(std::make_shared<State>()) {}

std::shared_ptr<void> Backlog::hold(std::string_view label, std::size_t bytes) {
    {
        std::lock_guard lock(state_->mu);
        state_->queued[std::string(label)] += bytes;
    }
    auto ticket = std::make_shared<Ticket>();
    ticket->release = [state = state_, label = std::string(label), bytes, limit = limit_] {
        bool room = false;
        {
            std::lock_guard lock(state->mu);
            auto it = state->queued.find(label);
            // A ticket of zero bytes may find its entry already erased by another one.
            if (it == state->queued.end()) return;
            // Only the release that crosses the limit wakes: at limit 100 with 120 queued, giving
            // back 30 does, a further 10 does not.
            room = it->second >= limit && it->second - bytes < limit;
            it->second -= bytes;
            if (it->second == 0) state->queued.erase(it);
        }
        if (room) state->room.notify_all();
    };
    return ticket;
}

std::size_t Backlog::queued_in(const State& state, std::string_view label) {
    std::lock_guard lock(state.mu);
    auto it = state.queued.find(std::string(label));
    return it == state.queued.end() ? 0 : it->second;
}

bool Backlog::has_room(std::string_view label) const { return queued_in(*state_, label) < limit_; }

std::size_t Backlog::queued(std::string_view label) const { return queued_in(*state_, label); }

core::Task<void> Backlog::wait_for_room(std::string label) {
    // Only the shared state from here on: the task may outlive this object.
    auto state = state_;
    const std::size_t limit = limit_;
    for (;;) {
        // Prepared before the count is read, so a release in between is not missed; all labels
        // share `room`, hence the new check after each wake-up.
        auto waiter = state->room.prepare();
        if (queued_in(*state, label) < limit) co_return;
        co_await waiter.wait();
    }
}

}  // namespace parlowen::host
