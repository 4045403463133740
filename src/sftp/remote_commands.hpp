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

// Asynchronous command bodies. `id` is the SFTP session's; a path is a PathArg, whose bytes are
// the name on the server.

struct SftpConnectArgs {
    std::string server_id;
    void describe(auto& arg) { arg("serverId", server_id); }
};
// -> {"id", "home"} | params/connect errors | "sftp setup: …"
core::Task<app::CommandResult> cmd_sftp_connect(app::CallContext ctx, SftpConnectArgs args);

// sftp_list and sftp_mkdir: one path on a session.
struct RemotePathArgs {
    std::string id;
    app::PathArg path;
    void describe(auto& arg) { arg("id", id); arg("path", path); }
};
// -> [DirEntry] sorted | "no such sftp session" | "read_dir: …"
core::Task<app::CommandResult> cmd_sftp_list(app::CallContext ctx, RemotePathArgs args);
// -> null | "mkdir: …"
core::Task<app::CommandResult> cmd_sftp_mkdir(app::CallContext ctx, RemotePathArgs args);

struct SftpRemoveArgs {
    std::string id;
    app::PathArg path;
    bool is_dir = false;
    void describe(auto& arg) { arg("id", id); arg("path", path); arg("isDir", is_dir); }
};
// -> null | "rmdir: …" ("rmdir: the folder is not empty") | "remove: …"
core::Task<app::CommandResult> cmd_sftp_remove(app::CallContext ctx, SftpRemoveArgs args);

struct SftpRenameArgs {
    std::string id;
    app::PathArg from;
    app::PathArg to;
    // The user agreed to replace an existing `to` (absent: no).
    std::optional<bool> overwrite;
    void describe(auto& arg) { arg("id", id); arg("from", from); arg("to", to); arg("overwrite", overwrite); }
};
// -> null | "rename: …" | "rename: \"{name}\" already exists" | "rename: \"{name}\" already
// exists, and this server cannot replace it" (see rename_remote)
core::Task<app::CommandResult> cmd_sftp_rename(app::CallContext ctx, SftpRenameArgs args);

struct SftpDisconnectArgs {
    std::string id;
    void describe(auto& arg) { arg("id", id); }
};
// -> null, also for an unknown id
core::Task<app::CommandResult> cmd_sftp_disconnect(app::CallContext ctx, SftpDisconnectArgs args);

struct OpenedSession {
    std::string id;
    std::string home;
};

// sftp_connect after the saved server's parameters are known: connects (telling `report` of every
// key it pins), opens the SFTP session ("sftp setup") with the window's request limit, resolves
// the home folder ("/" when that fails) and registers the session.
core::Task<Result<OpenedSession>> connect_session(SftpManager& manager, ssh::ConnectParams params,
                                                  ssh::FirstKeyReport report = {});

// Renames `from` to `to` on the server. Without `overwrite` an existing `to` is never replaced:
// the version 3 rename refuses it. With `overwrite` it is replaced in one atomic step through
// posix-rename where the server offers that; a server without it gets the version 3 rename, and
// the target is never removed first, so a failure loses nothing. A refusal with a `to` still
// there says so: "\"{name}\" already exists", adding ", and this server cannot replace it" when
// the replacement was asked for.
core::Task<SftpResult<void>> rename_remote(SftpClient& client, std::string from, std::string to, bool overwrite);

// The rows of a remote folder as the window shows them ("." and ".." left out), sorted.
core::Task<Result<std::vector<DirEntry>>> list_remote(SftpConnection& session, std::string path);

}  // namespace parlowen::sftp
