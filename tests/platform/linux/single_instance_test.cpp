/*
 * Acquires the same run folder several times within one process and checks which caller becomes
 * the first. The winner gets an ok result with a non-null value and keeps its place while that
 * value lives. A caller that finds the place taken also gets ok, but with null, and its arguments
 * and working folder reach the winner's callback.
 */
#include "platform/linux/single_instance.hpp"

#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>

namespace parlowen::platform {
namespace {

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        temp_.emplace("parlowen-si");
        root_ = temp_->path().string();
        // Only a path so far: acquire has to make the folder unless a test made it first.
        dir_ = root_ + "/run";
    }
    void TearDown() override { temp_.reset(); }

    std::optional<parlowen::testing::TempDir> temp_;
    std::string root_, dir_;
};

TEST_F(SingleInstanceTest, ALaterLaunchHandsItsArgumentsToTheFirst) {
    std::promise<HandOver> got;
    // The callback refers to `got`, which is declared earlier and so outlives `first`.
    auto first = SingleInstance::acquire(dir_, {{"parlowen"}, "/"}, [&](HandOver h) { got.set_value(std::move(h)); });
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_NE(first.value(), nullptr);

    struct stat st{};
    ASSERT_EQ(::stat(dir_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    auto second = SingleInstance::acquire(dir_, {{"parlowen", "--cwd", "/srv/a b", "ü"}, "/home/u"}, nullptr);
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(second.value(), nullptr);

    auto fut = got.get_future();
    // Without this bounded wait, get() would block forever if the hand-over never came.
    ASSERT_EQ(fut.wait_for(testing::kHangGuard), std::future_status::ready);
    HandOver h = fut.get();
    EXPECT_EQ(h.args, (std::vector<std::string>{"parlowen", "--cwd", "/srv/a b", "ü"}));
    EXPECT_EQ(h.cwd, "/home/u");
}

TEST_F(SingleInstanceTest, TheNextLaunchAfterTheFirstEndedBecomesTheFirst) {
    {
        // The inner scope destroys the holder before the next acquire runs.
        auto first = SingleInstance::acquire(dir_, {{"p"}, "/"}, nullptr);
        ASSERT_TRUE(first.ok() && first.value() != nullptr);
    }
    auto again = SingleInstance::acquire(dir_, {{"p"}, "/"}, nullptr);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_NE(again.value(), nullptr);
}

TEST_F(SingleInstanceTest, AFolderOpenToOthersIsClosedAndAFileInItsPlaceRefused) {
    // The umask trims mkdir's mode, for example 0777 to 0755 under 022, so chmod then sets the
    // full 0777.
    ASSERT_EQ(::mkdir(dir_.c_str(), 0777), 0);
    ::chmod(dir_.c_str(), 0777);
    auto first = SingleInstance::acquire(dir_, {{"p"}, "/"}, nullptr);
    ASSERT_TRUE(first.ok()) << first.error();
    struct stat st{};
    ASSERT_EQ(::stat(dir_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    std::string file = root_ + "/file";
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    auto refused = SingleInstance::acquire(file, {{"p"}, "/"}, nullptr);
    EXPECT_FALSE(refused.ok());
}

}  // namespace
}  // namespace parlowen::platform
