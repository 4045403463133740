// Transfers against OpenSSH's own sftp-server over pipes, as it is and behind a filter that hides
// posix-rename@openssh.com (a server that cannot replace a file in one step): uploads to one name
// at once, files whose names look like partials, and a batch whose server stops answering.
#include "sftp/client/support.hpp"
#include "sftp/session.hpp"
#include "sftp/transfer.hpp"
#include "sftp/transfer_commands.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "transfer_support.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace parlowen::sftp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using parlowen::testing::eventually;
using parlowen::testing::read_file;
using parlowen::testing::write_file;
using testing::SftpServerProcess;
using testing::WithoutExtension;
using parlowen::testing::names_in;
using transfer_testing::partials_of;
using transfer_testing::pattern;
using transfer_testing::RecordingEmitter;
using transfer_testing::Scratch;
using transfer_testing::start_on;
using transfer_testing::test_runtime;

// One SFTP session on its own sftp-server process, serving `dir`.
class ServerSession {
public:
    ServerSession(const fs::path& dir, bool posix_rename, ClientOptions options = {})
        : process(test_runtime().executor(), dir) {
        std::shared_ptr<SftpStream> stream = process.stream;
        if (!posix_rename) stream = std::make_shared<WithoutExtension>(stream, std::string(extension::posix_rename));
        auto started = transfer_testing::run_on(test_runtime(), SftpClient::start(stream, options));
        if (!started) throw std::runtime_error("sftp start: " + started.error());
        client = std::move(*started);
        if (client->has_extension(extension::posix_rename) != posix_rename) throw std::runtime_error("filter failed");
    }
    ~ServerSession() {
        client->shutdown();
        client.reset();
    }

    SftpServerProcess process;
    std::shared_ptr<SftpClient> client;
};

const char* offer(bool posix_rename) { return posix_rename ? "with posix-rename" : "without posix-rename"; }

// Two uploads of different files to one existing name, on one session or on two (two windows of
// one server): the name ends up with one of them whole, never a mix and never nothing; no partial
// stays, and a copy of the old file stays only where a failed upload's error says so.
TEST(ServerTransfers, TwoUploadsToOneName) {
    struct Case {
        bool posix_rename;
        bool two_sessions;
    };
    const Case cases[] = {{true, false}, {true, true}, {false, false}, {false, true}};
    const std::string first = pattern(3u << 20);
    const std::string second = pattern(2u << 20) + "the second file";
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(offer(c.posix_rename)) + (c.two_sessions ? ", two sessions" : ", one session"));
        Scratch local;
        Scratch server;
        write_file(local / "first", first);
        write_file(local / "second", second);
        write_file(server / "report.bin", "the old report");
        ServerSession one(server.path(), c.posix_rename);
        std::optional<ServerSession> other;
        if (c.two_sessions) other.emplace(server.path(), c.posix_rename);
        SftpClient& other_client = other ? *other->client : *one.client;

        RecordingEmitter events;
        const TransferEnv env{events, test_runtime(), core::system_clock()};
        auto a = start_on(test_runtime(),
                          upload_file(env, *one.client, FileJob{"sid", local / "first", server / "report.bin", first.size()}));
        auto b = start_on(test_runtime(),
                          upload_file(env, other_client, FileJob{"sid", local / "second", server / "report.bin", second.size()}));
        const auto results = std::vector<Result<std::uint64_t>>{a.get(), b.get()};

        const std::string now = read_file(server / "report.bin");
        EXPECT_TRUE(now == first || now == second) << "a mix of " << now.size() << " bytes";
        EXPECT_TRUE(results[0].ok() || results[1].ok());
        EXPECT_TRUE(partials_of(server.path(), "report.bin").empty());
        for (const auto& aside : partials_of(server.path(), "report.bin", ".plold")) {
            EXPECT_EQ(read_file(aside), "the old report");
            const std::string name = fs::path(aside).filename();
            const bool told = (!results[0].ok() && results[0].error().find(name) != std::string::npos) ||
                              (!results[1].ok() && results[1].error().find(name) != std::string::npos);
            EXPECT_TRUE(told) << name << " is kept without a word";
        }
    }
}

