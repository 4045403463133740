/*
 * Decides everything about a shell's start that can be settled before its process exists: program,
 * arguments, environment and folder, gathered by build_launch into a ShellLaunch. The program's
 * file name selects a hook that reports the working folder to the terminal before each prompt.
 * PowerShell receives it inside an argument; bash and zsh read it from files under hook_dir,
 * written before the launch is returned. A hook or folder that cannot be used is left out and the
 * launch goes on without it. The one shared state is a locked list of variable names, which
 * own_environment removes from the copy it returns.
 */
#include "local/shell_command.hpp"

#include "core/files.hpp"
#include "core/text.hpp"
#include "core/unicode.hpp"
#include "platform/folders.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace parlowen::local {

namespace {

constexpr std::string_view kPowerShellHook =
    "$global:__ParlowenPrompt = $function:prompt\n"
    "function global:prompt {\n"
    "  if ($PWD.Provider.Name -eq 'FileSystem') {\n"
    "    $e = [char]27\n"
    "    $p = ($PWD.ProviderPath -replace '\\\\','/') -replace '%','%25'\n"
    "    Write-Host -NoNewline ($e + ']7;file:///' + $p + $e + '\\')\n"
    "  }\n"
    "  if ($global:__ParlowenPrompt) { & $global:__ParlowenPrompt } else { 'PS ' + $PWD.Path + '> ' }\n"
    "}";

// Loaded instead of ~/.bashrc (bash still reads /etc/bash.bashrc first, as always). The hook
// keeps $? for the prompt and percent-encodes every byte outside the unreserved set.
constexpr std::string_view kBashRc = R"sh(# Written by Parlowen for its terminals, and rewritten at every start.
# Loads your own ~/.bashrc as bash would, then tells the terminal the working folder (OSC 7)
# before every prompt.
if [ -f ~/.bashrc ]; then . ~/.bashrc; fi
__parlowen_osc7() {
  local status=$? LC_ALL=C path=$PWD out= c i
  for (( i = 0; i < ${#path}; i++ )); do
    c=${path:i:1}
    case $c in
      [-/._~A-Za-z0-9]) out+=$c ;;
      *) printf -v c '%%%02X' "'$c"; out+=$c ;;
    esac
  done
  printf '\033]7;file://%s%s\033\\' "${HOSTNAME-}" "$out"
  return $status
}
case "$(declare -p PROMPT_COMMAND 2>/dev/null)" in
  "declare -a"*) PROMPT_COMMAND+=(__parlowen_osc7) ;;
  *) PROMPT_COMMAND="${PROMPT_COMMAND:+$PROMPT_COMMAND$'\n'}__parlowen_osc7" ;;
esac
)sh";

// zsh reads .zshenv and .zshrc from $ZDOTDIR, looked up when each is read. Ours point ZDOTDIR
// back at the user's value (PARLOWEN_USER_ZDOTDIR, or unset: $HOME) around the user's own
// files, so those see, and may change, the ZDOTDIR they always see; zsh comes back to our
// .zshrc, which leaves the user's value in place for good.
constexpr std::string_view kZshEnv = R"sh(# Written by Parlowen for its terminals, and rewritten at every start.
__parlowen_dir=$ZDOTDIR
if [[ -n ${PARLOWEN_USER_ZDOTDIR+set} ]]; then
  ZDOTDIR=$PARLOWEN_USER_ZDOTDIR
else
  unset ZDOTDIR
fi
unset PARLOWEN_USER_ZDOTDIR
if [[ -f ${ZDOTDIR:-$HOME}/.zshenv ]]; then
  source ${ZDOTDIR:-$HOME}/.zshenv
fi
if [[ -n ${ZDOTDIR+set} ]]; then
  __parlowen_user_dir=$ZDOTDIR
  __parlowen_user_dir_set=1
fi
ZDOTDIR=$__parlowen_dir
)sh";

// The _set flag tells an empty ZDOTDIR of the user's from an unset one. In the hook, `emulate -L`
// shields the pattern from the user's options, and (#m) needs extended_glob to put each matched
// character in MATCH. Its code is printed in hex and padded to two digits, so a space becomes %20
// and a newline %0A. Appending to precmd_functions keeps the hooks the user's own files added.
constexpr std::string_view kZshRc = R"sh(# Written by Parlowen for its terminals, and rewritten at every start.
# Loads your own .zshrc as zsh would, then tells the terminal the working folder (OSC 7)
# before every prompt.
if [[ -n $__parlowen_user_dir_set ]]; then
  ZDOTDIR=$__parlowen_user_dir
else
  unset ZDOTDIR
fi
unset __parlowen_dir __parlowen_user_dir __parlowen_user_dir_set
if [[ -f ${ZDOTDIR:-$HOME}/.zshrc ]]; then
  source ${ZDOTDIR:-$HOME}/.zshrc
