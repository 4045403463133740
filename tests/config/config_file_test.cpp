#include "config/config_file.hpp"

#include "config/commands.hpp"
#include "config_env.hpp"
#include "support/small_disk.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

namespace parlowen::config {
namespace {

namespace fs = std::filesystem;

using testing::ConfigHome;
using testing::inode_of;
using testing::mode_of;
using parlowen::testing::names_in;
using testing::read_file;
using testing::write_file;

using ConfigFile = ConfigHome;

TEST_F(ConfigFile, PerUserLocationIsCreatedPrivateAndFollowsTheEnvironment) {
    EXPECT_EQ(config_file_path(), file());
    EXPECT_EQ(config_dir(), folder());
    EXPECT_TRUE(fs::is_directory(folder()));
    EXPECT_EQ(mode_of(folder()), 0700u);
    EXPECT_EQ(mode_of(root / "xdg"), 0700u);
    EXPECT_FALSE(fs::exists(file()));

    // Read at every call, never cached.
    ::setenv("XDG_CONFIG_HOME", (root / "other").c_str(), 1);
    EXPECT_EQ(config_file_path(), root / "other" / "Parlowen" / "servers.toml");

    // A relative XDG_CONFIG_HOME is ignored; ~/.config serves instead.
    ::setenv("XDG_CONFIG_HOME", "relative/dir", 1);
    EXPECT_EQ(config_file_path(), root / "home" / ".config" / "Parlowen" / "servers.toml");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(config_file_path(), root / "home" / ".config" / "Parlowen" / "servers.toml");
}

TEST_F(ConfigFile, FileBesideTheExecutableWinsWhileItExists) {
    const fs::path exe_dir = root / "portable";
    fs::create_directories(exe_dir);
    EXPECT_EQ(config_file_path_for(exe_dir), file());  // nothing there yet
    fs::remove_all(root / "xdg");

    write_file(exe_dir / "servers.toml", "");
    EXPECT_EQ(config_file_path_for(exe_dir), exe_dir / "servers.toml");
    EXPECT_FALSE(fs::exists(root / "xdg"));  // the per-user folder is neither created nor read

    fs::remove(exe_dir / "servers.toml");
    EXPECT_EQ(config_file_path_for(exe_dir), file());
    EXPECT_EQ(config_file_path_for(std::nullopt), file());
}

TEST_F(ConfigFile, MissingFileReadsAsDefaultsAndWritesNothing) {
    auto c = read_config_file();
    ASSERT_TRUE(c.ok()) << c.error();
    EXPECT_EQ(*c, Config{});
    EXPECT_TRUE(fs::is_directory(folder()));
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(ConfigFile, ReadFailuresNameTheFileAndTheCause) {
    fs::create_directories(folder());
    const std::string path = file().string();

    write_file(file(), "version = 1\nname = \"\xff\"\n");
    auto bad_utf8 = read_config_file();
    ASSERT_FALSE(bad_utf8.ok());
    EXPECT_EQ(bad_utf8.error(), "read " + path + ": stream did not contain valid UTF-8");

    write_file(file(), "version = \n");
    auto syntax = read_config_file();
    ASSERT_FALSE(syntax.ok());
    EXPECT_EQ(syntax.error().rfind("parse " + path + ": TOML parse error at line 1, column ", 0), 0u) << syntax.error();

    write_file(file(), "[[servers]]\nhost = 'h'\n");
    auto record = read_config_file();
    ASSERT_FALSE(record.ok());
    EXPECT_TRUE(record.error().ends_with("missing field `name`\n")) << record.error();

    fs::remove(file());
    fs::create_directory(file());
    auto dir = read_config_file();
    ASSERT_FALSE(dir.ok());
    EXPECT_EQ(dir.error(), "read " + path + ": Is a directory (os error 21)");
}

TEST_F(ConfigFile, WriteReplacesAtomicallyWithPrivateModes) {
    Config c;
    c.folders = {Folder{"Work"}};
    ASSERT_TRUE(write_config_file(c).ok());
    EXPECT_EQ(mode_of(file()), 0600u);
    EXPECT_EQ(mode_of(folder()), 0700u);
    EXPECT_FALSE(fs::exists(folder() / "servers.tmp"));
    auto back = read_config_file();
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, c);

    // A comment, an unknown key and a hand-made order do not survive the next save.
    write_file(file(), "# mine\nextra = 1\n[[folders]]\nname = 'A'\n");
    auto hand = read_config_file();
    ASSERT_TRUE(hand.ok());
    ASSERT_TRUE(write_config_file(*hand).ok());
    const std::string text = read_file(file());
    EXPECT_EQ(text.find("mine"), std::string::npos);
    EXPECT_EQ(text.find("extra"), std::string::npos);
    EXPECT_EQ(text.rfind("version = 1\nservers = []\nsnippets = []\n\n[settings]\n", 0), 0u);
}

TEST_F(ConfigFile, TemporaryNames) {
    EXPECT_EQ(temp_path_for("/a/servers.toml"), fs::path("/a/servers.tmp"));
    EXPECT_EQ(temp_path_for("/a/known_hosts"), fs::path("/a/known_hosts.tmp"));
    EXPECT_EQ(temp_path_for("/a/.profile"), fs::path("/a/.profile.tmp"));
    EXPECT_EQ(temp_path_for("/a/x.tar.gz"), fs::path("/a/x.tar.tmp"));
}

TEST_F(ConfigFile, AtomicWriteNeverFollowsALinkAtTheTemporaryName) {
    const fs::path target = root / "known_hosts";
    const fs::path victim = root / "victim";
    write_file(victim, "precious");
    fs::create_symlink(victim, root / "known_hosts.tmp");

    ASSERT_TRUE(write_file_atomic(target, "new content").ok());
    EXPECT_EQ(read_file(victim), "precious");
    EXPECT_EQ(read_file(target), "new content");
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "known_hosts.tmp")));

    // A leftover temporary file from an earlier failure does not block the next replacement.
    write_file(root / "known_hosts.tmp", "stale");
    ASSERT_TRUE(write_file_atomic(target, "newer").ok());
    EXPECT_EQ(read_file(target), "newer");
    EXPECT_FALSE(fs::exists(root / "known_hosts.tmp"));
}

