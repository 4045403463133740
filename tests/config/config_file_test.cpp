/*
 * Checks where servers.toml is looked up, how it is read into a Config, and how it is replaced on
 * disk. The fixture points the environment at a fresh folder before each test, so functions that
 * take no path, such as read_config_file and save_server, resolve into it. Some tests call
 * write_file_atomic directly on plain paths, while others go through write_config_file or
 * save_server. Tests of failed writes compare the error text and then look at what is left on
 * disk: contents, links and folder listings. The record id test needs no files and runs without
 * the fixture.
 */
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

// The expected paths come from the fixture, which builds them apart from config_file_path, so a
// wrong folder name on either side shows up. Looking up the path may create the folder but must
// not create the file.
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
    // With no usable XDG_CONFIG_HOME the lookup falls back on HOME, which the fixture has pointed
    // at root/home. The unset variable below must give the same answer as the relative one.
    EXPECT_EQ(config_file_path(), root / "home" / ".config" / "Parlowen" / "servers.toml");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(config_file_path(), root / "home" / ".config" / "Parlowen" / "servers.toml");
}

// Calls config_file_path_for with a chosen folder, because a real file beside the test program
// would affect every other test.
TEST_F(ConfigFile, FileBesideTheExecutableWinsWhileItExists) {
    const fs::path exe_dir = root / "portable";
    fs::create_directories(exe_dir);
    EXPECT_EQ(config_file_path_for(exe_dir), file());  // nothing there yet
    // Removes what earlier calls may have created, so that the later check on this folder sees
    // only the effect of the next lookup.
    fs::remove_all(root / "xdg");

    // An empty file is enough: existence decides, not content.
    write_file(exe_dir / "servers.toml", "");
    EXPECT_EQ(config_file_path_for(exe_dir), exe_dir / "servers.toml");
    EXPECT_FALSE(fs::exists(root / "xdg"));  // the per-user folder is neither created nor read

    fs::remove(exe_dir / "servers.toml");
    EXPECT_EQ(config_file_path_for(exe_dir), file());
    // Without a known executable folder the lookup goes straight to the per-user file.
    EXPECT_EQ(config_file_path_for(std::nullopt), file());
}

// A first start without a file is a success and not an error, and the result equals a
// default-constructed Config.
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

    // The byte 0xff can't occur in UTF-8. The message starts with "read", not "parse", so the
    // encoding is refused as a read failure before any TOML error is reported.
    write_file(file(), "version = 1\nname = \"\xff\"\n");
    auto bad_utf8 = read_config_file();
    ASSERT_FALSE(bad_utf8.ok());
    EXPECT_EQ(bad_utf8.error(), "read " + path + ": stream did not contain valid UTF-8");

    write_file(file(), "version = \n");
    auto syntax = read_config_file();
    ASSERT_FALSE(syntax.ok());
    // rfind with position 0 is a prefix test. The column and the parser's explanation after it are
    // left open.
    EXPECT_EQ(syntax.error().rfind("parse " + path + ": TOML parse error at line 1, column ", 0), 0u) << syntax.error();

    write_file(file(), "[[servers]]\nhost = 'h'\n");
    auto record = read_config_file();
    ASSERT_FALSE(record.ok());
    EXPECT_TRUE(record.error().ends_with("missing field `name`\n")) << record.error();

    // The file has to go first, since a folder can't be created under a name that is in use.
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
    // No temporary file may be left under this name after a successful save.
    EXPECT_FALSE(fs::exists(folder() / "servers.tmp"));
    auto back = read_config_file();
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, c);

    // A comment, an unknown key and a hand-made order do not survive the next save.
    write_file(file(), "# mine\nextra = 1\n[[folders]]\nname = 'A'\n");
    // The unknown key is no error on reading. It is lost because the save writes only what Config
    // holds.
    auto hand = read_config_file();
    ASSERT_TRUE(hand.ok());
    ASSERT_TRUE(write_config_file(*hand).ok());
    const std::string text = read_file(file());
    EXPECT_EQ(text.find("mine"), std::string::npos);
    EXPECT_EQ(text.find("extra"), std::string::npos);
    // The hand-made text had no version, settings or server list, yet the saved file starts with
    // them: a save writes defaults out in full and in a fixed order.
    EXPECT_EQ(text.rfind("version = 1\nservers = []\nsnippets = []\n\n[settings]\n", 0), 0u);
}

