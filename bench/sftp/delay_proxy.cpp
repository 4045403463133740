/*
 * Relays each accepted loopback connection to the target port through two Pump objects, one per
 * direction, so that one side can finish sending while the other still flows. Inside a pump the
 * reader stamps chunks and the writer sends them when due; the two share a queue, a byte count and
 * two flags under one mutex and condition variable. The proxy owns the sockets and the pumps only
 * borrow them, so teardown has a fixed order: stop accepting, shut the sockets down, join the pump
 * threads, then close.
 */
#include "delay_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <vector>

namespace parlowen::bench {

namespace {

using Clock = std::chrono::steady_clock;

// Bytes held in one direction at most; the reader waits beyond it (the sender's TCP then does).
constexpr std::size_t max_held = 64 * 1024 * 1024;
constexpr std::size_t read_size = 256 * 1024;

void no_delay(int fd) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Repeats send until all n bytes are out, since one call may take only part of them. MSG_NOSIGNAL
// turns a write to a closed peer into an error return; without it SIGPIPE would end the process.
bool send_all(int fd, const std::uint8_t* at, std::size_t n) {
    while (n > 0) {
        const ssize_t put = ::send(fd, at, n, MSG_NOSIGNAL);
        if (put <= 0) return false;
        at += put;
        n -= static_cast<std::size_t>(put);
    }
    return true;
}

}  // namespace

// One direction of one connection.
struct DelayProxy::Pump {
    struct Chunk {
        Clock::time_point due;
        std::vector<std::uint8_t> bytes;
    };

    Pump(int from, int to, std::chrono::microseconds delay) : from_(from), to_(to), delay_(delay) {
        reader_ = std::thread([this] { read_loop(); });
        writer_ = std::thread([this] { write_loop(); });
    }
    // The sockets must be shut down before this runs, because the flags cannot wake a reader
    // blocked in recv. A writer asleep on a chunk still waits until it is due.
    ~Pump() {
        {
            std::lock_guard lk(mu_);
            ended_ = true;
            stopped_ = true;
        }
        cv_.notify_all();
        reader_.join();
        writer_.join();
    }

    void read_loop() {
        for (;;) {
            std::vector<std::uint8_t> buf(read_size);
            const ssize_t n = ::recv(from_, buf.data(), buf.size(), 0);
            std::unique_lock lk(mu_);
            if (n <= 0 || stopped_) {
                ended_ = true;
                cv_.notify_all();
                return;
            }
            buf.resize(static_cast<std::size_t>(n));
            // Room is checked before the chunk is added, so held_ can pass max_held by less than
            // one read of 256 KiB.
            cv_.wait(lk, [this] { return held_ < max_held || stopped_; });
            held_ += buf.size();
            // Stamped from a steady clock by the one reader, so due times never fall along the
            // queue and the writer need look only at its front.
            queue_.push_back(Chunk{Clock::now() + delay_, std::move(buf)});
            cv_.notify_all();
        }
    }

    void write_loop() {
        for (;;) {
            std::unique_lock lk(mu_);
            cv_.wait(lk, [this] { return !queue_.empty() || ended_; });
            // The end of input sets ended_ alone, so chunks already queued go out first; the empty
            // queue then ends the stream with a half-close.
            if (stopped_ || queue_.empty()) {
                ::shutdown(to_, SHUT_WR);
                return;
            }
            Chunk chunk = std::move(queue_.front());
            queue_.pop_front();
            // The lock is free during the sleep, so the reader keeps queueing: chunks read at 0
            // and 3 ms with a 10 ms delay leave at 10 and 13 ms.
            lk.unlock();
            std::this_thread::sleep_until(chunk.due);
            const bool sent = send_all(to_, chunk.bytes.data(), chunk.bytes.size());
            lk.lock();
            held_ -= chunk.bytes.size();
            cv_.notify_all();
            if (!sent) {
                stopped_ = true;
                ::shutdown(from_, SHUT_RD);
                return;
            }
        }
    }

    int from_;
    int to_;
    std::chrono::microseconds delay_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Chunk> queue_;
    std::size_t held_ = 0;
    bool ended_ = false;
    bool stopped_ = false;
    std::thread reader_;
    std::thread writer_;
};

DelayProxy::DelayProxy(std::uint16_t target_port, std::chrono::microseconds delay)
    : target_port_(target_port), delay_(delay) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 16) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        throw std::runtime_error(std::string("delay proxy: listen failed: ") + std::strerror(errno));
    }
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

DelayProxy::~DelayProxy() {
    // Set before the shutdown that wakes accept, because the loop returns only when it sees this
    // flag after a failed accept.
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    acceptor_.join();
    ::close(listen_fd_);
    std::lock_guard lk(mu_);
    for (const int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
    pumps_.clear();
    for (const int fd : sockets_) ::close(fd);
}

void DelayProxy::accept_loop() {
    for (;;) {
        const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (stopping_) return;
            continue;
        }
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(target_port_);
        if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(client);
            if (server >= 0) ::close(server);
            continue;
        }
        no_delay(client);
        no_delay(server);
        std::lock_guard lk(mu_);
        sockets_.push_back(client);
        sockets_.push_back(server);
        pumps_.push_back(std::make_shared<Pump>(client, server, delay_));
        pumps_.push_back(std::make_shared<Pump>(server, client, delay_));
    }
}

}  // namespace parlowen::bench