TEST_F(ConfigFile, AtomicWriteFailuresLeaveTheTargetAlone) {
    // The temporary file cannot be made: its folder is missing.
    auto no_dir = write_file_atomic(root / "missing" / "servers.toml", "x");
    ASSERT_FALSE(no_dir.ok());
    EXPECT_EQ(no_dir.error(), "write " + (root / "missing" / "servers.tmp").string() +
                                  ": No such file or directory (os error 2)");

    // The rename fails (a folder stands at the target): the temporary keeps the new content and
    // the error names the target.
    const fs::path target = root / "servers.toml";
    fs::create_directories(target / "inside");
    auto no_rename = write_file_atomic(target, "new");
    ASSERT_FALSE(no_rename.ok());
    EXPECT_EQ(no_rename.error().rfind("replace " + target.string() + ": ", 0), 0u) << no_rename.error();
    EXPECT_EQ(read_file(root / "servers.tmp"), "new");
    EXPECT_TRUE(fs::is_directory(target / "inside"));
}

TEST_F(ConfigFile, ALinkedFileStaysLinkedAndItsFileIsReplacedBesideIt) {
    // servers.toml kept in a dotfiles folder under another name and linked into place.
    const fs::path dots = root / "dots";
    fs::create_directories(dots);
    fs::create_directories(folder());
    const fs::path kept = dots / "parlowen.toml";
    write_file(kept, "[[folders]]\nname = 'Old'\n");
    fs::create_symlink(kept, file());
    // Something at the temporary name beside the link does not matter: nothing is made there.
    fs::create_directories(folder() / "servers.tmp" / "x");

    Config c;
    c.folders = {Folder{"Work"}};
    ASSERT_TRUE(write_config_file(c).ok());
    EXPECT_TRUE(fs::is_symlink(file()));
    EXPECT_EQ(fs::read_symlink(file()), kept);
    EXPECT_EQ(*read_config_file(), c);
    EXPECT_EQ(mode_of(kept), 0600u);
    EXPECT_EQ(names_in(dots), std::vector<std::string>{"parlowen.toml"});

    // The temporary file is named after the file behind the link and made beside it; when it
    // cannot be made, the error says where the link leads, and both stay as they were.
    const std::string before = read_file(kept);
    fs::create_directories(dots / "parlowen.tmp" / "x");
    auto blocked = write_config_file(Config{});
    ASSERT_FALSE(blocked.ok());
    EXPECT_EQ(blocked.error(), "write " + (dots / "parlowen.tmp").string() + ": File exists (os error 17) (" +
                                   file().string() + " is a link to " + kept.string() + ")");
    EXPECT_EQ(read_file(kept), before);
    EXPECT_EQ(fs::read_symlink(file()), kept);
}

