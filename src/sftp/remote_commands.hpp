// The SFTP window's session commands: connecting a saved server, the four remote commands on a
// session (list, make folder, remove, rename) and disconnecting. Each remote command looks its
// session up, runs one step under the 20 s step limit and keeps nothing.
#pragma once

#include "command/commands.hpp"
#include "core/result.hpp"
#include "sftp/dir_entry.hpp"
#include "sftp/session.hpp"
#include "ssh/connect.hpp"
#include "ssh/connect_params.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace parlowen::sftp {

// Asynchronous command bodies (arguments as in the command table; a path's optional "…Raw"
// companion stands for it with the exact bytes, see path_bytes):
// sftp_connect(serverId) -> {"id", "home"} | params/connect errors | "sftp setup: …"
core::Task<app::CommandResult> cmd_sftp_connect(app::CallContext ctx, app::Args args);
// sftp_list(id, path, pathRaw?) -> [DirEntry] sorted | "no such sftp session" | "read_dir: …"
core::Task<app::CommandResult> cmd_sftp_list(app::CallContext ctx, app::Args args);
// sftp_mkdir(id, path, pathRaw?) -> null | "mkdir: …"
core::Task<app::CommandResult> cmd_sftp_mkdir(app::CallContext ctx, app::Args args);
// sftp_remove(id, path, isDir, pathRaw?) -> null | "rmdir: …" ("rmdir: the folder is not empty") |
// "remove: …"
core::Task<app::CommandResult> cmd_sftp_remove(app::CallContext ctx, app::Args args);
// sftp_rename(id, from, to, fromRaw?, toRaw?) -> null | "rename: …"
core::Task<app::CommandResult> cmd_sftp_rename(app::CallContext ctx, app::Args args);
// sftp_disconnect(id) -> null, also for an unknown id
core::Task<app::CommandResult> cmd_sftp_disconnect(app::CallContext ctx, app::Args args);

struct OpenedSession {
    std::string id;
    std::string home;
};

// sftp_connect after the saved server's parameters are known: connects (telling `report` of every
// key it pins), opens the SFTP session ("sftp setup") with the window's request limit, resolves
// the home folder ("/" when that fails) and registers the session.
core::Task<Result<OpenedSession>> connect_session(SftpManager& manager, ssh::ConnectParams params,
                                                  ssh::FirstKeyReport report = {});

// The rows of a remote folder as the window shows them ("." and ".." left out), sorted.
core::Task<Result<std::vector<DirEntry>>> list_remote(SftpConnection& session, std::string path);

// The listed folder's path joined with an entry's name: no "/" added after a path ending in "/".
std::string join_remote(std::string_view folder, std::string_view name);

}  // namespace parlowen::sftp
