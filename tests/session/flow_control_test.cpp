// wait_for_ack on a hand-moved clock, the acknowledgement clamp, and the two events.
#include "app/fake_host.hpp"
#include "core/task_harness.hpp"
#include "session/session_manager.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace parlowen::session {
namespace {

using namespace std::chrono_literals;
using core::testing::Loop;

constexpr std::int64_t KiB = 1024;
constexpr std::int64_t MiB = 1024 * KiB;

struct WaitFixture : ::testing::Test {
    Loop loop;
    core::ManualClock clock;
    std::shared_ptr<FlowControl> flow = std::make_shared<FlowControl>();

    auto start_wait(std::int64_t pending) {
        flow->pending = pending;
        auto out = loop.start(wait_for_ack(flow, clock));
        loop.settle();
        return out;
    }
    void advance(std::chrono::milliseconds d) {
        clock.advance(d);
        loop.settle();
    }
    void ack(std::int64_t bytes) {
        acknowledge(*flow, static_cast<std::uint64_t>(bytes));
        loop.settle();
    }
};

TEST_F(WaitFixture, ReturnsAtOnceBelowTheHighMarkAndWaitsFromIt) {
    EXPECT_TRUE(start_wait(4 * MiB - 1)->done);
    EXPECT_TRUE(start_wait(0)->done);
    auto waiting = start_wait(4 * MiB);
    EXPECT_FALSE(waiting->done);
    EXPECT_EQ(clock.sleepers(), 1u);
    ack(4 * MiB);  // let it go, so the fixture ends with nothing asleep
    EXPECT_TRUE(waiting->done);
}

TEST_F(WaitFixture, AnAckBelowTheLowMarkReleasesOneAboveItDoesNot) {
    auto w = start_wait(4 * MiB);
    ack(2 * MiB);  // 2 MiB left: still at or above 1 MiB
    EXPECT_FALSE(w->done);
    EXPECT_EQ(flow->pending, 2 * MiB);
    ack(1 * MiB + 512 * KiB);  // 512 KiB left
    EXPECT_TRUE(w->done);
    EXPECT_EQ(flow->pending, 512 * KiB);
}

TEST_F(WaitFixture, ExactlyTheLowMarkStillWaits) {
    auto w = start_wait(4 * MiB);
    ack(3 * MiB);
    EXPECT_FALSE(w->done);
    ack(1);
    EXPECT_TRUE(w->done);
}

TEST_F(WaitFixture, FiveHundredMillisecondsWithoutAnAckForgetWhatIsPending) {
    auto w = start_wait(5 * MiB);
    advance(499ms);
    EXPECT_FALSE(w->done);
    EXPECT_EQ(flow->pending, 5 * MiB);
    advance(1ms);
    EXPECT_TRUE(w->done);
    EXPECT_EQ(flow->pending, 0);
}

TEST_F(WaitFixture, EachAckStartsANewStep) {
    // 100 KiB every 400 ms: the step never runs out, and the wait lasts until the 31st ack takes
    // pending below 1 MiB (4 MiB - 31 * 100 KiB).
    auto w = start_wait(4 * MiB);
    for (int i = 1; i <= 30; ++i) {
        advance(400ms);
        ack(100 * KiB);
        ASSERT_FALSE(w->done) << i;
    }
    advance(400ms);
    ack(100 * KiB);
    EXPECT_TRUE(w->done);
    EXPECT_EQ(flow->pending, 4 * MiB - 31 * 100 * KiB);
}

TEST_F(WaitFixture, AnAckOfZeroWakesTheWaitAndStartsANewStep) {
    auto w = start_wait(4 * MiB);
    advance(400ms);
    ack(0);
    EXPECT_EQ(flow->pending, 4 * MiB);
    advance(400ms);  // 800 ms after the start, 400 ms into the new step
    EXPECT_FALSE(w->done);
    advance(100ms);
    EXPECT_TRUE(w->done);
    EXPECT_EQ(flow->pending, 0);
}

// A clock that runs a hook the first time the wait asks it for the time, which is after
// wait_for_ack has read `pending` and before its wait for the notification has started.
class HookClock final : public core::Clock {
public:
    explicit HookClock(core::Clock& inner) : inner_(inner) {}
    mutable std::function<void()> hook;
    time_point now() const override {
        if (hook) std::exchange(hook, nullptr)();
        return inner_.now();
    }
    core::Task<void> sleep_until(time_point deadline) override { return inner_.sleep_until(deadline); }

private:
    core::Clock& inner_;
};

TEST_F(WaitFixture, AnAckBetweenTheReadAndTheWaitIsNotLost) {
    HookClock hooked(clock);
    flow->pending = 4 * MiB;
    hooked.hook = [this] { acknowledge(*flow, static_cast<std::uint64_t>(4 * MiB)); };
    auto w = loop.start(wait_for_ack(flow, hooked));
    loop.settle();
    EXPECT_FALSE(hooked.hook);  // the hook ran
    EXPECT_TRUE(w->done);       // woken by it, without any time passing
    EXPECT_EQ(flow->pending, 0);
}

TEST(Acknowledge, ClampsAtZeroAndTakesTheWholeRange) {
    struct Case {
        std::int64_t pending;
        std::uint64_t bytes;
        std::int64_t want;
    };
    const Case cases[] = {
        {100, 40, 60},
        {100, 100, 0},
        {100, 101, 0},
        {100, 0, 100},
        {0, 5, 0},
        {100, UINT64_MAX, 0},
        {INT64_MAX, static_cast<std::uint64_t>(INT64_MAX) + 1, 0},
        {INT64_MAX, 1, INT64_MAX - 1},
    };
    for (const auto& c : cases) {
        FlowControl flow;
        flow.pending = c.pending;
        acknowledge(flow, c.bytes);
        EXPECT_EQ(flow.pending, c.want) << c.pending << " - " << c.bytes;
    }
}

TEST(SessionEvents, GoToMainOnlyWithPaddedBase64) {
    testing::FakeHost host;
    const std::uint8_t bytes[] = {'h', 'i', '\n', 0xff};
    emit_ssh_data(host, "s-1", bytes);
    emit_ssh_data(host, "s-1", {});
    emit_ssh_closed(host, "s-1", reason_disconnected);
    ASSERT_EQ(host.emitted.size(), 3u);
    for (const auto& e : host.emitted) EXPECT_EQ(e.target, "main");
    EXPECT_EQ(host.emitted[0].event, "ssh-data");
    EXPECT_EQ(host.emitted[0].payload, (nlohmann::json{{"sessionId", "s-1"}, {"b64", "aGkK/w=="}}));
    EXPECT_EQ(host.emitted[1].payload, (nlohmann::json{{"sessionId", "s-1"}, {"b64", ""}}));
    EXPECT_EQ(host.emitted[2].event, "ssh-closed");
    EXPECT_EQ(host.emitted[2].payload, (nlohmann::json{{"sessionId", "s-1"}, {"reason", "disconnected"}}));
}

}  // namespace
}  // namespace parlowen::session
