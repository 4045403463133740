// The SSH reader's batching and end rules on a manual clock: a fake message source stands in
// for the channel and a recording sink for the page.
#include "ssh/session_io.hpp"

#include "support/eventually.hpp"

#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace parlowen::ssh {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

using parlowen::testing::eventually;

class FakeSource final : public MessageSource {
public:
    core::Task<ChannelRead> next() override {
        ++reading;
        struct Done {
            std::atomic<int>& n;
            ~Done() { --n; }
        } done{reading};
        auto message = co_await rx_.recv();
        ++taken;
        if (!message) co_return ChannelEnd{};
        co_return std::move(*message);
    }
    // Only when offers_ready is set, as the session's channel does.
    std::optional<ChannelRead> ready() override {
        if (!offers_ready) return std::nullopt;
        auto message = rx_.try_recv();
        if (message) {
            ++taken;
            ++readied;
        }
        return message;
    }
    void data(std::size_t n, char fill = 'x', bool extended = false) {
        tx_.send(ChannelData{Bytes(n, static_cast<std::uint8_t>(fill)), extended});
    }
    void end(bool eof) { tx_.send(ChannelEnd{eof}); }

    std::atomic<int> reading{0};  // reads begun and not ended (taken or cancelled)
    std::atomic<int> taken{0};  // reads that got a message
    std::atomic<int> readied{0};  // of those, taken through ready() without a wait
    bool offers_ready = false;

private:
    core::Channel<ChannelRead>::Sender tx_;
    core::Channel<ChannelRead>::Receiver rx_;

public:
    FakeSource() {
        auto [tx, rx] = core::Channel<ChannelRead>::make();
        tx_ = std::move(tx);
        rx_ = std::move(rx);
    }
};

// Records what the reader emits; flushed() can be held, as an unacknowledging page holds it.
class RecordingSink final : public BatchSink {
public:
    struct Event {
        std::string bytes;
        bool counted = false;  // went through flushed(): a flush, not the closing rest
    };

    void emit(std::span<const std::uint8_t> bytes) override {
        std::lock_guard lk(mu);
        events.push_back({std::string(bytes.begin(), bytes.end()), false});
    }
    core::Task<void> flushed(std::size_t bytes) override {
        {
            std::lock_guard lk(mu);
            EXPECT_EQ(events.back().bytes.size(), bytes);
            events.back().counted = true;
        }
        if (hold) {
            ++held;
            co_await release.wait();
        }
    }
    std::vector<Event> snapshot() {
        std::lock_guard lk(mu);
        return events;
    }
    std::size_t count() { return snapshot().size(); }

    std::mutex mu;
    std::vector<Event> events;
    bool hold = false;
    std::atomic<int> held{0};
    core::NotifyOne release;
};

// One reader with its fakes.
struct Rig {
    explicit Rig(core::Runtime& runtime, bool hold = false, bool offers_ready = false) {
        sink_.hold = hold;
        source_.offers_ready = offers_ready;
        auto task = collect_output(source_, sink_, shutdown_, clock_);
        reason_ = core::asio::co_spawn(runtime.executor(), std::move(task), core::asio::use_future);
    }
    ~Rig() {
        // Whatever a test left running ends here, before the fakes go.
        shutdown_.fire();
        sink_.release.notify_one();
        reason_.wait();
    }
    // The reader has taken n messages and waits for the next one, its idle timer running (a
    // batch is open). The timer of an earlier wait is gone by the time the next read begins.
    bool waiting_with_batch(int n) {
        return eventually([&] { return source_.taken == n && source_.reading == 1 && clock_.sleepers() == 1; });
    }
    // The same with no batch open (no timer), e.g. after a flush.
    bool idle_after(int n) {
        return eventually([&] { return source_.taken == n && source_.reading == 1 && clock_.sleepers() == 0; });
    }
    // The i-th event went through flushed() (it follows its emit at once).
    bool counted(std::size_t i) {
        return eventually([&] {
            auto events = sink_.snapshot();
            return events.size() > i && events[i].counted;
        });
    }
    std::string reason() {
        EXPECT_EQ(reason_.wait_for(30s), std::future_status::ready);
        return std::string(reason_.get());
    }

    core::ManualClock clock_;
    FakeSource source_;
    RecordingSink sink_;
    ShutdownSignal shutdown_;
    std::shared_future<std::string_view> reason_;
};

class BatchingTest : public ::testing::Test {
protected:
    core::Runtime runtime_{2, 1};
};

