// Running the services' tasks in a test: at once on a private io_context, or on a thread while
// the test moves a manual clock.
#pragma once

#include "core/clock.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

namespace parlowen::testing {

// Results need not be default-constructible (co_spawn's future wants that).
template <class T>
core::Task<void> keep_result(core::Task<T> task, std::optional<T>& out) {
    out.emplace(co_await std::move(task));
}

template <class T>
T run_task(core::Task<T> task) {
    boost::asio::io_context io;
    std::optional<T> out;
    auto done = boost::asio::co_spawn(io, keep_result(std::move(task), out), boost::asio::use_future);
    io.run();
    done.get();
    return std::move(*out);
}

// The task runs on a thread of its own; the test advances the clock once `sleepers` wait on it.
template <class T>
class ClockedTask {
public:
    ClockedTask(core::ManualClock& clock, core::Task<T> task)
        : clock_(clock), done_(boost::asio::co_spawn(io_, keep_result(std::move(task), out_), boost::asio::use_future)),
          thread_([this] { io_.run(); }) {}
    ~ClockedTask() {
        if (thread_.joinable()) thread_.join();
    }

    // Waits (without a limit: a hang is the test runner's to catch) until `n` tasks sleep on the
    // clock, then moves it by `step`.
    void advance_when_sleeping(std::size_t n, core::Clock::duration step) {
        while (clock_.sleepers() < n) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        clock_.advance(step);
    }
    T get() {
        done_.get();
        thread_.join();
        return std::move(*out_);
    }

private:
    core::ManualClock& clock_;
    boost::asio::io_context io_;
    std::optional<T> out_;
    std::future<void> done_;
    std::thread thread_;
};

}  // namespace parlowen::testing
