// A terminal whose output the test scripts read by read, and which records what the session
// does to it. Also the waits the local tests share: every wait has a generous limit so that a
// fault fails the test instead of hanging it; the limit measures nothing.
#pragma once

#include "command/commands.hpp"
#include "local/pty.hpp"
#include "support/eventually.hpp"

#include <boost/asio/steady_timer.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace parlowen::local::testing {

using parlowen::testing::eventually;
using parlowen::testing::kHangGuard;

class FakePty final : public Pty {
public:
    struct End {};
    struct Failure {
        std::string text;
    };
    using Step = std::variant<std::vector<std::uint8_t>, End, Failure>;

    // The next read returns these bytes (at most the reader's buffer; the rest stays for later).
    void give(std::vector<std::uint8_t> bytes) { push(Step(std::move(bytes))); }
    void give(std::size_t n, std::uint8_t fill) { give(std::vector<std::uint8_t>(n, fill)); }
    // The output ends because the shell has exited.
    void give_end() {
        end_shell();
        push(End{});
    }
    // The shell exits (its output has not necessarily ended).
    void end_shell() { exited = true; }
    void give_error(std::string text) { push(Failure{std::move(text)}); }
    // From now on every read returns `n` bytes at once, each read's bytes all equal to the read's
    // number (mod 256), so that order can be checked.
    void flood(std::size_t n) {
        std::lock_guard lk(mu_);
        flood_ = n;
        cv_.notify_all();
    }

    Result<std::size_t> read(std::span<std::uint8_t> into) override {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [&] { return !script_.empty() || flood_ > 0 || hung_up_ || closed_; });
        if (!script_.empty()) {
            Step step = std::move(script_.front());
            script_.pop_front();
            if (std::holds_alternative<End>(step)) return std::size_t{0};
            if (auto* f = std::get_if<Failure>(&step)) return fail(f->text);
            auto& bytes = std::get<std::vector<std::uint8_t>>(step);
            const std::size_t n = std::min(bytes.size(), into.size());
            std::copy_n(bytes.begin(), n, into.begin());
            if (n < bytes.size()) script_.emplace_front(std::vector<std::uint8_t>(bytes.begin() + n, bytes.end()));
            ++reads;
            return n;
        }
        if (flood_ > 0 && !hung_up_ && !closed_) {
            const std::size_t n = std::min(flood_, into.size());
            std::fill_n(into.begin(), n, static_cast<std::uint8_t>(reads.load() & 0xff));
            ++reads;
            return n;
        }
        return std::size_t{0};  // the shell went away, or the terminal was closed
    }

    Status write_all(std::span<const std::uint8_t> bytes) override {
        std::lock_guard lk(mu_);
        if (fail_writes) return fail("write: Input/output error");
        written.emplace_back(bytes.begin(), bytes.end());
        return {};
    }
    Status resize(std::uint16_t cols, std::uint16_t rows) override {
        std::lock_guard lk(mu_);
        sizes.emplace_back(cols, rows);
        return {};
    }
    // The shell ends at once, and its output with it.
    void hang_up() override {
        std::lock_guard lk(mu_);
        hung_up_ = true;
        exited = true;
        cv_.notify_all();
    }
    core::Task<void> reap(bool force) override {
        reaped_forced = force;
        core::asio::steady_timer poll(co_await core::asio::this_coro::executor);
        while (!exited) {
            poll.expires_after(std::chrono::milliseconds(1));
            co_await poll.async_wait(core::asio::use_awaitable);
        }
        ++reaps;
    }
    void close() override {
        std::lock_guard lk(mu_);
        closed_ = true;
        cv_.notify_all();
    }

    std::vector<std::vector<std::uint8_t>> written_copy() {
        std::lock_guard lk(mu_);
        return written;
    }
    std::vector<std::pair<std::uint16_t, std::uint16_t>> sizes_copy() {
        std::lock_guard lk(mu_);
        return sizes;
    }
    bool closed() {
        std::lock_guard lk(mu_);
        return closed_;
    }

    std::atomic<int> reads{0};
    std::atomic<int> reaps{0};
    std::atomic<bool> reaped_forced{false};
    std::atomic<bool> fail_writes{false};
    std::atomic<bool> exited{false};

private:
    void push(Step step) {
        std::lock_guard lk(mu_);
        script_.push_back(std::move(step));
        cv_.notify_all();
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Step> script_;
    std::size_t flood_ = 0;
    bool hung_up_ = false;
    bool closed_ = false;
    std::vector<std::vector<std::uint8_t>> written;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> sizes;
};

}  // namespace parlowen::local::testing
