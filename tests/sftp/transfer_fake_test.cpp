// Transfers against a fake server, where the server's faults are chosen: a server that stalls
// while data flows (time moved by hand), and listings with names that would leave their folder.
#include "sftp/session.hpp"
#include "sftp/transfer.hpp"
#include "sftp/transfer_commands.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "transfer_fake_server.hpp"
#include "transfer_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>

namespace parlowen::sftp {
namespace {

using namespace std::chrono_literals;
using parlowen::testing::eventually;
using parlowen::testing::read_file;
using parlowen::testing::write_file;
using transfer_testing::FakeSftpServer;
using transfer_testing::RecordingEmitter;
using transfer_testing::Scratch;
using transfer_testing::is_partial_of;
using parlowen::testing::names_in;
using transfer_testing::run_on;
using transfer_testing::test_runtime;

class FakeTransfer : public ::testing::Test {
protected:
    void TearDown() override {
        if (client) client->shutdown();
        client.reset();
        server.reset();
    }

    void start(core::Clock::duration request_limit, bool posix_rename = true) {
        server = std::make_unique<FakeSftpServer>(test_runtime().executor(), posix_rename);
        ClientOptions options;
        options.clock = &clock;
        options.request_limit = request_limit;
        auto started = run_on(test_runtime(), SftpClient::start(server->stream(), options));
        ASSERT_TRUE(started.ok()) << started.error();
        client = std::move(*started);
    }

    TransferEnv env() { return TransferEnv{events, test_runtime(), clock}; }

    // Runs the task to its end, moving the clock a second at a time once the copy has begun, and
    // only while its tasks sleep (the count of sleepers has stayed the same for a few polls): a
    // limit that a late task starts must not begin many seconds after the requests it stands
    // behind, which a slow or busy machine would otherwise make it do.
    template <class T>
    T drive(core::Task<T> task) {
        auto result = transfer_testing::start_on(test_runtime(), std::move(task));
        std::size_t sleepers = 0;
        int quiet_polls = 0;
        for (int i = 0; i < 30000 && result.wait_for(2ms) != std::future_status::ready; ++i) {
            const std::size_t now = clock.sleepers();
            quiet_polls = now == sleepers ? quiet_polls + 1 : 0;
            sleepers = now;
            if (quiet_polls >= 5 && !events.progress().empty()) {
                clock.advance(1s);
                quiet_polls = 0;
            }
        }
        return result.get();
    }

    core::ManualClock clock;  // outlives the client, whose time limits sleep on it
    RecordingEmitter events;
    Scratch local;
    std::unique_ptr<FakeSftpServer> server;
    std::shared_ptr<SftpClient> client;
};

// A server that stops answering in the middle of a file fails it: after the stall limit on a
// window's session, whose client waits longer; earlier when a client's own reply limit is shorter. Either way
// the target keeps its previous content and no partial stays on this side.
TEST_F(FakeTransfer, ServerStallsWhileDataFlows) {
    struct Case {
        const char* what;
        bool up;
        core::Clock::duration request_limit;
        std::string error;
    };
    const Case cases[] = {
        {"download, replies stop", false, window_request_limit, "read stalled — connection lost?"},
        {"download, a client's 10 s reply limit first", false, 10s, "read failed: no reply within 10 s"},
        {"upload, the stream takes nothing more", true, window_request_limit, "write stalled — connection lost?"},
    };
    const std::string content(4 * 1024 * 1024, 'n');
    write_file(local / "source", content);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        events.clear();
        start(c.request_limit);
        write_file(local / "target", "old");
        server->put_file("/target", "old");
        Result<std::uint64_t> r = fail("not run");
        if (c.up) {
            server->read_write_data(256 * 1024);
            r = drive(upload_file(env(), *client, FileJob{"sid", local / "source", "/target", content.size(), 1, 1}));
            EXPECT_EQ(server->file("/target"), "old");
        } else {
            server->put_file("/big", content);
            server->answer_reads(2);
            r = drive(download_file(env(), *client, FileJob{"sid", local / "target", "/big", content.size(), 1, 1}));
            EXPECT_EQ(read_file(local / "target"), "old");
            EXPECT_EQ(names_in(local.path()), (std::vector<std::string>{"source", "target"}));
        }
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.error);
        const auto done = events.done();
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0]["ok"], false);
        EXPECT_EQ(done[0]["error"], c.error);
    }
}

// Every name of a folder download that could leave its folder is refused and counted; the rest
// arrives, only below the chosen folder. The remote root "/" stays "/".
TEST_F(FakeTransfer, HostileNamesFromTheServer) {
    start(10s);
    server->put_file("/ok.txt", "fine");
    server->put_dir("/sub");
    server->put_file("/sub/x", "x");
    const std::string nul("a\0b", 3);
    server->set_listing("/", {{".", true, 0},
                              {"..", true, 0},
                              {"ok.txt", false, 4},
                              {"../evil", false, 4},
                              {"", false, 1},
                              {nul, false, 1},
                              {"x/../..", true, 0},
                              {"sub", true, 0}});
    server->set_listing("/sub", {{"x", false, 1}, {"/etc/passwd", false, 1}});

    const std::string dest = local / "dest";
    auto r = run_on(test_runtime(), download_path(env(), *client, "sid", "/", dest));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "5 file(s) failed \u2014 refused a name from the server in /sub: \"/etc/passwd\" is not a "
                         "plain file name");
    EXPECT_EQ(read_file(local / "dest/ok.txt"), "fine");
    EXPECT_EQ(read_file(local / "dest/sub/x"), "x");
    std::set<std::string> made;
    for (const auto& e : std::filesystem::recursive_directory_iterator(local.path())) {
        made.insert(std::filesystem::relative(e.path(), local.path()).string());
    }
    EXPECT_EQ(made, (std::set<std::string>{"dest", "dest/ok.txt", "dest/sub", "dest/sub/x"}));

    std::set<std::string> listed, opened;
    for (const auto& s : server->seen()) {
        if (s.type == msg::opendir) listed.insert(s.path);
        if (s.type == msg::open) opened.insert(s.path);
    }
    EXPECT_EQ(listed, (std::set<std::string>{"/", "/sub"}));
    EXPECT_EQ(opened, (std::set<std::string>{"/ok.txt", "/sub/x"}));
    EXPECT_EQ(events.done().size(), 2u);
}