TEST_F(BatchingTest, TwoFullPacketsGoOutTogetherAtOnce) {
    Rig r(runtime_);
    r.source_.data(32768, 'a');
    r.source_.data(32768, 'b');
    ASSERT_TRUE(eventually([&] { return r.sink_.count() == 1; }));
    const auto events = r.sink_.snapshot();
    EXPECT_EQ(events[0].bytes, std::string(32768, 'a') + std::string(32768, 'b'));
    EXPECT_TRUE(r.counted(0));
    EXPECT_EQ(r.clock_.now(), core::Clock::time_point{}) << "no time had to pass";
    r.source_.end(true);
    EXPECT_EQ(r.reason(), "eof");
}

TEST_F(BatchingTest, ExactlyFullBoundaryWaitsForTheIdleTimer) {
    Rig r(runtime_);
    r.source_.data(32767);
    r.source_.data(32768);
    ASSERT_TRUE(r.waiting_with_batch(2));
    r.clock_.advance(4ms);
    EXPECT_EQ(r.sink_.count(), 0u);
    r.clock_.advance(1ms);
    ASSERT_TRUE(eventually([&] { return r.sink_.count() == 1; }));
    EXPECT_EQ(r.sink_.snapshot()[0].bytes.size(), 65535u);
    EXPECT_TRUE(r.counted(0));
    r.source_.end(false);
    EXPECT_EQ(r.reason(), "closed");
}

TEST_F(BatchingTest, EachMessageRestartsTheIdleTimer) {
    Rig r(runtime_);
    r.source_.data(100, '1');
    ASSERT_TRUE(r.waiting_with_batch(1));
    r.clock_.advance(4ms);
    r.source_.data(100, '2');
    ASSERT_TRUE(r.waiting_with_batch(2));
    r.clock_.advance(4ms);  // 8 ms after the first bytes, 4 ms after the last
    EXPECT_EQ(r.sink_.count(), 0u);
    r.clock_.advance(1ms);
    ASSERT_TRUE(eventually([&] { return r.sink_.count() == 1; }));
    EXPECT_EQ(r.sink_.snapshot()[0].bytes, std::string(100, '1') + std::string(100, '2'));

    // 10 ms apart: the first message has gone out on its own by the time the second comes.
    ASSERT_TRUE(r.idle_after(2));
    r.source_.data(10, '3');
    ASSERT_TRUE(r.waiting_with_batch(3));
    r.clock_.advance(5ms);
    ASSERT_TRUE(eventually([&] { return r.sink_.count() == 2; }));
    ASSERT_TRUE(r.idle_after(3));
    r.clock_.advance(5ms);
    r.source_.data(10, '4');
    ASSERT_TRUE(r.waiting_with_batch(4));
    r.clock_.advance(5ms);
    ASSERT_TRUE(eventually([&] { return r.sink_.count() == 3; }));
    EXPECT_EQ(r.sink_.snapshot()[1].bytes, std::string(10, '3'));
    EXPECT_EQ(r.sink_.snapshot()[2].bytes, std::string(10, '4'));
}

TEST_F(BatchingTest, SteadyTrickleGoesOutEverySixteenMilliseconds) {
    Rig r(runtime_);
    // 100 bytes every 2 ms: the message that arrives 16 ms after the batch's first bytes flushes.
    for (int i = 0; i < 8; ++i) {
        r.source_.data(100, static_cast<char>('a' + i));
        ASSERT_TRUE(r.waiting_with_batch(i + 1));
        r.clock_.advance(2ms);
    }
    EXPECT_EQ(r.sink_.count(), 0u);
    r.source_.data(100, 'i');  // at 16 ms
    ASSERT_TRUE(eventually([&] { return r.sink_.count() == 1; }));
    EXPECT_EQ(r.sink_.snapshot()[0].bytes.size(), 900u);
    EXPECT_TRUE(r.counted(0));
    // The next batch starts with the next bytes, not at the flush.
    ASSERT_TRUE(r.idle_after(9));
    r.clock_.advance(3ms);
    r.source_.data(100, 'j');
    ASSERT_TRUE(r.waiting_with_batch(10));
    for (int i = 0; i < 7; ++i) {
        r.clock_.advance(2ms);
        r.source_.data(100, 'k');
        ASSERT_TRUE(r.waiting_with_batch(11 + i));
    }
    EXPECT_EQ(r.sink_.count(), 1u);  // 14 ms into the second batch
    r.clock_.advance(2ms);
    r.source_.data(100, 'l');
    ASSERT_TRUE(eventually([&] { return r.sink_.count() == 2; }));
    EXPECT_EQ(r.sink_.snapshot()[1].bytes.size(), 900u);
}

