/*
 * Runs the SFTP window's remote requests as coroutines over the SFTP client. Connecting reads the
 * saved server's parameters, opens SSH, opens SFTP on top of it and hands both to the session
 * manager, whose id is the key to all later work. The list, mkdir, remove and rename commands turn
 * that id back into a session, send their requests under a named step timeout and convert the
 * outcome to a reply. Where a server's refusal is ambiguous, a helper sends a second request to
 * find the cause and rewrites only the message.
 */
#include "sftp/remote_commands.hpp"

#include "core/json.hpp"
#include "core/text.hpp"
#include "core/unicode.hpp"
#include "sftp/transfer.hpp"
#include "ssh/connect.hpp"

#include <algorithm>
#include <utility>

namespace parlowen::sftp {

namespace {

// The session of an id for a command; the error is the command's reply.
core::Task<Result<SftpConnectionPtr>> session_for(app::App& app, std::string id) {
    co_return co_await get_sftp_session(app.sftp_sessions(), std::move(id));
}

// Whether the folder holds anything besides "." and "..".
core::Task<bool> has_entries(SftpClient& client, std::string path) {
    // A folder that cannot be opened or read counts as having no entries, so remove_folder then
    // keeps the server's own answer instead of claiming a cause it did not see.
    auto handle = co_await client.opendir(std::move(path));
    if (!handle) co_return false;
    bool found = false;
    for (;;) {
        // One batch may hold nothing but "." and "..", so the search goes on until a real name, an
        // empty batch or an error.
        auto batch = co_await client.readdir(*handle);
        if (!batch || batch->empty()) break;
        found = std::any_of(batch->begin(), batch->end(),
                            [](const NameEntry& e) { return e.filename != "." && e.filename != ".."; });
        if (found) break;
    }
    client.close_detached(*handle);
    co_return found;
}

// SFTP v3 has no status for a folder that is not empty: OpenSSH's server answers a plain
// failure. A look inside tells that case from the others, which keep the server's answer.
core::Task<SftpResult<void>> remove_folder(SftpClient& client, std::string path) {
    auto removed = co_await client.rmdir(path);
    // The look inside costs extra round trips and happens only after a plain failure; any other
    // status, or success, goes straight back.
    if (is_status(removed, StatusCode::failure) && co_await has_entries(client, std::move(path))) {
        co_return SftpError{ErrorKind::status, static_cast<std::uint32_t>(StatusCode::failure),
                            "the folder is not empty"};
    }
    co_return removed;
}

// Version 3 of the protocol defines no status this high, hence the cast from a number.
constexpr auto file_already_exists = static_cast<StatusCode>(11);

// A refusal that may be the target's being there: OpenSSH answers a plain failure, servers of
// later drafts "File already exists".
bool may_be_taken(const SftpResult<void>& result) {
    return is_status(result, StatusCode::failure) || is_status(result, file_already_exists);
}

// OpenSSH answers a taken name with a plain failure: a look at the name tells that case.
core::Task<SftpResult<void>> make_folder(SftpClient& client, std::string path) {
    auto made = co_await client.mkdir(path);
    if (!may_be_taken(made)) co_return made;
    // lstat does not follow links, so a dangling symbolic link also counts as a taken name. If
    // nothing is found, the refusal had another cause, such as a missing parent, and is returned
    // unchanged.
    auto there = co_await client.lstat(path);
    if (!there) co_return made;
    co_return SftpError{ErrorKind::status, made.failure().code, name_taken_text(path)};
}

// Empties the entry's name as it goes, so an entry can be converted only once. A size or time the
// server left out becomes 0.
DirEntry entry_of(std::string_view folder, NameEntry& entry) {
    DirEntry row;
    // The path must be joined before the next line moves the name away.
    row.path = core::join_path(folder, entry.filename);
    row.name = std::move(entry.filename);
    row.is_dir = entry.attrs.is_dir();
    row.size = entry.attrs.size.value_or(0);
    row.mtime = entry.attrs.times ? entry.attrs.times->mtime : 0;
    return row;
}

}  // namespace

core::Task<SftpResult<void>> rename_remote(SftpClient& client, std::string from, std::string to, bool overwrite) {
    if (overwrite && client.has_extension(extension::posix_rename)) {
        // This answer is returned as it is: a failure here is not followed by a look at the
        // target.
        co_return co_await client.posix_rename(std::move(from), std::move(to));
    }
    // `to` is copied, not moved, because the look-up and the message below still need it.
    auto renamed = co_await client.rename(std::move(from), to);
    if (!may_be_taken(renamed)) co_return renamed;
    auto there = co_await client.lstat(to);
    if (!there) co_return renamed;
    std::string text = name_taken_text(to);
    // With overwrite set, this point is reached only when the server lacks posix-rename.
    if (overwrite) text += ", and this server cannot replace it";
    co_return SftpError{ErrorKind::status, renamed.failure().code, std::move(text)};
}

core::Task<Result<OpenedSession>> connect_session(SftpManager& manager, ssh::ConnectParams params,
                                                  ssh::FirstKeyReport report) {
    core::Clock& clock = manager.clock();
    auto connecting = ssh::connect_with_timeout(std::move(params), clock, std::move(report));
    auto connected = co_await std::move(connecting);
    if (!connected) co_return std::move(connected).take_error();
    ssh::SshConnection ssh = std::move(connected).value();

    ClientOptions options;
    // The client shares the manager's clock, so its timing and the step timeouts here follow one
    // time source.
    options.clock = &clock;
    options.request_limit = window_request_limit;
    auto client = co_await with_step_timeout("sftp setup", open_sftp(ssh.handle, options), clock);
    if (!client) co_return std::move(client).take_error();  // the connection closes with `ssh`

    // A failure or timeout here does not end the connect: the session is still registered, only
    // with the fallback home.
    auto home = co_await with_step_timeout("resolve home", (*client)->realpath("."), clock);
    OpenedSession opened;
    opened.home = home ? std::move(home).value() : std::string("/");

    auto connection = std::make_shared<SftpConnection>(std::move(client).value(), std::move(ssh), clock);
    opened.id = co_await manager.insert(std::move(connection));
    co_return opened;
}

// Borrows the session by reference across its waits, so the caller must keep it alive until the
// rows are back.
core::Task<Result<std::vector<DirEntry>>> list_remote(SftpConnection& session, std::string path) {
    // One limit covers the whole listing, not each batch of names.
    auto listed = co_await with_step_timeout("read_dir", session.client().list_dir(path), session.clock());
    if (!listed) co_return std::move(listed).take_error();
    std::vector<DirEntry> rows;
    rows.reserve(listed->size());
    for (auto& entry : *listed) {
        if (entry.filename == "." || entry.filename == "..") continue;
        rows.push_back(entry_of(path, entry));
    }
    sort_dir_entries(rows);
    co_return rows;
}

core::Task<app::CommandResult> cmd_sftp_connect(app::CallContext ctx, SftpConnectArgs args) {
    std::string server_id = std::move(args.server_id);
    // The configuration file and the credential store are read off the workers.
    auto read_params = [server_id] { return ssh::params_from_server(server_id); };  // not inside co_await (g++ 12)
    // Three stages follow one another: parameters, connection, reply. The first to fail ends the
    // command with its own error text.
    auto params = co_await ctx.app.runtime().run_blocking(std::move(read_params));
    if (!params) co_return std::move(params).take_error();
    auto connecting =
        connect_session(ctx.app.sftp_sessions(), std::move(params).value(), ssh::first_key_event(ctx.app.emitter()));
    auto opened = co_await std::move(connecting);
    if (!opened) co_return std::move(opened).take_error();
    // The key order is part of the reply: "id", then "home".
    std::string text = "{\"id\":" + core::to_json_text(app::json(opened->id)) +
                       ",\"home\":" + core::to_json_text(app::json(opened->home)) + "}";
    co_return app::JsonText{std::move(text)};
}

core::Task<app::CommandResult> cmd_sftp_list(app::CallContext ctx, RemotePathArgs args) {
    // The session pointer stays in this coroutine until the reply is built, which is what
    // list_remote relies on.
    auto session = co_await session_for(ctx.app, std::move(args.id));
    if (!session) co_return std::move(session).take_error();
    auto rows = co_await list_remote(**session, std::move(args.path.bytes));
    if (!rows) co_return std::move(rows).take_error();
    co_return app::JsonText{serialize_dir_entries(std::move(rows).value())};
}

core::Task<app::CommandResult> cmd_sftp_mkdir(app::CallContext ctx, RemotePathArgs args) {
    auto session = co_await session_for(ctx.app, std::move(args.id));
    if (!session) co_return std::move(session).take_error();
    auto& s = **session;
    // The folder request and the look after a refusal share this single limit.
    auto done = co_await with_step_timeout("mkdir", make_folder(s.client(), std::move(args.path.bytes)), s.clock());
    co_return app::reply_of(done);
}

core::Task<app::CommandResult> cmd_sftp_remove(app::CallContext ctx, SftpRemoveArgs args) {
    auto session = co_await session_for(ctx.app, std::move(args.id));
    if (!session) co_return std::move(session).take_error();
    auto& s = **session;
    std::string path = std::move(args.path.bytes);
    // The caller's flag alone picks the request; the path is not examined first.
    if (args.is_dir) {
        // Only an empty folder goes: nothing is removed recursively.
        auto done = co_await with_step_timeout("rmdir", remove_folder(s.client(), std::move(path)), s.clock());
        co_return app::reply_of(done);
    }
    auto done = co_await with_step_timeout("remove", s.client().remove(std::move(path)), s.clock());
    co_return app::reply_of(done);
}

core::Task<app::CommandResult> cmd_sftp_rename(app::CallContext ctx, SftpRenameArgs args) {
    auto session = co_await session_for(ctx.app, std::move(args.id));
    if (!session) co_return std::move(session).take_error();
    auto& s = **session;
    auto renaming =
        rename_remote(s.client(), std::move(args.from.bytes), std::move(args.to.bytes), args.overwrite.value_or(false));
    auto done = co_await with_step_timeout("rename", std::move(renaming), s.clock());
    co_return app::reply_of(done);
}

core::Task<app::CommandResult> cmd_sftp_disconnect(app::CallContext ctx, SftpDisconnectArgs args) {
    // No look-up comes first, so there is no session error to report.
    co_await ctx.app.sftp_sessions().remove(std::move(args.id));
    co_return app::json(nullptr);
}

}  // namespace parlowen::sftp
