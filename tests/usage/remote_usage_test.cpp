// The remote scan's own rules (the tail of large files, the home folder, names a server sends)
// and usage_remote's choice of connection under its time limit.
#include "fake_remote.hpp"
#include "run_task.hpp"
#include "usage/log_line.hpp"
#include "usage/usage.hpp"

#include <gtest/gtest.h>

namespace parlowen::usage {
namespace {

using testing::ClockedTask;
using testing::FakeConnection;
using testing::FakeServers;
using testing::FakeSftp;
using testing::FakeTree;
using testing::run_task;

// Drives scan_remote_usage over a FakeTree, and usage_remote over fake servers that lead to two
// such trees. Scan tests build a tree, open a session on it and compare the summed input tokens,
// chosen so that the sum tells which lines were read. In the usage_remote tests the live tree
// holds 1 and the fresh one 2, so the sum names the connection used. Cases that hang run as a
// ClockedTask, so that the manual clock can be moved past the time limit.
const WallTime kScanNow = WallTime(std::chrono::seconds(1'750'000'000));
// One minute before kScanNow, in whole seconds as the fake's file times are.
const std::uint32_t kRecent = 1'750'000'000 - 60;
// Lies under the tree's default home, "/home/dev", which is where the scan is led by canonical.
const std::string kLogs = "/home/dev/.claude/projects";

// The content goes in unescaped, so it must be text that JSON takes as it is; padded_entry uses it
// as filler.
std::string log_line(std::uint64_t input, const std::string& content = "") {
    return R"({"timestamp":"2025-06-15T10:00:00Z","message":{"content":")" + content +
           R"(","usage":{"input_tokens":)" + std::to_string(input) + "}}}";
}

std::shared_ptr<FakeTree> tree_with_logs() {
    auto tree = std::make_shared<FakeTree>();
    tree->add_dirs(kLogs + "/p");
    return tree;
}

// Opens a new session for each scan, so a test can change the tree between two calls and see the
// effect.
UsageTotals scan(const std::shared_ptr<FakeTree>& tree) {
    FakeSftp sftp(tree);
    return run_task(scan_remote_usage(sftp, kScanNow));
}

// A log line of exactly `length` bytes (line feed not included).
std::string padded_entry(std::uint64_t input, std::size_t length) {
    // Measured with the same input, since its digits count towards the length. The length must be
    // at least this size, or the unsigned subtraction below wraps round.
    const std::size_t bare = log_line(input).size();
    return log_line(input, std::string(length - bare, 'x'));
}

// Has to equal the scan's own tail limit, because the tests below place their cuts by it.
constexpr std::size_t kTail = 8 * 1024 * 1024;

TEST(RemoteScan, ReadsOnlyTheLastEightMebibytes) {
    // The tail starts 10 bytes into the second line: the first is never read, the second is
    // partial and dropped.
    const std::string first = log_line(100) + "\n";
    const std::string third = log_line(4) + "\n";
    // The second and third lines with their line feeds make kTail + 10 bytes, the final 1 being
    // the second's line feed. The cut therefore falls 10 bytes into the second line however long
    // the first is.
    const std::string second = padded_entry(2, kTail + 10 - third.size() - 1) + "\n";
    auto tree = tree_with_logs();
    tree->add_file(kLogs + "/p/big.jsonl", first + second + third, kRecent);
    EXPECT_EQ(scan(tree).input, 4u);
}

TEST(RemoteScan, DropsAPartialFirstLineThatBeginsInsideACharacter) {
    // 8 MiB + 1 bytes whose byte 1 is the second byte of "é": read from there, the bytes up to
    // the first line feed go before the text is decoded.
    const std::string first = "é\n";
    const std::string third = log_line(4) + "\n";
    // The first line is 3 bytes, two for "é" and one for the line feed. The subtraction brings the
    // whole file to kTail + 1, so reading starts at offset 1.
    const std::string second = padded_entry(2, kTail + 1 - first.size() - third.size() - 1) + "\n";
    const std::string data = first + second + third;
    ASSERT_EQ(data.size(), kTail + 1);
    auto tree = tree_with_logs();
    tree->add_file(kLogs + "/p/big.jsonl", data, kRecent);
    // Both full lines count, 2 + 4; decoding before dropping the stray byte would lose the file.
    EXPECT_EQ(scan(tree).input, 6u);
}

