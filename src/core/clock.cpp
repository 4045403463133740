/*
 * Gives coroutines a real clock and one moved by hand, and builds a timeout on either. The real
 * one waits on an asio steady_timer; the manual one keeps its sleepers in a list sorted by
 * deadline, inside a shared State whose mutex its methods take. A manual sleep returns at once if
 * its deadline has come and otherwise waits in that list, until advance() moves the time and wakes
 * the due nodes from the front. with_timeout races the task against a sleep on the clock it is
 * given.
 */
#include "core/clock.hpp"
#include "core/waiters.hpp"

#include <boost/asio/steady_timer.hpp>

#include <stdexcept>

namespace parlowen::core {

Task<void> Clock::sleep_for(duration d) { co_await sleep_until(now() + d); }

Task<void> SystemClock::sleep_until(time_point deadline) {
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    co_await timer.async_wait(asio::use_awaitable);
}

Clock& system_clock() {
    static SystemClock clock;
    return clock;
}

namespace {

struct SleepNode : detail::WaitNode {
    explicit SleepNode(Clock::time_point at) : deadline(at) {}
    Clock::time_point deadline;
};

const SleepNode& as_sleeper(const detail::WaitNode& node) { return static_cast<const SleepNode&>(node); }

}  // namespace

struct ManualClock::State : detail::WaitState {
    explicit State(time_point start) : now(start) {}
    time_point now;
    detail::WaitList sleepers;  // by deadline, then by arrival

    bool enlist(const std::shared_ptr<detail::WaitNode>& node) override {
        const auto deadline = as_sleeper(*node).deadline;
        if (deadline <= now) return false;
        sleepers.insert_sorted(node, [&](const detail::WaitNode& other) {
            // Strictly later, so a node with an equal deadline goes in behind those already there.
            return as_sleeper(other).deadline > deadline;
        });
        return true;
    }
};

ManualClock::ManualClock(time_point start) : state_(std::make_shared<State>(start)) {}

ManualClock::~ManualClock() {
    // Declared before the lock, so it is destroyed only after the mutex has been released.
    detail::Wakeups wake;
    std::lock_guard lk(state_->mutex);
    detail::abort_all(*state_, state_->sleepers, wake);
}

Clock::time_point ManualClock::now() const {
    std::lock_guard lk(state_->mutex);
    return state_->now;
}

Task<void> ManualClock::sleep_until(time_point deadline) {
    // The coroutine holds its own reference, because the clock may be destroyed while this sleep
    // is waiting.
    auto state = state_;
    {
        std::lock_guard lk(state->mutex);
        if (deadline <= state->now) co_return;
    }
    co_await detail::wait_turn(state, std::make_shared<SleepNode>(deadline));
}

void ManualClock::advance(duration step) {
    if (step < duration::zero()) throw std::invalid_argument("ManualClock::advance: time cannot go back");
    detail::Wakeups wake;
    std::lock_guard lk(state_->mutex);
    state_->now += step;
    while (!state_->sleepers.empty() && as_sleeper(state_->sleepers.front()).deadline <= state_->now) {
        detail::wake_front(state_->sleepers, wake);
    }
}

std::size_t ManualClock::sleepers() const {
    std::lock_guard lk(state_->mutex);
    return state_->sleepers.size();
}

Task<bool> with_timeout(Clock& clock, Clock::duration limit, Task<void> task) {
    const auto deadline = clock.now() + limit;
    auto first = co_await select(std::move(task), clock.sleep_until(deadline));
    co_return first.index() == 0;
}

}  // namespace parlowen::core