fi
__parlowen_osc7() {
  emulate -L zsh -o extended_glob
  local LC_ALL=C
  local p=${PWD//(#m)[^-\/._~A-Za-z0-9]/%${(l:2::0:)$(( [##16] #MATCH ))}}
  printf '\e]7;file://%s%s\e\\' "$HOST" "$p"
}
precmd_functions+=(__parlowen_osc7)
)sh";

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Written beside and renamed over, so a shell starting at the same moment reads a whole file.
Status write_private_file(const std::string& path, std::string_view text) {
    // The error text names the temporary file, not `path`, because that is the file the failed
    // step was working on.
    auto done = core::replace_file(path, text);
    if (done) return {};
    const core::ReplaceError& e = done.failure();
    switch (e.step) {
        case core::ReplaceError::Step::create: return fail("open " + e.temp + ": " + e.text);
        case core::ReplaceError::Step::rename: return fail("rename " + e.temp + ": " + e.text);
        default: return fail("write " + e.temp + ": " + e.text);
    }
}

// The hook folder and its parent, both private.
Result<std::string> prepare_hook_dir() {
    const std::string dir = hook_dir();
    // The parent comes first because the hook folder lies inside it; if it cannot be made private,
    // nothing is written below it.
    if (auto st = core::ensure_private_dir(std::filesystem::path(dir).parent_path().string()); !st) {
        return std::move(st).take_error();
    }
    if (auto st = core::ensure_private_dir(dir); !st) return std::move(st).take_error();
    return dir;
}

Result<std::string> prepare_bash_rc() {
    auto dir = prepare_hook_dir();
    if (!dir) return dir;
    const std::string rc = *dir + "/bashrc";
    if (auto st = write_private_file(rc, kBashRc); !st) return std::move(st).take_error();
    return rc;
}

// The result becomes the shell's ZDOTDIR, so it is returned only when both files are in place.
// With .zshenv alone, zsh would come back to this folder, find no .zshrc, and the user's own would
// not be loaded.
Result<std::string> prepare_zsh_dir() {
    auto dir = prepare_hook_dir();
    if (!dir) return dir;
    const std::string zdot = *dir + "/zsh";
    if (auto st = core::ensure_private_dir(zdot); !st) return std::move(st).take_error();
    if (auto st = write_private_file(zdot + "/.zshenv", kZshEnv); !st) return std::move(st).take_error();
    if (auto st = write_private_file(zdot + "/.zshrc", kZshRc); !st) return std::move(st).take_error();
    return zdot;
}

// Entering a folder takes search permission (X_OK), not read permission. stat follows links, so a
// link to a folder counts.
bool is_enterable_dir(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// An entry without "=" is all name: find gives npos, and substr then takes the whole text.
std::string_view env_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// Replaces (or adds) NAME=value.
void set_env(std::vector<std::string>& env, std::string_view name, const std::string& value) {
    std::string entry = std::string(name) + "=" + value;
    for (auto& e : env) {
        if (env_name(e) == name) {
            e = std::move(entry);
            return;
        }
    }
    env.push_back(std::move(entry));
}

// Removes every entry of that name, duplicates included.
void unset_env(std::vector<std::string>& env, std::string_view name) {
    std::erase_if(env, [&](const std::string& e) { return env_name(e) == name; });
}

// Keeps "set but empty" apart from "not set": "ZDOTDIR=" gives an empty string, a missing entry
// gives nullopt. An entry as long as its name has no "=" and also counts as empty.
std::optional<std::string> get_env(const std::vector<std::string>& env, std::string_view name) {
    for (const auto& e : env) {
        if (env_name(e) == name && e.size() > name.size()) return e.substr(name.size() + 1);
        if (env_name(e) == name) return std::string();
    }
    return std::nullopt;
}

}  // namespace

std::string login_shell() {
    if (const char* shell = std::getenv("SHELL"); shell != nullptr && *shell != '\0') return shell;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf may answer -1 for "no fixed limit", hence the fallback size. The strings of `pw`
    // live in this buffer, so pw_shell has to be copied into the returned string before the
    // function ends.
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
        found->pw_shell != nullptr && *found->pw_shell != '\0') {
        return found->pw_shell;
    }
    return "/bin/sh";
}

// Goes by the last path component without its extension, whatever the case, and takes both slash
// styles: "C:\Tools\PWSH.EXE" gives "pwsh", so PowerShell. A leading dot is no extension, so
// ".bash" stays whole and is Other, as is "bash-5.2", which is cut to "bash-5".
ShellKind shell_kind(std::string_view program) {
    while (!program.empty() && (program.back() == '/' || program.back() == '\\')) program.remove_suffix(1);
    const auto slash = program.find_last_of("/\\");
    std::string_view name = slash == std::string_view::npos ? program : program.substr(slash + 1);
    if (name.empty() || name == "..") return ShellKind::Other;
    if (const auto dot = name.rfind('.'); dot != std::string_view::npos && dot != 0) name = name.substr(0, dot);
    const std::string stem = ascii_lower(name);
    if (stem == "pwsh" || stem == "powershell") return ShellKind::PowerShell;
    if (stem == "bash") return ShellKind::Bash;
    if (stem == "zsh") return ShellKind::Zsh;
    return ShellKind::Other;
}

