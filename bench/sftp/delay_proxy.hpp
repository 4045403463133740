// A TCP proxy on 127.0.0.1 that holds every byte for a fixed time in each direction before passing
// it on, so that loopback behaves like a link with a round trip of twice that delay (and no
// bandwidth limit of its own). Each direction of each connection has a reader thread that stamps
// what arrives and a writer thread that sends it once its time has come.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace parlowen::bench {

class DelayProxy {
public:
    // Listens on a free port of 127.0.0.1 and forwards every connection to 127.0.0.1:target_port.
    DelayProxy(std::uint16_t target_port, std::chrono::microseconds delay);
    ~DelayProxy();  // closes every connection and joins its threads
    DelayProxy(const DelayProxy&) = delete;
    DelayProxy& operator=(const DelayProxy&) = delete;

    std::uint16_t port() const noexcept { return port_; }

    struct Pump;

private:
    void accept_loop();

    std::uint16_t target_port_;
    std::chrono::microseconds delay_;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::mutex mu_;
    std::vector<int> sockets_;
    std::vector<std::shared_ptr<Pump>> pumps_;
};

}  // namespace parlowen::bench
