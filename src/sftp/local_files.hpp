// The local pane of the SFTP window: listing, creating, renaming, trashing and revealing the
// user's own files. Each command runs at once on the calling thread and keeps nothing.
#pragma once

#include "command/commands.hpp"
#include "core/result.hpp"
#include "sftp/dir_entry.hpp"

#include <functional>
#include <string>
#include <vector>

namespace parlowen::sftp {

// Synchronous command bodies. Each path is a PathArg: the text a message shows, and the exact
// bytes of a name that is not UTF-8.

// local_list, local_mkdir, local_trash and local_reveal: one path.
struct LocalPathArgs {
    app::PathArg path;
    void describe(auto& arg) { arg("path", path); }
};
// -> [DirEntry] sorted | "read_dir {path}: {cause}"
app::CommandResult cmd_local_list(app::CallContext& ctx, LocalPathArgs& args);
// -> null | "mkdir {path}: {cause}"
app::CommandResult cmd_local_mkdir(app::CallContext& ctx, LocalPathArgs& args);
// -> null | "trash {path}: {cause}"
app::CommandResult cmd_local_trash(app::CallContext& ctx, LocalPathArgs& args);
// -> null | "file manager: {cause}"
app::CommandResult cmd_local_reveal(app::CallContext& ctx, LocalPathArgs& args);

struct LocalRenameArgs {
    app::PathArg from;
    app::PathArg to;
    // Whether an existing `to` is replaced (absent: yes). The file manager asks the user first
    // and says false until they agree, so that a file made since its listing is never replaced.
    std::optional<bool> overwrite;
    void describe(auto& arg) { arg("from", from); arg("to", to); arg("overwrite", overwrite); }
};
// -> null | "rename {from}: {cause}" (an existing `to` not to be replaced: "File exists")
app::CommandResult cmd_local_rename(app::CallContext& ctx, LocalRenameArgs& args);

// local_home -> text | "no home dir"
app::CommandResult cmd_local_home(app::CallContext& ctx);
// local_drives -> ["/"]
app::CommandResult cmd_local_drives(app::CallContext& ctx);
// local_special_dirs -> {"home", "desktop" | null, "downloads" | null} | "no home dir"
app::CommandResult cmd_local_special_dirs(app::CallContext& ctx);

// The rows of one local folder, unsorted; errors are the bare system text with its code.
Result<std::vector<DirEntry>> read_local_dir(const std::string& path);

// local_reveal with the desktop call given, so its reply forms can be checked without a desktop.
using Revealer = std::function<Status(const std::string& path)>;
app::CommandResult reveal_local(const std::string& path, const Revealer& reveal);

}  // namespace parlowen::sftp