std::string_view powershell_hook() { return kPowerShellHook; }

// -EncodedCommand takes base64 of UTF-16 with the low byte first. For ASCII that is the character
// followed by a zero byte: "A" becomes 41 00 in hex.
std::string encoded_powershell_hook() {
    std::vector<std::uint8_t> utf16;
    utf16.reserve(kPowerShellHook.size() * 2);
    for (char c : kPowerShellHook) {
        utf16.push_back(static_cast<std::uint8_t>(c));  // ASCII only
        utf16.push_back(0);
    }
    return core::base64_encode(utf16);
}

std::string hook_dir() {
    std::string base;
    // Relative values are passed over, as they would depend on the current folder. Without a
    // runtime folder the user id goes into the name, because a temporary folder may be shared:
    // user 1000 gets /tmp/parlowen-1000/shell when TMPDIR is not usable.
    if (const char* rt = std::getenv("XDG_RUNTIME_DIR"); rt != nullptr && rt[0] == '/') {
        base = std::string(rt) + "/parlowen";
    } else {
        const char* tmp = std::getenv("TMPDIR");
        base = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/parlowen-" + std::to_string(::getuid());
    }
    return base + "/shell";
}

namespace {

std::mutex kept_mu;
std::vector<std::string> kept_from_shells;

}  // namespace

// Affects only environments taken afterwards, so a name has to be added before the shell that must
// not see it is started.
void keep_from_shells(std::string name) {
    std::lock_guard lock(kept_mu);
    kept_from_shells.push_back(std::move(name));
}

// Works on a copy: the process keeps its variables, and only the returned list lacks the kept
// names.
std::vector<std::string> own_environment() {
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
    std::lock_guard lock(kept_mu);
    for (const auto& name : kept_from_shells) unset_env(env, name);
    return env;
}

ShellLaunch build_launch(const std::string& program, const std::optional<std::string>& cwd,
                         const std::vector<std::string>& base_env) {
    ShellLaunch launch;
    launch.program = program;
    launch.argv = {program};
    launch.env = base_env;
    // Programs choose their control sequences by TERM, so an inherited value, which describes
    // another terminal or none, is replaced.
    set_env(launch.env, "TERM", "xterm-256color");
    // Our own previous folder means nothing to the shell.
    unset_env(launch.env, "OLDPWD");

    switch (shell_kind(program)) {
        case ShellKind::PowerShell:
            // -NoExit keeps PowerShell at its prompt after it has run the hook; without it the
            // shell would end there.
            launch.argv.insert(launch.argv.end(), {"-NoExit", "-EncodedCommand", encoded_powershell_hook()});
            break;
        case ShellKind::Bash:
            // When the file cannot be written the error is dropped and bash starts with its usual
            // ~/.bashrc, only without the hook.
            if (auto rc = prepare_bash_rc()) launch.argv.insert(launch.argv.end(), {"--rcfile", *rc});
            break;
        case ShellKind::Zsh:
            if (auto dir = prepare_zsh_dir()) {
                // The user's value has to be saved before the next line overwrites it. When there
                // is none, no variable is added, and our .zshenv takes its absence to mean that
                // the user's files are in $HOME.
                if (auto user = get_env(launch.env, "ZDOTDIR")) set_env(launch.env, "PARLOWEN_USER_ZDOTDIR", *user);
                set_env(launch.env, "ZDOTDIR", *dir);
            }
            break;
        case ShellKind::Other:
            break;
    }

    // The folder is checked here, so that a bad one falls back instead of failing the start.
    std::optional<std::string> folder;
    if (cwd && !cwd->empty()) {
        std::error_code ec;
        // A relative folder is resolved against this process's current folder, then tidied as text
        // only, without following links: "/srv/a/../b/" becomes "/srv/b/" and loses its last slash
        // below. The size test keeps "/" itself intact.
        auto abs = std::filesystem::absolute(*cwd, ec);
        std::string path = ec ? *cwd : abs.lexically_normal().string();
        if (path.size() > 1 && path.back() == '/') path.pop_back();
        if (is_enterable_dir(path)) folder = path;
    }
    // Reached when no folder was asked for or the one given cannot be entered. If the home folder
    // fails too, cwd stays unset and the shell starts in this process's folder, with PWD as
    // inherited.
    if (!folder) {
        if (auto home = platform::home_dir(); home && is_enterable_dir(*home)) folder = *home;
    }
    if (folder) {
        // Keeps the path as given (a link stays a link in the prompt); shells check it.
        set_env(launch.env, "PWD", *folder);
        launch.cwd = folder;
    }
    return launch;
}

}  // namespace parlowen::local