TEST_F(ConfigFile, ALinkIntoAFolderThatCannotBeWrittenFailsAndLosesNothing) {
    // Root writes into any folder whatever its mode, so a read-only mount stands in for a
    // folder the user may not write; without root, the folder's mode does it.
    parlowen::testing::SmallDisk disk;
    const bool root_user = ::geteuid() == 0;
    if (root_user && !disk.mounted()) GTEST_SKIP() << "a read-only folder for root needs a mount";
    const fs::path dots = root_user ? disk.path() : root / "dots";
    fs::create_directories(dots);
    fs::create_directories(folder());
    write_file(dots / "servers.toml", "[[folders]]\nname = 'Old'\n");
    fs::create_symlink(dots / "servers.toml", file());
    if (root_user) {
        ASSERT_TRUE(disk.make_read_only());
    } else {
        fs::permissions(dots, fs::perms(0500));
    }

    auto refused = save_server(Server{.name = "new"});
    if (!root_user) fs::permissions(dots, fs::perms(0700));
    ASSERT_FALSE(refused.ok());
    const std::string cause = root_user ? "Read-only file system (os error 30)" : "Permission denied (os error 13)";
    EXPECT_EQ(refused.error(), "write " + (dots / "servers.tmp").string() + ": " + cause + " (" + file().string() +
                                   " is a link to " + (dots / "servers.toml").string() + ")");
    EXPECT_EQ(read_file(dots / "servers.toml"), "[[folders]]\nname = 'Old'\n");
    EXPECT_TRUE(fs::is_symlink(file()));
    EXPECT_EQ(names_in(folder()), std::vector<std::string>{"servers.toml"});
}

TEST_F(ConfigFile, AddMissingFolders) {
    Config c;
    for (const char* f : {"Work", " Work", "   "}) {
        Server s;
        s.name = "s";
        s.folder = f;
        c.servers.push_back(s);
    }
    Server no_folder;
    no_folder.name = "n";
    c.servers.push_back(no_folder);
    Server unicode_blank;
    unicode_blank.name = "u";
    unicode_blank.folder = "\u3000\u00a0\t";
    c.servers.push_back(unicode_blank);

    EXPECT_TRUE(add_missing_folders(c));
    EXPECT_EQ(c.folders, (std::vector<Folder>{{"Work"}, {" Work"}}));
    EXPECT_FALSE(add_missing_folders(c));
    EXPECT_EQ(c.folders.size(), 2u);

    Config listed;
    listed.folders = {{"Old"}, {"Work"}};
    listed.servers = {c.servers[0]};
    EXPECT_FALSE(add_missing_folders(listed));
    EXPECT_EQ(listed.folders, (std::vector<Folder>{{"Old"}, {"Work"}}));
}

TEST(RecordId, IsALowerCaseVersion4Uuid) {
    const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string id = new_record_id();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST_F(ConfigFile, ConcurrentSavesAreSerialisedAndNoneIsLost) {
    constexpr int kThreads = 8;
    constexpr int kEach = 10;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i) {
                Server s;
                s.name = "t" + std::to_string(t) + "-" + std::to_string(i);
                ASSERT_TRUE(save_server(s).ok());
            }
        });
    }
    for (auto& th : threads) th.join();
    auto c = read_config_file();
    ASSERT_TRUE(c.ok()) << c.error();
    std::set<std::string> names;
    for (const auto& s : c->servers) names.insert(s.name);
    EXPECT_EQ(names.size(), static_cast<std::size_t>(kThreads * kEach));
    EXPECT_EQ(c->servers.size(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace parlowen::config