TEST_F(ConfigFile, AtomicWriteKeepsTheFilesBesideItAndTheModeItHas) {
    // Files of the user's under the names a fixed temporary name would take, one of them a link
    // to a file elsewhere: none is opened, written through or removed.
    const fs::path dir = root / "beside";
    fs::create_directories(dir);
    const fs::path target = dir / "known_hosts";
    const fs::path victim = dir / "victim";
    write_file(victim, "precious");
    write_file(dir / "known_hosts.tmp", "the user's own");
    fs::create_symlink(victim, dir / ".known_hosts.tmp");
    // The comparison below is order-sensitive, so the names stand in byte order. known_hosts is
    // listed although it doesn't exist yet; the first write creates it.
    const std::vector<std::string> names{".known_hosts.tmp", "known_hosts", "known_hosts.tmp", "victim"};

    // A new file is private; one that exists keeps its mode, wider or narrower.
    ASSERT_TRUE(write_file_atomic(target, "new content").ok());
    EXPECT_EQ(read_file(target), "new content");
    EXPECT_EQ(mode_of(target), 0600u);
    fs::permissions(target, fs::perms(0644));
    ASSERT_TRUE(write_file_atomic(target, "newer").ok());
    EXPECT_EQ(read_file(target), "newer");
    EXPECT_EQ(mode_of(target), 0644u);
    // Had the write gone through the link at .known_hosts.tmp, the new content would be here.
    EXPECT_EQ(read_file(victim), "precious");
    EXPECT_EQ(read_file(dir / "known_hosts.tmp"), "the user's own");
    // Exactly these four names also means that neither write left a temporary file behind.
    EXPECT_EQ(names_in(dir), names);
}

TEST_F(ConfigFile, AtomicWriteFailuresLeaveTheTargetAlone) {
    // The temporary file cannot be made: its folder is missing.
    const fs::path dir = root / "failing";
    fs::create_directories(dir);
    // The error must name the path the caller asked for, not the temporary file that could not be
    // created.
    auto no_dir = write_file_atomic(dir / "missing" / "servers.toml", "x");
    ASSERT_FALSE(no_dir.ok());
    EXPECT_EQ(no_dir.error(), "write " + (dir / "missing" / "servers.toml").string() +
                                  ": No such file or directory (os error 2)");

    // The rename fails (a folder stands at the target): the error names the target, and the
    // temporary file goes.
    const fs::path target = dir / "servers.toml";
    // A file can't be renamed over a folder, so the write gets as far as the last step and fails
    // there.
    fs::create_directories(target / "inside");
    auto no_rename = write_file_atomic(target, "new");
    ASSERT_FALSE(no_rename.ok());
    EXPECT_EQ(no_rename.error(), "replace " + target.string() + ": Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(target / "inside"));
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"servers.toml"});
}

TEST_F(ConfigFile, ALinkedFileStaysLinkedAndItsFileIsReplacedBesideIt) {
    // servers.toml kept in a dotfiles folder under another name and linked into place, beside a
    // file of the user's that a fixed temporary name would have taken.
    const fs::path dots = root / "dots";
    fs::create_directories(dots);
    fs::create_directories(folder());
    const fs::path kept = dots / "parlowen.toml";
    write_file(kept, "[[folders]]\nname = 'Old'\n");
    // Wider than the 0600 of a new file, so the check after the save can tell a kept mode from a
    // fresh one.
    fs::permissions(kept, fs::perms(0644));
    write_file(dots / "parlowen.tmp", "mine");
    fs::create_symlink(kept, file());

    Config c;
    c.folders = {Folder{"Work"}};
    ASSERT_TRUE(write_config_file(c).ok());
    // A rename onto the link's own path would have put a regular file here and left the one in
    // dots outdated.
    EXPECT_TRUE(fs::is_symlink(file()));
    EXPECT_EQ(fs::read_symlink(file()), kept);
    EXPECT_EQ(*read_config_file(), c);
    EXPECT_EQ(mode_of(kept), 0644u);
    EXPECT_EQ(read_file(dots / "parlowen.tmp"), "mine");
    EXPECT_EQ(names_in(dots), (std::vector<std::string>{"parlowen.tmp", "parlowen.toml"}));
    // Only the link remains in the configuration folder, so no temporary file was left on this
    // side either.
    EXPECT_EQ(names_in(folder()), std::vector<std::string>{"servers.toml"});

    // When the file behind the link cannot be written, the error names the user's file and
    // where its link leads, and both stay as they were.
    const std::string before = read_file(kept);
    // The lambda confines the limit to this one write; the checks after it run once the limit
    // object is gone.
    const auto blocked = [&] {
        parlowen::testing::FileSizeLimit limit(0);
        return write_config_file(Config{});
    }();
    ASSERT_FALSE(blocked.ok());
    EXPECT_EQ(blocked.error(), "write " + file().string() + ": File too large (os error 27) (servers.toml is a link to " +
                                   kept.string() + ")");
    EXPECT_EQ(read_file(kept), before);
    EXPECT_EQ(fs::read_symlink(file()), kept);
    EXPECT_EQ(names_in(dots), (std::vector<std::string>{"parlowen.tmp", "parlowen.toml"}));
}

