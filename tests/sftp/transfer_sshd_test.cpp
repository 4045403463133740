// Transfers over a real sshd on 127.0.0.1: files both ways (empty, large, replacing), the sizes
// the caller states against the real ones, folder trees both ways and the failure summary.
#include "sftp/transfer.hpp"
#include "sftp/transfer_commands.hpp"
#include "sftp/transfer_local.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "transfer_support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <set>

namespace parlowen::sftp {
namespace {

using parlowen::testing::read_file;
using parlowen::testing::write_file;
using transfer_testing::RecordingEmitter;
using transfer_testing::pattern;
using transfer_testing::Scratch;
using transfer_testing::run_on;
using transfer_testing::test_runtime;

class SshdTransfer : public ::testing::Test {
protected:
    void SetUp() override {
        if (!parlowen::testing::test_user_exists()) GTEST_SKIP() << "no test account (scripts/test-users.sh)";
        session = std::make_unique<transfer_testing::SshdSession>();
    }

    TransferEnv env() { return TransferEnv{events, test_runtime(), core::system_clock()}; }

    Result<std::uint64_t> upload(const std::string& from, const std::string& to, std::uint64_t total) {
        return run_on(test_runtime(), upload_file(env(), *session->client, FileJob{"sid", from, to, total, 1, 1}));
    }
    Result<std::uint64_t> download(const std::string& from, const std::string& to, std::uint64_t total) {
        return run_on(test_runtime(), download_file(env(), *session->client, FileJob{"sid", to, from, total, 1, 1}));
    }
    Status upload_tree(const std::string& from, const std::string& to) {
        return run_on(test_runtime(), upload_path(env(), *session->client, "sid", from, to));
    }
    Status download_tree(const std::string& from, const std::string& to) {
        return run_on(test_runtime(), download_path(env(), *session->client, "sid", from, to));
    }

    RecordingEmitter events;
    Scratch local;
    Scratch server;
    std::unique_ptr<transfer_testing::SshdSession> session;
};

TEST_F(SshdTransfer, EmptyFileBothWays) {
    write_file(local / "empty", "");
    ASSERT_TRUE(upload(local / "empty", server / "empty", 0).ok());
    ASSERT_TRUE(download(server / "empty", local / "back", 0).ok());

    for (const auto& path : {server / "empty", local / "back"}) {
        EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
        EXPECT_EQ(std::filesystem::file_size(path), 0u);
        const std::filesystem::path p(path);
        EXPECT_TRUE(transfer_testing::partials_of(p.parent_path(), p.filename()).empty());
    }
    const auto progress = events.progress();
    ASSERT_EQ(progress.size(), 4u);  // two per file, both with nothing done
    for (const auto& p : progress) {
        EXPECT_EQ(p["done"], 0);
        EXPECT_EQ(p["total"], 0);
    }
    const auto done = events.done();
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[0], (nlohmann::json{{"id", "sid"}, {"name", "empty"}, {"dir", "up"}, {"size", 0}, {"ok", true},
                                       {"error", ""}}));
    EXPECT_EQ(done[1]["name"], "empty");
    EXPECT_EQ(done[1]["dir"], "down");
    EXPECT_EQ(done[1]["error"], "");
}

TEST_F(SshdTransfer, LargeFileBothWays) {
    const std::string content = pattern(24 * 1024 * 1024 + 12345);
    write_file(local / "big", content);
    auto up = upload(local / "big", server / "big", content.size());
    ASSERT_TRUE(up.ok()) << up.error();
    EXPECT_EQ(*up, content.size());
    auto down = download(server / "big", local / "big.back", content.size());
    ASSERT_TRUE(down.ok()) << down.error();
    EXPECT_TRUE(read_file(server / "big") == content);
    EXPECT_TRUE(read_file(local / "big.back") == content);

    for (const std::string dir : {"up", "down"}) {
        std::vector<nlohmann::json> mine;
        for (auto& p : events.progress()) {
            if (p["dir"] == dir) mine.push_back(p);
        }
        ASSERT_GE(mine.size(), 2u);
        EXPECT_EQ(mine.front()["done"], 0);
        EXPECT_EQ(mine.back()["done"], content.size());
        EXPECT_EQ(mine.back()["total"], content.size());
        for (std::size_t i = 1; i < mine.size(); ++i) EXPECT_GE(mine[i]["done"], mine[i - 1]["done"]);
        EXPECT_EQ(mine.front()["name"], "big");
        EXPECT_EQ(mine.front()["index"], 1);
        EXPECT_EQ(mine.front()["count"], 1);
    }
}

// The caller's size is what it knew before the copy: a file that grew since, or shrank, or whose
// size the server never told. The last progress event has the real count; "size" stays as given.
TEST_F(SshdTransfer, StatedSizeDiffersFromTheFile) {
    const std::string content = pattern(700 * 1024);
    write_file(local / "f", content);
    struct Case {
        const char* what;
        bool up;
        std::uint64_t total;
        std::uint64_t last_total;
    };
    const Case cases[] = {
        {"grew since its size was taken", true, 1000, content.size()},
        {"shrank before it was read", false, 2 * content.size(), 2 * content.size()},
        {"no size from the server", false, 0, content.size()},
    };
    ASSERT_TRUE(upload(local / "f", server / "f", content.size()).ok());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        events.clear();
        auto r = c.up ? upload(local / "f", server / "g", c.total) : download(server / "f", local / "g", c.total);
        ASSERT_TRUE(r.ok()) << r.error();
        const auto progress = events.progress();
        ASSERT_GE(progress.size(), 2u);
        for (std::size_t i = 0; i + 1 < progress.size(); ++i) EXPECT_EQ(progress[i]["total"], c.total);
        EXPECT_EQ(progress.back()["done"], content.size());
        EXPECT_EQ(progress.back()["total"], c.last_total);
        EXPECT_EQ(events.done().at(0)["size"], c.total);
    }
}

