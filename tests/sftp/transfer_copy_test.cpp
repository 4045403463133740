// The chunk loop's progress rule on a clock moved by hand, and the walk of a local folder.
#include "sftp/replace.hpp"
#include "sftp/transfer.hpp"
#include "sftp/transfer_local.hpp"
#include "support/files.hpp"
#include "transfer_support.hpp"

#include "core/task_harness.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <set>

namespace parlowen::sftp {
namespace {

using namespace std::chrono_literals;
using transfer_testing::Scratch;

// Records each progress event with the time it was sent.
class TimedEmitter final : public app::Emitter {
public:
    explicit TimedEmitter(core::Clock& clock) : clock_(clock) {}
    void emit_to(std::string_view, std::string_view, const nlohmann::json&) override {}
    void emit_all(std::string_view event, const nlohmann::json& payload) override {
        if (event == "sftp-progress") seen.emplace_back(clock_.now(), payload);
    }
    std::vector<std::pair<core::Clock::time_point, nlohmann::json>> seen;

private:
    core::Clock& clock_;
};

// Hands out `size` bytes in pieces, each taking `pace` of the clock.
class PacedReader final : public ChunkReader {
public:
    PacedReader(core::ManualClock& clock, std::size_t size, std::size_t piece, core::Clock::duration pace)
        : clock_(clock), left_(size), piece_(piece), pace_(pace) {}
    core::Task<Result<std::size_t>> read(std::span<std::uint8_t> into) override {
        clock_.advance(pace_);
        const std::size_t n = std::min({left_, piece_, into.size()});
        left_ -= n;
        co_return n;
    }

private:
    core::ManualClock& clock_;
    std::size_t left_;
    std::size_t piece_;
    core::Clock::duration pace_;
};

class NullWriter final : public ChunkWriter {
public:
    core::Task<Status> write(std::span<const std::uint8_t> bytes) override {
        taken += bytes.size();
        co_return Status();
    }
    std::size_t taken = 0;
};

core::Task<void> keep_result(core::Task<Result<std::uint64_t>> task, Result<std::uint64_t>& out) {
    out = co_await std::move(task);
}

struct Copied {
    Result<std::uint64_t> result = fail("not run");
    std::vector<std::pair<core::Clock::time_point, nlohmann::json>> events;
};

Copied run_copy(std::size_t size, std::uint64_t total, core::Clock::duration pace) {
    core::testing::Loop loop;
    core::ManualClock clock;
    TimedEmitter emitter(clock);
    PacedReader reader(clock, size, 64 * 1024, pace);
    NullWriter writer;
    const std::string id = "sid";
    const std::string name = "f";
    const ProgressContext context{emitter, id, name, "down", 2, 3};
    Copied copied;
    auto out = loop.start(keep_result(copy_with_progress(reader, writer, context, total, clock), copied.result));
    loop.settle();
    EXPECT_TRUE(out->done);
    EXPECT_EQ(writer.taken, size);
    copied.events = std::move(emitter.seen);
    return copied;
}

TEST(CopyWithProgress, ChunksEvery10msReportAtMostEvery100ms) {
    const std::size_t size = 100 * 64 * 1024;
    auto c = run_copy(size, size, 10ms);
    ASSERT_TRUE(c.result.ok());
    EXPECT_EQ(*c.result, size);
    ASSERT_GE(c.events.size(), 3u);
    EXPECT_EQ(c.events.front().second,
              (nlohmann::json{{"id", "sid"}, {"name", "f"}, {"dir", "down"}, {"done", 0}, {"total", size},
                              {"index", 2}, {"count", 3}}));
    EXPECT_EQ(c.events.back().second["done"], size);
    // Inside the loop no two reports are less than 100 ms apart.
    for (std::size_t i = 1; i + 1 < c.events.size(); ++i) {
        EXPECT_GE(c.events[i].first - c.events[i - 1].first, 100ms) << i;
    }
    EXPECT_GE(c.events.size(), 9u);  // about one per 100 ms of the 1 s copy, plus the first and last
}

TEST(CopyWithProgress, LastReportCarriesTheBytesCopied) {
    struct Case {
        const char* what;
        std::size_t size;
        std::uint64_t total;
        std::uint64_t last_total;
    };
    const Case cases[] = {
        {"empty", 0, 0, 0},
        {"empty, a size was expected", 0, 10, 10},
        {"grew", 300 * 1024, 1000, 300 * 1024},
        {"shrank", 1000, 300 * 1024, 300 * 1024},
        {"size unknown", 300 * 1024, 0, 300 * 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto copied = run_copy(c.size, c.total, 1ms);
        ASSERT_TRUE(copied.result.ok());
        ASSERT_GE(copied.events.size(), 2u);
        for (std::size_t i = 0; i + 1 < copied.events.size(); ++i) EXPECT_EQ(copied.events[i].second["total"], c.total);
        EXPECT_EQ(copied.events.back().second["done"], c.size);
        EXPECT_EQ(copied.events.back().second["total"], c.last_total);
        if (c.size == 0) {
            EXPECT_EQ(copied.events.size(), 2u);
        }
    }
}

TEST(RemoteFileName, PartAfterTheLastSlash) {
    EXPECT_EQ(remote_file_name("/home/u/notes.txt"), "notes.txt");
    EXPECT_EQ(remote_file_name("notes.txt"), "notes.txt");
    EXPECT_EQ(remote_file_name("/home/u/"), "");
}

// The names a download tries for a file that must not replace one: numbered from the second on,
// and cut to the file systems' 255 bytes at a character boundary, the extension kept.
TEST(NumberedPath, FitsTheNameLimitKeepingTheExtension) {
    std::string e127, e125, e123;  // 'é' (two bytes) repeated
    for (int i = 0; i < 127; ++i) e127 += "\xC3\xA9";
    e125 = e127.substr(0, 250);
    e123 = e127.substr(0, 246);
    const std::string bad = "\xEF\xBF\xBD";  // U+FFFD, what a byte that is not UTF-8 reads as
    const std::string x253(253, 'x');
    struct Case {
        std::string path;
        unsigned n;
        std::string expected;
    };
    const Case cases[] = {
        {"a/notes.txt", 1, "a/notes.txt"},
        {"a/notes.txt", 2, "a/notes (2).txt"},
        {"a/.bashrc", 3, "a/.bashrc (3)"},
        {"a/archive.tar.gz", 2, "a/archive.tar (2).gz"},
        // 257 bytes once its last byte was replaced; the replacement character is not split.
        {"a/" + e127 + bad, 1, "a/" + e127},
        {"a/" + e127 + bad, 2, "a/" + e125 + " (2)"},
        {"a/" + e125 + bad + ".txt", 1, "a/" + e125 + ".txt"},
        {"a/" + e125 + bad + ".txt", 2, "a/" + e123 + " (2).txt"},
        // An extension that leaves no room is cut with the rest.
        {"a/b." + x253 + "yy", 1, "a/b." + x253},
        {"a/b." + x253 + "yy", 12, "a/b." + x253.substr(0, 248) + " (12)"},
    };
    for (const auto& c : cases) {
        const std::string got = numbered_path(c.path, c.n);
        EXPECT_EQ(got, c.expected) << c.path.size() << " bytes, try " << c.n;
        EXPECT_LE(got.size() - 2, max_name_bytes);
    }
}

TEST(WalkLocalDir, FilesOnlyLinksNeitherListedNorFollowed) {
    Scratch s;
    const auto root = s.path() / "root";
    std::filesystem::create_directories(root / "sub" / "deep");
    std::filesystem::create_directories(root / "empty" / "inner");
    parlowen::testing::write_file(root / "a", "aaa");
    parlowen::testing::write_file(root / "sub" / "b", "b");
    parlowen::testing::write_file(root / "sub" / "deep" / "c", "cc");
    parlowen::testing::write_file(root / "back\\slash", "");  // an ordinary character here
    parlowen::testing::write_file(root / "bad\xff", "1");
    std::filesystem::create_symlink(root / "a", root / "link-to-file");
    std::filesystem::create_symlink(root / "sub", root / "link-to-folder");
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);

    auto walked = walk_local_dir(root.string());
    ASSERT_TRUE(walked.ok()) << walked.error();
    std::set<std::tuple<std::string, std::string, std::uint64_t>> got;
    for (const auto& e : *walked) got.emplace(e.relative, e.local, e.size);
    const std::string r = root.string();
    EXPECT_EQ(got, (std::set<std::tuple<std::string, std::string, std::uint64_t>>{
                       {"a", r + "/a", 3},
                       {"sub/b", r + "/sub/b", 1},
                       {"sub/deep/c", r + "/sub/deep/c", 2},
                       {"back\\slash", r + "/back\\slash", 0},
                       {"bad\xff", r + "/bad\xff", 1},  // the exact bytes: the server gets this very name
                   }));
    // The root's own files come before those of its folders.
    const auto first_below = std::find_if(walked->begin(), walked->end(),
                                          [](const WalkEntry& e) { return e.relative.find('/') != std::string::npos; });
    EXPECT_TRUE(std::all_of(first_below, walked->end(),
                            [](const WalkEntry& e) { return e.relative.find('/') != std::string::npos; }));

    auto hollow = walk_local_dir((root / "empty").string() + "/");
    ASSERT_TRUE(hollow.ok());
    EXPECT_TRUE(hollow->empty());

    auto not_a_folder = walk_local_dir((root / "a").string());
    ASSERT_FALSE(not_a_folder.ok());
    EXPECT_EQ(not_a_folder.error(), "read_dir " + r + "/a: Not a directory (os error 20)");
}

}  // namespace
}  // namespace parlowen::sftp