// A local file that cannot be opened sends nothing to the server (no partial was made, so none is
// removed), and reports once.
TEST_F(FakeTransfer, UnreadableLocalFileSendsNothing) {
    start(10s);
    auto r = run_on(test_runtime(), upload_file(env(), *client, FileJob{"sid", local / "missing", "/dir/f", 5, 1, 1}));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("read local failed: ", 0), 0u);
    EXPECT_TRUE(server->seen().empty());
    EXPECT_TRUE(events.progress().empty());
    ASSERT_EQ(events.done().size(), 1u);
    EXPECT_EQ(events.done()[0]["name"], "f");
    EXPECT_EQ(events.done()[0]["size"], 5);
}

// The next file of a folder upload is begun behind the rename of the file before: its create goes
// out after that rename, and only when its local file opened. What then fails of the begun file
// is its own: a local file that would not open, a create refused (whose name is then not ours to
// remove), a session that ended in between.
TEST_F(FakeTransfer, NextFileBegunBehindTheRename) {
    struct Case {
        const char* what;
        bool second_exists;
        bool end_session_between;
        std::string error_part;  // of the second file's error; none when it arrives
        bool refuse_create = false;
    };
    const Case cases[] = {
        {"both files there", true, false, ""},
        {"the second cannot be opened", false, false, "read local failed: "},
        {"the second's create is refused", true, false, "create remote: Permission denied", true},
        // Its create may have been answered already: whichever step comes next fails.
        {"the session ends in between", true, true, ": sftp session closed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        events.clear();
        start(10s);
        server->put_dir("/dir");
        if (c.refuse_create) server->refuse_create("/dir/b.");
        write_file(local / "a", "first");
        std::filesystem::remove(local / "b");
        if (c.second_exists) write_file(local / "b", "second");
        const FileJob first{"sid", local / "a", "/dir/a", 5, 1, 2};
        const FileJob second{"sid", local / "b", "/dir/b", 6, 2, 2};

        UploadStart begun;
        auto a = run_on(test_runtime(), upload_file_in_turn(env(), *client, first, UploadStart{}, &second, begun));
        ASSERT_TRUE(a.ok()) << a.error();
        EXPECT_TRUE(begun);
        EXPECT_EQ(server->file("/dir/a"), "first");
        if (c.end_session_between) client->shutdown();

        UploadStart none;
        auto b = run_on(test_runtime(), upload_file_in_turn(env(), *client, second, std::move(begun), nullptr, none));
        EXPECT_FALSE(none);
        if (c.error_part.empty()) {
            ASSERT_TRUE(b.ok()) << b.error();
            EXPECT_EQ(server->file("/dir/b"), "second");
        } else {
            ASSERT_FALSE(b.ok());
            EXPECT_NE(b.error().find(c.error_part), std::string::npos) << b.error();
            EXPECT_FALSE(server->exists("/dir/b"));
        }
        // What the server saw from the first file's rename on (a posix-rename, an extended
        // request named by its first string): the second's stat and create right behind it, or,
        // when its local file would not open, nothing more.
        using Request = std::pair<std::uint8_t, std::string>;
        const auto requests_from_rename = [&] {
            std::vector<Request> out;
            for (const auto& seen : server->seen()) {
                if (seen.type == msg::extended || !out.empty()) out.emplace_back(seen.type, seen.path);
            }
            return out;
        };
        const std::vector<Request> from_rename = requests_from_rename();
        const Request rename{msg::extended, "posix-rename@openssh.com"};
        if (!c.second_exists) {
            EXPECT_EQ(from_rename, (std::vector<Request>{rename}));
        } else if (!c.end_session_between) {  // (a server cut off may not have read them all)
            if (c.refuse_create) {
                EXPECT_EQ(from_rename.size(), 3u) << "a name the server would not create is not removed";
            }
            ASSERT_GE(from_rename.size(), 3u);
            EXPECT_EQ(from_rename[0], rename);
            EXPECT_EQ(from_rename[1], (Request{msg::stat, "/dir/b"}));
            EXPECT_EQ(from_rename[2].first, msg::open);
            EXPECT_TRUE(is_partial_of(from_rename[2].second, "/dir/b")) << from_rename[2].second;
        }
        const auto done = events.done();
        ASSERT_EQ(done.size(), 2u);
        EXPECT_EQ(done[0]["name"], "a");
        EXPECT_EQ(done[1]["name"], "b");
        EXPECT_EQ(done[1]["ok"], c.error_part.empty());
    }
}

}  // namespace
}  // namespace parlowen::sftp
