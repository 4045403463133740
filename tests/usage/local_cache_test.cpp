// The local scan's offset cache over a sequence of polls: only complete lines are consumed, a
// file that shrinks is read again, one that goes or falls out of the window is forgotten.
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "usage/log_line.hpp"
#include "usage/usage.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>

namespace parlowen::usage {
namespace {

namespace fs = std::filesystem;

// Each test writes logs into a throwaway home folder, scans it at a fixed time and compares the
// summed input tokens. The cache outlives a single scan, and even a test, so SetUp resets it, and
// the scans within a test must keep their order because each builds on what the last one left.
// Amounts are mostly distinct powers of two, so a sum tells which lines were counted.
const WallTime kNow = WallTime(std::chrono::seconds(1'750'000'000));  // 2025-06-15T15:06:40Z

// Returns the line without its line feed, so that tests can leave it unfinished. An empty id
// leaves the field out, and the default time is about five hours before kNow.
std::string entry(std::uint64_t input, const std::string& id = "", const std::string& ts = "2025-06-15T10:00:00Z") {
    std::string line = R"({"timestamp":")" + ts + R"(","message":{)";
    if (!id.empty()) line += R"("id":")" + id + R"(",)";
    return line + R"("usage":{"input_tokens":)" + std::to_string(input) + "}}}";
}

class LocalCache : public ::testing::Test {
protected:
    void SetUp() override {
        dir_.emplace("usage-cache");
        home_ = dir_->path();
        projects_ = home_ / ".claude" / "projects";
        fs::create_directories(projects_ / "p");
        reset_usage_cache();
    }
    void TearDown() override { dir_.reset(); }

    fs::path file(const std::string& name) { return projects_ / "p" / name; }
    void append(const std::string& name, const std::string& bytes) {
        // The temporary stream closes at the end of this statement, so its bytes are written
        // before touch sets the time; a later flush would overwrite it.
        std::ofstream(file(name), std::ios::binary | std::ios::app) << bytes;
        // Without this the file would carry the real clock's time, which has no relation to kNow.
        touch(name, kNow - std::chrono::minutes(1));
    }
    void touch(const std::string& name, WallTime t) {
        const auto i = detail::to_instant(t);
        const timespec times[2] = {{i.seconds, i.nanos}, {i.seconds, i.nanos}};
        ASSERT_EQ(::utimensat(AT_FDCWD, file(name).c_str(), times, 0), 0);
    }
    // Not a plain getter: each call is a poll that moves the cache on.
    std::uint64_t input() { return scan_local_usage(home_, kNow).input; }

    std::optional<parlowen::testing::TempDir> dir_;
    fs::path home_;
    fs::path projects_;
};

// The sums go 1, 3, 7: the 2 is held back until its line feed arrives alone in the second append.
TEST_F(LocalCache, APartialLineWaitsForItsLineFeed) {
    append("s.jsonl", entry(1) + "\n" + entry(2));
    EXPECT_EQ(input(), 1u);
    append("s.jsonl", "\n");
    EXPECT_EQ(input(), 3u);
    // Bytes already consumed are never read again: growing the file adds only the new line.
    append("s.jsonl", entry(4) + "\n");
    EXPECT_EQ(input(), 7u);
}

// The half character must count as unfinished, not as invalid UTF-8, which would spoil the file
// and give 0 instead of 1.
TEST_F(LocalCache, AnUnfinishedLineMayEndInsideACharacter) {
    const std::string text = R"({"timestamp":"2025-06-15T10:00:00Z","message":{"content":"é","usage":{"input_tokens":8}}})";
    const std::size_t cut = text.find("é") + 1;  // between the two bytes of "é"
    append("s.jsonl", entry(1) + "\n" + text.substr(0, cut));
    EXPECT_EQ(input(), 1u);
    append("s.jsonl", text.substr(cut) + "\n");
    EXPECT_EQ(input(), 9u);
}

TEST_F(LocalCache, ATruncatedFileIsReadAgainFromTheStart) {
    append("s.jsonl", entry(1) + "\n" + entry(2) + "\n");
    EXPECT_EQ(input(), 3u);
    testing::write_file(file("s.jsonl"), entry(16) + "\n");
    // The same time as before the rewrite, so the smaller size is what gives the change away. A
    // sum of 19 would mean that the old records were kept.
    touch("s.jsonl", kNow - std::chrono::minutes(1));
    EXPECT_EQ(input(), 16u);
}

TEST_F(LocalCache, FilesThatVanishOrAgeOutAreForgotten) {
    append("a.jsonl", entry(1) + "\n");
    append("b.jsonl", entry(2) + "\n");
    EXPECT_EQ(input(), 3u);
    fs::remove(file("a.jsonl"));
    EXPECT_EQ(input(), 2u);
    // Only the file's time leaves the 24-hour window here; the record's own timestamp is still
    // inside it.
    touch("b.jsonl", kNow - std::chrono::hours(25));
    EXPECT_EQ(input(), 0u);
    // Back in the window it is read from the start again.
    touch("b.jsonl", kNow);
    EXPECT_EQ(input(), 2u);
}

TEST_F(LocalCache, RecordsLeaveAsTheWindowMoves) {
    // At kNow the first record is 23 h 6 min 40 s old and counts; an hour later it is past 24
    // hours, while the second is barely over one.
    append("s.jsonl", entry(1, "", "2025-06-14T16:00:00Z") + "\n" + entry(2, "", "2025-06-15T15:00:00Z") + "\n");
    EXPECT_EQ(scan_local_usage(home_, kNow).input, 3u);
    EXPECT_EQ(scan_local_usage(home_, kNow + std::chrono::hours(1)).input, 2u);
    // The dropped record does not come back for an earlier time: it left the cache.
    EXPECT_EQ(scan_local_usage(home_, kNow).input, 2u);
}

// The bad line costs the valid ones around it too, hence 0 and not 3. The repaired file is three
// bytes shorter, so it is read again from the start.
TEST_F(LocalCache, InvalidUtf8SpoilsTheWholeFileUntilItIsFixed) {
    append("s.jsonl", entry(1) + "\n" + "\xff\xfe\n" + entry(2) + "\n");
    EXPECT_EQ(input(), 0u);
    testing::write_file(file("s.jsonl"), entry(1) + "\n" + entry(2) + "\n");
    touch("s.jsonl", kNow - std::chrono::minutes(1));
    EXPECT_EQ(input(), 3u);
}

// The line with 0 does not claim the key "m1", so the first 5 counts and the second is its
// duplicate: 5 tokens, one message.
TEST_F(LocalCache, AZeroLineDoesNotHideItsKeyLocally) {
    append("s.jsonl", entry(0, "m1") + "\n" + entry(5, "m1") + "\n" + entry(5, "m1") + "\n");
    const UsageTotals t = scan_local_usage(home_, kNow);
    EXPECT_EQ(t.input, 5u);
    EXPECT_EQ(t.messages, 1u);
}

// SetUp has made the projects folder, so found is true with no log in it; it turns false once the
// folder is gone.
TEST_F(LocalCache, FolderPresenceDecidesFound) {
    const UsageTotals empty = scan_local_usage(home_, kNow);
    EXPECT_TRUE(empty.found);
    EXPECT_EQ(serialize_usage_totals(empty),
              R"({"input":0,"output":0,"cacheRead":0,"cacheWrite":0,"costUsd":0.0,"messages":0,"found":true})");
    fs::remove_all(home_ / ".claude");
    EXPECT_FALSE(scan_local_usage(home_, kNow).found);
}

TEST_F(LocalCache, LinksToFoldersAreFollowedOnceEvenInACycle) {
    append("s.jsonl", entry(1) + "\n");
    // Points back at an ancestor, so a walk that did not remember visited folders would meet
    // s.jsonl again and again.
    fs::create_directory_symlink(projects_, projects_ / "p" / "loop");
    fs::create_directories(home_ / "elsewhere");
    testing::write_file(home_ / "elsewhere" / "x.jsonl", entry(2) + "\n");
    fs::create_directory_symlink(home_ / "elsewhere", projects_ / "linked");
    std::vector<fs::path> found;
    find_usage_logs(projects_, found);
    EXPECT_EQ(found.size(), 2u);
    // 1 from the plain file and 2 through the link, each counted once.
    EXPECT_EQ(input(), 3u);
}

}  // namespace
}  // namespace parlowen::usage
