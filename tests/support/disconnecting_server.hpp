// A scripted SSH server on 127.0.0.1 that answers every connection with its version line and,
// once the client has begun the key exchange, a cleartext SSH_MSG_DISCONNECT (RFC 4253, 11.1)
// with the given description: what any server, or anyone in the path, can send before its host
// key is checked.
#pragma once

#include "support/silent_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace parlowen::testing {

class DisconnectingServer {
public:
    explicit DisconnectingServer(std::string description) : packet_(disconnect_packet(description)) {
        fd_ = listen_on_loopback(port_);
        thread_ = std::thread([this] {
            for (;;) {
                const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) return;
                std::lock_guard lk(mu_);
                peer_fds_.push_back(c);
                peers_.emplace_back([this, c] { serve(c); });
            }
        });
    }
    ~DisconnectingServer() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
        std::lock_guard lk(mu_);
        for (const int c : peer_fds_) ::shutdown(c, SHUT_RDWR);
        for (auto& t : peers_) t.join();
        for (const int c : peer_fds_) ::close(c);
    }
    DisconnectingServer(const DisconnectingServer&) = delete;
    DisconnectingServer& operator=(const DisconnectingServer&) = delete;

    std::uint16_t port() const { return port_; }

    // reason 2 (protocol error), the description, an empty language tag; padded to a multiple
    // of 8 with at least 4 bytes of padding, as a packet before the first key exchange is.
    static std::string disconnect_packet(const std::string& description) {
        const auto u32 = [](std::string& out, std::uint32_t v) {
            for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
        };
        std::string payload(1, '\x01');
        u32(payload, 2);
        u32(payload, static_cast<std::uint32_t>(description.size()));
        payload += description;
        u32(payload, 0);
        std::size_t padding = 8 - (4 + 1 + payload.size()) % 8;
        if (padding < 4) padding += 8;
        std::string packet;
        u32(packet, static_cast<std::uint32_t>(1 + payload.size() + padding));
        packet += static_cast<char>(padding);
        packet += payload;
        packet.append(padding, '\0');
        return packet;
    }

private:
    // Waits for the client's version line and the start of its key exchange, says its piece,
    // then reads until the client hangs up (or the server goes): closing with the client's bytes
    // unread would reset the connection, and the client might lose the packet with it.
    void serve(int c) {
        send_all(c, "SSH-2.0-Scripted_1.0\r\n");
        std::string got;
        char buf[4096];
        for (;;) {
            const auto eol = got.find("\r\n");
            if (eol != std::string::npos && got.size() > eol + 2) break;
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) return;
            got.append(buf, static_cast<std::size_t>(n));
        }
        send_all(c, packet_);
        while (::recv(c, buf, sizeof buf, 0) > 0) {
        }
    }

    static void send_all(int c, const std::string& out) {
        for (std::size_t sent = 0; sent < out.size();) {
            const ssize_t n = ::send(c, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
    }

    std::string packet_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::mutex mu_;
    std::vector<int> peer_fds_;
    std::vector<std::thread> peers_;
};

}  // namespace parlowen::testing
