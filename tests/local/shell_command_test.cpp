// The choice of program, its arguments and environment, the generated hook files, and the
// reader of local_connect's params. Nothing here starts a shell.
#include "local/local.hpp"
#include "local/shell_command.hpp"

#include "core/text.hpp"
#include "support/env_var.hpp"
#include "support/files.hpp"
#include "support/profile.hpp"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace parlowen::local {
namespace {

namespace fs = std::filesystem;
using parlowen::testing::read_file;
using parlowen::testing::EnvVar;


// Looks a variable up in the environment the launch hands to the shell. It scans the whole list
// instead of stopping at the first hit, so a stale entry left beside its replacement fails the
// calling test. An absent variable gives nullopt, which differs from one set to an empty value.
std::optional<std::string> env_value(const ShellLaunch& launch, std::string_view name) {
    std::optional<std::string> found;
    for (const auto& e : launch.env) {
        // The whole name up to the equals sign must match, so asking for PWD does not pick up
        // OLDPWD=/elsewhere.
        if (e.substr(0, e.find('=')) != name) continue;
        // EXPECT rather than ASSERT, since the ASSERT macros return without a value and so cannot
        // be used in a function that returns one.
        EXPECT_FALSE(found) << name << " set twice";
        found = e.substr(name.size() + 1);
    }
    return found;
}

// Uses lstat, so a symbolic link is judged itself and not by its target. The mask keeps the
// permission, set-id and sticky bits and drops the file type; if lstat fails, the zeroed struct
// gives mode 0.
mode_t mode_of(const std::string& path) {
    struct stat st{};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// The last path component counts, with either slash as separator and a trailing slash ignored; its
// extension is dropped and case does not matter. The stem must then match as a whole, so
// pwsh-preview.exe and zsh5 are Other although they begin with a known name.
TEST(ShellKind, IsTheLowerCasedStemOfTheFileName) {
    const struct {
        std::string_view program;
        ShellKind kind;
    } cases[] = {
        {"pwsh", ShellKind::PowerShell},
        {"/opt/microsoft/powershell/7/PWSH.EXE", ShellKind::PowerShell},
        {"C:\\Program Files\\PowerShell\\7\\pwsh.exe", ShellKind::PowerShell},
        {"powershell.exe", ShellKind::PowerShell},
        {"pwsh-preview.exe", ShellKind::Other},
        {"powershell_ise.exe", ShellKind::Other},
        {"cmd.exe", ShellKind::Other},
        {"/bin/bash", ShellKind::Bash},
        {"/usr/local/bin/Bash/", ShellKind::Bash},
        {"zsh", ShellKind::Zsh},
        {"/usr/bin/zsh5", ShellKind::Other},
        {"/bin/dash", ShellKind::Other},
        {".bash", ShellKind::Other},  // a leading dot does not start an extension
        {"", ShellKind::Other},
        {"/", ShellKind::Other},
        {"..", ShellKind::Other},
    };
    for (const auto& c : cases) EXPECT_EQ(shell_kind(c.program), c.kind) << c.program;
}

TEST(LoginShell, IsShellElseThePasswdEntry) {
    {
        EnvVar shell("SHELL", "/usr/bin/zsh");
        EXPECT_EQ(login_shell(), "/usr/bin/zsh");
    }
    passwd* pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    // Copied into a string at once: getpwuid may return static storage that a later call
    // overwrites, and the loop below calls login_shell() again.
    const std::string expected = pw->pw_shell != nullptr && *pw->pw_shell != '\0' ? pw->pw_shell : "/bin/sh";
    // The cast gives both list elements the type const char*, without which the loop could not
    // deduce one. An empty SHELL must lead to the passwd entry just as a null value does.
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        EnvVar shell("SHELL", value);
        EXPECT_EQ(login_shell(), expected);
    }
}

// A variable the program sets for its own helper processes stays in our environment but not
// in what shells get; the rest of the environment passes through.
TEST(OwnEnvironment, LeavesOutTheVariablesKeptFromShells) {
    EnvVar kept("PARLOWEN_TEST_KEPT", "1");
    EnvVar passed("PARLOWEN_TEST_PASSED", "2");
    keep_from_shells("PARLOWEN_TEST_KEPT");
    const std::vector<std::string> env = own_environment();
    EXPECT_EQ(std::count(env.begin(), env.end(), "PARLOWEN_TEST_KEPT=1"), 0);
    // Whole name=value entries are compared, so a count of exactly 1 also rules out a repeated
    // entry.
    EXPECT_EQ(std::count(env.begin(), env.end(), "PARLOWEN_TEST_PASSED=2"), 1);
    EXPECT_STREQ(std::getenv("PARLOWEN_TEST_KEPT"), "1");
}

// The sizes depend on each other: 363 ASCII characters become 726 bytes of UTF-16, which are 242
// groups of three and so 968 base64 characters without padding. A change to the hook text means
// changing all three numbers.
TEST(PowerShellHook, IsTheNineLineHookEncodedAsUtf16) {
    const std::string_view hook = powershell_hook();
    EXPECT_EQ(hook.size(), 363u);
    // Eight line breaks separate nine lines, so the last line has none after it.
    EXPECT_EQ(std::count(hook.begin(), hook.end(), '\n'), 8);
    EXPECT_EQ(hook.find('\r'), std::string_view::npos);
    // Backslashes become slashes first, then each percent sign becomes %25, so C:\a%b is reported
    // as C:/a%25b and a literal percent sign is not taken for an escape.
    EXPECT_NE(hook.find("    $p = ($PWD.ProviderPath -replace '\\\\','/') -replace '%','%25'\n"), std::string_view::npos);
    // This is the OSC 7 form, by which a shell tells its terminal the current folder as a file
    // URL.
    EXPECT_NE(hook.find("($e + ']7;file:///' + $p + $e + '\\')\n"), std::string_view::npos);

    const std::string encoded = encoded_powershell_hook();
    EXPECT_EQ(encoded.size(), 968u);
    auto utf16 = core::base64_decode_strict(encoded);
    ASSERT_TRUE(utf16) << utf16.error();
    // Must stop the test on a mismatch, because the loop below indexes up to 2 * 362 + 1 = 725.
    ASSERT_EQ(utf16->size(), 726u);
    // PowerShell expects little-endian UTF-16, so the character comes first and the zero high byte
    // second. A zero high byte holds only while the hook stays plain ASCII.
    for (std::size_t i = 0; i < hook.size(); ++i) {
        ASSERT_EQ((*utf16)[2 * i], static_cast<std::uint8_t>(hook[i]));
        ASSERT_EQ((*utf16)[2 * i + 1], 0);
    }
}

// Each test gets a fresh profile, so hook files written under root_/run by one test are not found
// by the next. The profile is optional so that SetUp can build it and TearDown can end it at a
// fixed point.
class LaunchTest : public ::testing::Test {
protected:
    void SetUp() override {
        profile_.emplace("parlowen-launch", parlowen::testing::Profile::Options{.other_xdg = true});
        root_ = profile_->root().string();
        home_ = profile_->home().string();
    }
    void TearDown() override { profile_.reset(); }

