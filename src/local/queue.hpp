// A first-in first-out queue between plain threads: one sending end, one receiving end, each a
// handle whose destruction the other side sees. Bounded (a push waits while it is full) or not.
// The receiver can also wait until a deadline of an injected clock, so that the batching rules
// built on it run the same on a test's ManualClock as on the system clock.
#pragma once

#include "core/clock.hpp"
#include "core/sync.hpp"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace parlowen::local {

enum class PopStatus { Item, TimedOut, Disconnected };

template <class T>
class ThreadQueue {
    struct State {
        explicit State(std::size_t cap) : capacity(cap) {}
        const std::size_t capacity;  // 0: unbounded
        std::mutex mu;
        std::condition_variable cv;  // both sides wait here; every change notifies all
        std::deque<T> items;
        bool sender_gone = false;
        bool receiver_gone = false;
    };

    // A wait for a clock other than the system one: a task on `timers` sleeps on the clock and
    // tells the waiting thread when the deadline came or when it was told to stop.
    struct Alarm {
        core::NotifyOne stop;
        bool done = false;  // under State::mu
    };

public:
    class Sender {
    public:
        Sender() = default;
        Sender(Sender&&) noexcept = default;
        Sender& operator=(Sender&& o) noexcept {
            if (this != &o) {
                release();
                state_ = std::move(o.state_);
            }
            return *this;
        }
        ~Sender() { release(); }

        // Waits while the queue is full. False, with the item dropped, once the receiver is gone.
        bool push(T item) {
            std::unique_lock lk(state_->mu);
            state_->cv.wait(lk, [&] {
                return state_->receiver_gone || state_->capacity == 0 || state_->items.size() < state_->capacity;
            });
            if (state_->receiver_gone) return false;
            state_->items.push_back(std::move(item));
            lk.unlock();
            state_->cv.notify_all();
            return true;
        }

    private:
        friend class ThreadQueue;
        explicit Sender(std::shared_ptr<State> s) : state_(std::move(s)) {}
        void release() noexcept {
            if (!state_) return;
            {
                std::lock_guard lk(state_->mu);
                state_->sender_gone = true;
            }
            state_->cv.notify_all();
            state_.reset();
        }
        std::shared_ptr<State> state_;
    };

    class Receiver {
    public:
        Receiver() = default;
        Receiver(Receiver&&) noexcept = default;
        Receiver& operator=(Receiver&& o) noexcept {
            if (this != &o) {
                release();
                state_ = std::move(o.state_);
            }
            return *this;
        }
        ~Receiver() { release(); }

        // The next item; nullopt once the sender is gone and everything it sent was taken.
        std::optional<T> pop() {
            std::unique_lock lk(state_->mu);
            state_->cv.wait(lk, [&] { return !state_->items.empty() || state_->sender_gone; });
            return take(lk);
        }

        // Like pop, but gives up when `clock` reaches `deadline`. A clock other than the system
        // clock is waited for by a task on `timers`.
        PopStatus pop_until(core::Clock::time_point deadline, core::Clock& clock, const core::asio::any_io_executor& timers,
                            T& out) {
            std::unique_lock lk(state_->mu);
            auto ready = [&] { return !state_->items.empty() || state_->sender_gone; };
            if (!ready()) {
                if (dynamic_cast<core::SystemClock*>(&clock) != nullptr) {
                    state_->cv.wait_until(lk, deadline, ready);
                } else {
                    wait_with_alarm(lk, deadline, clock, timers, ready);
                }
            }
            if (!state_->items.empty()) {
                out = std::move(*take(lk));
                return PopStatus::Item;
            }
            return state_->sender_gone ? PopStatus::Disconnected : PopStatus::TimedOut;
        }

    private:
        friend class ThreadQueue;
        explicit Receiver(std::shared_ptr<State> s) : state_(std::move(s)) {}

        std::optional<T> take(std::unique_lock<std::mutex>& lk) {
            if (state_->items.empty()) return std::nullopt;
            std::optional<T> item(std::move(state_->items.front()));
            state_->items.pop_front();
            lk.unlock();
            state_->cv.notify_all();  // room for a waiting push
            lk.lock();
            return item;
        }

        template <class Ready>
        void wait_with_alarm(std::unique_lock<std::mutex>& lk, core::Clock::time_point deadline, core::Clock& clock,
                             const core::asio::any_io_executor& timers, Ready ready) {
            auto alarm = std::make_shared<Alarm>();
            core::asio::co_spawn(timers, ring(state_, alarm, &clock, deadline), core::asio::detached);
            state_->cv.wait(lk, [&] { return ready() || alarm->done; });
            if (!alarm->done) {
                // Woken first: stop the alarm and wait until it has left the clock.
                alarm->stop.notify_one();
                state_->cv.wait(lk, [&] { return alarm->done; });
            }
        }

        static core::Task<void> ring(std::shared_ptr<State> state, std::shared_ptr<Alarm> alarm, core::Clock* clock,
                                     core::Clock::time_point deadline) {
            try {
                auto sleep = clock->sleep_until(deadline);
                auto stop = alarm->stop.wait();
                co_await core::select(std::move(sleep), std::move(stop));
            } catch (...) {
                // A clock or runtime that goes away ends the wait all the same.
            }
            {
                std::lock_guard lk(state->mu);
                alarm->done = true;
            }
            state->cv.notify_all();
        }

        void release() noexcept {
            if (!state_) return;
            std::deque<T> dropped;  // destroyed outside the lock
            {
                std::lock_guard lk(state_->mu);
                state_->receiver_gone = true;
                dropped.swap(state_->items);
            }
            state_->cv.notify_all();
            state_.reset();
        }
        std::shared_ptr<State> state_;
    };

    // capacity 0: unbounded.
    static std::pair<Sender, Receiver> make(std::size_t capacity) {
        auto state = std::make_shared<State>(capacity);
        return {Sender(state), Receiver(state)};
    }
};

}  // namespace parlowen::local
