/*
 * Suspends and resumes tasks around a lock, a broadcast, a single permit and a serial task queue.
 * The data of each object sits in a shared State, and a waiting coroutine holds its own pointer to
 * it, so the State outlives the object. A wait tests the State under its mutex, releases the mutex
 * and then goes through wait_turn; enlist repeats the test, so a change that lands in between is
 * not missed. Wakers declare their Wakeups before the lock guard, so it is destroyed only after
 * the mutex is released.
 */
#include "core/sync.hpp"

#include <boost/asio/error.hpp>

namespace parlowen::core {

// ---- AsyncMutex ----

struct AsyncMutex::State : detail::WaitState {
    bool locked = false;  // also true while the lock is on its way to a woken waiter
    detail::WaitList waiters;

    void release(detail::Wakeups& wake) {
        // With a waiter in the queue the flag stays true across the hand-over, so a lock() or
        // try_lock() arriving before the woken task resumes cannot overtake it.
        if (!detail::wake_front(waiters, wake)) locked = false;
    }
    bool enlist(const std::shared_ptr<detail::WaitNode>& node) override {
        if (!locked) {
            locked = true;
            node->woken = true;  // came free since the caller looked: it is ours
            return false;
        }
        waiters.push_back(node);
        return true;
    }
    // A woken waiter already owns the lock, so giving it back is a full release: on to the next
    // waiter, or free.
    void give_back(detail::WaitNode&, detail::Wakeups& wake) override { release(wake); }
};

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
    if (this != &other) {
        unlock();
        state_ = std::move(other.state_);
    }
    return *this;
}

void AsyncMutex::Guard::unlock() noexcept {
    // Emptying the member makes a second unlock a no-op, and the local pointer keeps the mutex
    // alive until the guard below has let go of it.
    auto state = std::move(state_);
    if (!state) return;
    detail::Wakeups wake;
    std::lock_guard lk(state->mutex);
    state->release(wake);
}

AsyncMutex::AsyncMutex() : state_(std::make_shared<State>()) {}

AsyncMutex::~AsyncMutex() {
    detail::Wakeups wake;
    std::lock_guard lk(state_->mutex);
    detail::abort_all(*state_, state_->waiters, wake);
}

Task<AsyncMutex::Guard> AsyncMutex::lock() {
    auto state = state_;
    // Comes before the quick path, so that a caller already cancelled does not walk off with a
    // free lock.
    co_await detail::throw_if_cancelled();
    {
        std::lock_guard lk(state->mutex);
        if (!state->locked) {
            state->locked = true;
            co_return Guard(state);
        }
    }
    // Woken by an unlock that handed the lock over (or enlist found it free).
    co_await detail::wait_turn(state, std::make_shared<detail::WaitNode>());
    co_return Guard(state);
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
    std::lock_guard lk(state_->mutex);
    if (state_->locked) return std::nullopt;
    state_->locked = true;
    return Guard(state_);
}

// ---- Notify ----

struct Notify::State : detail::WaitState {
    detail::WaitList waiters;  // registered, parked or not

    bool enlist(const std::shared_ptr<detail::WaitNode>& node) override {
        // A notify_all can land after wait() has looked and before this call; parking then would
        // miss it.
        if (node->woken) return false;
        if (!node->list) waiters.push_back(node);  // registration ended by a cancelled wait
        return true;
    }
};

Notify::Waiter& Notify::Waiter::operator=(Waiter&& other) noexcept {
    if (this != &other) {
        reset();
        state_ = std::move(other.state_);
        node_ = std::move(other.node_);
    }
    return *this;
}

void Notify::Waiter::reset() noexcept {
    auto state = std::move(state_);
    auto node = std::move(node_);
    if (!state) return;
    detail::Wakeups wake;
    std::lock_guard lk(state->mutex);
    // The list pointer is null once the node is out of the list, for example after a notify_all,
    // and then there is nothing to remove.
    if (node->list) node->list->remove(*node);
    // A task still parked here could never be woken now.
    wake.add(*node, asio::error::operation_aborted);
}

Task<void> Notify::Waiter::wait() {
    auto state = state_;
    auto node = node_;
    if (!state) throw std::logic_error("Notify::Waiter: wait on a moved-from waiter");
    {
        std::lock_guard lk(state->mutex);
        if (node->woken) co_return;
    }
    co_await detail::wait_turn(state, node);
}

