// Which program a local session runs and how: the user's login shell unless the page names one,
// TERM=xterm-256color, the working folder, and the working-folder hook that makes the shell
// report its folder with OSC 7 at every prompt (PowerShell through an encoded command; bash and
// zsh through generated start-up files that load the user's own first).
#pragma once

#include "local/pty.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlowen::local {

enum class ShellKind { PowerShell, Bash, Zsh, Other };

// $SHELL when set and not empty, else the shell of the user's passwd entry, else /bin/sh.
std::string login_shell();

// By the stem of the program's file name (its last "/" or "\" component, up to its last dot
// unless that dot begins it), ASCII letters compared without case: "pwsh" and "powershell",
// "bash", "zsh"; everything else, and a name with no file name at all, is Other.
ShellKind shell_kind(std::string_view program);

// The PowerShell prompt hook: nine lines joined by LF, 363 ASCII characters.
std::string_view powershell_hook();
// The hook as UTF-16LE in base64, the argument of -EncodedCommand (968 characters).
std::string encoded_powershell_hook();

// Where the generated start-up files live: a private (0700) folder of the user,
// $XDG_RUNTIME_DIR/parlowen/shell, else /tmp/parlowen-<uid>/shell (TMPDIR honoured).
std::string hook_dir();

// The launch of `program` in `cwd` (empty or missing: the home folder; a folder that does not
// exist or cannot be entered falls back to the home folder, then to ours), with `base_env`
// ("NAME=value" entries, normally our own environment) as the environment. When the hook files
// cannot be written the shell starts without its hook.
ShellLaunch build_launch(const std::string& program, const std::optional<std::string>& cwd,
                         const std::vector<std::string>& base_env);

// Our own environment as "NAME=value" entries, without the variables kept from shells.
std::vector<std::string> own_environment();

// Leaves `name` out of what own_environment() hands to shells from now on: for a variable this
// program sets for its own helper processes, not for the programs its users run. Call before
// any session starts.
void keep_from_shells(std::string name);

}  // namespace parlowen::local