// Only a.jsonl counts, 1 + 2. The invalid byte in bad.jsonl takes its valid 4 with it, and the
// failed read of gone.jsonl is passed over without ending the scan.
TEST(RemoteScan, CountsALastLineWithoutLineFeedAndSkipsUnreadableFiles) {
    auto tree = tree_with_logs();
    tree->add_file(kLogs + "/p/a.jsonl", log_line(1) + "\n" + log_line(2), kRecent);
    tree->add_file(kLogs + "/p/bad.jsonl", log_line(4) + "\n\xff\n", kRecent);
    tree->add_file(kLogs + "/p/gone.jsonl", log_line(8) + "\n", kRecent);
    tree->failing.insert("read " + kLogs + "/p/gone.jsonl");
    EXPECT_EQ(scan(tree).input, 3u);
}

TEST(RemoteScan, HomeFolderAndFound) {
    auto tree = tree_with_logs();
    tree->add_file(kLogs + "/p/a.jsonl", log_line(1) + "\n", kRecent);
    EXPECT_TRUE(scan(tree).found);

    // "/home/dev/" and an unresolvable home ("/") both lose their trailing "/".
    tree->home = "/home/dev/";
    EXPECT_EQ(scan(tree).input, 1u);
    // Now canonical fails and the logs are looked for under "/.claude". The result 2 instead of 1
    // shows that the old home is no longer read.
    tree->home.reset();
    tree->add_dirs("/.claude/projects/q");
    tree->add_file("/.claude/projects/q/r.jsonl", log_line(2) + "\n", kRecent);
    EXPECT_EQ(scan(tree).input, 2u);

    // When the projects folder itself cannot be listed the result is the default totals, not an
    // error.
    tree->failing.insert("list /.claude/projects");
    const UsageTotals none = scan(tree);
    EXPECT_EQ(none, UsageTotals{});
    EXPECT_FALSE(none.found);
}

TEST(RemoteScan, UsesOnlyListedFoldersAndFilesOfTheWindow) {
    auto tree = tree_with_logs();
    tree->add_file(kLogs + "/p/new.jsonl", log_line(1) + "\n", kRecent);
    // One second older than the 24-hour window, while the next file is exactly 86,400 seconds old
    // and still belongs to it.
    tree->add_file(kLogs + "/p/old.jsonl", log_line(2) + "\n", 1'750'000'000 - 86'401);
    tree->add_file(kLogs + "/p/edge.jsonl", log_line(4) + "\n", 1'750'000'000 - 86'400);
    tree->add_file(kLogs + "/p/no-time.jsonl", log_line(8) + "\n", 0);
    // add_file always sets a time, so it is taken away afterwards; a file whose age is unknown is
    // not counted.
    tree->nodes[kLogs + "/p/no-time.jsonl"].attrs.mtime.reset();
    // A folder entry without type bits is not entered; an unlistable one is passed over.
    tree->add_dirs(kLogs + "/untyped");
    tree->nodes[kLogs + "/untyped"].attrs.permissions.reset();
    tree->add_file(kLogs + "/untyped/u.jsonl", log_line(16) + "\n", kRecent);
    tree->add_dirs(kLogs + "/locked");
    tree->add_file(kLogs + "/locked/l.jsonl", log_line(32) + "\n", kRecent);
    tree->failing.insert("list " + kLogs + "/locked");
    // Names that would leave the folder are refused, whatever the server says they are.
    tree->add_dirs("/home/dev/.claude/secret");
    tree->add_file("/home/dev/.claude/secret/s.jsonl", log_line(64) + "\n", kRecent);
    tree->extra_entries[kLogs] = {{"../secret", {0040755u, 0, 0}}, {"..", {0040755u, 0, 0}}};
    tree->extra_entries[kLogs + "/p"] = {{"../../secret/s.jsonl", {0100644u, 10, kRecent}}};
    const UsageTotals t = scan(tree);
    // new.jsonl gives 1 and edge.jsonl 4. Each file has its own power of two, so a wrong sum
    // points at the file that slipped in or went missing.
    EXPECT_EQ(t.input, 5u);
    EXPECT_EQ(t.messages, 2u);
}