// An existing target is replaced in full and keeps its permission bits; a file beside it whose
// name looks like a partial is somebody's own and stays as it was; a new local file gets 0644
// less the umask.
TEST_F(SshdTransfer, ReplacedTargetsKeepTheirModeAndContent) {
    const std::string users_own = "a file of the user's that merely looks like a partial";
    write_file(local / "new", "new content");
    write_file(server / "script", "old content that is longer");
    ::chmod((server / "script").c_str(), 0750);
    write_file(server / "script.plpart", users_own);
    transfer_testing::give_to_test_user(server / "script.plpart");
    auto up = upload(local / "new", server / "script", 11);
    ASSERT_TRUE(up.ok()) << up.error();
    EXPECT_EQ(read_file(server / "script"), "new content");
    EXPECT_EQ(transfer_testing::mode_of(server / "script"), 0750u);
    EXPECT_EQ(read_file(server / "script.plpart"), users_own);
    EXPECT_EQ(parlowen::testing::names_in(server.path()), (std::vector<std::string>{"script", "script.plpart"}));

    write_file(local / "private", "old private");
    ::chmod((local / "private").c_str(), 0600);
    write_file(local / "private.plpart", users_own);
    ASSERT_TRUE(download(server / "script", local / "private", 11).ok());
    EXPECT_EQ(read_file(local / "private"), "new content");
    EXPECT_EQ(transfer_testing::mode_of(local / "private"), 0600u);
    EXPECT_EQ(read_file(local / "private.plpart"), users_own);
    EXPECT_TRUE(transfer_testing::partials_of(local.path(), "private").empty());

    const mode_t mask = ::umask(0);
    ::umask(mask);
    ASSERT_TRUE(download(server / "script", local / "fresh", 11).ok());
    EXPECT_EQ(transfer_testing::mode_of(local / "fresh"), 0644u & ~mask);
}

// Names at the file systems' 255-byte limit go both ways: their partial files are named shorter,
// the files themselves keep their names, and no partial stays behind.
TEST_F(SshdTransfer, NamesAtTheLengthLimit) {
    std::string wide;
    for (int i = 0; i < 85; ++i) wide += "\xE8\xAA\x9E";  // 255 bytes of three-byte characters
    const std::string names[] = {std::string(255, 'n'), std::string(249, 'm'), wide};
    for (const auto& name : names) {
        SCOPED_TRACE(name.size());
        const std::string content = "content of a file named with " + std::to_string(name.size()) + " bytes";
        write_file(local / name, content);
        auto up = upload(local / name, server / name, content.size());
        ASSERT_TRUE(up.ok()) << up.error();
        EXPECT_EQ(read_file(server / name), content);
        std::filesystem::remove(local / name);
        auto down = download(server / name, local / name, content.size());
        ASSERT_TRUE(down.ok()) << down.error();
        EXPECT_EQ(read_file(local / name), content);
    }
    for (const auto* side : {&local, &server}) {
        std::set<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(side->path())) left.insert(e.path().filename());
        EXPECT_EQ(left, (std::set<std::string>(std::begin(names), std::end(names))));
    }
}

