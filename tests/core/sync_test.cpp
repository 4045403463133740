/*
 * Drives the notifiers, the mutex, the channel, the bounded queue and the serial lane step by
 * step: coroutines are started on a Loop, settle() gives them their turn, and the assertions then
 * look at what has finished and in which order. Tests that need time move a ManualClock by hand,
 * so deadlines do not depend on real time. The place of each settle() matters: one after a start
 * lets that waiter queue first, while a missing one lets two events meet before any coroutine
 * reacts. CancelledWaiterTest uses this to run each of its scenarios with the wake-up after the
 * time-out and again together with it.
 */
#include "core/sync.hpp"
#include "core/clock.hpp"

#include "core/task_harness.hpp"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace parlowen::core {
namespace {

using namespace std::chrono_literals;
using testing::Loop;

// The id is logged after the wake-up, so the log shows the order in which waiters resume. Both
// parameters are references held across the suspension, so the notifier and the log must outlive
// the task.
Task<void> wait_and_log(NotifyOne& n, std::vector<int>& log, int id) {
    co_await n.wait();
    log.push_back(id);
}

Task<void> wait_and_log(Notify& n, std::vector<int>& log, int id) {
    co_await n.wait();
    log.push_back(id);
}

// ---- Notify / NotifyOne ----

TEST(NotifyTest, PermitIsKeptOnlyByNotifyOne) {
    struct Case {
        const char* name;
        // Picks the primitive under test and is also the expected state of the first waiter after
        // the early notifications.
        bool keeps_permit;
    };
    for (const Case& c : {Case{"NotifyOne", true}, Case{"Notify", false}}) {
        SCOPED_TRACE(c.name);
        Loop loop;
        NotifyOne one;
        Notify all;
        std::function<void()> notify = [&] { c.keeps_permit ? one.notify_one() : all.notify_all(); };
        std::function<Task<void>()> wait = [&] { return c.keeps_permit ? one.wait() : all.wait(); };

        notify();
        notify();
        notify();  // nobody waits: at most one permit, and only for NotifyOne
        // With NotifyOne the three earlier calls left a single permit: the first waiter takes it
        // and the second has to wait. With Notify nothing was kept, so both wait until the next
        // notification.
        auto first = loop.start(wait());
        auto second = loop.start(wait());
        loop.settle();
        EXPECT_EQ(first->done, c.keeps_permit);
        EXPECT_FALSE(second->done);

        notify();
        loop.settle();
        EXPECT_TRUE(first->done);
        EXPECT_TRUE(second->done);
    }
}

TEST(NotifyTest, PreparedWaiterCatchesNotifyBeforeWait) {
    Loop loop;
    Notify notify;
    // prepare() fixes the point from which notifications count, before wait() is called. A caller
    // can therefore prepare, check its state and then wait without missing a change in between.
    auto w = notify.prepare();
    notify.notify_all();  // lands between reading shared state and waiting
    // Started before the prepared waiter yet still pending afterwards: what counts is whether the
    // waiter was registered before the notification, not which task runs first.
    auto late = loop.start(notify.wait());
    auto prepared = loop.start(w.wait());
    loop.settle();
    EXPECT_TRUE(prepared->done);
    EXPECT_FALSE(late->done);
    notify.notify_all();
    loop.settle();
    EXPECT_TRUE(late->done);
}

TEST(NotifyTest, NotifyAllWakesCurrentWaitersButNotLaterOnes) {
    Loop loop;
    Notify notify;
    std::vector<int> log;
    for (int id = 0; id < 3; ++id) loop.start(wait_and_log(notify, log, id));
    loop.settle();
    EXPECT_TRUE(log.empty());

    notify.notify_all();
    // Starts after the notification but before the loop has settled again, so a wake-up meant for
    // waiters 0 to 2 must not spill over to this one.
    auto later = loop.start(wait_and_log(notify, log, 3));
    loop.settle();
    EXPECT_EQ(log, (std::vector<int>{0, 1, 2}));
    EXPECT_FALSE(later->done);

    notify.notify_all();
    loop.settle();
    EXPECT_EQ(log, (std::vector<int>{0, 1, 2, 3}));
}

TEST(NotifyTest, NotifyOneWakesOldestWaiterFirst) {
    Loop loop;
    NotifyOne notify;
    std::vector<int> log;
    for (int id = 0; id < 3; ++id) loop.start(wait_and_log(notify, log, id));
    // All three must be queued here, otherwise the first notification could be stored as a permit
    // instead of waking waiter 0.
    loop.settle();
    notify.notify_one();
    loop.settle();
    EXPECT_EQ(log, (std::vector<int>{0}));
    // Two calls with no settle() between them must reach two different waiters. If they merged
    // into one permit, waiter 2 would be missing from the log.
    notify.notify_one();
    notify.notify_one();
    loop.settle();
    EXPECT_EQ(log, (std::vector<int>{0, 1, 2}));
}

// ---- AsyncMutex ----

Task<void> lock_and_log(AsyncMutex& m, std::vector<std::string>& log, int id) {
    // The guard lives until the coroutine ends, so "out" is logged while the lock is still held. A
    // second holder would show up as an "in" between another task's "in" and "out".
    auto guard = co_await m.lock();
    log.push_back("in " + std::to_string(id));
    // Suspend while holding the lock: nobody else may get in meanwhile.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    log.push_back("out " + std::to_string(id));
}

TEST(AsyncMutexTest, WaitersGetTheLockInArrivalOrder) {
    Loop loop;
    AsyncMutex mutex;
    std::vector<std::string> log;
    // Holding the lock from outside makes all four tasks queue, so the later order comes from the
    // queue and not from who found the mutex free.
    auto held = mutex.try_lock();
    ASSERT_TRUE(held);
    for (int id = 0; id < 4; ++id) {
        loop.start(lock_and_log(mutex, log, id));
        loop.settle();  // each one queued before the next arrives
    }
    EXPECT_FALSE(mutex.try_lock());
    EXPECT_TRUE(log.empty());

    held->unlock();
    loop.settle();
    EXPECT_EQ(log, (std::vector<std::string>{"in 0", "out 0", "in 1", "out 1", "in 2", "out 2", "in 3",
                                             "out 3"}));
    EXPECT_TRUE(mutex.try_lock());
}

// ---- Cancellation of a waiter by with_timeout ----
//
// The parameter says whether the wake-up lands together with the deadline: the time-out is
// already under way when the waiter is woken, so it must give its wake-up back.
class CancelledWaiterTest : public ::testing::TestWithParam<bool> {
protected:
    // Starts `timed` and lets it queue before anything else does.
    template <class T>
    auto start_timed(Task<T> task) {
        auto timed = loop.start(with_timeout(clock, 1s, std::move(task)));
        // Puts this waiter at the head of the queue, so a wake-up that goes to the oldest waiter
        // is aimed at the one about to time out.
        loop.settle();
        return timed;
    }

