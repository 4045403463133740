// Transfers when things go wrong underneath: the server killed in the middle of an upload and of
// a download, and a local disk that is full. Whatever happens, the target that was there before
// keeps its content, the partial file is left as the transfer rules say, and the error says what
// happened.
#include "sftp/session.hpp"
#include "sftp/transfer.hpp"

#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/small_disk.hpp"
#include "transfer_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace parlowen::sftp {
namespace {

using namespace transfer_testing;
using parlowen::testing::read_file;
using parlowen::testing::write_file;

std::uintmax_t size_of(const std::string& path) {
    std::error_code ec;
    const auto n = std::filesystem::file_size(path, ec);
    return ec ? 0 : n;
}

class TransferFaults : public ::testing::Test {
protected:
    void SetUp() override {
        if (!parlowen::testing::test_user_exists()) GTEST_SKIP() << "no test account (scripts/test-users.sh)";
        session = std::make_unique<SshdSession>();
    }

    TransferEnv env() { return TransferEnv{events, test_runtime(), core::system_clock()}; }
    std::future<Result<std::uint64_t>> start_upload(const std::string& from, const std::string& to, std::uint64_t total) {
        return start_on(test_runtime(), upload_file(env(), *session->client, FileJob{"sid", from, to, total, 1, 1}));
    }
    std::future<Result<std::uint64_t>> start_download(const std::string& from, const std::string& to, std::uint64_t total) {
        return start_on(test_runtime(), download_file(env(), *session->client, FileJob{"sid", to, from, total, 1, 1}));
    }
    // Kills the server once the partial of `target` has grown past a megabyte (well short of the
    // whole): the partial's path.
    std::string kill_server_when_under_way(const std::string& target) {
        const std::filesystem::path t(target);
        std::string partial;
        const bool grown = parlowen::testing::eventually([&] {
            const auto found = partials_of(t.parent_path(), t.filename());
            if (found.size() == 1) partial = found[0];
            return !partial.empty() && size_of(partial) > (1u << 20);
        });
        EXPECT_TRUE(grown);
        session->sshd().kill();
        return partial;
    }

    RecordingEmitter events;
    Scratch local;
    Scratch server;
    std::unique_ptr<SshdSession> session;
};

constexpr std::size_t kBig = 64u << 20;

TEST_F(TransferFaults, ServerKilledDuringAnUpload) {
    write_file(local / "big", pattern(kBig));
    write_file(server / "big", "the server's own copy");
    give_to_test_user(server / "big");

    auto uploading = start_upload(local / "big", server / "big", kBig);
    const std::string partial = kill_server_when_under_way(server / "big");
    auto result = uploading.get();

    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().starts_with("write failed: connection lost: ")) << result.error();
    EXPECT_EQ(read_file(server / "big"), "the server's own copy");
    // The partial's removal is tried, but there is no server left to do it: it stays, short.
    EXPECT_LT(size_of(partial), kBig);
    EXPECT_EQ(partials_of(server.path(), "big"), std::vector<std::string>{partial});
    const auto done = events.done();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0]["ok"], false);
    EXPECT_EQ(done[0]["error"], result.error());
}

TEST_F(TransferFaults, ServerKilledDuringADownload) {
    write_file(server / "big", pattern(kBig));
    write_file(local / "big", "my own copy");

    auto downloading = start_download(server / "big", local / "big", kBig);
    kill_server_when_under_way(local / "big");
    auto result = downloading.get();

    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().starts_with("read failed: connection lost: ")) << result.error();
    EXPECT_EQ(read_file(local / "big"), "my own copy");
    EXPECT_TRUE(partials_of(local.path(), "big").empty());
    const auto done = events.done();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0]["error"], result.error());
}

// A clock moved by hand that remembers until when each sleep was to last.
class DeadlineClock final : public core::Clock {
public:
    time_point now() const override { return inner.now(); }
    core::Task<void> sleep_until(time_point deadline) override {
        {
            std::lock_guard lock(mu_);
            deadlines_.push_back(deadline);
        }
        return inner.sleep_until(deadline);
    }
    bool slept_until(time_point deadline) const {
        std::lock_guard lock(mu_);
        return std::find(deadlines_.begin(), deadlines_.end(), deadline) != deadlines_.end();
    }
    core::ManualClock inner;

private:
    mutable std::mutex mu_;
    std::vector<time_point> deadlines_;
};

// A server stopped before an upload: the create's limit runs out and the upload is told at
// once, while the server still sleeps; the removal of the partial goes out behind the create and
// is carried out when the server wakes, after it. Time is moved by hand.
TEST(TransferStoppedServer, ToldAtTheLimitCleanedUpOnWaking) {
    if (!parlowen::testing::test_user_exists()) GTEST_SKIP() << "no test account (scripts/test-users.sh)";
    DeadlineClock clock;
    ClientOptions options;
    options.clock = &clock;
    options.request_limit = window_request_limit;
    SshdSession session(options);
    RecordingEmitter events;
    Scratch local;
    Scratch server;
    write_file(local / "notes", "new content");
    write_file(server / "notes", "the server's own copy");
    give_to_test_user(server / "notes");

    session.sshd().freeze();
    const auto sent_at = clock.now();
    auto uploading = start_on(test_runtime(), upload_file(TransferEnv{events, test_runtime(), clock}, *session.client,
                                                          FileJob{"sid", local / "notes", server / "notes", 11, 1, 1}));
    // The create has gone out, and its answer is awaited until its limit, before time moves.
    ASSERT_TRUE(parlowen::testing::eventually([&] { return clock.slept_until(sent_at + step_limit); }));
    clock.inner.advance(step_limit);
    const bool told = parlowen::testing::eventually([&] { return !events.done().empty(); });
    EXPECT_TRUE(told) << "the upload waited for more than its step's limit";
    if (!told) clock.inner.advance(std::chrono::hours(1));  // so that it ends before the test does
    auto result = uploading.get();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "create remote: timed out");
    EXPECT_EQ(events.done()[0]["error"], "create remote: timed out");

    session.sshd().thaw();
    // The late create made the partial; the removal sent behind it takes it away again.
    ASSERT_TRUE(parlowen::testing::eventually([&] { return partials_of(server.path(), "notes").empty(); }));
    EXPECT_EQ(read_file(server / "notes"), "the server's own copy");
}

TEST_F(TransferFaults, DownloadOntoAFullDisk) {
    parlowen::testing::SmallDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << "mounting a small disk needs root";
    const std::string target = (disk.path() / "notes.bin").string();
    write_file(target, "my own copy");
    write_file(server / "notes.bin", pattern(2u << 20));
    disk.fill();

    auto result = start_download(server / "notes.bin", target, 2u << 20).get();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "write failed: No space left on device (os error 28)");
    EXPECT_EQ(read_file(target), "my own copy");
    EXPECT_TRUE(partials_of(disk.path(), "notes.bin").empty());
}

}  // namespace
}  // namespace parlowen::sftp