TEST_F(BatchingTest, ExtendedDataJoinsTheBatchInArrivalOrder) {
    Rig r(runtime_);
    r.source_.data(3, 'o');
    r.source_.data(2, 'e', true);
    r.source_.data(1, 'o');
    ASSERT_TRUE(r.waiting_with_batch(3));
    r.clock_.advance(5ms);
    ASSERT_TRUE(eventually([&] { return r.sink_.count() == 1; }));
    EXPECT_EQ(r.sink_.snapshot()[0].bytes, "oooeeo");
}

TEST_F(BatchingTest, TheEndSendsTheOpenBatchUncountedWithItsReason) {
    struct Case {
        const char* name;
        std::function<void(Rig&)> end;
        std::string reason;
    };
    const Case cases[] = {
        {"end of file", [](Rig& r) { r.source_.end(true); }, "eof"},
        {"close", [](Rig& r) { r.source_.end(false); }, "closed"},
        {"user close", [](Rig& r) { r.shutdown_.fire(); }, "disconnected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r(runtime_);
        r.source_.data(7, 'r');
        ASSERT_TRUE(r.waiting_with_batch(1));
        c.end(r);
        EXPECT_EQ(r.reason(), c.reason);
        const auto events = r.sink_.snapshot();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].bytes, std::string(7, 'r'));
        EXPECT_FALSE(events[0].counted) << "the rest of a closing session is outside flow control";
    }
}

TEST_F(BatchingTest, UserCloseWhileIdleEndsWithoutOutput) {
    Rig r(runtime_);
    ASSERT_TRUE(r.idle_after(0));
    r.shutdown_.fire();
    EXPECT_EQ(r.reason(), "disconnected");
    EXPECT_EQ(r.sink_.count(), 0u);
}

TEST_F(BatchingTest, WhileWaitingForAcknowledgementsNothingIsTaken) {
    Rig r(runtime_, /*hold=*/true);
    r.source_.data(65536, 'a');
    ASSERT_TRUE(eventually([&] { return r.sink_.held == 1; }));
    r.source_.data(10, 'b');
    r.source_.end(true);
    r.shutdown_.fire();  // not looked at during the wait either
    std::this_thread::sleep_for(20ms);  // a reader that kept reading would have taken them by now
    EXPECT_EQ(r.source_.taken, 1);
    EXPECT_EQ(r.sink_.count(), 1u);
    r.sink_.release.notify_one();
    // After the wait the user's close is seen first; the queued output was never taken.
    EXPECT_EQ(r.reason(), "disconnected");
    EXPECT_EQ(r.source_.taken, 1);
}

// Messages that piled up while the reader waited for acknowledgements are taken without a wait
// each, and the batching rules hold for them as for messages that come one by one: the size
// rule flushes at once, and the rest waits for the idle timer like any open batch.
TEST_F(BatchingTest, ABacklogIsTakenWithoutWaitingByTheSameRules) {
    Rig r(runtime_, /*hold=*/true, /*offers_ready=*/true);
    ASSERT_TRUE(r.idle_after(0));
    r.source_.data(65536, 'a');
    ASSERT_TRUE(eventually([&] { return r.sink_.held == 1; }));
    r.source_.data(40000, 'b');
    r.source_.data(40000, 'c');
    r.source_.data(100, 'd');
    r.sink_.hold = false;
    r.sink_.release.notify_one();
    ASSERT_TRUE(eventually([&] { return r.sink_.count() == 2; }));
    EXPECT_EQ(r.sink_.snapshot()[1].bytes, std::string(40000, 'b') + std::string(40000, 'c'));
    EXPECT_TRUE(r.counted(1));
    ASSERT_TRUE(r.waiting_with_batch(4));
    EXPECT_EQ(r.source_.readied, 3);
    EXPECT_EQ(r.clock_.now(), core::Clock::time_point{}) << "no time had to pass";
    r.clock_.advance(5ms);
    ASSERT_TRUE(eventually([&] { return r.sink_.count() == 3; }));
    EXPECT_EQ(r.sink_.snapshot()[2].bytes, std::string(100, 'd'));
    r.source_.end(true);
    EXPECT_EQ(r.reason(), "eof");
}

}  // namespace
}  // namespace parlowen::ssh
