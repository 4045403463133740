// The shared asynchronous runtime: one io_context driven by a pool of worker threads, where
// every asynchronous command and session task runs as a C++20 coroutine, and a separate pool
// for blocking work (folder walks, file scans, key derivation) that must never occupy a worker.
// Which threads and tasks the program makes besides, who owns each and when it ends:
// docs/threads.md.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace parlowen::core {

namespace asio = boost::asio;

template <class T>
using Task = asio::awaitable<T>;

class Runtime {
public:
    // workers == 0 picks the number of hardware threads (at least 2).
    explicit Runtime(std::size_t workers = 0, std::size_t blocking_threads = 4);
    ~Runtime();

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::any_io_executor executor() noexcept { return io_.get_executor(); }
    asio::io_context& io() noexcept { return io_; }

    // Starts a detached task. Nothing waits for it; an exception escaping it is a bug, and is
    // reported to stderr rather than silently lost.
    void spawn(Task<void> task);

    // Runs a blocking function on the blocking pool and resumes the caller on its own
    // executor with the function's result.
    template <class F>
    Task<std::invoke_result_t<F>> run_blocking(F fn);

    // Stops the workers after the tasks that are running reach their next suspension point;
    // called once at exit. Safe to call twice.
    void shutdown();

private:
    asio::io_context io_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    asio::thread_pool blocking_;
    std::vector<std::thread> workers_;
};

void report_escaped_exception(std::exception_ptr e) noexcept;

// Ends a runtime that a thread of its own making may still hand work to (a connection's thread
// blocked in a call that quitting does not wait for): its workers stop and are joined, but its
// memory stays until the process ends, so that a late hand-over lands in a stopped queue and
// not in freed memory. For quitting only: nothing of it is ever given back.
void keep_until_exit(std::unique_ptr<Runtime> runtime);

// Ends the process with `status`. When keep_until_exit kept a runtime, threads that outlasted
// quitting may still run, and the process ends at once (streams flushed) instead of running
// static destructors and at-exit handlers, the crypto library's among them, under those
// threads; otherwise it returns `status` for main to return.
int exit_status(int status);

template <class F>
Task<std::invoke_result_t<F>> Runtime::run_blocking(F fn) {
    using R = std::invoke_result_t<F>;
    auto caller = co_await asio::this_coro::executor;
    // Hop onto the blocking pool, run, then hop back to the caller's executor.
    co_await asio::post(blocking_.get_executor(), asio::use_awaitable);
    if constexpr (std::is_void_v<R>) {
        std::exception_ptr err;
        try {
            fn();
        } catch (...) {
            err = std::current_exception();
        }
        co_await asio::post(caller, asio::use_awaitable);
        if (err) std::rethrow_exception(err);
    } else {
        std::optional<R> out;
        std::exception_ptr err;
        try {
            out.emplace(fn());
        } catch (...) {
            err = std::current_exception();
        }
        co_await asio::post(caller, asio::use_awaitable);
        if (err) std::rethrow_exception(err);
        co_return std::move(*out);
    }
}

}  // namespace parlowen::core
