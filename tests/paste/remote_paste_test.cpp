// Pastes on a server (an in-memory one): the folder, the names, the texts of each failing step,
// and the step limit that keeps a hung server from holding an upload for ever.
#include "../usage/fake_remote.hpp"
#include "../usage/run_task.hpp"
#include "paste/paste.hpp"

#include <gtest/gtest.h>

namespace parlowen::paste {
namespace {

using testing::ClockedTask;
using testing::FakeServers;
using testing::FakeTree;
using testing::run_task;

// An in-memory server together with the manual clock that drives it. The tree keeps a pointer to
// this object's clock, so a Server has to stay where it was built.
struct Server {
    Server() : tree(std::make_shared<FakeTree>()), servers(tree) {
        tree->clock = &clock;
        tree->add_dirs("/home/dev");
    }
    // Runs the whole upload to its end, for cases in which no step hangs; the hanging ones use
    // ClockedTask so that the test can move the clock meanwhile.
    Result<std::string> upload(std::string name, std::vector<std::uint8_t> bytes = {1, 2, 3}) {
        return run_task(upload_paste_remote(servers, clock, "srv", std::move(name), std::move(bytes)));
    }
    core::ManualClock clock;
    std::shared_ptr<FakeTree> tree;
    FakeServers servers;
};

TEST(RemotePaste, UploadCreatesTheFolderAndRepliesThePath) {
    Server s;
    auto r = s.upload("paste-1.png");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "/home/dev/.parlowen/pastes/paste-1.png");
    EXPECT_EQ(s.tree->nodes.at(*r).data, "\x01\x02\x03");
    // One upload opens one connection of its own.
    EXPECT_EQ(s.servers.connects, std::vector<std::string>{"srv"});
    EXPECT_TRUE(s.servers.lookups.empty());  // never a terminal session's connection
    // Again with the folder there: the failing creations are not reported.
    auto again = s.upload("paste-2.png", {});
    ASSERT_TRUE(again) << again.error();
    // An empty paste is stored as an empty file and is not refused.
    EXPECT_EQ(s.tree->nodes.at(*again).data, "");
    // Checked after both uploads, so a session left open by either would show here.
    EXPECT_EQ(s.tree->open_sessions, 0);
}

TEST(RemotePaste, UnresolvableHomeUsesTheRoot) {
    Server s;
    // With no home to resolve, the paste folder is placed directly under "/".
    s.tree->home.reset();
    EXPECT_EQ(*s.upload("a.png"), "/.parlowen/pastes/a.png");
    // The trailing slashes must be trimmed, or the path in the reply would contain "///" before
    // .parlowen.
    s.tree->home = "/home/dev///";
    EXPECT_EQ(*s.upload("b.png"), "/home/dev/.parlowen/pastes/b.png");
}

TEST(RemotePaste, FailingStepsNameThemselves) {
    const std::string file = "/home/dev/.parlowen/pastes/a.png";
    // Each key is a step and its path, as the tree's failing set expects them, paired with the
    // text the upload must report. The "Failure" part is the same throughout, so only the prefix
    // tells the steps apart.
    const std::pair<std::string, std::string> cases[] = {
        {"create " + file, "create remote failed: Failure"},
        {"write " + file, "write remote failed: Failure"},
        {"flush " + file, "flush failed: Failure"},
        {"close " + file, "close remote failed: Failure"},
    };
    for (const auto& [step, text] : cases) {
        // A new Server for each case keeps the failure of one step from stopping the next case
        // earlier.
        Server s;
        s.tree->failing.insert(step);
        auto r = s.upload("a.png");
        ASSERT_FALSE(r) << step;
        EXPECT_EQ(r.error(), text);
    }
    Server s;
    s.servers.connect_error = "server not found";
    // A connection error is passed on unchanged, whereas a failure to open the session, below,
    // gets the "sftp setup: " prefix.
    EXPECT_EQ(s.upload("a.png").error(), "server not found");
    // A separate server is needed because the connect error set on s would end the upload before a
    // session is opened.
    Server t;
    t.servers.fresh->open_error = "request sftp failed: no subsystem";
    EXPECT_EQ(t.upload("a.png").error(), "sftp setup: request sftp failed: no subsystem");
}

TEST(RemotePaste, HungStepsEndAfterTheStepLimit) {
    {
        Server s;
        s.servers.fresh->hang_open = true;
        // The limit is measured on the manual clock, so the test moves time forward by kStepLimit
        // instead of really waiting.
        ClockedTask<Result<std::string>> task(s.clock, upload_paste_remote(s.servers, s.clock, "srv", "a.png", {1}));
        task.advance_when_sleeping(2, kStepLimit);
        EXPECT_EQ(task.get().error(), "sftp setup: timed out");
    }
    {
        Server s;
        s.tree->hanging.insert("write /home/dev/.parlowen/pastes/a.png");
        ClockedTask<Result<std::string>> task(s.clock, upload_paste_remote(s.servers, s.clock, "srv", "a.png", {1}));
        task.advance_when_sleeping(2, kStepLimit);
        // The session opened normally here, so the timeout carries the prefix of the write step
        // and not that of the setup.
        EXPECT_EQ(task.get().error(), "write remote failed: timed out");
    }
    {
        // A hung folder creation is passed over like a failed one.
        Server s;
        s.tree->hanging.insert("mkdir /home/dev/.parlowen");
        // The folder whose creation hangs is already there, so the steps after it can still
        // succeed once the limit has passed.
        s.tree->add_dirs("/home/dev/.parlowen");
        ClockedTask<Result<std::string>> task(s.clock, upload_paste_remote(s.servers, s.clock, "srv", "a.png", {1}));
        task.advance_when_sleeping(2, kStepLimit);
        EXPECT_EQ(*task.get(), "/home/dev/.parlowen/pastes/a.png");
    }
}

TEST(RemotePaste, ClearRemovesFilesOnlyAndNeverLeavesTheFolder) {
    Server s;
    const std::string folder = "/home/dev/.parlowen/pastes";
    s.tree->add_dirs(folder + "/sub");
    s.tree->add_file(folder + "/sub/inner.png", "x", 0);
    s.tree->add_file(folder + "/a.png", "x", 0);
    s.tree->add_file(folder + "/b.png", "x", 0);
    s.tree->add_file(folder + "/untyped", "x", 0);
    s.tree->nodes[folder + "/untyped"].attrs.permissions.reset();  // no type: a file
    s.tree->add_file(folder + "/stuck.png", "x", 0);
    // A file that cannot be removed is skipped: it is left out of the count and does not turn the
    // result into an error.
    s.tree->failing.insert("remove " + folder + "/stuck.png");
    s.tree->add_file("/home/dev/precious", "x", 0);
    // Seen from the paste folder, the first name leads two levels up to /home/dev/precious. Its
    // mode marks it as a regular file, so only its name can rule it out. The second entry has no
    // name at all.
    s.tree->extra_entries[folder] = {{"../../precious", {0100644u, 1, 0}}, {"", {}}};
    auto r = run_task(clear_paste_remote(s.servers, s.clock, "srv"));
    ASSERT_TRUE(r) << r.error();
    // a.png, b.png and untyped.
    EXPECT_EQ(*r, 3u);
    EXPECT_TRUE(s.tree->nodes.contains(folder + "/sub/inner.png"));
    EXPECT_TRUE(s.tree->nodes.contains("/home/dev/precious"));
    EXPECT_TRUE(s.tree->nodes.contains(folder + "/stuck.png"));

    Server empty;  // no paste folder yet
    // A missing folder is a count of zero, while a refused connection, below, is an error.
    EXPECT_EQ(*run_task(clear_paste_remote(empty.servers, empty.clock, "srv")), 0u);
    Server refused;
    refused.servers.connect_error = "authentication failed (key)";
    EXPECT_EQ(run_task(clear_paste_remote(refused.servers, refused.clock, "srv")).error(), "authentication failed (key)");
}

}  // namespace
}  // namespace parlowen::paste
