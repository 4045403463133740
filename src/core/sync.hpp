// Asynchronous coordination between tasks of the runtime: a FIFO mutex, two kinds of wake-up
// notification, an unbounded channel, a bounded queue and a serial lane; select.hpp adds select.
// Everything here is safe to use from any worker thread. A suspended task is resumed by posting
// to its own executor, never inline in the call that woke it, and never while a lock is held.
//
// Cancellation. Every awaitable below honours the per-operation cancellation of the awaiting
// coroutine (terminal, which is what a coroutine passes on by default; partial and total too,
// since giving up a wait changes nothing else) and then throws system_error(operation_aborted).
// A task cancelled while it waits leaves its queue without taking anything. A task that was
// woken but is cancelled before it resumes returns what the wake-up gave it (the lock, a permit,
// a reserved slot) instead of keeping it. Prefer select and with_timeout to the `||` of
// awaitable_operators: they run their branches on one strand, so a branch that resumes from a
// wake-up and the cancellation sent to it when another branch wins cannot interleave. Under `||`
// on a multi-threaded executor a woken branch can check its cancellation just before it arrives,
// finish, and have its result (the item, the permit) thrown away by the operator.
#pragma once

#include "core/runtime.hpp"
#include "core/select.hpp"
#include "core/waiters.hpp"


#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

namespace parlowen::core {

// A mutex for tasks, strictly first come, first served: each unlock hands the lock to the oldest
// waiter, so tasks get it in the order they asked for it. A Guard is the ownership.
class AsyncMutex {
    struct State;

public:
    class [[nodiscard]] Guard {
    public:
        Guard() = default;
        Guard(Guard&& other) noexcept = default;
        Guard& operator=(Guard&& other) noexcept;
        ~Guard() { unlock(); }

        bool owns_lock() const noexcept { return state_ != nullptr; }
        explicit operator bool() const noexcept { return owns_lock(); }
        // Releases early: hands the lock to the next waiter, if any. Safe to call twice.
        void unlock() noexcept;

    private:
        friend class AsyncMutex;
        explicit Guard(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };

    AsyncMutex();
    ~AsyncMutex();  // waiters still queued fail with operation_aborted
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    // Waits for the lock behind every earlier caller. Cancellation while waiting removes the
    // request from the queue without taking the lock.
    Task<Guard> lock();
    // Takes the lock only when it is free and nobody waits for it.
    std::optional<Guard> try_lock();

private:
    std::shared_ptr<State> state_;
};

// Wake-all notification that keeps no permit: notify_all() wakes every task waiting at that
// moment, and a notify while nobody waits is lost. To wait for a change of some shared state
// without missing one that lands between reading the state and waiting, register first:
//
//     auto w = notify.prepare();   // from here on, a notify_all completes w
//     if (!condition()) co_await w.wait();
class Notify {
    struct State;

public:
    // One registration. It catches the first notify_all after prepare(); wait() completes at
    // once when that has happened already, and keeps completing at once afterwards. Destroying
    // it unregisters.
    class [[nodiscard]] Waiter {
    public:
        Waiter(Waiter&& other) noexcept = default;
        Waiter& operator=(Waiter&& other) noexcept;
        ~Waiter() { reset(); }

        // Waits for the notification. Cancellation ends the registration as well (a notify_all
        // that comes before a later wait() on the same Waiter is missed).
        Task<void> wait();

    private:
        friend class Notify;
        Waiter(std::shared_ptr<State> state, std::shared_ptr<detail::WaitNode> node)
            : state_(std::move(state)), node_(std::move(node)) {}
        void reset() noexcept;
        std::shared_ptr<State> state_;
        std::shared_ptr<detail::WaitNode> node_;
    };

    Notify();
    ~Notify();  // waiting tasks fail with operation_aborted
    Notify(const Notify&) = delete;
    Notify& operator=(const Notify&) = delete;