// A link beside the target whose name looks like a partial is neither followed nor removed.
TEST_F(SshdTransfer, DownloadNeverWritesThroughALinkAtThePartialName) {
    write_file(server / "f", "payload");
    write_file(local / "victim", "keep me");
    std::filesystem::create_symlink(local / "victim", local / "t.plpart");
    ASSERT_TRUE(download(server / "f", local / "t", 7).ok());
    EXPECT_EQ(read_file(local / "victim"), "keep me");
    EXPECT_EQ(read_file(local / "t"), "payload");
    EXPECT_TRUE(std::filesystem::is_symlink(local / "t.plpart"));
}

TEST_F(SshdTransfer, FailuresBeforeTheCopy) {
    auto missing_local = upload(local / "missing", server / "x", 0);
    ASSERT_FALSE(missing_local.ok());
    EXPECT_EQ(missing_local.error(), "read local failed: No such file or directory (os error 2)");
    auto missing_remote = download(server / "missing", local / "x", 0);
    ASSERT_FALSE(missing_remote.ok());
    EXPECT_EQ(missing_remote.error().rfind("open remote: No such file", 0), 0u) << missing_remote.error();
    EXPECT_TRUE(transfer_testing::partials_of(local.path(), "x").empty());
    EXPECT_TRUE(events.progress().empty());
    const auto done = events.done();
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[0]["ok"], false);
    EXPECT_EQ(done[0]["error"], missing_local.error());
    EXPECT_EQ(done[1]["error"], missing_remote.error());

    auto stat = download_tree(server / "missing", local / "x");
    ASSERT_FALSE(stat.ok());
    EXPECT_EQ(stat.error().rfind("stat remote: No such file", 0), 0u) << stat.error();
}

TEST_F(SshdTransfer, FolderTreeBothWays) {
    const auto root = local.path() / "tree";
    std::filesystem::create_directories(root / "sub" / "deep");
    std::filesystem::create_directories(root / "empty" / "inner");
    write_file(root / "a.txt", "a");
    write_file(root / "sub" / "b.txt", "bb");
    write_file(root / "sub" / "deep" / "c.txt", "ccc");
    std::filesystem::create_symlink(root / "a.txt", root / "link-to-file");
    std::filesystem::create_symlink(root / "sub", root / "link-to-folder");

    // A trailing "/" on the target is dropped: never two "/" in a row.
    ASSERT_TRUE(upload_tree(root.string(), server / "up/").ok());
    EXPECT_EQ(read_file(server / "up/a.txt"), "a");
    EXPECT_EQ(read_file(server / "up/sub/b.txt"), "bb");
    EXPECT_EQ(read_file(server / "up/sub/deep/c.txt"), "ccc");
    EXPECT_FALSE(std::filesystem::exists(server / "up/empty"));
    EXPECT_FALSE(std::filesystem::exists(server / "up/link-to-file"));
    EXPECT_FALSE(std::filesystem::exists(server / "up/link-to-folder"));
    auto done = events.done();
    ASSERT_EQ(done.size(), 3u);
    std::set<std::string> names;
    for (std::size_t i = 0; i < done.size(); ++i) {
        EXPECT_EQ(done[i]["ok"], true);
        names.insert(done[i]["name"].get<std::string>());
    }
    EXPECT_EQ(names, (std::set<std::string>{"a.txt", "b.txt", "c.txt"}));
    std::set<std::uint64_t> indexes;
    for (const auto& p : events.progress()) {
        EXPECT_EQ(p["count"], 3);
        indexes.insert(p["index"].get<std::uint64_t>());
    }
    EXPECT_EQ(indexes, (std::set<std::uint64_t>{1, 2, 3}));

    // Back again, with an empty remote folder that must appear locally.
    std::filesystem::create_directories(server.path() / "up" / "hollow");
    events.clear();
    ASSERT_TRUE(download_tree(server / "up", local / "down").ok());
    EXPECT_EQ(read_file(local / "down/a.txt"), "a");
    EXPECT_EQ(read_file(local / "down/sub/b.txt"), "bb");
    EXPECT_EQ(read_file(local / "down/sub/deep/c.txt"), "ccc");
    EXPECT_TRUE(std::filesystem::is_directory(local / "down/hollow"));
    EXPECT_EQ(events.done().size(), 3u);

    // A folder of empty folders: only the remote root is created, and nothing is sent.
    events.clear();
    ASSERT_TRUE(upload_tree((root / "empty").string(), server / "hollow-up").ok());
    EXPECT_TRUE(std::filesystem::is_directory(server / "hollow-up"));
    EXPECT_TRUE(std::filesystem::is_empty(server / "hollow-up"));
    EXPECT_TRUE(events.done().empty());
}

