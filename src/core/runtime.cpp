#include "core/runtime.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <stdexcept>

namespace parlowen::core {

void report_escaped_exception(std::exception_ptr e) noexcept {
    if (!e) return;  // a normal end of a detached task
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "parlowen: task ended with an exception: %s\n", ex.what());
    } catch (...) {
        std::fprintf(stderr, "parlowen: task ended with an unknown exception\n");
    }
}

Runtime::Runtime(std::size_t workers, std::size_t blocking_threads)
    : work_(asio::make_work_guard(io_)), blocking_(blocking_threads == 0 ? 1 : blocking_threads) {
    if (workers == 0) {
        workers = std::thread::hardware_concurrency();
        if (workers < 2) workers = 2;
    }
    workers_.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) {
        workers_.emplace_back([this] { io_.run(); });
    }
}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(Task<void> task) {
    asio::co_spawn(io_, std::move(task), [](std::exception_ptr e) { report_escaped_exception(e); });
}

void Runtime::shutdown() {
    if (!work_) return;
    work_.reset();
    io_.stop();
    for (auto& t : workers_) {
        if (t.joinable()) t.join();
    }
    workers_.clear();
    blocking_.stop();
    blocking_.join();
}

namespace {

std::atomic<bool> runtime_kept{false};

}  // namespace

void keep_until_exit(std::unique_ptr<Runtime> runtime) {
    if (!runtime) return;
    runtime_kept = true;
    runtime->shutdown();
    // Reachable from a static for the rest of the process, so leak checkers at exit do not
    // count it; never destroyed, so exit handlers cannot free it under a late thread either.
    static std::mutex mu;
    static auto* kept = new std::vector<Runtime*>;
    std::lock_guard lock(mu);
    kept->push_back(runtime.release());
}

int exit_status(int status) {
    if (!runtime_kept) return status;
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace parlowen::core
