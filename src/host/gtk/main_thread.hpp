// Carries work from any thread onto the GTK main thread, the only thread that may touch a
// widget or a web view.
#pragma once

#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace parlowen::host::gtk {

class MainThread {
public:
    // Called on the thread that will run the GTK main loop.
    MainThread();
    // Main thread only. Work still queued is discarded here, on the main thread, so that
    // whatever it holds (web-view replies, GObject references) is released where it may be.
    ~MainThread();
    MainThread(const MainThread&) = delete;
    MainThread& operator=(const MainThread&) = delete;

    bool is_current() const noexcept { return std::this_thread::get_id() == owner_; }

    // Runs `fn` on the main thread: at once when called there, otherwise from the main loop,
    // in the order of posting. After `close` the work is kept, unrun, until destruction.
    void run_or_post(std::function<void()> fn);
    void post(std::function<void()> fn);

    // Runs `fn` on the main thread and waits for its result. After `close` (the loop is gone,
    // nothing would run it) returns `when_closed` without running `fn`.
    template <class T>
    T call(std::function<T()> fn, T when_closed);

    // Main thread, once the loop has ended: stops running posted work and releases every
    // caller that waits in `call`.
    void close();

    // A queued piece of work; `run` is false when it is released unrun by `close`.
    using Work = std::function<void(bool run)>;
    struct State;

private:

    // With `keep_when_closed` false, work that arrives after `close` is released at once.
    void enqueue(Work work, bool keep_when_closed);

    std::thread::id owner_;
    std::shared_ptr<State> state_;
};

template <class T>
T MainThread::call(std::function<T()> fn, T when_closed) {
    if (is_current()) return fn();
    auto done = std::make_shared<std::promise<T>>();
    auto result = done->get_future();
    // The fallback travels with the work: a call released by `close`, or made after it,
    // answers with it.
    enqueue(
        [fn = std::move(fn), done, when_closed = std::move(when_closed)](bool run) mutable {
            if (!run) {
                done->set_value(std::move(when_closed));
                return;
            }
            try {
                done->set_value(fn());
            } catch (...) {
                done->set_exception(std::current_exception());
            }
        },
        /*keep_when_closed=*/false);
    return result.get();
}

}  // namespace parlowen::host::gtk