    // Times `timed` out, delivering `wake` after the time-out or together with the deadline.
    template <class T>
    void time_out(std::shared_ptr<testing::Outcome<T>> timed, const std::function<void()>& wake) {
        // Lets waiters started after start_timed() queue up before the clock moves.
        loop.settle();
        clock.advance(1s);
        // For false, the time-out is fully handled before the wake-up comes. For true, the wake-up
        // is delivered with the time-out still pending, which is the case where it may reach the
        // abandoned waiter.
        if (!GetParam()) loop.settle();
        wake();
        loop.settle();
        ASSERT_TRUE(timed->done);
        // A time-out is reported as an empty or false value, not as an exception, so the tests go
        // on to check *timed->value.
        ASSERT_FALSE(timed->error);
    }

    Loop loop;
    ManualClock clock;
};

INSTANTIATE_TEST_SUITE_P(Wake, CancelledWaiterTest, ::testing::Bool(), [](const auto& row) {
    return std::string(row.param ? "WithTheDeadline" : "AfterTheTimeout");
});

TEST_P(CancelledWaiterTest, NotifyOnePassesTheWakeUpToTheNextWaiter) {
    NotifyOne notify;
    auto timed = start_timed(notify.wait());
    auto next = loop.start(notify.wait());
    time_out(timed, [&] { notify.notify_one(); });
    EXPECT_FALSE(*timed->value);
    EXPECT_TRUE(next->done);
    // Had the wake-up been both passed on and kept as a permit, this third waiter would finish at
    // once.
    auto after = loop.start(notify.wait());
    loop.settle();
    EXPECT_FALSE(after->done);  // the one wake-up was used once, not twice
}

TEST_P(CancelledWaiterTest, NotifyOneKeepsTheWakeUpAsPermitWhenNobodyElseWaits) {
    NotifyOne notify;
    auto timed = start_timed(notify.wait());
    // With no other waiter to pass it to, the wake-up must survive as a permit, which the later
    // wait() uses up.
    time_out(timed, [&] { notify.notify_one(); });
    EXPECT_FALSE(*timed->value);
    auto after = loop.start(notify.wait());
    loop.settle();
    EXPECT_TRUE(after->done);
}

Task<int> lock_and_hold(AsyncMutex& m, int id) {
    // The lock is held until the coroutine finishes, so a returned id proves that the task got the
    // lock and has released it again.
    auto guard = co_await m.lock();
    co_return id;
}

TEST_P(CancelledWaiterTest, MutexHandsTheLockToTheNextWaiter) {
    AsyncMutex mutex;
    auto held = mutex.try_lock();
    auto timed = start_timed(lock_and_hold(mutex, 1));
    auto next = loop.start(lock_and_hold(mutex, 2));
    // Releasing the outer guard is the wake-up here: ownership must skip task 1, whose time has
    // run out, and go to task 2.
    time_out(timed, [&] { held->unlock(); });
    EXPECT_FALSE(*timed->value);
    EXPECT_EQ(next->value, 2);
    EXPECT_TRUE(mutex.try_lock());  // nobody kept it
}

TEST_P(CancelledWaiterTest, ChannelKeepsTheItemForTheNextReceive) {
    auto [tx, rx] = Channel<int>::make();
    auto timed = start_timed(rx.recv());
    time_out(timed, [&] { tx.send(7); });
    // The value is nested: the outer level tells whether recv() finished in time, the inner one
    // whether it brought an item. Here the outer one is empty, and 7 is still in the channel.
    EXPECT_FALSE(*timed->value);
    EXPECT_EQ(rx.try_recv(), 7);
}

TEST_P(CancelledWaiterTest, BoundedQueuePopLeavesTheItemToTheNextPopper) {
    BoundedQueue<int> queue(1);
    auto timed = start_timed(queue.pop());
    auto next = loop.start(queue.pop());
    // The single item 5 has to reach the second popper even if its arrival first woke the one
    // timing out.
    time_out(timed, [&] { EXPECT_TRUE(queue.try_push(5)); });
    EXPECT_FALSE(*timed->value);
    EXPECT_EQ(next->value, std::optional<int>(5));
}

TEST_P(CancelledWaiterTest, BoundedQueuePushInsertsNothingAndLeavesTheSlotToTheNextPusher) {
    BoundedQueue<int> queue(1);
    ASSERT_TRUE(queue.try_push(1));
    auto timed = start_timed(queue.push(2));
    auto next = loop.start(queue.push(3));
    // Popping 1 frees the only slot. The push of 2 has timed out and must leave no trace, so the
    // slot goes to 3; the pops that follow give 3 and then nothing.
    time_out(timed, [&] { EXPECT_EQ(queue.try_pop(), 1); });
    EXPECT_FALSE(*timed->value);
    EXPECT_EQ(next->value, true);
    EXPECT_EQ(queue.try_pop(), 3);
    EXPECT_EQ(queue.try_pop(), std::nullopt);
}

// ---- Channel ----

Task<void> receive_all(Channel<int>::Receiver& rx, std::vector<int>& got) {
    while (auto item = co_await rx.recv()) got.push_back(*item);
}

TEST(ChannelTest, ReceiverDrainsWhatWasSentThenSeesTheEnd) {
    enum class End { sender_closes, receiver_closes, senders_dropped };
    struct Case {
        const char* name;
        End end;
    };
    for (const Case& c : {Case{"sender closes", End::sender_closes},
                          Case{"receiver closes", End::receiver_closes},
                          Case{"every sender dropped", End::senders_dropped}}) {
        SCOPED_TRACE(c.name);
        Loop loop;
        auto [tx, rx] = Channel<int>::make();
        // A second sender, kept in an optional so that it can be destroyed on demand. Closing
        // through it also shows that one sender's close() ends the channel for the other.
        std::optional<Channel<int>::Sender> tx2(tx);
        std::vector<int> got;
        auto receiving = loop.start(receive_all(rx, got));
        loop.settle();

        EXPECT_TRUE(tx.send(1));
        EXPECT_TRUE(tx2->send(2));
        loop.settle();
        EXPECT_EQ(got, (std::vector<int>{1, 2}));
        EXPECT_FALSE(receiving->done);

        EXPECT_TRUE(tx.send(3));  // still queued when the channel ends
        switch (c.end) {
            case End::sender_closes: tx2->close(); break;
            case End::receiver_closes: rx.close(); break;
            case End::senders_dropped: {
                // Moving tx into a local destroys that sender at the end of this block; with tx2
                // reset as well, no sender is left and the channel ends without a close().
                auto gone = std::move(tx);
                tx2.reset();
                break;
            }
        }
        // In the dropped case tx has been moved from, so it is not used again.
        if (c.end != End::senders_dropped) {
            EXPECT_FALSE(tx.send(4));
        }
        loop.settle();
        EXPECT_TRUE(receiving->done);
        EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
        EXPECT_TRUE(rx.is_closed());
    }
}

// A receiver woken to follow its sender runs once the sender has suspended (never inside send),
// and one woken from outside the runtime's threads is still woken.
TEST(ChannelTest, ReceiverWokenToFollowRunsAfterTheSenderSuspends) {
    Loop loop;
    auto [tx, rx] = Channel<int>::make();
    std::vector<std::string> log;
    // The state is passed as parameters and not captured: the lambda object is a temporary gone
    // after this statement, while the coroutine runs on and would be left with dangling captures.
    auto receiving = loop.start([](Channel<int>::Receiver& r, std::vector<std::string>& out) -> Task<void> {
        for (int i = 0; i < 2; ++i) {
            auto item = co_await r.recv();
            out.push_back("got " + std::to_string(item.value_or(-1)));
        }
    }(rx, log));
    loop.settle();
    auto sending = loop.start([](Channel<int>::Sender& t, std::vector<std::string>& out) -> Task<void> {
        EXPECT_TRUE(t.send(1, detail::Wakeups::Resume::follow));
        out.push_back("sent");
        co_return;
    }(tx, log));
    loop.settle();
    ASSERT_TRUE(sending->done);
    EXPECT_EQ(log, (std::vector<std::string>{"sent", "got 1"}));

    // join() makes sure the send has returned before the loop settles, so the receiver's second
    // wake-up is already on its way.
    std::thread([&t = tx] { EXPECT_TRUE(t.send(2, detail::Wakeups::Resume::follow)); }).join();
    loop.settle();
    EXPECT_TRUE(receiving->done);
    EXPECT_EQ(log.back(), "got 2");
}

TEST(ChannelTest, SendFailsOnceTheReceiverIsGone) {
    auto [tx, rx] = Channel<std::string>::make();
    EXPECT_TRUE(tx.send("a"));
    { auto gone = std::move(rx); }
    // "a" was accepted while the receiver lived. Once it is destroyed, send() reports failure, and
    // the sender sees the channel as closed.
    EXPECT_FALSE(tx.send("b"));
    EXPECT_TRUE(tx.is_closed());
}

// ---- BoundedQueue ----

Task<void> push_all(BoundedQueue<int>& q, std::vector<int> items, int& pushed) {
    for (int item : items) {
        if (!co_await q.push(item)) co_return;
        // Counts completed pushes, so while a push waits for room the count stays at the number of
        // items already let in.
        ++pushed;
    }
}

TEST(BoundedQueueTest, PushWaitsWhileFullAndOrderIsKept) {
    Loop loop;
    BoundedQueue<int> queue(2);
    int pushed = 0;
    // With capacity 2, items 1 and 2 enter and the push of 3 waits. Popping 1 lets 3 in and leaves
    // 4 waiting, hence the count of 3; popping 2 below then makes room for 4.
    auto producer = loop.start(push_all(queue, {1, 2, 3, 4}, pushed));
    loop.settle();
    EXPECT_EQ(pushed, 2);
    EXPECT_FALSE(queue.try_push(99));

    EXPECT_EQ(queue.try_pop(), 1);
    loop.settle();
    EXPECT_EQ(pushed, 3);

    std::vector<int> got;
    for (int i = 0; i < 3; ++i) {
        auto popped = loop.start(queue.pop());
        loop.settle();
        ASSERT_TRUE(popped->done);
        // The outer value is the task's result, the inner one the popped item; value() throws if
        // the queue had ended instead.
        got.push_back(popped->value->value());
    }
    EXPECT_EQ(got, (std::vector<int>{2, 3, 4}));
    EXPECT_TRUE(producer->done);
}

TEST(BoundedQueueTest, WaitingPushersEnterInArrivalOrder) {
    Loop loop;
    BoundedQueue<int> queue(1);
    ASSERT_TRUE(queue.try_push(0));
    for (int item : {10, 20, 30}) {
        loop.start(queue.push(item));
        // Settling after each start fixes the arrival order as 10, 20, 30.
        loop.settle();
    }
    std::vector<int> got;
    for (int i = 0; i < 4; ++i) {
        got.push_back(queue.try_pop().value_or(-1));
        // Gives the next waiting pusher its turn to fill the freed slot. If none did, the next
        // try_pop() would be recorded as -1.
        loop.settle();
    }
    EXPECT_EQ(got, (std::vector<int>{0, 10, 20, 30}));
}

TEST(BoundedQueueTest, CloseFailsPushesAndLetsPopsDrain) {
    Loop loop;
    BoundedQueue<int> full(1);
    ASSERT_TRUE(full.try_push(1));
    auto waiting_push = loop.start(full.push(2));
    BoundedQueue<int> empty(1);
    auto waiting_pop = loop.start(empty.pop());
    // Both tasks must be suspended before the queues close, so that close() is tested on waiters
    // as well as on later calls.
    loop.settle();

    full.close();
    empty.close();
    auto late_push = loop.start(full.push(3));
    loop.settle();
    EXPECT_EQ(waiting_push->value, false);
    EXPECT_EQ(late_push->value, false);
    ASSERT_TRUE(waiting_pop->done);
    EXPECT_EQ(*waiting_pop->value, std::nullopt);
    EXPECT_EQ(full.try_pop(), 1);  // queued before the close: still delivered
    // The queue is now closed and empty, so this pop ends at once with nullopt instead of waiting
    // for an item that cannot come.
    auto drained = loop.start(full.pop());
    loop.settle();
    ASSERT_TRUE(drained->done);
    EXPECT_EQ(*drained->value, std::nullopt);
}

TEST(BoundedQueueTest, ZeroCapacityIsRefused) {
    EXPECT_THROW(BoundedQueue<int>(0), std::invalid_argument);
}

// ---- SerialLane ----

Task<void> lane_step(Clock& clock, std::vector<std::string>& log, int id, Clock::duration pause) {
    log.push_back("start " + std::to_string(id));
    co_await clock.sleep_for(pause);
    // Thrown after the pause, so the failure comes from a step that has already suspended and
    // resumed, and "end 1" is never logged.
    if (id == 1) throw std::runtime_error("lane step 1 fails");
    log.push_back("end " + std::to_string(id));
}

TEST(SerialLaneTest, RunsTasksOneAfterAnotherAcrossSuspensions) {
    Loop loop;
    ManualClock clock;
    // The lane runs on the loop's own executor, so settle() drives its steps too.
    SerialLane lane(loop.io().get_executor());
    std::vector<std::string> log;
    lane.submit(lane_step(clock, log, 0, 10s));
    lane.submit(lane_step(clock, log, 1, 0s));
    lane.submit(lane_step(clock, log, 2, 5s));
    // Step 0 sleeps until 10s, and steps 1 and 2 must not start meanwhile, although step 1 has no
    // pause of its own.
    loop.settle();
    EXPECT_EQ(log, (std::vector<std::string>{"start 0"}));

    clock.advance(10s);
    loop.settle();
    // Step 1 failed (reported on stderr); the lane went on with step 2.
    EXPECT_EQ(log, (std::vector<std::string>{"start 0", "end 0", "start 1", "start 2"}));

    // Submitted while step 2 sleeps until 15s, so it has to queue. The advance by 5s below ends
    // step 2, and step 3 then starts and ends without more time passing.
    lane.submit(lane_step(clock, log, 3, 0s));
    loop.settle();
    EXPECT_EQ(log.back(), "start 2");
    clock.advance(5s);
    loop.settle();
    EXPECT_EQ(log, (std::vector<std::string>{"start 0", "end 0", "start 1", "start 2", "end 2", "start 3",
                                             "end 3"}));
}

}  // namespace
}  // namespace parlowen::core
