/*
 * Checks how a host's entries leave known_hosts, first as plain text and then through the command
 * on real files. The table tests feed text to the line filter and the joiner without touching the
 * disk. The fixture's tests put bytes into a file under a temporary profile, run the command, and
 * compare the bytes, mode and neighbouring names left behind. Several of them also check that the
 * configuration lock is free again, on success and on failure.
 */
#include "ssh/known_hosts.hpp"

#include "command/application.hpp"
#include "app/fake_host.hpp"
#include "config/config_file.hpp"
#include "ssh/commands.hpp"
#include "support/files.hpp"
#include "support/profile.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace parlowen::ssh {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

Lines as_strings(const std::vector<std::string_view>& v) { return Lines(v.begin(), v.end()); }

TEST(DropHostLines, Table) {
    struct Case {
        const char* name;
        std::string text;
        std::string host;
        std::uint16_t port;
        Lines kept;
    };
    // A line goes only if host, colon and port are followed by a colon or a space. For build-box
    // and 22 in the first case, "build-box:22:ssh-ed25519 K1" and "build-box:22 K2" go, while
    // "build-box:2222:…" goes on with another digit and the bare "build-box:22" ends too early, so
    // both stay. The closing "\n\n" ends the K4 line and then one empty line, hence the single ""
    // at the end.
    const Case cases[] = {
        {"both forms go, look-alikes stay",
         "build-box:22:ssh-ed25519 K1\nbuild-box:22 K2\nbuild-box:2222:ssh-ed25519 K3\nbuild-box:22\n"
         "Build-box:22 K4\n\n",
         "build-box", 22, {"build-box:2222:ssh-ed25519 K3", "build-box:22", "Build-box:22 K4", ""}},
        {"a longer port is another port", "h:220 K\nh:22x K\nh:22:rsa K\n", "h", 22, {"h:220 K", "h:22x K"}},
        {"a shorter port is another port", "h:22 K\nh:2 K\n", "h", 2, {"h:22 K"}},
        {"the host is a whole prefix", "xh:22 K\nh.lan:22 K\nh:22 K\n", "h", 22, {"xh:22 K", "h.lan:22 K"}},
        {"a line of the prefix elsewhere stays", " h:22 K\n#h:22 K\n", "h", 22, {" h:22 K", "#h:22 K"}},
        {"IPv6 host as received", "::1:22:ssh-ed25519 K\n[::1]:22 K\n", "::1", 22, {"[::1]:22 K"}},
        {"CRLF line ends", "a:22 K\r\nb:22 K\r\n", "a", 22, {"b:22 K"}},
        {"no final line feed", "x\na:22 K", "a", 22, {"x"}},
        {"last line without LF keeps its CR", "x\r\ny\r", "a", 22, {"x", "y\r"}},
        {"empty text has no line", "", "a", 22, {}},
        {"one LF is one empty line", "\n", "a", 22, {""}},
        {"two LFs are two empty lines", "a\n\n", "b", 22, {"a", ""}},
        {"ports 0 and 65535", "h:0 K\nh:65535:x K\n", "h", 65535, {"h:0 K"}},
        {"an empty host", ":22 K\nh:22 K\n", "", 22, {"h:22 K"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(as_strings(drop_host_lines(c.text, c.host, c.port)), c.kept) << c.name;
    }
}

TEST(DropHostLines, JoinEndsEveryLineWithOneLf) {
    // No lines still give one line feed here, yet the command must leave an empty file once the
    // last key is gone, so it cannot simply write this result.
    EXPECT_EQ(join_known_hosts_lines({}), "\n");
    const std::vector<std::string_view> lines{"a", "", "b"};
    EXPECT_EQ(join_known_hosts_lines(lines), "a\n\nb\n");
}

// forget_host_key against real files under a temporary XDG_CONFIG_HOME.
class ForgetHostKey : public ::testing::Test {
protected:
    void SetUp() override {
        profile_.emplace("parlowen-forget", testing::Profile::Options{.home = false});
        file_ = profile_->config_dir() / "known_hosts";
        // A fatal failure in SetUp skips the test body, so no test goes on to write or rewrite a
        // known_hosts outside the temporary profile.
        ASSERT_EQ(known_hosts_path(), file_);
    }
    void TearDown() override { profile_.reset(); }

    app::CommandResult forget(std::string target, std::uint16_t port) {
        ForgetHostKeyArgs args{.host = std::move(target), .port = port};
        app::CallContext ctx{app, "forget_host_key", "main"};
        return cmd_forget_host_key(ctx, args);
    }
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the command runs. Earlier content is truncated.
    void put(std::string_view bytes) { std::ofstream(file_, std::ios::binary) << bytes; }
    // Gives "" for a missing file as well as an empty one; a test that needs the file to exist has
    // to check that separately.
    std::string contents() {
        std::ifstream f(file_, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // Releases the lock straight after taking it, so that the probe itself does not leave it held.
    bool lock_is_free() {
        if (!config::config_lock().try_lock()) return false;
        config::config_lock().unlock();
        return true;
    }

    std::optional<testing::Profile> profile_;
    fs::path file_;
    // The order matters: app is built from runtime and host, and members are destroyed in reverse,
    // so app goes before both.
    core::Runtime runtime{1, 1};
    parlowen::testing::FakeHost host;
    app::App app{runtime, host};
};

TEST_F(ForgetHostKey, DropsTheHostsLinesAndRewritesWithLineFeeds) {
    put("build-box:22:ssh-ed25519 K1\r\nbuild-box:22 K2\r\nbuild-box:2222:ssh-ed25519 K3\nbuild-box:22\n"
        "Build-box:22 K4\n\nother:22 K5");
    auto r = forget("build-box", 22);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, app::json(nullptr));
    EXPECT_EQ(contents(), "build-box:2222:ssh-ed25519 K3\nbuild-box:22\nBuild-box:22 K4\n\nother:22 K5\n");
    EXPECT_EQ(testing::names_in(file_.parent_path()), Lines{"known_hosts"}) << "no temporary file is left";
    EXPECT_TRUE(lock_is_free());

    // Nothing to drop: the file is still rewritten in the normal form.
    put("a:1 K\r\nb:2 K");
    ASSERT_TRUE(forget("zzz", 22).ok());
    EXPECT_EQ(contents(), "a:1 K\nb:2 K\n");
}

TEST_F(ForgetHostKey, ALinkedFileStaysLinkedWithItsModeAndNeighbours) {
    // known_hosts kept in a dotfiles folder and linked into the configuration folder, beside a
    // file of the user's that a fixed temporary name would have taken.
    const fs::path kept = file_.parent_path().parent_path() / "dots" / "known_hosts";
    fs::create_directories(kept.parent_path());
    std::ofstream(kept, std::ios::binary) << "build-box:22:ssh-ed25519 K1\nother:22:ssh-ed25519 K2\n";
    // Differs from the 0600 a newly created known_hosts gets, so the mode check below can tell a
    // kept mode from a default one.
    fs::permissions(kept, fs::perms(0644));
    std::ofstream(kept.parent_path() / "known_hosts.tmp", std::ios::binary) << "mine";
    fs::create_symlink(kept, file_);
    ASSERT_TRUE(forget("build-box", 22).ok());
    // Renaming a new file over the link's own path would leave a regular file here and the old
    // keys in the dots folder.
    EXPECT_TRUE(fs::is_symlink(file_));
    EXPECT_EQ(contents(), "other:22:ssh-ed25519 K2\n");
    EXPECT_EQ(testing::read_file(kept.parent_path() / "known_hosts.tmp"), "mine");
    EXPECT_EQ(testing::names_in(kept.parent_path()), (Lines{"known_hosts", "known_hosts.tmp"}));
    EXPECT_EQ(testing::mode_of(kept), 0644u);
}

// The first line is never empty: forgetting the last key leaves an empty file, not one empty
// line above every key learned later, and empty lines at the top are dropped (those further down
// stay).
TEST_F(ForgetHostKey, LeavesNoEmptyFirstLine) {
    // In the second case the lines are three empty ones, "h:22 K", "x:1 K", an empty one and "y:2
    // K". Dropping h leaves the three empty lines on top, which go too; the one between x and y
    // stays.
    const struct {
        const char* name;
        std::string before;
        std::string after;
    } cases[] = {
        {"the last key goes", "h:22:ssh-ed25519 K1\nh:22 K2\n", ""},
        {"empty lines above a kept entry", "\n\r\n\nh:22 K\nx:1 K\n\ny:2 K\n", "x:1 K\n\ny:2 K\n"},
        {"only empty lines", "\n\n", ""},
        {"nothing to drop", "\nx:1 K\n", "x:1 K\n"},
    };
    for (const auto& c : cases) {
        put(c.before);
        auto r = forget("h", 22);
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
        EXPECT_EQ(contents(), c.after) << c.name;
    }
}

TEST_F(ForgetHostKey, MissingFileBecomesAnEmptyFile) {
    ASSERT_FALSE(fs::exists(file_));
    auto r = forget("h", 22);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(contents(), "");
    struct stat st {};
    ASSERT_EQ(::stat(file_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ForgetHostKey, FileThatCannotBeReadAsTextIsLeftUntouched) {
    // Not UTF-8.
    const std::string bytes = "h:22 K\n\xFF\xFE latin-1 junk\n";
    put(bytes);
    auto r = forget("h", 22);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "read " + file_.string() + ": stream did not contain valid UTF-8");
    EXPECT_EQ(contents(), bytes);
    EXPECT_EQ(testing::names_in(file_.parent_path()), Lines{"known_hosts"});
    EXPECT_TRUE(lock_is_free());

    // Not a file at all (root reads every mode, so these stand in for an unreadable file).
    fs::remove(file_);
    fs::create_directory(file_);
    r = forget("h", 22);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "read " + file_.string() + ": Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(file_));

    fs::remove(file_);
    // A plain open of a FIFO for reading blocks until a writer comes, so a mistake here would show
    // as a hanging test.
    ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0);
    r = forget("h", 22);  // must not wait for a writer
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "read " + file_.string() + ": not a regular file");
    EXPECT_TRUE(fs::is_fifo(file_));
    EXPECT_TRUE(lock_is_free());
}

TEST_F(ForgetHostKey, WriteFailureIsReportedAndTheFileKept) {
    put("h:22 K\nk:22 K\n");
    // The lambda ends the limit's scope as soon as the command returns, so the checks and the
    // test's own output run without it.
    const auto r = [&] {
        testing::FileSizeLimit limit(0);  // the write stops, as on a full disk
        return forget("h", 22);
    }();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "write " + file_.string() + ": File too large (os error 27)");
    EXPECT_EQ(contents(), "h:22 K\nk:22 K\n");
    EXPECT_EQ(testing::names_in(file_.parent_path()), Lines{"known_hosts"});
    EXPECT_TRUE(lock_is_free());
}

}  // namespace
}  // namespace parlowen::ssh