    Waiter prepare();
    // Waits for the next notify_all (registering when the wait starts).
    Task<void> wait();
    void notify_all();

private:
    std::shared_ptr<State> state_;
};

// Wake-one notification that keeps one permit: notify_one() wakes the oldest waiter, or, when
// nobody waits, stores a permit (at most one, however many notifies come) that the next wait()
// consumes at once. A waiter cancelled before it was woken consumes nothing; one woken but
// cancelled before it resumes passes the wake-up on to the next waiter, or back as the permit.
// That is exact under select and with_timeout; the race left under a plain `||` is described at
// the top of this file.
class NotifyOne {
    struct State;

public:
    NotifyOne();
    ~NotifyOne();  // waiting tasks fail with operation_aborted
    NotifyOne(const NotifyOne&) = delete;
    NotifyOne& operator=(const NotifyOne&) = delete;

    void notify_one();
    Task<void> wait();

private:
    std::shared_ptr<State> state_;
};

// An unbounded channel with many senders and one receiver; items arrive in the order they were
// sent (the order between senders is the order their send() calls took the channel's lock).
//
//     auto [tx, rx] = Channel<Command>::make();
template <class T>
class Channel {
    struct State : detail::WaitState {
        std::deque<T> items;
        detail::WaitList receivers;
        std::size_t senders = 1;
        bool closed = false;

        bool ended() const { return closed || senders == 0; }
        bool enlist(const std::shared_ptr<detail::WaitNode>& node) override {
            if (!items.empty() || ended()) return false;
            receivers.push_back(node);
            return true;
        }
    };

public:
    // The sending side. Copies share the channel; when the last one is gone the receiver sees
    // the end once it has taken what is queued. A default-constructed Sender sends nothing.
    class Sender {
    public:
        Sender() = default;
        Sender(const Sender& other) : state_(other.state_) {
            if (state_) {
                std::lock_guard lk(state_->mutex);
                ++state_->senders;
            }
        }
        Sender(Sender&& other) noexcept = default;
        Sender& operator=(Sender other) noexcept {
            std::swap(state_, other.state_);
            return *this;
        }
        ~Sender() { release(); }

        // Queues the item and never waits. False, with the item dropped, once the channel is
        // closed (by either side, or because the receiver is gone).
        bool send(T item, detail::Wakeups::Resume resume = detail::Wakeups::Resume::post) const {
            if (!state_) return false;
            detail::Wakeups wake(resume);
            std::lock_guard lk(state_->mutex);
            if (state_->closed) return false;
            state_->items.push_back(std::move(item));
            detail::wake_front(state_->receivers, wake);
            return true;
        }
        // Closes for everyone: sends fail from now on; the receiver still gets what is queued.
        void close() const {
            if (state_) close_state(*state_);
        }
        bool is_closed() const {
            if (!state_) return true;
            std::lock_guard lk(state_->mutex);
            return state_->closed;
        }

    private:
        friend class Channel;
        explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}
        void release() noexcept {
            auto state = std::move(state_);
            if (!state) return;
            detail::Wakeups wake;
            std::lock_guard lk(state->mutex);
            if (--state->senders == 0) detail::wake_all(state->receivers, wake);
        }
        std::shared_ptr<State> state_;
    };

    // The receiving side: one task at a time receives. Destroying it closes the channel and
    // drops what is still queued.
    class Receiver {
    public:
        Receiver() = default;
        Receiver(Receiver&& other) noexcept = default;
        Receiver& operator=(Receiver&& other) noexcept {
            if (this != &other) {
                release();
                state_ = std::move(other.state_);
            }
            return *this;
        }
        ~Receiver() { release(); }

