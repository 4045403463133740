/*
 * Runs a one-shot timer thread that ends the process unless disarm() sets the shared flag in time;
 * that flag is never cleared, so one object counts at most once.
 */
#include "core/quit_watchdog.hpp"

#include <unistd.h>

#include <cstdio>

namespace parlowen::core {

QuitWatchdog::~QuitWatchdog() { disarm(); }

void QuitWatchdog::arm(std::chrono::milliseconds limit, std::string name) {
    std::lock_guard lock(mu_);
    if (thread_.joinable() || disarmed_) return;
    thread_ = std::thread([this, limit, name = std::move(name)] {
        std::unique_lock counting(mu_);
        if (cv_.wait_for(counting, limit, [this] { return disarmed_; })) return;
        std::fprintf(stderr, "%s: quitting took longer than %lld ms; ending now\n", name.c_str(),
                     static_cast<long long>(limit.count()));
        std::fflush(nullptr);
        ::_exit(0);
    });
}

void QuitWatchdog::disarm() {
    std::thread counting;
    {
        std::lock_guard lock(mu_);
        disarmed_ = true;
        // Taken out under the lock but joined after it, because the counting thread needs the
        // mutex to wake and return.
        counting = std::move(thread_);
    }
    cv_.notify_all();
    if (counting.joinable()) counting.join();
}

}  // namespace parlowen::core
