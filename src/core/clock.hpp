// Time for tasks: an injectable steady clock (the real one, and a manual one that tests move by
// hand) and with_timeout, which bounds a task by a clock. Code with a timing rule takes a Clock&
// so that its tests never sleep.
#pragma once

#include "core/runtime.hpp"
#include "core/select.hpp"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace parlowen::core {

class Clock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    using duration = std::chrono::steady_clock::duration;

    virtual ~Clock() = default;

    virtual time_point now() const = 0;
    // Completes once now() has reached the deadline; at once when it has already. Honours
    // terminal, partial and total cancellation (throws system_error(operation_aborted)), so it
    // works as a branch of select and inside with_timeout. Resumes on the caller's executor.
    virtual Task<void> sleep_until(time_point deadline) = 0;
    // sleep_until(now() + d), with now() read when the sleep starts. Same cancellation.
    Task<void> sleep_for(duration d);
};

// The steady clock of the machine; sleeps are steady_timer waits on the caller's executor.
class SystemClock final : public Clock {
public:
    time_point now() const override { return std::chrono::steady_clock::now(); }
    Task<void> sleep_until(time_point deadline) override;
};

// The process-wide SystemClock.
Clock& system_clock();

// A clock that stands still until advance() moves it. For tests of timing rules.
class ManualClock final : public Clock {
    struct State;

public:
    explicit ManualClock(time_point start = time_point{});
    ~ManualClock() override;  // sleepers still waiting fail with operation_aborted
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    time_point now() const override;
    Task<void> sleep_until(time_point deadline) override;

    // Moves time forward (a negative step is refused with std::invalid_argument) and wakes the
    // sleepers whose deadline has come, in deadline order (equal deadlines in the order they went
    // to sleep). Each resumes on its own executor, posted there in that order; nothing runs
    // inside this call.
    void advance(duration step);
    // How many sleepers wait, so that a test can advance only once its tasks have gone to sleep.
    std::size_t sleepers() const;

private:
    std::shared_ptr<State> state_;
};

// Runs `task`, cancelling it when `limit` has passed on `clock` before it finished: nullopt then.
// Returns once the task has ended; its exception is rethrown. A value the task produced is
// returned even when the deadline passed at the same moment (it is never dropped). Cancelling
// the caller cancels the task and the wait (operation_aborted).
template <class T>
    requires(!std::is_void_v<T>)
Task<std::optional<T>> with_timeout(Clock& clock, Clock::duration limit, Task<T> task) {
    const auto deadline = clock.now() + limit;
    auto first = co_await select(std::move(task), clock.sleep_until(deadline));
    if (first.index() != 0) co_return std::nullopt;
    co_return std::optional<T>(std::move(std::get<0>(first)));
}

// The same for a task without a value: true when it finished in time.
Task<bool> with_timeout(Clock& clock, Clock::duration limit, Task<void> task);

}  // namespace parlowen::core
