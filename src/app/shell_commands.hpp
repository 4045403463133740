// The shell-integration commands: saving a text file the user chose, the "Open in Parlowen"
// entries of the file managers, and the attention badge.
#pragma once

#include "command/commands.hpp"

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlowen::app {

struct SaveTextFileArgs {
    std::string path;
    std::string contents;
    void describe(auto& arg) { arg("path", path); arg("contents", contents); }
};
// -> null | "write {path}: {cause}"
CommandResult cmd_save_text_file(CallContext& ctx, SaveTextFileArgs& args);

struct SetContextMenuArgs {
    bool enabled = false;
    void describe(auto& arg) { arg("enabled", enabled); }
};
// -> null | "current_exe: {}" | "no home dir" | "create {file}: {cause}"
CommandResult cmd_set_context_menu(CallContext& ctx, SetContextMenuArgs& args);

// context_menu_installed -> bool
CommandResult cmd_context_menu_installed(CallContext& ctx);

struct SetTaskbarBadgeArgs {
    std::uint32_t count = 0;
    void describe(auto& arg) { arg("count", count); }
};
// -> null | the host's error text
CommandResult cmd_set_taskbar_badge(CallContext& ctx, SetTaskbarBadgeArgs& args);

// One file-manager integration file of the "Open in Parlowen" verb.
struct ContextMenuEntry {
    std::string relative_path;  // below the XDG data folder
    std::string contents;
    mode_t mode;
};

// The three entries for the executable `exe`, in the order they are written.
std::vector<ContextMenuEntry> context_menu_entries(std::string_view exe);

// `arg` as one quoted argument of an Exec key, escaped by the Desktop Entry rules: quoted, with
// ", `, $ and \ escaped inside the quotes, then the key file's string escapes, then % doubled.
std::string desktop_exec_arg(std::string_view arg);

// $XDG_DATA_HOME when it is set to an absolute path, else ~/.local/share; none without a home.
std::optional<std::string> xdg_data_home();

}  // namespace parlowen::app
