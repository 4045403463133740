// The per-window count of event bytes not yet taken by a page: room below the limit, a waiter
// woken once released bytes bring a window below it, windows counted apart.
#include "host/backlog.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace parlowen::host {
namespace {

TEST(Backlog, ProducersWaitUntilThePageTakesEnough) {
    core::Runtime runtime{1, 1};
    Backlog backlog(100);
    auto first = backlog.hold("main", 60);
    EXPECT_TRUE(backlog.has_room("main"));
    auto second = backlog.hold("main", 40);
    EXPECT_FALSE(backlog.has_room("main"));
    EXPECT_EQ(backlog.queued("main"), 100u);
    EXPECT_TRUE(backlog.has_room("sftp-1"));  // another window is counted apart

    auto waiting = core::asio::co_spawn(runtime.executor(), backlog.wait_for_room("main"), core::asio::use_future);
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    auto copy = second;  // a frame sent to two pages goes when both have it
    second.reset();
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    copy.reset();
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(30)), std::future_status::ready);  // hang guard
    EXPECT_TRUE(backlog.has_room("main"));
    EXPECT_EQ(backlog.queued("main"), 60u);

    // A ticket may outlive its backlog.
    {
        Backlog gone(10);
        first = gone.hold("main", 20);
    }
    first.reset();
    runtime.shutdown();
}

}  // namespace
}  // namespace parlowen::host
