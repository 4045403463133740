/*
 * Covers how the application starts and reacts to its windows: finding the `--cwd` value in an
 * argument list, registering the session services, closing SFTP windows along with the main one,
 * and handling a second launch. `find_cwd_arg` is checked as a plain function over a table of
 * argument lists. The fixture tests call the startup functions on an `App` tied to a `FakeHost`,
 * then compare the windows, operations and events it holds. An empty folder value counts as a
 * value throughout, distinct from no value.
 */
#include "app/app.hpp"
#include "fake_host.hpp"
#include "session/session_manager.hpp"
#include "sftp/sftp_manager.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace parlowen::app {
namespace {

struct CwdCase {
    std::vector<std::string> args;  // after the program path
    // `nullopt` means that no flag with a value was found; an empty string means that the flag was
    // there with nothing usable after it.
    std::optional<std::string> want;
};

TEST(FindCwdArg, ScansAndNormalisesTheValue) {
    // The first match wins, and the argument after a bare `--cwd` is taken even if it looks like a
    // flag. A trailing `\.` is dropped, so `D:\work\.` gives `D:\work`, but a drive root keeps its
    // backslash: `C:\.` gives `C:\`. A trailing quote, which Windows parsing leaves from `"C:\"`,
    // becomes a backslash; in `X\.` plus a quote, the `\.` is then no longer last and stays.
    const std::vector<CwdCase> cases = {
        {{}, std::nullopt},
        {{"--cwd", R"(D:\work\.)"}, R"(D:\work)"},
        {{R"(--cwd=D:\work)"}, R"(D:\work)"},
        {{"--cwd="}, ""},
        {{"--cwd"}, std::nullopt},
        {{"--cwd=A", "--cwd", "B"}, "A"},
        {{"--cwd", "B", "--cwd=A"}, "B"},
        {{"--cwd", "--cwd=A"}, "--cwd=A"},
        {{"--CWD", R"(D:\work)"}, std::nullopt},
        {{"-cwd", "x"}, std::nullopt},
        {{"--cwdx", "x"}, std::nullopt},
        {{"--cwd", "C:\""}, R"(C:\)"},
        {{"--cwd", R"(C:\.)"}, R"(C:\)"},
        {{"--cwd", R"(C:\\.)"}, R"(C:\)"},
        {{"--cwd", R"(D:\a\)"}, R"(D:\a\)"},
        {{"--cwd", R"(\.)"}, ""},
        {{"--cwd", R"(ab\.)"}, "ab"},
        {{"--cwd", R"(1:\.)"}, R"(1:\)"},
        {{"--cwd", "X\\.\""}, R"(X\.\)"},
        {{"--cwd", "  C:\\a\\.  "}, R"(C:\a)"},
        // Unicode white space is trimmed too (NBSP, ideographic space), other bytes are kept.
        {{"--cwd", "\u00a0/home/u\u3000"}, "/home/u"},
        {{"--cwd", "\u200b/x"}, "\u200b/x"},
        {{"--cwd", "   "}, ""},
        {{"--cwd", "/home/user/projects"}, "/home/user/projects"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {"/usr/bin/parlowen"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string shown;
        for (const auto& a : c.args) shown += "[" + a + "]";
        EXPECT_EQ(find_cwd_arg(argv), c.want) << shown;
    }
}

TEST(FindCwdArg, TheProgramPathItselfIsScanned) {
    // The scan starts at index 0, so a one-element list can match.
    EXPECT_EQ(find_cwd_arg({"--cwd=/p"}), "/p");
}

class StartupTest : public ::testing::Test {
protected:
    core::Runtime runtime{2, 1};
    testing::FakeHost host;
    App app{runtime, host};
};

TEST_F(StartupTest, SetupRegistersBothStatesOnceAndKeepsTheFirst) {
    EXPECT_EQ(app.services().sessions, nullptr);
    setup_app(app);
    auto sessions = app.services().sessions;
    ASSERT_NE(sessions, nullptr);
    ASSERT_NE(app.services().sftp_sessions, nullptr);
    ASSERT_NE(app.services().remote_servers, nullptr);
    // A second setup must not swap the manager for a new one, which would strand the holders of
    // the first.
    setup_app(app);
    EXPECT_EQ(app.services().sessions, sessions);
}

TEST_F(StartupTest, DestroyingMainTakesOnlyTheSftpWindows) {
    // `sftp` and `sftpa` are near misses: only labels that start with `sftp-` may be closed.
    host.windows = {"main", "sftp-a", "sftp", "sftpa", "sftp-b"};
    handle_window_event(app, "sftp-a", WindowEvent::Destroyed);
    handle_window_event(app, "main", WindowEvent::Other);
    EXPECT_TRUE(host.ops.empty());

    host.windows.erase(host.windows.begin());  // the host has already removed `main`
    handle_window_event(app, "main", WindowEvent::Destroyed);
    EXPECT_EQ(host.ops, (std::vector<std::string>{"destroy sftp-a", "destroy sftp-b"}));
    EXPECT_EQ(host.windows, (std::vector<std::string>{"sftp", "sftpa"}));
}

TEST_F(StartupTest, SecondInstanceEmitsTheFolderAndAlwaysBringsMainForward) {
    host.windows = {"main"};
    // The payload keeps its `/.` ending, because only the backslash form is stripped. The working
    // directory passed last is not used in its place.
    on_second_instance(app, {"/usr/bin/parlowen", "--cwd", "/srv/x/."}, "/ignored");
    on_second_instance(app, {"/usr/bin/parlowen", "--cwd="}, "/");
    // Without the flag there is no event, yet the window is still brought forward: three calls
    // give two events and six operations.
    on_second_instance(app, {"/usr/bin/parlowen"}, "/");
    ASSERT_EQ(host.emitted.size(), 2u);
    EXPECT_EQ(host.emitted[0].target, "main");
    EXPECT_EQ(host.emitted[0].event, "open-cwd");
    EXPECT_EQ(host.emitted[0].payload, "/srv/x/.");
    EXPECT_EQ(host.emitted[1].payload, "");
    EXPECT_EQ(host.ops, (std::vector<std::string>{"unminimize main", "focus main", "unminimize main", "focus main",
                                                  "unminimize main", "focus main"}));
}

TEST_F(StartupTest, SecondInstanceWithoutMainOnlyEmits) {
    // The event is sent whether or not `main` exists; only the window operations depend on it.
    on_second_instance(app, {"p", "--cwd", "/a"}, "/");
    EXPECT_EQ(host.emitted.size(), 1u);
    EXPECT_TRUE(host.ops.empty());
}

TEST(InitialCwd, IsTakenOnceAndAnEmptyValueCounts) {
    InitialCwd slot;
    EXPECT_EQ(slot.take(), std::nullopt);
    // Storing an empty string fills the slot, and the first `take` empties it again.
    slot.store("");
    EXPECT_EQ(slot.take(), "");
    EXPECT_EQ(slot.take(), std::nullopt);
}

}  // namespace
}  // namespace parlowen::app
