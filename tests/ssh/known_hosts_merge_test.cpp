// Host keys from an imported bundle merged into known_hosts: the line rules as a table, and the
// file itself (missing, unreadable, lock).
#include "ssh/known_hosts_merge.hpp"

#include "config/config_file.hpp"
#include "ssh/known_hosts.hpp"
#include "support/profile.hpp"
#include "support/files.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace parlowen::ssh {
namespace {

namespace fs = std::filesystem;

// Each row feeds two texts to merge_known_hosts_text, so no file or lock is involved. The key part
// is what precedes a line's first space: "a:22 SHA256:X" has key part "a:22", which is already
// stored, so it is dropped, while "a:22:ssh-rsa" differs and is appended. Imported lines are
// compared with the stored ones only, not with each other. The trimmed bytes E2 80 83 and C2 A0
// are U+2003 and U+00A0, so trimming covers Unicode blanks beyond ASCII.
TEST(MergeKnownHosts, Rules) {
    struct Case {
        const char* name;
        std::string stored;
        std::string imported;
        std::string merged;
    };
    const Case cases[] = {
        {"new keys are appended after the stored ones", "a:22:ssh-rsa SHA256:A\n", "b:22:ssh-rsa SHA256:B\n",
         "a:22:ssh-rsa SHA256:A\nb:22:ssh-rsa SHA256:B\n"},
        {"a stored pin wins over an imported one, blanks around it or not", "a:22:ssh-rsa SHA256:A\n",
         "  a:22:ssh-rsa SHA256:OTHER \t\n", "a:22:ssh-rsa SHA256:A\n"},
        {"another algorithm of the same host is another key", "a:22:ssh-rsa SHA256:A\n", "a:22:ssh-ed25519 SHA256:E",
         "a:22:ssh-rsa SHA256:A\na:22:ssh-ed25519 SHA256:E\n"},
        {"a legacy key part counts like any other", "a:22 SHA256:L\n", "a:22 SHA256:X\na:22:ssh-rsa SHA256:R\n",
         "a:22 SHA256:L\na:22:ssh-rsa SHA256:R\n"},
        {"two new lines with one key part both stay", "", "n:22:x SHA256:1\nn:22:x SHA256:2\n",
         "n:22:x SHA256:1\nn:22:x SHA256:2\n"},
        {"stored blank lines go, stored lines stay untrimmed", "\n  \n a:22:x K \n\r\n", "",
         " a:22:x K \n"},
        {"imported lines are trimmed, blank ones skipped; CR LF read like LF", "",
         "\r\n\xE2\x80\x83 b:22:x K\xC2\xA0\r\n\t\n", "b:22:x K\n"},
        {"a line without a space is its own key part", "justakey\n", "justakey\njustakey more\n",
         "justakey\n"},
        {"an indented stored line has an empty key part, which pins nothing", " a:22:x K\n",
         "a:22:x K2\n", " a:22:x K\na:22:x K2\n"},
        {"nothing at all gives a single line feed", "", "", "\n"},
        {"letter case matters", "H:22:x K\n", "h:22:x K\n", "H:22:x K\nh:22:x K\n"},
    };
    for (const auto& c : cases) {
        // EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
        EXPECT_EQ(merge_known_hosts_text(c.stored, c.imported), c.merged) << c.name;
    }
}

class MergeKnownHostsFile : public ::testing::Test {
protected:
    // The profile must exist before the path is asked for. The ASSERT stops a test before it
    // writes if the path lies outside the profile's config directory.
    void SetUp() override {
        profile_.emplace("parlowen-khmerge", testing::Profile::Options{.home = false});
        file_ = known_hosts_path();
        ASSERT_EQ(file_, profile_->config_dir() / "known_hosts");
    }
    void TearDown() override { profile_.reset(); }
    // Gives the lock back after a successful try, so the probe leaves it as it was.
    static bool lock_is_free() {
        if (!config::config_lock().try_lock()) return false;
        config::config_lock().unlock();
        return true;
    }

    // Optional so that SetUp decides when the profile begins and TearDown when it ends.
    std::optional<testing::Profile> profile_;
    fs::path file_;
};

TEST_F(MergeKnownHostsFile, MissingFileIsCreatedAndAnUnchangedOneStillRewritten) {
    ASSERT_TRUE(merge_known_hosts("").ok());
    EXPECT_EQ(testing::read_file(file_), "\n");

    // The key is already stored, so only the line ending can differ: CR LF here, LF after the
    // merge.
    testing::write_file(file_, "a:22:x K\r\n");
    struct stat before {};
    ::stat(file_.c_str(), &before);
    ASSERT_TRUE(merge_known_hosts("a:22:x K\n").ok());
    struct stat after {};
    ::stat(file_.c_str(), &after);
    EXPECT_EQ(testing::read_file(file_), "a:22:x K\n");
    // Writing in place would keep the inode number.
    EXPECT_NE(before.st_ino, after.st_ino) << "replaced by a new file, not written in place";
    // A temporary file left behind would show up as a second name.
    EXPECT_EQ(testing::names_in(file_.parent_path()), std::vector<std::string>{"known_hosts"});
    EXPECT_TRUE(lock_is_free());
}

TEST_F(MergeKnownHostsFile, AFileThatCannotBeReadIsLeftAlone) {
    // C0 AF is an overlong form, which UTF-8 never allows.
    const std::string not_utf8 = "a:22:x \xC0\xAF\n";
    testing::write_file(file_, not_utf8);
    Status st = merge_known_hosts("b:22:x K\n");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "read " + file_.string() + ": stream did not contain valid UTF-8");
    EXPECT_EQ(testing::read_file(file_), not_utf8);

    // A directory under the file's name makes the read fail whatever the user's permissions, even
    // for root.
    fs::remove(file_);
    fs::create_directory(file_);
    st = merge_known_hosts("b:22:x K\n");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "read " + file_.string() + ": Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(file_));
    // Both failed merges must have released the lock for this to hold.
    EXPECT_TRUE(lock_is_free());
}

}  // namespace
}  // namespace parlowen::ssh