// A file whose name looks like a partial is the user's: an upload of its neighbour, a folder
// upload that holds both, and a download beside it leave it as it was. A replaced target leaves
// nothing of ours behind.
TEST(ServerTransfers, FilesNamedLikePartialsAreLeftAlone) {
    for (const bool posix_rename : {true, false}) {
        SCOPED_TRACE(offer(posix_rename));
        Scratch local;
        Scratch server;
        write_file(server / "doc.txt", "the old doc");
        write_file(server / "doc.txt.plpart", "the user's own notes");
        write_file(local / "doc.txt", "the new doc");
        write_file(local / "doc.txt.plpart", "a local file of the user's");
        fs::create_directories(local.path() / "tree");
        write_file(local / "tree/a", "file a");
        write_file(local / "tree/a.plpart", "file a.plpart");
        ServerSession session(server.path(), posix_rename);
        RecordingEmitter events;
        const TransferEnv env{events, test_runtime(), core::system_clock()};

        auto up = transfer_testing::run_on(
            test_runtime(), upload_file(env, *session.client, FileJob{"sid", local / "doc.txt", server / "doc.txt", 11}));
        ASSERT_TRUE(up.ok()) << up.error();
        auto tree = transfer_testing::run_on(test_runtime(),
                                             upload_path(env, *session.client, "sid", local / "tree", server / "tree"));
        ASSERT_TRUE(tree.ok()) << tree.error();
        auto down = transfer_testing::run_on(
            test_runtime(), download_file(env, *session.client, FileJob{"sid", local / "doc.txt", server / "doc.txt", 11}));
        ASSERT_TRUE(down.ok()) << down.error();

        EXPECT_EQ(read_file(server / "doc.txt"), "the new doc");
        EXPECT_EQ(read_file(server / "doc.txt.plpart"), "the user's own notes");
        EXPECT_EQ(read_file(server / "tree/a"), "file a");
        EXPECT_EQ(read_file(server / "tree/a.plpart"), "file a.plpart");
        EXPECT_EQ(read_file(local / "doc.txt.plpart"), "a local file of the user's");
        EXPECT_EQ(names_in(server.path()), (std::vector<std::string>{"doc.txt", "doc.txt.plpart", "tree"}));
        EXPECT_EQ(names_in(server.path() / "tree"), (std::vector<std::string>{"a", "a.plpart"}));
        EXPECT_EQ(names_in(local.path()), (std::vector<std::string>{"doc.txt", "doc.txt.plpart", "tree"}));
    }
}

// An emitter that stops the server once the first file of a batch is done.
class StopAfterFirst final : public app::Emitter {
public:
    explicit StopAfterFirst(SftpServerProcess& server) : server_(server) {}
    void emit_to(std::string_view, std::string_view event, const nlohmann::json& payload) override {
        emit_all(event, payload);
    }
    void emit_all(std::string_view event, const nlohmann::json& payload) override {
        if (event == "sftp-file-done" && !stopped.exchange(true)) server_.signal(SIGSTOP);
        events.emit_all(event, payload);
    }
    RecordingEmitter events;
    std::atomic<bool> stopped = false;

private:
    SftpServerProcess& server_;
};

// Once a step of a folder transfer has timed out, the files not yet done fail at once with that
// text: the batch ends when the first step gives up, not one limit per file. Time is moved by
// hand, and only as far as the longest limit of one step: a batch that waited for each file in
// turn would not have ended by then.
TEST(ServerTransfers, BatchEndsOnceTheServerStopsAnswering) {
    constexpr int kFiles = 6;
    for (const bool up : {true, false}) {
        SCOPED_TRACE(up ? "upload" : "download");
        Scratch local;
        Scratch server;
        const Scratch& source = up ? local : server;
        fs::create_directories(source.path() / "batch");
        for (int i = 1; i <= kFiles; ++i) write_file(source / ("batch/f" + std::to_string(i)), "file " + std::to_string(i));
        core::ManualClock clock;
        ClientOptions options;
        options.clock = &clock;
        options.request_limit = window_request_limit;
        ServerSession session(server.path(), true, options);
        StopAfterFirst emitter(session.process);
        const TransferEnv env{emitter, test_runtime(), clock};

        auto batch = up ? start_on(test_runtime(), upload_path(env, *session.client, "sid", local / "batch", server / "batch"))
                        : start_on(test_runtime(), download_path(env, *session.client, "sid", server / "batch", local / "batch"));
        ASSERT_TRUE(eventually([&] { return emitter.stopped.load(); }));
        // The second file waits for the silent server: move time past the longest limit of one
        // step, a second at a time, so that a wait that began late still ends.
        const auto limit = std::max<core::Clock::duration>(stall_limit, step_limit) + 5s;
        for (core::Clock::duration moved{}; moved < limit && batch.wait_for(0s) != std::future_status::ready;
             moved += 1s) {
            std::this_thread::sleep_for(10ms);
            clock.advance(1s);
        }
        const bool ended = batch.wait_for(0s) == std::future_status::ready;
        EXPECT_TRUE(ended) << "the batch went on waiting after a step had timed out";
        if (!ended) {
            session.process.signal(SIGCONT);
            clock.advance(std::chrono::hours(1));
        }
        const Status result = batch.get();

        const auto done = emitter.events.done();
        ASSERT_EQ(done.size(), static_cast<std::size_t>(kFiles));
        EXPECT_EQ(done[0]["ok"], true);
        const std::string text = done[1]["error"].get<std::string>();
        EXPECT_TRUE(server_stopped_answering(text)) << text;
        for (int i = 1; i < kFiles; ++i) {
            EXPECT_EQ(done[i]["ok"], false) << i;
            EXPECT_EQ(done[i]["error"], text) << i;
        }
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), failed_files_text(kFiles - 1, text));
    }
}

}  // namespace
}  // namespace parlowen::sftp
