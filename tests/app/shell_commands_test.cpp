/*
 * Runs the shell commands against a real `App` and checks what they leave on disk, which modes and
 * messages they give, and what reaches the window host. The fixture gives each test a temporary
 * folder, a fixed umask and a host that records badge counts; its small helpers pass arguments to
 * a command body through `call_sync`. The context menu tests point the environment at the
 * temporary folder before running a command, then read the written entries back through GLib, as a
 * desktop would. `launch_argv` is the shared link there: it turns an entry's text into the
 * argument list a launcher would start.
 */
#include "app/app.hpp"
#include "app/shell_commands.hpp"
#include "fake_host.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include "support/call_command.hpp"
#include "support/env_var.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace parlowen::app {
namespace {

namespace fs = std::filesystem;
using parlowen::testing::mode_of;
using parlowen::testing::names_in;
using parlowen::testing::read_file;
using parlowen::testing::write_file;

using parlowen::testing::EnvVar;

class BadgeHost : public testing::FakeHost {
public:
    Status set_badge(std::uint32_t count) override {
        // The count is recorded before the error is considered, so a failing call still adds to
        // `badges`.
        badges.push_back(count);
        if (!badge_error.empty()) return fail(badge_error);
        return {};
    }
    std::vector<std::uint32_t> badges;
    std::string badge_error;
};

class ShellCommands : public ::testing::Test {
protected:
    void SetUp() override {
        temp.emplace("parlowen-shell");
        dir = temp->path();
        // The umask decides the mode of new files: 0666 with 022 masked off gives the 0644
        // expected below. It belongs to the whole process, so the old value is kept and put back
        // in `TearDown`.
        old_umask = ::umask(022);
    }
    void TearDown() override {
        ::umask(old_umask);
        temp.reset();
    }

    template <class A>
    CommandResult run(SyncBody<A> body, A args) {
        // `A` is deduced from `body` alone, because a braced list takes no part in deduction. That
        // is what lets callers write `{.path = ...}` without naming the argument type.
        return parlowen::testing::call_sync(app, body, std::move(args));
    }
    CommandResult save(const std::string& path, const std::string& contents) {
        return run(cmd_save_text_file, {.path = path, .contents = contents});
    }
    CommandResult context_menu(bool enabled) { return run(cmd_set_context_menu, {.enabled = enabled}); }
    bool installed() {
        auto r = parlowen::testing::call_sync(app, cmd_context_menu_installed);
        // A failed command also reads as false, so true means that the command succeeded and that
        // it found the entries.
        return r.ok() && r->get<bool>();
    }

    std::optional<parlowen::testing::TempDir> temp;
    fs::path dir;
    mode_t old_umask = 0;
    core::Runtime runtime{1, 1};
    BadgeHost host;
    // Built from the two members above, so it must stay declared after them: members are
    // constructed in order of declaration and destroyed in reverse.
    App app{runtime, host};
};

TEST_F(ShellCommands, SaveTextFileCreatesAndReplacesWithExactBytes) {
    const fs::path file = dir / "transcript.txt";
    // The mix of CRLF, a bare LF and a two-byte UTF-8 character, with no newline at the end, would
    // expose any translation or added line ending.
    auto r = save(file.string(), "line one\r\nline two\n\xC3\xA9");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->is_null());
    EXPECT_EQ(read_file(file), "line one\r\nline two\n\xC3\xA9");
    EXPECT_EQ(mode_of(file), 0644u);  // 0666 less the umask, like any new file

    // 0640 differs from the 0644 a new file gets under this umask, so the check below can tell
    // kept permissions from fresh ones.
    fs::permissions(file, fs::perms(0640));
    ASSERT_TRUE(save(file.string(), "short").ok());
    EXPECT_EQ(read_file(file), "short");
    EXPECT_EQ(mode_of(file), 0640u);  // a replaced file keeps its permission bits
    ASSERT_TRUE(save(file.string(), "").ok());
    EXPECT_EQ(read_file(file), "");
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"transcript.txt"});  // no temporary left
}

TEST_F(ShellCommands, SaveTextFileErrorsNameThePathAsReceived) {
    const std::string missing = (dir / "no-such-folder" / "x.txt").string();
    auto r = save(missing, "x");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "write " + missing + ": No such file or directory (os error 2)");

    fs::create_directory(dir / "a folder");
    r = save((dir / "a folder").string(), "x");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "write " + (dir / "a folder").string() + ": Is a directory (os error 21)");
    // Also shows that the failed save left no temporary file beside the folder.
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"a folder"});
}