    std::optional<parlowen::testing::Profile> profile_;
    std::string root_;
    std::string home_;
    // TERM, OLDPWD and PWD carry values the launch must replace or drop, while LANG must come
    // through unchanged.
    const std::vector<std::string> base_env_{"TERM=dumb", "OLDPWD=/elsewhere", "LANG=C.UTF-8", "PWD=/somewhere"};
};

TEST_F(LaunchTest, EveryShellGetsTermAndAFolder) {
    const ShellLaunch launch = build_launch("/bin/dash", std::nullopt, base_env_);
    EXPECT_EQ(launch.program, "/bin/dash");
    EXPECT_EQ(launch.argv, std::vector<std::string>{"/bin/dash"});
    EXPECT_EQ(env_value(launch, "TERM"), "xterm-256color");
    EXPECT_EQ(env_value(launch, "LANG"), "C.UTF-8");
    // Dropped, since the new shell has not been in any earlier folder.
    EXPECT_EQ(env_value(launch, "OLDPWD"), std::nullopt);
    EXPECT_EQ(env_value(launch, "ZDOTDIR"), std::nullopt);
    EXPECT_EQ(launch.cwd, home_);
    EXPECT_EQ(env_value(launch, "PWD"), home_);
}

TEST_F(LaunchTest, TheFolderFallsBackToHome) {
    fs::create_directory(root_ + "/work");
    // A relative folder is resolved against the process's own current folder, so the "." case
    // needs its path.
    const std::string cwd_before = fs::current_path().string();
    // An empty or missing folder gives home. A usable one is normalised: the trailing slash of
    // work/ goes, and home/../home/. collapses to home.
    const struct {
        std::optional<std::string> cwd;
        std::string expected;
    } cases[] = {
        {root_ + "/work", root_ + "/work"},
        {root_ + "/work/", root_ + "/work"},
        {std::string(), home_},
        {root_ + "/missing", home_},
        {home_ + "/../home/.", home_},
        {".", cwd_before == "/" ? "/" : cwd_before},
    };
    for (const auto& c : cases) {
        const ShellLaunch launch = build_launch("/bin/sh", c.cwd, base_env_);
        EXPECT_EQ(launch.cwd, c.expected) << c.cwd.value_or("(none)");
        // PWD has to carry the same normalised text as cwd, not the path as the caller wrote it.
        EXPECT_EQ(env_value(launch, "PWD"), c.expected) << c.cwd.value_or("(none)");
    }
}

TEST_F(LaunchTest, PowerShellGetsTheEncodedHook) {
    for (const std::string program : {"pwsh", "/opt/microsoft/powershell/7/PWSH.EXE", "powershell.exe"}) {
        const ShellLaunch launch = build_launch(program, std::nullopt, base_env_);
        // The program stays exactly as given, upper case included; only the choice of hook ignores
        // case. -NoExit keeps PowerShell open once the encoded command has run.
        EXPECT_EQ(launch.argv, (std::vector<std::string>{program, "-NoExit", "-EncodedCommand", encoded_powershell_hook()}));
        EXPECT_EQ(env_value(launch, "TERM"), "xterm-256color");
    }
}

// With --rcfile bash reads the given file in place of ~/.bashrc, so the generated file has to
// source the user's own or their settings would be lost.
TEST_F(LaunchTest, BashLoadsAPrivateRcFileThatLoadsTheUsersOwn) {
    const ShellLaunch launch = build_launch("/bin/bash", std::nullopt, base_env_);
    const std::string rc = root_ + "/run/parlowen/shell/bashrc";
    EXPECT_EQ(launch.argv, (std::vector<std::string>{"/bin/bash", "--rcfile", rc}));
    EXPECT_EQ(mode_of(root_ + "/run/parlowen"), 0700u);
    EXPECT_EQ(mode_of(root_ + "/run/parlowen/shell"), 0700u);
    EXPECT_EQ(mode_of(rc), 0600u);
    const std::string text = read_file(rc);
    EXPECT_NE(text.find("if [ -f ~/.bashrc ]; then . ~/.bashrc; fi\n"), std::string::npos);
    // The user's file comes first, so a PROMPT_COMMAND it assigns cannot overwrite the hook set
    // after it.
    EXPECT_LT(text.find("~/.bashrc"), text.find("PROMPT_COMMAND"));
    EXPECT_FALSE(fs::exists(home_ + "/.bashrc")) << "the user's files are not touched";
}

// Zsh is steered through the environment and not by arguments: it looks for its startup files in
// ZDOTDIR. The user's own value, if there was one, travels in PARLOWEN_USER_ZDOTDIR so that it is
// not lost.
TEST_F(LaunchTest, ZshReadsAPrivateZdotdirThatKeepsTheUsersOwn) {
    const std::string zdot = root_ + "/run/parlowen/shell/zsh";
    {
        const ShellLaunch launch = build_launch("/usr/bin/zsh", std::nullopt, base_env_);
        EXPECT_EQ(launch.argv, std::vector<std::string>{"/usr/bin/zsh"});
        EXPECT_EQ(env_value(launch, "ZDOTDIR"), zdot);
        EXPECT_EQ(env_value(launch, "PARLOWEN_USER_ZDOTDIR"), std::nullopt);
        EXPECT_EQ(mode_of(zdot), 0700u);
        EXPECT_EQ(mode_of(zdot + "/.zshenv"), 0600u);
        EXPECT_NE(read_file(zdot + "/.zshrc").find("source ${ZDOTDIR:-$HOME}/.zshrc"), std::string::npos);
    }
    auto env = base_env_;
    env.push_back("ZDOTDIR=" + home_ + "/.config/zsh");
    const ShellLaunch launch = build_launch("zsh", std::nullopt, env);
    // env_value also fails on a second entry, so this shows that the user's ZDOTDIR was replaced
    // and not merely followed by ours.
    EXPECT_EQ(env_value(launch, "ZDOTDIR"), zdot);
    EXPECT_EQ(env_value(launch, "PARLOWEN_USER_ZDOTDIR"), home_ + "/.config/zsh");
}

// A refused folder does not stop the launch; the shell merely starts without the hook, which for
// bash means no --rcfile argument.
TEST_F(LaunchTest, AHookFolderThatIsNotPrivatelyOursIsNotUsed) {
    fs::create_directories(root_ + "/run/parlowen");
    // Someone else's folder, and a link where the folder should be: the shell starts plain.
    ASSERT_EQ(::chown((root_ + "/run/parlowen").c_str(), 65534, 65534), 0);
    EXPECT_EQ(build_launch("/bin/bash", std::nullopt, base_env_).argv, std::vector<std::string>{"/bin/bash"});
    fs::remove_all(root_ + "/run/parlowen");
    fs::create_directory(root_ + "/elsewhere");
    // The target is an ordinary folder made by the test, so it is the link itself that must be
    // refused.
    fs::create_directory_symlink(root_ + "/elsewhere", root_ + "/run/parlowen");
    EXPECT_EQ(build_launch("/bin/bash", std::nullopt, base_env_).argv, std::vector<std::string>{"/bin/bash"});
    EXPECT_EQ(build_launch("zsh", std::nullopt, base_env_).argv, std::vector<std::string>{"zsh"});
    // Nothing may be written through the link. Zsh has the same argv with or without the hook, so
    // for it this is the telling check.
    EXPECT_TRUE(fs::is_empty(root_ + "/elsewhere"));
}

TEST(LocalParams, ReadsTheObjectAndTheArrayForm) {
    using nlohmann::json;
    // Array elements stand for shell, cwd, cols, rows and startup in that order, and a short array
    // leaves the rest at their defaults, 80 by 24 for the size. Null strings count as absent, but
    // empty ones are kept as empty. A size of 0 and the largest 32-bit value pass unchanged, and
    // unknown object members are ignored.
    const struct {
        json value;
        std::optional<std::string> shell, cwd;
        std::uint32_t cols, rows;
        std::optional<std::string> startup;
    } cases[] = {
        {json::object(), std::nullopt, std::nullopt, 80, 24, std::nullopt},
        {json::array(), std::nullopt, std::nullopt, 80, 24, std::nullopt},
        {{{"shell", "/bin/zsh"}, {"cwd", nullptr}, {"cols", 120}, {"rows", 0}, {"startup", "ls"}, {"extra", {1, 2}}},
         "/bin/zsh", std::nullopt, 120, 0, "ls"},
        {{{"shell", ""}, {"cwd", ""}, {"cols", 4294967295u}}, "", "", 4294967295u, 24, std::nullopt},
        {json::array({"bash", nullptr, 100}), "bash", std::nullopt, 100, 24, std::nullopt},
        {json::array({nullptr, "/srv", 1, 2, "top"}), std::nullopt, "/srv", 1, 2, "top"},
    };
    for (const auto& c : cases) {
        auto p = read_local_params(c.value);
        ASSERT_TRUE(p) << c.value.dump() << ": " << p.error();
        EXPECT_EQ(p->shell, c.shell) << c.value.dump();
        EXPECT_EQ(p->cwd, c.cwd) << c.value.dump();
        EXPECT_EQ(p->cols, c.cols) << c.value.dump();
        EXPECT_EQ(p->rows, c.rows) << c.value.dump();
        EXPECT_EQ(p->startup, c.startup) << c.value.dump();
    }
}

// A value of the wrong kind is an invalid type, while an integer outside 0 to 4294967295 is an
// invalid value. Null is accepted for the strings but not for the sizes, and a sixth array element
// is refused although an extra object member is not.
TEST(LocalParams, RefusesWhatItCannotRead) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {R"("bash")", R"(invalid type: string "bash", expected struct LocalParams)"},
        {"5", "invalid type: integer `5`, expected struct LocalParams"},
        {"null", "invalid type: null, expected struct LocalParams"},
        {R"({"cols":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"cols":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"cols":80.0})", "invalid type: floating point `80.0`, expected u32"},
        {R"({"rows":null})", "invalid type: null, expected u32"},
        {R"({"shell":5})", "invalid type: integer `5`, expected a string"},
        {R"({"startup":["ls"]})", "invalid type: sequence, expected a string"},
        // Members are read in the byte order of their keys: "cols" before "shell".
        {R"({"shell":5,"cols":"x"})", R"(invalid type: string "x", expected u32)"},
        {R"([null,null,"80"])", R"(invalid type: string "80", expected u32)"},
        {R"([null,null,80,24,null,1])", "invalid length 6, expected fewer elements in array"},
    };
    for (const auto& c : cases) {
        // Parsing from text keeps the kinds of number apart: 80.0 stays a floating point value and
        // is refused, though it is whole.
        auto p = read_local_params(nlohmann::json::parse(c.text));
        ASSERT_FALSE(p) << c.text;
        EXPECT_EQ(p.error(), c.error) << c.text;
    }
}

}  // namespace
}  // namespace parlowen::local
