// The local pane's commands on real temporary folders.
#include "sftp/local_files.hpp"

#include "command/application.hpp"
#include "app/fake_host.hpp"
#include "sftp/dir_entry.hpp"
#include "support/call_command.hpp"
#include "support/env_var.hpp"
#include "support/files.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace parlowen::sftp {
namespace {

namespace fs = std::filesystem;
using app::json;
using parlowen::testing::EnvVar;
using parlowen::testing::page_args;
using parlowen::testing::read_file;
using parlowen::testing::write_file;

// Drives the local pane's list, mkdir, rename, home, special-folder, reveal and trash code and
// compares the replies with exact JSON or error texts. The LocalFiles fixture gives a test its own
// folder and app: run returns the command's raw result, and reply flattens it to one JSON value,
// so success and failure fit the same comparison. LocalTrash reuses those helpers but replaces the
// folder setup, because its tests share one data home that must be in the environment before the
// first trash call of the process.
fs::path fresh_dir(const std::string& tag) {
    // Process id and test name keep test programs that run side by side out of each other's
    // folders.
    fs::path dir = fs::temp_directory_path() /
                   ("parlowen-sftp-" + tag + "-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a run that died before its cleanup may have left a folder of this
    // very name.
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Stamps the entry itself, not what a link points to. A negative sec means a time before 1970. The
// ASSERT ends only this helper on failure; the calling test goes on.
void set_mtime(const fs::path& p, time_t sec, long nsec) {
    const struct timespec times[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

class LocalFiles : public ::testing::Test {
protected:
    void SetUp() override { dir = fresh_dir("local"); }
    void TearDown() override { fs::remove_all(dir); }

    // A is deduced from the command alone, since a braced argument such as {.path = ...} has no
    // type of its own. That lets the tests name fields without naming the argument struct.
    template <class A>
    app::CommandResult run(app::SyncBody<A> body, A args) {
        return parlowen::testing::call_sync(app, body, std::move(args), "test", "sftp-1");
    }
    // Commands without arguments take just the call context, so there is no A to deduce and they
    // need this overload.
    app::CommandResult run(app::CommandResult (*body)(app::CallContext&)) {
        return parlowen::testing::call_sync(app, body, "test", "sftp-1");
    }
    // The reply as JSON, or the error text as a JSON string prefixed "error: ".
    template <class A>
    json reply(app::SyncBody<A> body, A args) {
        return as_json(run(body, std::move(args)));
    }
    json reply(app::CommandResult (*body)(app::CallContext&)) { return as_json(run(body)); }
    // An error becomes a plain JSON string, so a command that has no result compares equal to
    // json(nullptr) on success and to "error: ..." on failure. Text that is not valid JSON makes
    // the parse throw, which fails the test.
    static json as_json(const app::CommandResult& r) {
        if (!r.ok()) return "error: " + r.error();
        return json::parse(r.json_text());
    }

    fs::path dir;
    // The app is built from runtime and host, so both must be declared before it: members are
    // constructed in this order and destroyed in reverse.
    core::Runtime runtime{1, 1};
    testing::FakeHost host;
    app::App app{runtime, host};
};

TEST_F(LocalFiles, ListsEveryEntrySortedWithItsOwnMetadata) {
    fs::create_directory(dir / "sub");
    // The literal is split because a hex escape takes in all hex digits that follow: unsplit, the
    // "be" of "ber" would become part of \x9C.
    fs::create_directory(dir / "\xC3\x9C" "ber");
    write_file(dir / "b.txt", "abc");
    set_mtime(dir / "b.txt", 1700000000, 900000000);  // the fraction is dropped
    write_file(dir / "C.txt", "");
    set_mtime(dir / "C.txt", -86400, 0);  // 1969: listed as 0
    write_file(dir / ".hidden", "h");
    write_file(dir / "a\\b", "back");  // a backslash is part of the name
    write_file(dir / "bad\xff", "x");  // not UTF-8
    fs::create_directory_symlink("sub", dir / "link");
    fs::create_symlink("nowhere", dir / "dangling");

    auto r = run(cmd_local_list, {.path = dir.string()});
    ASSERT_TRUE(r.ok()) << r.error();
    const std::string text = r.json_text();
    const std::string d = dir.string();
    // Looks at the reply's text because the lookups by key below cannot show the order of the
    // fields.
    EXPECT_TRUE(text.starts_with("[{\"name\":\"sub\",\"path\":\"" + d + "/sub\",\"isDir\":true,\"size\":")) << text;

    const json rows = json::parse(text);
    std::vector<std::string> names;
    for (const json& row : rows) {
        names.push_back(row["name"]);
        // This holds for the name that is not UTF-8 too: both its name and its path carry the
        // replacement character U+FFFD where the byte 0xff stood.
        EXPECT_EQ(row["path"], d + "/" + row["name"].get<std::string>());
    }
    // Folders come first, then all the rest, both sorted without regard to letter case: "b.txt"
    // stands before "C.txt", though the byte C (0x43) is lower than b (0x62). Links sort among the
    // files, even the one that points to a folder.
    EXPECT_EQ(names, (std::vector<std::string>{"sub", "\xC3\x9C" "ber", ".hidden", "a\\b", "b.txt",
                                               "bad\xEF\xBF\xBD", "C.txt", "dangling", "link"}));
    // A name that is not listed gives a null value, whose fields match none of the expected
    // numbers or booleans, so a missing row fails the checks.
    auto row = [&](const std::string& name) {
        for (const json& r2 : rows)
            if (r2["name"] == name) return r2;
        return json();
    };
    EXPECT_EQ(row("b.txt")["size"], 3);
    // Set to 1700000000.9 above; rounding would give 1700000001.
    EXPECT_EQ(row("b.txt")["mtime"], 1700000000);
    EXPECT_EQ(row("C.txt")["mtime"], 0);
    EXPECT_EQ(row("link")["isDir"], false);  // a link to a folder is not entered as one
    EXPECT_EQ(row("dangling")["isDir"], false);
    EXPECT_EQ(row("\xC3\x9C" "ber")["isDir"], true);
    // This file keeps the time it was written, so its mtime must be later than the fixed stamp of
    // b.txt.
    EXPECT_GT(row(".hidden")["mtime"].get<std::uint64_t>(), 1700000000u);

    // A trailing slash gives the same paths.
    auto again = run(cmd_local_list, {.path = d + "/"});
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(json::parse(again.json_text()), rows);
}

TEST_F(LocalFiles, ListsTheRootWithSingleSlashPaths) {
    // The root already ends in a slash, so joining it to a name with another one would give
    // "//tmp".
    const json rows = reply(cmd_local_list, {.path = "/"});
    ASSERT_TRUE(rows.is_array()) << rows;
    bool found = false;
    // Needs /tmp to be a real folder on the test machine, since a link is listed with isDir false.
    for (const json& r : rows)
        if (r["name"] == "tmp") found = r["path"] == "/tmp" && r["isDir"] == true;
    EXPECT_TRUE(found) << rows;
}

TEST_F(LocalFiles, ListErrorsNameThePathAsGiven) {
    write_file(dir / "file", "x");
    const std::string missing = (dir / "missing").string();
    const std::string file = (dir / "file").string();
    // An empty path is passed on to the system and leaves nothing between "read_dir " and the
    // colon.
    EXPECT_EQ(reply(cmd_local_list, {.path = std::string()}), "error: read_dir : No such file or directory (os error 2)");
    EXPECT_EQ(reply(cmd_local_list, {.path = missing}), "error: read_dir " + missing + ": No such file or directory (os error 2)");
    EXPECT_EQ(reply(cmd_local_list, {.path = file}), "error: read_dir " + file + ": Not a directory (os error 20)");
}

// Root reads every folder, so the unreadable cases run in a child that has given that up.
TEST_F(LocalFiles, FoldersTheUserCannotReadOrSearch) {
    // The child runs as another user and must be able to pass through this folder to reach the two
    // below. Setting the mode outright makes it independent of the umask.
    fs::permissions(dir, fs::perms(0755));
    fs::create_directory(dir / "closed");
    fs::permissions(dir / "closed", fs::perms(0700));
    fs::create_directory(dir / "listable");
    fs::create_directory(dir / "listable" / "inner");
    write_file(dir / "listable" / "f", "12345");
    // Others get the read bit without the search bit: the names can be read, but asking for an
    // entry's size or time fails.
    fs::permissions(dir / "listable", fs::perms(0744));  // names readable, entries not searchable

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(fds[0]);
        std::string out;
        // The group goes first, because once the user id is given up the process may no longer
        // change its group.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            out = "setuid failed";
        } else {
            // A fork copies just the calling thread, so the child calls the listing function
            // directly and does not go through the app and its runtime.
            auto closed = read_local_dir((dir / "closed").string());
            out += closed ? std::string("listed") : closed.error();
            out += "|";
            auto listable = read_local_dir((dir / "listable").string());
            if (listable) {
                // The system returns entries in no fixed order, so they are sorted before the
                // texts are compared.
                sort_dir_entries(*listable);
                out += serialize_dir_entries(std::move(listable).value());
            } else {
                out += listable.error();
            }
        }
        (void)!::write(fds[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    // Reads until the child's exit closes the last write end. The parent has closed its own copy
    // above; with that still open, read would wait forever instead of returning 0.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const std::string l = (dir / "listable").string();
    // The first part has no "read_dir <path>: " because that prefix belongs to the command, not to
    // read_local_dir. In the second, "inner" is still known to be a folder although its size and
    // time could not be read and stay 0: the kind comes with the directory entry itself.
    EXPECT_EQ(out, "Permission denied (os error 13)|"
                   "[{\"name\":\"inner\",\"path\":\"" + l + "/inner\",\"isDir\":true,\"size\":0,\"mtime\":0},"
                   "{\"name\":\"f\",\"path\":\"" + l + "/f\",\"isDir\":false,\"size\":0,\"mtime\":0}]");
}

TEST_F(LocalFiles, MkdirCreatesExactlyOneFolder) {
    const std::string made = (dir / "new").string();
    EXPECT_EQ(reply(cmd_local_mkdir, {.path = made}), json(nullptr));
    EXPECT_TRUE(fs::is_directory(made));

    // A taken name is said as the remote pane says it.
    EXPECT_EQ(reply(cmd_local_mkdir, {.path = made}), "error: mkdir " + made + ": \"new\" already exists");
    write_file(dir / "file", "x");
    const std::string file = (dir / "file").string();
    EXPECT_EQ(reply(cmd_local_mkdir, {.path = file}), "error: mkdir " + file + ": \"file\" already exists");
    // Neither "a" nor "b" exists. A missing parent is an error, and the check after it makes sure
    // that "a" was not created on the way.
    const std::string deep = (dir / "a" / "b").string();
    EXPECT_EQ(reply(cmd_local_mkdir, {.path = deep}), "error: mkdir " + deep + ": No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(dir / "a"));
}

TEST_F(LocalFiles, RenameMovesAndReplacesFiles) {
    write_file(dir / "a.txt", "first");
    write_file(dir / "b.txt", "second");
    fs::create_directory(dir / "folder");
    fs::create_directory(dir / "full");
    write_file(dir / "full" / "x", "x");

    const std::string moved_to = (dir / "folder" / "moved.txt").string();
    // No overwrite field is given here or in the next rename, and the second one replaces its
    // target, so leaving it out means that replacing is allowed.
    EXPECT_EQ(reply(cmd_local_rename, {.from = (dir / "a.txt").string(), .to = moved_to}), json(nullptr));
    EXPECT_EQ(read_file(dir / "folder" / "moved.txt"), "first");
    EXPECT_FALSE(fs::exists(dir / "a.txt"));

    // An existing file at the target is replaced.
    EXPECT_EQ(reply(cmd_local_rename, {.from = (dir / "b.txt").string(), .to = moved_to}), json(nullptr));
    EXPECT_EQ(read_file(dir / "folder" / "moved.txt"), "second");

    // Errors name only the source.
    const std::string gone = (dir / "gone").string();
    EXPECT_EQ(reply(cmd_local_rename, {.from = gone, .to = (dir / "other").string()}),
              "error: rename " + gone + ": No such file or directory (os error 2)");
    const std::string moved = (dir / "folder" / "moved.txt").string();
    // A file cannot replace a folder even when replacing is allowed; the system's own error comes
    // through and the source stays in place.
    EXPECT_EQ(reply(cmd_local_rename, {.from = moved, .to = (dir / "full").string()}),
              "error: rename " + moved + ": Is a directory (os error 21)");
    EXPECT_EQ(read_file(moved), "second");
}

// What the file manager sends until the user agrees to replace: a taken name, file or folder, is
// refused and both entries stay as they were; a free name is renamed as ever.
TEST_F(LocalFiles, RenameThatMayNotReplaceKeepsBothEntries) {
    write_file(dir / "la.txt", "LA");
    write_file(dir / "lb.txt", "LB precious");
    fs::create_directory(dir / "empty");
    const std::string la = (dir / "la.txt").string();
    // Both kinds must give the taken-name error. With replacing allowed, a folder at the target
    // gives the system's "Is a directory" instead, as the test above shows.
    for (const char* taken : {"lb.txt", "empty"}) {
        EXPECT_EQ(reply(cmd_local_rename, {.from = la, .to = (dir / taken).string(), .overwrite = false}),
                  "error: rename " + la + ": \"" + taken + "\" already exists")
            << taken;
    }
    EXPECT_EQ(read_file(dir / "la.txt"), "LA");
    EXPECT_EQ(read_file(dir / "lb.txt"), "LB precious");
    EXPECT_TRUE(fs::is_empty(dir / "empty"));

    EXPECT_EQ(reply(cmd_local_rename, {.from = la, .to = (dir / "lc.txt").string(), .overwrite = false}), json(nullptr));
    EXPECT_EQ(read_file(dir / "lc.txt"), "LA");
    // The same target that was refused above is now replaced, so the refusal hangs on the flag and
    // not on the names.
    EXPECT_EQ(reply(cmd_local_rename, {.from = (dir / "lc.txt").string(), .to = (dir / "lb.txt").string(), .overwrite = true}),
              json(nullptr));
    EXPECT_EQ(read_file(dir / "lb.txt"), "LA");
}

TEST_F(LocalFiles, HomeDrivesAndSpecialDirs) {
    const fs::path home = dir / "home";
    fs::create_directory(home);
    EnvVar h("HOME", home.c_str());
    // This folder is not created until later, so the first two lookups run without a user-dirs
    // file.
    EnvVar x("XDG_CONFIG_HOME", (dir / "xdg").c_str());

    EXPECT_EQ(reply(cmd_local_home), home.string());
    EXPECT_EQ(reply(cmd_local_drives), json::array({"/"}));

    // Returns the raw text, which pins the field order and the nulls. It uses EXPECT because
    // ASSERT cannot stand in a function that returns a value.
    auto special = [&] {
        auto r = run(cmd_local_special_dirs);
        EXPECT_TRUE(r.ok());
        return r.ok() ? r.json_text() : r.error();
    };
    const std::string hq = "{\"home\":\"" + home.string() + "\",";
    // Folders that do not exist are not offered.
    EXPECT_EQ(special(), hq + "\"desktop\":null,\"downloads\":null}");
    fs::create_directory(home / "Desktop");
    fs::create_directory(home / "Downloads");
    EXPECT_EQ(special(), hq + "\"desktop\":\"" + (home / "Desktop").string() + "\",\"downloads\":\"" +
                             (home / "Downloads").string() + "\"}");

    // The user-dirs file wins over the usual names; "$HOME" alone turns a folder off.
    const fs::path elsewhere = dir / "dl \"q\"";
    fs::create_directory(elsewhere);
    fs::create_directory(home / "Schreibtisch");
    fs::create_directories(dir / "xdg");
    // The lines cover the parsing rules: of two desktop entries the later one wins, a trailing
    // slash is dropped, blanks around the key and the equals sign are allowed, \" inside the
    // quotes stands for a plain quote, and a key that is not asked for is passed over.
    write_file(dir / "xdg" / "user-dirs.dirs",
               "# written by xdg-user-dirs-update\n"
               "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
               "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch/\"\n"
               "  XDG_DOWNLOAD_DIR = \"" + (dir / "dl \\\"q\\\"").string() + "\"\n"
               "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n");
    // The folder name contains quotes, so dump() is used to escape it the way the reply must.
    EXPECT_EQ(special(), hq + "\"desktop\":\"" + (home / "Schreibtisch").string() + "\",\"downloads\":" +
                             json(elsewhere.string()).dump() + "}");
    // "$HOME/" counts as $HOME alone, so the desktop is null although ~/Desktop exists. A relative
    // path is not accepted, and the downloads folder falls back to the usual ~/Downloads.
    write_file(dir / "xdg" / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/\"\nXDG_DOWNLOAD_DIR=\"relative/path\"\n");
    EXPECT_EQ(special(), hq + "\"desktop\":null,\"downloads\":\"" + (home / "Downloads").string() + "\"}");
}

TEST(LocalReveal, RepliesNullOrTheDesktopsError) {
    std::string seen;
    // The step that opens the file manager is passed in as a function, so the test sees the path
    // it gets and chooses its outcome without opening a window.
    auto ok = reveal_local("/a path/with space", [&](const std::string& p) {
        seen = p;
        return Status{};
    });
    ASSERT_TRUE(ok.ok());
    EXPECT_TRUE(ok->is_null());
    EXPECT_EQ(seen, "/a path/with space");
    auto bad = reveal_local("/x", [](const std::string&) -> Status { return fail("no file manager"); });
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "file manager: no file manager");
}

// GIO looks its trash folder up once per process, so every trash test shares one data home.
class LocalTrash : public LocalFiles {
protected:
    // Runs once before the first test of this suite. The variable has to be set before GIO looks
    // for the trash, and it must stay the same until the last test is done.
    static void SetUpTestSuite() {
        root_ = new fs::path(fs::temp_directory_path() / ("parlowen-sftp-trash-" + std::to_string(::getpid())));
        fs::remove_all(*root_);
        fs::create_directories(*root_ / "data");
        data_home_ = new EnvVar("XDG_DATA_HOME", (*root_ / "data").c_str());
    }
    static void TearDownTestSuite() {
        delete data_home_;
        fs::remove_all(*root_);
        delete root_;
    }
    // Takes the place of LocalFiles::SetUp rather than adding to it. The inherited TearDown still
    // removes dir, while the trash beside it lives on for the next test.
    void SetUp() override {
        // Beside the trash, on its file system, so GIO uses the home trash.
        dir = *root_ / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(dir);
    }
    // The trash keeps items under "files" and a record for each under "info", with ".trashinfo"
    // added to the name.
    fs::path trash() const { return *root_ / "data" / "Trash"; }

    // Held by pointer so that both are created and destroyed with the suite, not at program start
    // and exit.
    static fs::path* root_;
    static EnvVar* data_home_;
};
fs::path* LocalTrash::root_ = nullptr;
EnvVar* LocalTrash::data_home_ = nullptr;

TEST_F(LocalTrash, MovesFilesAndFoldersToTheTrash) {
    write_file(dir / "note.txt", "keep me");
    fs::create_directories(dir / "tree" / "deeper");
    write_file(dir / "tree" / "deeper" / "f", "f");

    EXPECT_EQ(reply(cmd_local_trash, {.path = (dir / "note.txt").string()}), json(nullptr));
    EXPECT_EQ(reply(cmd_local_trash, {.path = (dir / "tree").string()}), json(nullptr));
    EXPECT_FALSE(fs::exists(dir / "note.txt"));
    EXPECT_FALSE(fs::exists(dir / "tree"));
    EXPECT_EQ(read_file(trash() / "files" / "note.txt"), "keep me");
    EXPECT_EQ(read_file(trash() / "files" / "tree" / "deeper" / "f"), "f");
    // The record that lets the desktop restore it.
    EXPECT_NE(read_file(trash() / "info" / "note.txt.trashinfo").find("Path=" + (dir / "note.txt").string()),
              std::string::npos);

    const std::string missing = (dir / "missing").string();
    EXPECT_EQ(reply(cmd_local_trash, {.path = missing}), "error: trash " + missing + ": No such file or directory (os error 2)");
}

// Of two local names that read alike, the one that is not UTF-8 is reached through its raw path
// by every command on its row; the other file is never touched.
TEST_F(LocalTrash, NamesThatAreNotUtf8ActOnTheRowPicked) {
    // The byte 0xff cannot occur in UTF-8, so this name is shown with U+FFFD in its place. The
    // other name really contains U+FFFD, and the two rows read the same.
    const std::string bad = "bad\xff.txt";
    const std::string look_alike = "bad\xEF\xBF\xBD.txt";
    write_file(dir / bad, "23");
    write_file(dir / look_alike, "31");
    // The file whose name is proper UTF-8 needs no raw path, so the field pathRaw picks out the
    // row of the other one.
    const auto raw_row = [&] {
        for (const json& row : reply(cmd_local_list, {.path = dir.string()})) {
            if (row.contains("pathRaw")) return row;
        }
        return json();
    };
    json row = raw_row();
    ASSERT_EQ(row["name"], look_alike);
    ASSERT_EQ(row["path"], (dir / look_alike).string());

    const std::string renamed = (dir / "renamed.txt").string();
    // The "from" path, taken literally, is that of the look-alike. Were fromRaw ignored, the file
    // holding "31" would move and the next check would read "31" instead of "23".
    EXPECT_EQ(reply(cmd_local_rename,
                    page_args<LocalRenameArgs>({{"from", row["path"]}, {"to", renamed}, {"fromRaw", row["pathRaw"]}})),
              json(nullptr));
    EXPECT_EQ(read_file(renamed), "23");
    EXPECT_EQ(read_file(dir / look_alike), "31");

    write_file(dir / bad, "23 again");
    row = raw_row();
    EXPECT_EQ(reply(cmd_local_trash, page_args<LocalPathArgs>({{"path", row["path"]}, {"pathRaw", row["pathRaw"]}})),
              json(nullptr));
    EXPECT_FALSE(fs::exists(dir / bad));
    EXPECT_EQ(read_file(dir / look_alike), "31");

    // A folder of such a name is listed, and made, through raw paths too.
    const std::string folder = (dir / "sub\xfe").string();
    // The first value is the path as shown, the second the raw one. They differ on purpose: the
    // write below works only if the folder was made at the raw path.
    EXPECT_EQ(reply(cmd_local_mkdir, {.path = {(dir / "x").string(), folder}}), json(nullptr));
    write_file(fs::path(folder) / "in.txt", "in");
    const json inside = reply(cmd_local_list, {.path = {(dir / "sub\xEF\xBF\xBD").string(), folder}});
    ASSERT_EQ(inside.size(), 1u) << inside;
    // "in.txt" is plain UTF-8, but its full path contains the folder's 0xfe byte, so the row still
    // needs a raw path.
    EXPECT_EQ(inside[0]["pathRaw"], *raw_form(folder + "/in.txt"));
}

TEST_F(LocalTrash, NoTrashIsAnErrorAndTheItemStays) {
    write_file(dir / "precious", "data");
    // A file where the trash folder belongs: nothing can be moved there.
    fs::remove_all(trash());
    write_file(trash(), "");
    auto r = run(cmd_local_trash, {.path = (dir / "precious").string()});
    // Removed before the first ASSERT, which could leave the test early: the data home is shared,
    // and later tests need the trash folder's place free.
    fs::remove(trash());
    ASSERT_FALSE(r.ok());
    // Compares just the command's own prefix, since the rest is the wording of the underlying
    // error.
    EXPECT_TRUE(r.error().starts_with("trash " + (dir / "precious").string() + ": ")) << r.error();
    EXPECT_EQ(read_file(dir / "precious"), "data");
}

}  // namespace
}  // namespace parlowen::sftp