        // The next item; nullopt once the channel is closed (or every sender is gone) and
        // everything sent before has been received. Cancellation while waiting loses no item:
        // items stay queued until a receive that is not cancelled takes them.
        Task<std::optional<T>> recv() {
            auto state = state_;
            if (!state) co_return std::nullopt;
            co_await detail::throw_if_cancelled();
            for (;;) {
                {
                    std::lock_guard lk(state->mutex);
                    if (!state->items.empty()) co_return take_front(*state);
                    if (state->ended()) co_return std::nullopt;
                }
                co_await detail::wait_turn(state, std::make_shared<detail::WaitNode>());
            }
        }
        // The next item if one is queued. Tells nothing about the end: see is_closed().
        std::optional<T> try_recv() {
            if (!state_) return std::nullopt;
            std::lock_guard lk(state_->mutex);
            if (state_->items.empty()) return std::nullopt;
            return take_front(*state_);
        }
        // Sends fail from now on; what is queued can still be received.
        void close() {
            if (state_) close_state(*state_);
        }
        // Closed, or every sender gone; items may still be queued.
        bool is_closed() const {
            if (!state_) return true;
            std::lock_guard lk(state_->mutex);
            return state_->ended();
        }

    private:
        friend class Channel;
        explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
        static std::optional<T> take_front(State& s) {
            std::optional<T> item(std::move(s.items.front()));
            s.items.pop_front();
            return item;
        }
        void release() noexcept {
            auto state = std::move(state_);
            if (!state) return;
            std::deque<T> dropped;  // destroyed after the unlock: an item may hold a Sender
            detail::Wakeups wake;
            std::lock_guard lk(state->mutex);
            state->closed = true;
            dropped.swap(state->items);
            detail::abort_all(*state, state->receivers, wake);
        }
        std::shared_ptr<State> state_;
    };

    static std::pair<Sender, Receiver> make() {
        auto state = std::make_shared<State>();
        return {Sender(state), Receiver(state)};
    }

private:
    static void close_state(State& s) {
        detail::Wakeups wake;
        std::lock_guard lk(s.mutex);
        s.closed = true;
        detail::wake_all(s.receivers, wake);
    }
};

// A FIFO queue of fixed capacity for many producers and consumers. push waits while the queue
// is full; waiting pushers are let in, and waiting poppers served, in arrival order (on a
// multi-threaded executor two released pushers may still insert in the order they resume).
template <class T>
class BoundedQueue {
    // A freed slot is reserved for the pusher it wakes, and a new item for the popper it wakes,
    // so nobody can take them in between; a woken task that turns out to be cancelled passes its
    // reservation on.
    struct Node : detail::WaitNode {
        explicit Node(bool is_pusher) : pusher(is_pusher) {}
        bool pusher;
        bool reserved = false;
    };

    struct State : detail::WaitState {
        explicit State(std::size_t cap) : capacity(cap) {}
        const std::size_t capacity;
        std::deque<T> items;
        detail::WaitList pushers;
        detail::WaitList poppers;
        std::size_t push_reserved = 0;  // free slots promised to woken pushers
        std::size_t pop_reserved = 0;   // queued items promised to woken poppers
        bool closed = false;

        bool has_room() const { return items.size() + push_reserved < capacity; }
        bool has_item() const { return items.size() > pop_reserved; }

        void wake_pushers(detail::Wakeups& wake) {
            while (has_room() && !pushers.empty()) {
                static_cast<Node&>(*detail::wake_front(pushers, wake)).reserved = true;
                ++push_reserved;
            }
        }
        void wake_poppers(detail::Wakeups& wake) {
            while (has_item() && !poppers.empty()) {
                static_cast<Node&>(*detail::wake_front(poppers, wake)).reserved = true;
                ++pop_reserved;
            }
        }
        // A woken task comes back: it uses its reservation at once, or gives it up.
        void drop_reservation(Node& n) {
            n.woken = false;
            if (!n.reserved) return;
            n.reserved = false;
            --(n.pusher ? push_reserved : pop_reserved);
        }
        T take_front(detail::Wakeups& wake) {
            T item(std::move(items.front()));
            items.pop_front();
            wake_pushers(wake);
            return item;
        }

