// Ends the process when an orderly quit overruns its time. Quitting must never wait on the
// network or on another program; the waits we know of are bounded, and this keeps the promise
// for the ones we do not.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace parlowen::core {

class QuitWatchdog {
public:
    QuitWatchdog() = default;
    ~QuitWatchdog();  // disarms
    QuitWatchdog(const QuitWatchdog&) = delete;
    QuitWatchdog& operator=(const QuitWatchdog&) = delete;

    // Starts the count when quitting begins (a later call while armed changes nothing). Unless
    // disarm() comes first, after `limit` it writes "{name}: quitting took longer than {limit};
    // ending now" to the standard error and ends the process at once with status 0: nothing is
    // left half-written, since our files are replaced atomically. Any thread.
    void arm(std::chrono::milliseconds limit, std::string name);
    // The orderly end has come: the count stops. Any thread but the count's own.
    void disarm();

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool disarmed_ = false;
    std::thread thread_;
};

}  // namespace parlowen::core
