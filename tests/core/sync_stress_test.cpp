// The mutex and the channel on a multi-threaded io_context, with time-outs firing at random
// moments (a ticker task moves a ManualClock while the others work): whatever the interleaving,
// nobody shares the lock and no item is lost or duplicated.
#include "core/clock.hpp"
#include "core/sync.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace parlowen::core {
namespace {

using namespace std::chrono_literals;

constexpr int kThreads = 4;

struct Pool {
    asio::io_context io;
    std::mutex mutex;
    std::vector<std::exception_ptr> errors;

    void spawn(Task<void> task) {
        asio::co_spawn(io, std::move(task), [this](std::exception_ptr e) {
            if (!e) return;
            std::lock_guard lk(mutex);
            errors.push_back(e);
        });
    }
    void run() {
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) threads.emplace_back([this] { io.run(); });
        for (auto& t : threads) t.join();
    }
};

Task<void> yield() { co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable); }

// Moves the clock until told to stop, so that time-outs fire in the middle of everything.
Task<void> tick(ManualClock& clock, std::atomic<bool>& stop) {
    while (!stop) {
        clock.advance(1ms);
        co_await yield();
    }
}

struct Shared {
    AsyncMutex mutex;
    int counter = 0;  // guarded by `mutex` only
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> entered{0};
    std::atomic<int> running{0};
    std::atomic<bool> stop{false};
};

Task<void> hammer(Shared& s, ManualClock& clock, int rounds) {
    for (int i = 0; i < rounds; ++i) {
        std::optional<AsyncMutex::Guard> guard;
        if (i % 2 == 0) {
            guard = co_await with_timeout(clock, 1ms, s.mutex.lock());
            if (!guard) continue;
        } else {
            guard = co_await s.mutex.lock();
        }
        if (s.inside.fetch_add(1) != 0) ++s.overlaps;
        const int seen = s.counter;
        co_await yield();  // other threads run while this task holds the lock
        s.counter = seen + 1;
        s.inside.fetch_sub(1);
        ++s.entered;
    }
    if (--s.running == 0) s.stop = true;
}

TEST(SyncStressTest, MutexNeverSharedUnderTimeouts) {
    constexpr int kTasks = 8, kRounds = 300;
    Pool pool;
    ManualClock clock;
    Shared s;
    s.running = kTasks;
    for (int t = 0; t < kTasks; ++t) pool.spawn(hammer(s, clock, kRounds));
    pool.spawn(tick(clock, s.stop));
    pool.run();

    EXPECT_TRUE(pool.errors.empty());
    EXPECT_EQ(s.overlaps, 0);
    EXPECT_EQ(s.counter, s.entered.load());
    EXPECT_GE(s.entered, kTasks * kRounds / 2);  // the untimed half always gets in
    EXPECT_TRUE(s.mutex.try_lock());             // no lock left with an abandoned waiter
}

Task<void> send_all(Channel<std::pair<int, int>>::Sender tx, int sender, int count) {
    for (int seq = 0; seq < count; ++seq) {
        EXPECT_TRUE(tx.send({sender, seq}));
        if (seq % 16 == 0) co_await yield();
    }
}

Task<void> receive_with_timeouts(Channel<std::pair<int, int>>::Receiver& rx, ManualClock& clock,
                                 std::vector<std::vector<int>>& got, std::atomic<bool>& stop) {
    for (;;) {
        auto item = co_await with_timeout(clock, 1ms, rx.recv());
        if (!item) continue;  // timed out: whatever was on its way stays queued
        if (!*item) break;
        got[(*item)->first].push_back((*item)->second);
    }
    stop = true;
}

TEST(SyncStressTest, ChannelLosesNothingUnderTimeouts) {
    constexpr int kSenders = 4, kItems = 2000;
    Pool pool;
    ManualClock clock;
    std::atomic<bool> stop{false};
    std::vector<std::vector<int>> got(kSenders);
    auto [tx, rx] = Channel<std::pair<int, int>>::make();
    pool.spawn(receive_with_timeouts(rx, clock, got, stop));
    for (int s = 0; s < kSenders; ++s) pool.spawn(send_all(tx, s, kItems));
    { auto last = std::move(tx); }  // from now on the senders' copies are the only ones
    pool.spawn(tick(clock, stop));
    pool.run();

    EXPECT_TRUE(pool.errors.empty());
    std::vector<int> expected(kItems);
    for (int i = 0; i < kItems; ++i) expected[i] = i;
    for (int s = 0; s < kSenders; ++s) EXPECT_EQ(got[s], expected) << "sender " << s;
}

}  // namespace
}  // namespace parlowen::core