        bool enlist(const std::shared_ptr<detail::WaitNode>& node) override {
            auto& n = static_cast<Node&>(*node);
            if (closed || (n.pusher ? has_room() : has_item())) return false;
            (n.pusher ? pushers : poppers).push_back(node);
            return true;
        }
        void give_back(detail::WaitNode& node, detail::Wakeups& wake) override {
            auto& n = static_cast<Node&>(node);
            drop_reservation(n);
            if (n.pusher) {
                wake_pushers(wake);
            } else {
                wake_poppers(wake);
            }
        }
    };

public:
    // A capacity of 0 could never take an item: refused with std::invalid_argument.
    explicit BoundedQueue(std::size_t capacity)
        : state_(std::make_shared<State>(capacity)) {
        if (capacity == 0) throw std::invalid_argument("BoundedQueue: capacity must be at least 1");
    }
    ~BoundedQueue() {
        detail::Wakeups wake;
        std::lock_guard lk(state_->mutex);
        state_->closed = true;  // for tasks already woken, which resume after this
        detail::abort_all(*state_, state_->pushers, wake);
        detail::abort_all(*state_, state_->poppers, wake);
    }
    BoundedQueue(const BoundedQueue&) = delete;
    BoundedQueue& operator=(const BoundedQueue&) = delete;

    std::size_t capacity() const noexcept { return state_->capacity; }

    // Appends the item, waiting while the queue is full. False, with the item dropped, once the
    // queue is closed (also when it closes during the wait). A push cancelled while it waits
    // inserts nothing.
    Task<bool> push(T item) {
        auto state = state_;
        co_await detail::throw_if_cancelled();
        auto node = std::make_shared<Node>(true);
        for (;;) {
            {
                detail::Wakeups wake;
                std::lock_guard lk(state->mutex);
                state->drop_reservation(*node);
                if (state->closed) co_return false;
                if (state->has_room()) {
                    state->items.push_back(std::move(item));
                    state->wake_poppers(wake);
                    co_return true;
                }
            }
            co_await detail::wait_turn(state, node);
        }
    }
    // Appends only when there is room now (and the queue is open).
    bool try_push(T item) {
        detail::Wakeups wake;
        std::lock_guard lk(state_->mutex);
        if (state_->closed || !state_->has_room()) return false;
        state_->items.push_back(std::move(item));
        state_->wake_poppers(wake);
        return true;
    }
    // The oldest item, waiting while the queue is empty; nullopt once it is closed and drained.
    // A pop cancelled while it waits takes nothing.
    Task<std::optional<T>> pop() {
        auto state = state_;
        co_await detail::throw_if_cancelled();
        auto node = std::make_shared<Node>(false);
        for (;;) {
            {
                detail::Wakeups wake;
                std::lock_guard lk(state->mutex);
                state->drop_reservation(*node);
                if (state->has_item()) co_return state->take_front(wake);
                if (state->closed) co_return std::nullopt;
            }
            co_await detail::wait_turn(state, node);
        }
    }
    std::optional<T> try_pop() {
        detail::Wakeups wake;
        std::lock_guard lk(state_->mutex);
        if (!state_->has_item()) return std::nullopt;
        return state_->take_front(wake);
    }
    // Pushes fail from now on (waiting ones included); what is queued can still be popped.
    void close() {
        detail::Wakeups wake;
        std::lock_guard lk(state_->mutex);
        state_->closed = true;
        detail::wake_all(state_->pushers, wake);
        detail::wake_all(state_->poppers, wake);
    }

private:
    std::shared_ptr<State> state_;
};

// Runs submitted tasks one after another on its executor, in submission order: a task starts
// only after the previous one has completed, however often it suspends. An exception escaping a
// task is reported (report_escaped_exception) and the lane goes on with the next. Tasks already
// submitted still run when the lane object is destroyed.
class SerialLane {
    struct State;

public:
    explicit SerialLane(asio::any_io_executor executor);
    SerialLane(const SerialLane&) = delete;
    SerialLane& operator=(const SerialLane&) = delete;

    // Thread-safe; never waits.
    void submit(Task<void> task);

private:
    static Task<void> drain(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace parlowen::core