// The failed files of a folder are counted and the last error kept; the others still go.
TEST_F(SshdTransfer, FolderWithFailedFiles) {
    const auto root = local.path() / "five";
    std::filesystem::create_directories(root);
    for (int i = 1; i <= 5; ++i) write_file(root / ("f" + std::to_string(i)), "x");
    auto walked = walk_local_dir(root.string());
    ASSERT_TRUE(walked.ok());
    ASSERT_EQ(walked->size(), 5u);
    // The names of the second and the fourth file are taken by folders that hold something.
    std::filesystem::create_directories(server.path() / "five");
    transfer_testing::give_to_test_user(server / "five");
    for (const int i : {1, 3}) {
        std::filesystem::create_directories(server.path() / "five" / (*walked)[i].relative / "inside");
    }

    auto r = upload_tree(root.string(), server / "five");
    ASSERT_FALSE(r.ok());
    const auto done = events.done();
    ASSERT_EQ(done.size(), 5u);
    const std::string fourth = done[3]["error"].get<std::string>();
    EXPECT_EQ(fourth.rfind("finalize (rename): ", 0), 0u) << fourth;
    EXPECT_EQ(r.error(), "2 file(s) failed \u2014 " + fourth);
    for (const int i : {0, 2, 4}) EXPECT_EQ(read_file(server / ("five/" + (*walked)[i].relative)), "x");

    // A single file reports the engine's error as it is.
    events.clear();
    auto single = upload_tree((*walked)[1].local, server / ("five/" + (*walked)[1].relative));
    ASSERT_FALSE(single.ok());
    EXPECT_EQ(single.error().rfind("finalize (rename): ", 0), 0u) << single.error();
    // The partial's removal is not waited for.
    EXPECT_TRUE(parlowen::testing::eventually(
        [&] { return transfer_testing::partials_of(server.path() / "five", (*walked)[1].relative).empty(); }));
}

// A folder upload begins each file while the file before it is put in place. A failure on either
// side of that overlap stays with its own file, and the events keep the files apart: all of one
// file's before any of the next one's. (A begun file whose create is refused: FakeTransfer.)
TEST_F(SshdTransfer, FolderFilesOverlapOnlyOnTheWire) {
    struct Case {
        const char* name;
        // Spoils the middle file of the walk on the server, given its remote target.
        void (*spoil)(const std::string& remote_path);
        const char* error_start;
    };
    const Case cases[] = {
        {"rename-refused",
         [](const std::string& remote_path) { std::filesystem::create_directories(remote_path + "/inside"); },
         "finalize (rename): "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        const auto root = local.path() / c.name;
        std::filesystem::create_directories(root);
        for (int i = 1; i <= 3; ++i) write_file(root / ("f" + std::to_string(i)), "content " + std::to_string(i));
        auto walked = walk_local_dir(root.string());
        ASSERT_TRUE(walked.ok());
        ASSERT_EQ(walked->size(), 3u);
        const auto target = server.path() / c.name;
        std::filesystem::create_directories(target);
        transfer_testing::give_to_test_user(target.string());
        const auto& middle = (*walked)[1];
        c.spoil((target / middle.relative).string());

        auto r = upload_tree(root.string(), target.string());
        ASSERT_FALSE(r.ok());
        for (const std::size_t i : {0u, 2u}) {
            EXPECT_EQ(read_file(target / (*walked)[i].relative), read_file(root / (*walked)[i].relative));
            EXPECT_TRUE(transfer_testing::partials_of(target, (*walked)[i].relative).empty());
        }
        const auto done = events.done();
        ASSERT_EQ(done.size(), 3u);
        EXPECT_EQ(done[0]["ok"], true);
        EXPECT_EQ(done[2]["ok"], true);
        const std::string error = done[1]["error"].get<std::string>();
        EXPECT_EQ(error.rfind(c.error_start, 0), 0u) << error;
        EXPECT_EQ(r.error(), "1 file(s) failed \u2014 " + error);

        std::uint64_t index = 0;  // the file whose events come now
        bool finished = true;     // ...has had its "sftp-file-done": what comes next is the next file's
        for (const auto& e : events.all()) {
            if (finished) {
                ++index;
                finished = false;
            }
            if (e.name == "sftp-file-done") {
                EXPECT_EQ(e.payload["name"], (*walked)[index - 1].relative);
                finished = true;
            } else {
                EXPECT_EQ(e.payload["index"], index);
            }
        }
        EXPECT_TRUE(finished);
        EXPECT_EQ(index, 3u);
    }
}

}  // namespace
}  // namespace parlowen::sftp