TEST_F(ShellCommands, SaveTextFileThatFailsMidWayKeepsTheOldFile) {
    const fs::path file = dir / "keep.txt";
    write_file(file, "the old transcript");
    // A file-size limit makes the write stop part-way, as a full disk would.
    const auto r = [&] {
        // Only 8 of the 1000 bytes fit under the limit. The lambda confines the limit object to
        // the save, so it is gone before the checks run and the test reports anything.
        parlowen::testing::FileSizeLimit limit(8);
        return save(file.string(), std::string(1000, 'n'));
    }();

    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "write " + file.string() + ": File too large (os error 27)");
    EXPECT_EQ(read_file(file), "the old transcript");
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"keep.txt"});
}

TEST_F(ShellCommands, SaveTextFileThroughALinkReplacesTheFileItLeadsTo) {
    write_file(dir / "real.txt", "old");
    // The link holds a relative target, which resolves against the link's own folder and not the
    // working directory.
    fs::create_symlink("real.txt", dir / "link.txt");
    ASSERT_TRUE(save((dir / "link.txt").string(), "new").ok());
    // Renaming a new file over the given path would turn the link into a plain file, so the
    // command has to replace the target instead.
    EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
    EXPECT_EQ(read_file(dir / "real.txt"), "new");
}

// The Exec line as a desktop launcher reads it: the key file's string, field codes expanded
// (%% to %, the file code to the quoted folder), then split by the shell rules.
std::vector<std::string> launch_argv(const std::string& contents, const char* group, const std::string& folder) {
    // Any failure, whether unreadable key file, missing group or Exec, or bad quoting, ends in an
    // empty vector, which then fails the caller's comparison.
    GKeyFile* kf = g_key_file_new();
    std::vector<std::string> out;
    if (g_key_file_load_from_data(kf, contents.data(), contents.size(), G_KEY_FILE_NONE, nullptr)) {
        // This call undoes the key file's own escapes, the outer of two layers. The quoting inside
        // the Exec value is left for `g_shell_parse_argv`.
        gchar* exec = g_key_file_get_string(kf, group, "Exec", nullptr);
        std::string expanded;
        // `exec` is null when the key is missing, hence the test of `p` before `*p`.
        for (const char* p = exec; p && *p; ++p) {
            if (*p == '%' && (p[1] == 'f' || p[1] == 'F')) {
                // Quoting keeps a folder with spaces as one argument once the line is split.
                gchar* q = g_shell_quote(folder.c_str());
                expanded += q;
                g_free(q);
                ++p;
            } else if (*p == '%' && p[1] == '%') {
                expanded += '%';
                // Skipping the second character keeps `%%f` as a literal `%f`; otherwise its
                // second percent sign would be read as the start of a file code.
                ++p;
            } else {
                expanded += *p;
            }
        }
        g_free(exec);
        gchar** argv = nullptr;
        if (g_shell_parse_argv(expanded.c_str(), nullptr, &argv, nullptr)) {
            for (gchar** a = argv; *a; ++a) out.emplace_back(*a);
            g_strfreev(argv);
        }
    }
    g_key_file_free(kf);
    return out;
}