TEST_F(ConfigFile, ALinkIntoAFolderThatCannotBeWrittenFailsAndLosesNothing) {
    // Root writes into any folder whatever its mode, so a read-only mount stands in for a
    // folder the user may not write; without root, the folder's mode does it.
    parlowen::testing::SmallDisk disk;
    const bool root_user = ::geteuid() == 0;
    if (root_user && !disk.mounted()) GTEST_SKIP() << "a read-only folder for root needs a mount";
    const fs::path dots = root_user ? disk.path() : root / "dots";
    // All files are set up before the folder is closed to writing, since none could be added
    // afterwards.
    fs::create_directories(dots);
    fs::create_directories(folder());
    write_file(dots / "servers.toml", "[[folders]]\nname = 'Old'\n");
    fs::create_symlink(dots / "servers.toml", file());
    if (root_user) {
        ASSERT_TRUE(disk.make_read_only());
    } else {
        // Mode 0500 still allows listing and entering, so the existing file can be read and only
        // the replacement beside it fails.
        fs::permissions(dots, fs::perms(0500));
    }

    auto refused = save_server(Server{.name = "new"});
    // Restored before the first ASSERT, which could return early and leave a folder whose contents
    // can't be deleted at clean-up.
    if (!root_user) fs::permissions(dots, fs::perms(0700));
    ASSERT_FALSE(refused.ok());
    const std::string cause = root_user ? "Read-only file system (os error 30)" : "Permission denied (os error 13)";
    EXPECT_EQ(refused.error(), "write " + file().string() + ": " + cause + " (servers.toml is a link to " +
                                   (dots / "servers.toml").string() + ")");
    // Compared as raw text: even a rewrite of the same records would differ, since a save adds the
    // version and settings.
    EXPECT_EQ(read_file(dots / "servers.toml"), "[[folders]]\nname = 'Old'\n");
    EXPECT_TRUE(fs::is_symlink(file()));
    EXPECT_EQ(names_in(folder()), std::vector<std::string>{"servers.toml"});
}

// Folder names count as given, so " Work" with its leading space is a different folder from
// "Work". Blank names and servers without a folder add nothing.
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
    // An ideographic space, a no-break space and a tab: blank covers Unicode white space, not only
    // ASCII.
    unicode_blank.folder = "\u3000\u00a0\t";
    c.servers.push_back(unicode_blank);

    EXPECT_TRUE(add_missing_folders(c));
    // New folders follow the order of the servers; sorted by bytes, " Work" would come first.
    EXPECT_EQ(c.folders, (std::vector<Folder>{{"Work"}, {" Work"}}));
    // The result tells whether the list changed, so a second run over the same servers reports
    // false.
    EXPECT_FALSE(add_missing_folders(c));
    EXPECT_EQ(c.folders.size(), 2u);

    Config listed;
    listed.folders = {{"Old"}, {"Work"}};
    listed.servers = {c.servers[0]};
    // The one server uses "Work", which is already listed, so the existing order stays untouched.
    EXPECT_FALSE(add_missing_folders(listed));
    EXPECT_EQ(listed.folders, (std::vector<Folder>{{"Old"}, {"Work"}}));
}

TEST(RecordId, IsALowerCaseVersion4Uuid) {
    // The third group starts with the version digit 4. The fourth starts with 8, 9, a or b, the
    // digits whose top two bits are 10, as the UUID variant requires.
    const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string id = new_record_id();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 100u);
}

// Each save reads the file, adds a server and writes the whole file back. If two saves overlapped,
// both could start from the same list and the later write would drop the other's server.
TEST_F(ConfigFile, ConcurrentSavesAreSerialisedAndNoneIsLost) {
    constexpr int kThreads = 8;
    constexpr int kEach = 10;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing its own copy while the threads
        // run.
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i) {
                Server s;
                s.name = "t" + std::to_string(t) + "-" + std::to_string(i);
                // A failing ASSERT inside the lambda ends only this thread's work; the counts
                // below then fall short as well.
                ASSERT_TRUE(save_server(s).ok());
            }
        });
    }
    for (auto& th : threads) th.join();
    auto c = read_config_file();
    ASSERT_TRUE(c.ok()) << c.error();
    std::set<std::string> names;
    for (const auto& s : c->servers) names.insert(s.name);
    // 8 threads with 10 saves each make 80 distinct names, so a smaller set means a lost save. The
    // check on the list size below catches the opposite, a server stored twice.
    EXPECT_EQ(names.size(), static_cast<std::size_t>(kThreads * kEach));
    EXPECT_EQ(c->servers.size(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace parlowen::config