// Here the line without tokens claims the key "r" and the 5 after it is dropped as a duplicate.
// The local scan's test expects the opposite, so the two rules must not be merged.
TEST(RemoteScan, AZeroLineHidesItsKeyRemotely) {
    auto tree = tree_with_logs();
    const std::string zero = R"({"timestamp":"2025-06-15T10:00:00Z","requestId":"r","message":{"usage":{}}})";
    const std::string five = R"({"timestamp":"2025-06-15T10:00:00Z","requestId":"r","message":{"usage":{"input_tokens":5}}})";
    tree->add_file(kLogs + "/p/a.jsonl", zero + "\n" + five + "\n", kRecent);
    EXPECT_EQ(scan(tree).input, 0u);
}

// ---- usage_remote ----------------------------------------------------------------------------

struct Servers {
    // Relies on the member order below: fresh_tree must exist before servers takes it, and the
    // clock, declared first, outlives the trees that point to it.
    Servers() : live_tree(tree_with_logs()), fresh_tree(tree_with_logs()), servers(fresh_tree) {
        // Both trees need the clock, since a hang on either side sleeps on it.
        live_tree->clock = &clock;
        fresh_tree->clock = &clock;
        live_tree->add_file(kLogs + "/p/a.jsonl", log_line(1) + "\n", kRecent);
        fresh_tree->add_file(kLogs + "/p/a.jsonl", log_line(2) + "\n", kRecent);
    }
    // Opt-in, as a FakeServers starts with no live connection.
    void with_live() { servers.live = std::make_shared<FakeConnection>(live_tree); }

    core::ManualClock clock;
    std::shared_ptr<FakeTree> live_tree;
    std::shared_ptr<FakeTree> fresh_tree;
    FakeServers servers;
};

TEST(UsageRemote, PrefersTheLiveConnectionAndClosesOnlyItsSftpSession) {
    Servers s;
    s.with_live();
    auto r = run_task(usage_remote(s.servers, s.clock, "srv", kScanNow));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->input, 1u);
    EXPECT_TRUE(s.servers.connects.empty());
    // The session opened on the shared connection has to be gone once the result is back.
    EXPECT_EQ(s.live_tree->open_sessions, 0);
    EXPECT_EQ(s.servers.lookups, std::vector<std::string>{"srv"});
}

TEST(UsageRemote, FallsBackToAConnectionOfItsOwn) {
    {
        Servers s;  // no live connection
        auto r = run_task(usage_remote(s.servers, s.clock, "srv", kScanNow));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->input, 2u);
        EXPECT_EQ(s.servers.connects, std::vector<std::string>{"srv"});
    }
    {
        Servers s;  // the live connection cannot open SFTP: not shown
        s.with_live();
        // This text must not surface: the call succeeds with the fresh tree's 2.
        s.servers.live->open_error = "open channel failed: refused";
        auto r = run_task(usage_remote(s.servers, s.clock, "srv", kScanNow));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->input, 2u);
    }
    {
        Servers s;  // the live scan hangs: after 30 s the command goes on
        s.with_live();
        // Hangs after the session is open and the projects folder is listed, so giving up has to
        // release a session in mid-scan.
        s.live_tree->hanging.insert("list " + kLogs + "/p");
        ClockedTask<Result<UsageTotals>> task(s.clock, usage_remote(s.servers, s.clock, "srv", kScanNow));
        // Two waits on the clock are expected, the hung listing and the time limit. Moving the
        // clock before the limit is being waited for could leave the task stuck.
        task.advance_when_sleeping(2, kScanLimit);
        auto r = task.get();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->input, 2u);
        EXPECT_EQ(s.live_tree->open_sessions, 0);
    }
}

// There is nothing left to fall back to, so the error is returned word for word, with no prefix
// added.
TEST(UsageRemote, OwnConnectionFailuresAreTheCommandsTexts) {
    {
        Servers s;
        s.servers.connect_error = "server not found";
        auto r = run_task(usage_remote(s.servers, s.clock, "nope", kScanNow));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "server not found");
    }
    {
        Servers s;
        s.servers.fresh->open_error = "request sftp failed: subsystem refused";
        auto r = run_task(usage_remote(s.servers, s.clock, "srv", kScanNow));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "request sftp failed: subsystem refused");
    }
    {
        Servers s;
        // No live connection is set, so this hang uses up the time limit of the command's own
        // connection and ends in an error instead of a fallback.
        s.servers.fresh->hang_open = true;
        ClockedTask<Result<UsageTotals>> task(s.clock, usage_remote(s.servers, s.clock, "srv", kScanNow));
        task.advance_when_sleeping(2, kScanLimit);
        auto r = task.get();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "usage scan timed out (30s)");
    }
}

}  // namespace
}  // namespace parlowen::usage