TEST(ContextMenuEntries, ExecQuotingSurvivesTheDesktopEntryRules) {
    EXPECT_EQ(desktop_exec_arg("/usr/bin/parlowen"), "\"/usr/bin/parlowen\"");
    // Two layers of escaping meet here. For `$`, Exec quoting gives `\$`, and the key file string
    // rule doubles the backslash to `\\$`. A backslash in the path is doubled twice and becomes
    // four. A percent sign is only doubled, to escape it as a field code.
    EXPECT_EQ(desktop_exec_arg("/a b/$x`y\"z\\w/100%"), R"("/a b/\\$x\\`y\\"z\\\\w/100%%")");

    // Matched by index with the entries, so this order must follow the one `context_menu_entries`
    // returns.
    const char* groups[] = {"Desktop Entry", "Nemo Action", "Desktop Action openInParlowen"};
    for (const std::string exe : {"/usr/bin/parlowen", "/opt/My Apps/parlowen", "/opt/$HOME/`id`/\"q\"/p",
                                  "/opt/back\\slash/p", "/opt/100%f/p", "/opt/tab\there/new\nline/p", "/opt/#;&|<>*?~'/p"}) {
        auto entries = context_menu_entries(exe);
        ASSERT_EQ(entries.size(), 3u);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            // The folder has a space in it, so an entry that lost the quoting would yield four
            // arguments and not three.
            EXPECT_EQ(launch_argv(entries[i].contents, groups[i], "/home/u/my dir"),
                      (std::vector<std::string>{exe, "--cwd", "/home/u/my dir"}))
                << entries[i].relative_path << " with " << exe;
        }
    }
}

TEST_F(ShellCommands, ContextMenuInstallsDetectsRepairsAndRemovesTheThreeEntries) {
    const fs::path data = dir / "data";
    // Must come before the first command, so that the entries are written inside the temporary
    // folder and not in the user's own data folder.
    EnvVar xdg("XDG_DATA_HOME", data.c_str());
    const fs::path desktop = data / "applications/parlowen-open-folder.desktop";
    const fs::path nemo = data / "nemo/actions/parlowen.nemo_action";
    const fs::path kio = data / "kio/servicemenus/parlowen.desktop";

    EXPECT_FALSE(installed());
    // The second round runs over entries that already exist and must succeed in the same way.
    for (int round = 0; round < 2; ++round) {
        auto r = context_menu(true);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_TRUE(r->is_null());
    }
    EXPECT_TRUE(installed());
    // The entries name the running program, which here is the test binary itself.
    const std::string exe = fs::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(launch_argv(read_file(desktop), "Desktop Entry", "/x"), (std::vector<std::string>{exe, "--cwd", "/x"}));
    EXPECT_EQ(mode_of(desktop), 0644u);
    EXPECT_EQ(mode_of(nemo), 0644u);
    EXPECT_EQ(mode_of(kio), 0755u);  // KIO runs only executable service menus from a user folder

    // A desktop launcher accepts the entry: hidden, for folders, runnable.
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(desktop.c_str());
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(g_desktop_app_info_get_nodisplay(info));
    EXPECT_STREQ(g_app_info_get_name(G_APP_INFO(info)), "Open in Parlowen");
    const char* const* types = g_app_info_get_supported_types(G_APP_INFO(info));
    ASSERT_NE(types, nullptr);
    EXPECT_STREQ(types[0], "inode/directory");
    // The `types` array belongs to `info`, so the object can be released only after the last look
    // at it.
    g_object_unref(info);

    // One missing entry out of three is enough to count as not installed.
    fs::remove(kio);
    EXPECT_FALSE(installed());
    // With the KIO entry gone and this one altered, the next call has to both recreate a file and
    // overwrite one.
    write_file(nemo, "edited by hand");
    ASSERT_TRUE(context_menu(true).ok());  // repairs
    EXPECT_TRUE(installed());
    EXPECT_NE(read_file(nemo), "edited by hand");

    write_file(data / "applications/other.desktop", "[Desktop Entry]\n");
    // The second round finds nothing to remove, which still counts as success.
    for (int round = 0; round < 2; ++round) {
        auto r = context_menu(false);
        ASSERT_TRUE(r.ok());
        EXPECT_TRUE(r->is_null());
    }
    EXPECT_FALSE(installed());
    EXPECT_FALSE(fs::exists(desktop) || fs::exists(nemo) || fs::exists(kio));
    EXPECT_TRUE(fs::exists(data / "applications/other.desktop"));  // not ours, untouched
}

TEST_F(ShellCommands, ContextMenuFallsBackToHomeAndReportsTheEntryItCouldNotCreate) {
    {
        // A relative value is invalid under the XDG base directory rules, so the command falls
        // back to `.local/share` under HOME, which also points at the temporary folder.
        EnvVar xdg("XDG_DATA_HOME", "relative/is/ignored");
        EnvVar home("HOME", dir.c_str());
        ASSERT_TRUE(context_menu(true).ok());
        EXPECT_TRUE(fs::exists(dir / ".local/share/nemo/actions/parlowen.nemo_action"));
        EXPECT_TRUE(installed());
    }
    // A plain file where the data folder should be makes creation fail with ENOTDIR for any user,
    // root included, which permission bits would not.
    write_file(dir / "plain-file", "");
    EnvVar xdg("XDG_DATA_HOME", (dir / "plain-file").c_str());
    auto r = context_menu(true);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "create " + (dir / "plain-file/applications/parlowen-open-folder.desktop").string() +
                             ": Not a directory (os error 20)");
    EXPECT_FALSE(installed());
    // Removal succeeds even though the data path is not a folder, since no entry can exist beneath
    // it.
    EXPECT_TRUE(context_menu(false).ok());
}

TEST_F(ShellCommands, TaskbarBadgeGoesToTheHostOnlyWhileMainExists) {
    // `host.windows` is still empty, so the command reports success and the count goes nowhere.
    for (std::uint32_t count : {0u, 1u}) {
        auto r = run(cmd_set_taskbar_badge, {.count = count});
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_TRUE(r->is_null());
    }
    EXPECT_TRUE(host.badges.empty());

    host.windows.push_back("main");
    // The largest 32-bit value must arrive unclamped, and 0 must be passed on too and not
    // swallowed.
    for (std::uint32_t count : {1u, 4294967295u, 0u}) {
        auto r = run(cmd_set_taskbar_badge, {.count = count});
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_TRUE(r->is_null());
    }
    EXPECT_EQ(host.badges, (std::vector<std::uint32_t>{1, 4294967295u, 0}));

    // The host's message comes back unchanged, without a prefix.
    host.badge_error = "cannot make an icon";
    auto r = run(cmd_set_taskbar_badge, {.count = 2});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "cannot make an icon");
}

}  // namespace
}  // namespace parlowen::app