Notify::Notify() : state_(std::make_shared<State>()) {}

Notify::~Notify() {
    detail::Wakeups wake;
    std::lock_guard lk(state_->mutex);
    detail::abort_all(*state_, state_->waiters, wake);
}

Notify::Waiter Notify::prepare() {
    auto node = std::make_shared<detail::WaitNode>();
    std::lock_guard lk(state_->mutex);
    state_->waiters.push_back(node);
    return Waiter(state_, std::move(node));
}

Task<void> Notify::wait() {
    // The registration lives in this coroutine's frame, so it is dropped however the wait ends, by
    // exception too.
    auto w = prepare();
    co_await w.wait();
}

void Notify::notify_all() {
    detail::Wakeups wake;
    std::lock_guard lk(state_->mutex);
    detail::wake_all(state_->waiters, wake);
}

// ---- NotifyOne ----

struct NotifyOne::State : detail::WaitState {
    bool permit = false;
    detail::WaitList waiters;

    void notify(detail::Wakeups& wake) {
        // A flag and not a counter: after three notifies with nobody waiting, the first wait()
        // returns at once and the second one parks.
        if (!detail::wake_front(waiters, wake)) permit = true;
    }
    bool enlist(const std::shared_ptr<detail::WaitNode>& node) override {
        if (permit) {
            permit = false;
            node->woken = true;
            return false;
        }
        waiters.push_back(node);
        return true;
    }
    // Repeats the notify for the cancelled task, so the wake-up reaches the next waiter or becomes
    // the permit.
    void give_back(detail::WaitNode&, detail::Wakeups& wake) override { notify(wake); }
};

NotifyOne::NotifyOne() : state_(std::make_shared<State>()) {}

NotifyOne::~NotifyOne() {
    detail::Wakeups wake;
    std::lock_guard lk(state_->mutex);
    detail::abort_all(*state_, state_->waiters, wake);
}

void NotifyOne::notify_one() {
    detail::Wakeups wake;
    std::lock_guard lk(state_->mutex);
    state_->notify(wake);
}

Task<void> NotifyOne::wait() {
    auto state = state_;
    co_await detail::throw_if_cancelled();
    {
        std::lock_guard lk(state->mutex);
        if (state->permit) {
            state->permit = false;
            co_return;
        }
    }
    co_await detail::wait_turn(state, std::make_shared<detail::WaitNode>());
}

// ---- SerialLane ----

struct SerialLane::State {
    explicit State(asio::any_io_executor ex) : executor(std::move(ex)) {}
    asio::any_io_executor executor;
    std::mutex mutex;
    std::deque<Task<void>> queue;
    bool running = false;  // a drain task exists and will look at the queue again
};

SerialLane::SerialLane(asio::any_io_executor executor)
    : state_(std::make_shared<State>(std::move(executor))) {}

void SerialLane::submit(Task<void> task) {
    bool start = false;
    {
        std::lock_guard lk(state_->mutex);
        state_->queue.push_back(std::move(task));
        // Only the submit that finds the flag false starts a drain. If A, B and C are submitted in
        // quick succession, A starts it while B and C just join the queue.
        start = !std::exchange(state_->running, true);
    }
    if (start) {
        asio::co_spawn(state_->executor, drain(state_),
                       [](std::exception_ptr e) { report_escaped_exception(e); });
    }
}

Task<void> SerialLane::drain(std::shared_ptr<State> state) {
    for (;;) {
        Task<void> next;
        {
            std::lock_guard lk(state->mutex);
            if (state->queue.empty()) {
                // Cleared under the same lock as the empty test. Otherwise a submit in between
                // would still see a running drain, start none, and leave its task stranded in the
                // queue.
                state->running = false;
                co_return;
            }
            // Moved out so that the task runs without the mutex, which leaves submit() free to
            // queue more meanwhile, even from the task itself.
            next = std::move(state->queue.front());
            state->queue.pop_front();
        }
        try {
            co_await std::move(next);
        } catch (...) {
            report_escaped_exception(std::current_exception());
        }
    }
}

}  // namespace parlowen::core
