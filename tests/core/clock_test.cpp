/*
 * Tests the clocks and the two combinators built on waiting, select and with_timeout, mostly on a
 * ManualClock so that no real time passes. The pattern is the same throughout: start tasks on a
 * Loop, settle so that they reach their sleep, advance the clock, and settle again so that the
 * woken tasks run. The flags and logs the tasks write to are locals of the test, passed by
 * reference, so they have to outlive the tasks. The last test uses the system clock and a real run
 * of the loop.
 */
#include "core/clock.hpp"

#include "core/task_harness.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace parlowen::core {
namespace {

using namespace std::chrono_literals;
using testing::Loop;

// Leaves its id in the shared log once its sleep ends, so the log shows the order of waking.
Task<void> sleep_and_log(Clock& clock, Clock::duration d, std::vector<int>& log, int id) {
    co_await clock.sleep_for(d);
    log.push_back(id);
}

TEST(ManualClockTest, WakesDueSleepersInDeadlineOrder) {
    Loop loop;
    ManualClock clock;
    std::vector<int> log;
    const Clock::duration deadlines[] = {30s, 10s, 20s, 10s};
    // The sleeps are registered by the time settle() returns, which is why the count of four is
    // checked after it.
    for (int id = 0; id < 4; ++id) loop.start(sleep_and_log(clock, deadlines[id], log, id));
    loop.settle();
    EXPECT_EQ(clock.sleepers(), 4u);

    // At 25 s the sleepers due at 10 s (ids 1 and 3) and at 20 s (id 2) are ready, while id 0
    // waits for 30 s.
    clock.advance(25s);
    EXPECT_TRUE(log.empty());  // nothing runs inside advance()
    loop.settle();
    EXPECT_EQ(log, (std::vector<int>{1, 3, 2}));  // equal deadlines in the order they slept
    EXPECT_EQ(clock.sleepers(), 1u);

    // This brings the clock to exactly 30 s: a deadline counts as reached when the time equals it.
    clock.advance(5s);
    loop.settle();
    EXPECT_EQ(log, (std::vector<int>{1, 3, 2, 0}));
}

TEST(ManualClockTest, PastDeadlineCompletesAtOnceAndTimeNeverGoesBack) {
    Loop loop;
    ManualClock clock;
    // Moves off the starting time first, so that one second earlier is plainly in the past.
    clock.advance(1h);
    auto done = loop.start(clock.sleep_until(clock.now() - 1s));
    loop.settle();
    EXPECT_TRUE(done->done);
    EXPECT_EQ(clock.sleepers(), 0u);
    // Going back is an error for the caller rather than a silent no-op.
    EXPECT_THROW(clock.advance(-1s), std::invalid_argument);
}

// A task that reports whether it was cancelled.
Task<int> value_after(Clock& clock, Clock::duration d, int value, bool fail, bool& cancelled) {
    try {
        co_await clock.sleep_for(d);
    } catch (const boost::system::system_error&) {
        cancelled = true;
        // Thrown on so that the cancelled task ends with the cancellation and yields no value; the
        // flag is just a note for the test.
        throw;
    }
    // Comes after the sleep, so this failure counts as finishing and can win a race.
    if (fail) throw std::runtime_error("inner failed");
    co_return value;
}

Task<void> nothing_after(Clock& clock, Clock::duration d, bool& cancelled) {
    try {
        co_await clock.sleep_for(d);
    } catch (const boost::system::system_error&) {
        cancelled = true;
        throw;
    }
}

// The clock moves by one second, enough for the shorter sleep alone. The longer one can leave the
// clock just by being cancelled, which the sleeper count and the flags confirm.
TEST(SelectTest, ReportsTheFirstToFinishAndCancelsTheOther) {
    struct Case {
        const char* name;
        Clock::duration a, b;
        bool a_fails;
        std::size_t index;  // the variant's index, or SIZE_MAX when select rethrows
    };
    const Case cases[] = {
        {"first finishes first", 1s, 2s, false, 0},
        {"second finishes first", 2s, 1s, false, 1},
        {"the winner's exception propagates", 1s, 2s, true, SIZE_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loop loop;
        ManualClock clock;
        bool a_cancelled = false, b_cancelled = false;
        auto r = loop.start(select(value_after(clock, c.a, 42, c.a_fails, a_cancelled),
                                   nothing_after(clock, c.b, b_cancelled)));
        loop.settle();
        clock.advance(1s);
        loop.settle();
        ASSERT_TRUE(r->done);
        EXPECT_EQ(clock.sleepers(), 0u);  // the loser's sleep was withdrawn
        // A rethrown exception leaves no variant to look at, so the remaining checks are skipped
        // for that case.
        if (c.index == SIZE_MAX) {
            EXPECT_THROW(std::rethrow_exception(r->error), std::runtime_error);
            continue;
        }
        ASSERT_FALSE(r->error);
        EXPECT_EQ(r->value->index(), c.index);
        if (c.index == 0) {
            EXPECT_EQ(std::get<0>(*r->value), 42);
        }
        // The winner must not see a cancellation and the loser must: with index 0, a is false and
        // b is true.
        EXPECT_EQ(a_cancelled, c.index != 0);
        EXPECT_EQ(b_cancelled, c.index != 1);
    }
}

TEST(WithTimeoutTest, ValueInTimeOrNulloptAndTheTaskCancelled) {
    struct Case {
        const char* name;
        Clock::duration limit, work;
        std::optional<int> expected;
    };
    const Case cases[] = {
        {"finishes in time", 2s, 1s, 7},
        {"deadline comes first", 1s, 2s, std::nullopt},
        {"ready at once under a zero limit", 0s, 0s, 7},
        {"finishing on the deadline keeps the value", 1s, 1s, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loop loop;
        ManualClock clock;
        bool cancelled = false;
        auto r = loop.start(with_timeout(clock, c.limit, value_after(clock, c.work, 7, false, cancelled)));
        loop.settle();
        // Two steps of one second: the first settles the cases due at 1 s, the second goes past
        // the longer time as well, so a late result would show up if it could still change the
        // outcome. Limit and work due in the same step count as finished in time.
        clock.advance(1s);
        loop.settle();
        clock.advance(1s);
        loop.settle();
        ASSERT_TRUE(r->done);
        ASSERT_FALSE(r->error);
        EXPECT_EQ(*r->value, c.expected);
        EXPECT_EQ(cancelled, !c.expected.has_value());
        EXPECT_EQ(clock.sleepers(), 0u);
    }
}

// Three outcomes after the same second: work done before its limit gives true, a limit reached
// first gives false, and a task that throws passes its exception through with_timeout. The shared
// flag is not checked here.
TEST(WithTimeoutTest, VoidTaskReportsWhetherItFinishedAndExceptionsPropagate) {
    Loop loop;
    ManualClock clock;
    bool cancelled = false;
    auto in_time = loop.start(with_timeout(clock, 2s, nothing_after(clock, 1s, cancelled)));
    auto late = loop.start(with_timeout(clock, 1s, nothing_after(clock, 2s, cancelled)));
    auto failing = loop.start(with_timeout(clock, 2s, value_after(clock, 1s, 0, true, cancelled)));
    loop.settle();
    clock.advance(1s);
    loop.settle();
    EXPECT_EQ(in_time->value, true);
    EXPECT_EQ(late->value, false);
    EXPECT_THROW(std::rethrow_exception(failing->error), std::runtime_error);
}

TEST(SystemClockTest, SleepsOnTheCallersExecutorAndHonoursCancellation) {
    Loop loop;
    Clock& clock = system_clock();
    // The deadline is read before the call, so it has been reached by the time the clock looks at
    // it.
    auto past = loop.start(clock.sleep_until(clock.now()));
    // If cancellation were ignored, this would wait an hour and the test would time out.
    auto raced = loop.start(select(clock.sleep_for(1h), clock.sleep_for(0s)));
    // Runs until the loop has no work left, in real time, so a sleep that stayed behind would hold
    // it up.
    loop.io().run();
    EXPECT_TRUE(past->done);
    ASSERT_TRUE(raced->done);
    // The zero sleep wins although it stands second, so the result follows the time and not the
    // order of the arguments.
    EXPECT_EQ(raced->value->index(), 1u);
}

}  // namespace
}  // namespace parlowen::core
