// The SFTP window's transfer commands: a file or a whole folder copied to or from the server,
// one file after another through the engine of transfer.hpp. A folder upload lists the local tree
// first and creates each remote folder once, just before the first file below it; a folder
// download lists the whole remote tree first, creating the local folders as it goes, and refuses
// every name from the server that could leave the folder it was listed in.
#pragma once

#include "command/commands.hpp"
#include "core/result.hpp"
#include "sftp/transfer.hpp"

#include <string>
#include <string_view>

namespace parlowen::sftp {

// Asynchronous command bodies (`id` is the SFTP session's; each path a PathArg). Only regular
// files are opened, on either side: anything else is refused with "not a regular file: {name}".
// A remote name that is not UTF-8 comes down under its name with those bytes replaced and never
// replaces a local file (FileJob::renamed_local).

struct SftpUploadArgs {
    std::string id;
    app::PathArg local;
    app::PathArg remote;
    void describe(auto& arg) { arg("id", id); arg("local", local); arg("remote", remote); }
};
// -> null | "no such sftp session" | "read local failed: …" | "walk failed: …" |
//   "read_dir {path}: …" | the engine's error | "{n} file(s) failed — {last}"
core::Task<app::CommandResult> cmd_sftp_upload(app::CallContext ctx, SftpUploadArgs args);

struct SftpDownloadArgs {
    std::string id;
    app::PathArg remote;
    app::PathArg local;
    void describe(auto& arg) { arg("id", id); arg("remote", remote); arg("local", local); }
};
// -> null | "no such sftp session" | "stat remote: …" | "mkdir {path}: …" | "read_dir: …" |
//   the engine's error | "{n} file(s) failed — {last}"
core::Task<app::CommandResult> cmd_sftp_download(app::CallContext ctx, SftpDownloadArgs args);

// The bodies after the session lookup, on any client.
core::Task<Status> upload_path(TransferEnv env, SftpClient& session, std::string id, std::string local,
                               std::string remote);
core::Task<Status> download_path(TransferEnv env, SftpClient& session, std::string id, std::string remote,
                                 std::string local);

// "{failed} file(s) failed — {last_error}"
std::string failed_files_text(std::uint32_t failed, std::string_view last_error);

// A remote folder path without its trailing "/" characters; "/" stays "/".
std::string remote_root(std::string_view path);

// Whether a name from a server's listing can be joined to a folder without leaving it: not
// empty, not "." or "..", without "/" and without NUL.
bool is_plain_name(std::string_view name);

}  // namespace parlowen::sftp
