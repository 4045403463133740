#include "sftp/transfer_commands.hpp"

#include "core/text.hpp"
#include "core/unicode.hpp"
#include "sftp/dir_entry.hpp"
#include "sftp/remote_commands.hpp"
#include "sftp/session.hpp"
#include "sftp/transfer_local.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

namespace parlowen::sftp {

static_assert(window_request_limit > stall_limit && window_request_limit > step_limit,
              "the window's limits must run out before its client's own");

namespace {

// Counts the failed files of one command and keeps the latest error. Once a step has timed out
// the server is taken for gone: the files not yet done fail at once with that text, so a batch
// ends in about one step's time rather than one per file.
struct Tally {
    std::uint32_t failed = 0;
    std::string last_error;
    std::optional<std::string> stopped;  // the time-out that ended the batch

    void add(std::string error) {
        ++failed;
        if (!stopped && server_stopped_answering(error)) stopped = error;
        last_error = std::move(error);
    }
    // A file given up without being tried, told as every file is.
    void skip(const TransferEnv& env, const FileJob& job, std::string_view dir) {
        emit_file_done(env.emitter, job.id, remote_file_name(job.remote), dir, job.total, *stopped);
        add(*stopped);
    }
    Status outcome() const {
        if (failed == 0) return {};
        return fail(failed_files_text(failed, last_error));
    }
};

// A server's name as an error text shows it: in quotes, made printable.
std::string shown_name(std::string_view name) { return "\"" + core::printable_text(name) + "\""; }

struct LocalKind {
    bool is_dir = false;
    bool is_regular = false;
    std::uint64_t size = 0;
};

Result<LocalKind> local_kind(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return fail(core::os_error_text(errno));
    return LocalKind{S_ISDIR(st.st_mode), S_ISREG(st.st_mode), static_cast<std::uint64_t>(st.st_size)};
}

// A file type that the attributes name and that is neither a regular file nor a folder.
bool other_type(const FileAttrs& attrs) {
    return attrs.permissions && !attrs.is_regular() && !attrs.is_dir() && !attrs.is_symlink();
}

core::Task<Result<std::vector<WalkEntry>>> walk_in_background(core::Runtime& runtime, const std::string& root) {
    std::string failure;
    try {
        co_return co_await runtime.run_blocking([&root] { return walk_local_dir(root); });
    } catch (const std::exception& e) {
        failure = e.what();
    }
    co_return fail("walk failed: " + failure);
}

// Each remote folder is asked for once per command. A folder that is there already is simply
// used, so the outcome of the create is ignored, unless the server stopped answering it.
core::Task<void> make_remote_folder(SftpClient& session, std::set<std::string>& made, std::string path,
                                    core::Clock& clock, Tally& tally) {
    if (tally.stopped || !made.insert(path).second) co_return;
    auto created = co_await with_step_timeout("mkdir", session.mkdir(std::move(path)), clock);
    if (!created && step_timed_out(created.error())) tally.stopped = created.error();
}

core::Task<Status> upload_folder(const TransferEnv& env, SftpClient& session, const std::string& id,
                                 const std::string& local, const std::string& remote) {
    auto walked = co_await walk_in_background(env.runtime, local);
    if (!walked) co_return std::move(walked).take_error();
    const std::string root = remote_root(remote);

    Tally tally;
    std::set<std::string> made;
    co_await make_remote_folder(session, made, root, env.clock, tally);

    auto& entries = *walked;
    const std::uint64_t count = entries.size();
    const auto job_of = [&](std::size_t i) {
        return FileJob{id, entries[i].local, core::join_path(root, entries[i].relative), entries[i].size, i + 1, count};
    };
    // A file whose folders are all made already is begun while the file before it is finished.
    const auto folders_made = [&](std::size_t i) {
        const std::string& relative = entries[i].relative;
        for (std::size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', slash + 1)) {
            if (!made.contains(core::join_path(root, std::string_view(relative).substr(0, slash)))) return false;
        }
        return true;
    };
    UploadStart started;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string& relative = entries[i].relative;
        for (std::size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', slash + 1)) {
            co_await make_remote_folder(session, made, core::join_path(root, std::string_view(relative).substr(0, slash)),
                                        env.clock, tally);
        }
        if (tally.stopped) {
            tally.skip(env, job_of(i), "up");
            continue;
        }
        std::optional<FileJob> next;
        if (i + 1 < entries.size() && folders_made(i + 1)) next = job_of(i + 1);
        UploadStart next_start;
        auto done = co_await upload_file_in_turn(env, session, job_of(i), std::move(started), next ? &*next : nullptr,
                                                 next_start);
        if (!done) tally.add(done.error());
        started = std::move(next_start);
    }
    co_return tally.outcome();
}

struct RemoteFile {
    std::string remote;
    std::string local;
    std::uint64_t size = 0;
    bool renamed = false;  // its local name, or its folder's, is not the server's: it replaces nothing
    std::shared_ptr<const TakenNames> taken;  // its own name was changed: the names it leaves to others
};

struct FolderPair {
    std::string remote;
    std::string local;
    bool renamed = false;  // the local folder's name is not the server's: it must be a new one
    std::shared_ptr<const TakenNames> taken;  // ...which leaves these names to others of its folder
};

// The local names that the entries of one listing keep as the server has them (valid UTF-8):
// an entry whose name had to change takes none of them, whichever comes first.
std::shared_ptr<const TakenNames> names_kept(const std::vector<NameEntry>& listed) {
    auto kept = std::make_shared<TakenNames>();
    for (const auto& entry : listed) {
        if (is_plain_name(entry.filename) && core::is_valid_utf8(entry.filename)) kept->insert(entry.filename);
    }
    return kept;
}

// Lists the whole remote tree below `remote` (creating the local folders as it goes) before any
// file is copied. Names that could leave their folder, and entries that are not regular files
// (a link counts by what it points to), are refused into the tally. A name that is not UTF-8
// gets its bytes replaced here and never takes the place of a local file or folder, nor the
// name of another entry of its folder.
core::Task<Result<std::vector<RemoteFile>>> list_remote_tree(const TransferEnv& env, SftpClient& session,
                                                             const std::string& remote, const std::string& local,
                                                             bool root_renamed, Tally& tally) {
    std::vector<RemoteFile> files;
    std::vector<FolderPair> stack{{remote_root(remote), local, root_renamed, nullptr}};
    while (!stack.empty()) {
        // A link's stat that timed out: the next listing would only wait as long again.
        if (tally.stopped) co_return fail(*tally.stopped);
        FolderPair folder = std::move(stack.back());
        stack.pop_back();
        if (folder.renamed) {
            std::error_code ec;
            std::filesystem::create_directories(std::filesystem::path(folder.local).parent_path(), ec);
            auto made = make_new_folder(folder.local, folder.taken.get());
            if (!made) co_return fail("mkdir " + core::lossy_utf8(folder.local) + ": " + made.error());
            folder.local = std::move(*made);
        } else {
            std::error_code ec;
            std::filesystem::create_directories(folder.local, ec);
            if (ec) co_return fail("mkdir " + folder.local + ": " + core::os_error_text(ec.value()));
        }
        auto listed = co_await with_step_timeout("read_dir", session.list_dir(folder.remote), env.clock);
        if (!listed) co_return std::move(listed).take_error();
        const auto kept = names_kept(*listed);
        for (auto& entry : *listed) {
            const std::string& name = entry.filename;
            if (name == "." || name == "..") continue;
            if (!is_plain_name(name)) {
                tally.add("refused a name from the server in " + core::printable_text(folder.remote) + ": " +
                          shown_name(name) + " is not a plain file name");
                continue;
            }
            std::string remote_path = core::join_path(folder.remote, name);
            const bool name_changed = !core::is_valid_utf8(name);
            std::string local_path = core::join_path(folder.local, core::lossy_utf8(name));
            const auto taken = name_changed ? kept : nullptr;
            if (entry.attrs.is_dir()) {
                stack.push_back(FolderPair{std::move(remote_path), std::move(local_path), name_changed, taken});
                continue;
            }
            FileAttrs attrs = std::move(entry.attrs);
            if (attrs.is_symlink()) {
                if (tally.stopped) {
                    tally.add(*tally.stopped);
                    continue;
                }
                auto target = co_await with_step_timeout("stat remote", session.stat(remote_path), env.clock);
                if (!target) {
                    tally.add(target.error());
                    continue;
                }
                attrs = std::move(*target);
            }
            // A link to a folder is not followed either: it is not a file to copy.
            if (other_type(attrs) || attrs.is_dir()) {
                tally.add(not_regular_file_error(remote_path));
                continue;
            }
            files.push_back(RemoteFile{std::move(remote_path), std::move(local_path), attrs.size.value_or(0),
                                       name_changed || folder.renamed, taken});
        }
    }
    co_return files;
}

core::Task<Status> download_folder(const TransferEnv& env, SftpClient& session, const std::string& id,
                                   const std::string& remote, const std::string& local, bool renamed) {
    Tally tally;
    auto listed = co_await list_remote_tree(env, session, remote, local, renamed, tally);
    if (!listed) co_return std::move(listed).take_error();
    const std::uint64_t count = listed->size();
    std::uint64_t index = 0;
    for (auto& file : *listed) {
        ++index;
        FileJob job{id, std::move(file.local), std::move(file.remote), file.size, index, count};
        job.renamed_local = file.renamed;
        job.taken_names = std::move(file.taken);
        if (tally.stopped) {
            tally.skip(env, job, "down");
            continue;
        }
        auto done = co_await download_file(env, session, std::move(job));
        if (!done) tally.add(done.error());
    }
    co_return tally.outcome();
}

}  // namespace

std::string failed_files_text(std::uint32_t failed, std::string_view last_error) {
    return std::to_string(failed) + " file(s) failed \u2014 " + std::string(last_error);
}

std::string remote_root(std::string_view path) {
    const auto end = path.find_last_not_of('/');
    if (end == std::string_view::npos) return path.empty() ? std::string() : std::string("/");
    return std::string(path.substr(0, end + 1));
}

bool is_plain_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

core::Task<Status> upload_path(TransferEnv env, SftpClient& session, std::string id, std::string local,
                               std::string remote) {
    auto kind = co_await env.runtime.run_blocking([&local] { return local_kind(local); });
    if (!kind) co_return fail("read local failed: " + kind.error());
    if (kind->is_dir) co_return co_await upload_folder(env, session, id, local, remote);
    if (!kind->is_regular) co_return fail(not_regular_file_error(local));
    FileJob job{std::move(id), std::move(local), std::move(remote), kind->size, 1, 1};
    auto done = co_await upload_file(env, session, std::move(job));
    if (!done) co_return std::move(done).take_error();
    co_return Status();
}

core::Task<Status> download_path(TransferEnv env, SftpClient& session, std::string id, std::string remote,
                                 std::string local) {
    auto attrs = co_await with_step_timeout("stat remote", session.stat(remote), env.clock);
    if (!attrs) co_return std::move(attrs).take_error();
    // A name that is not UTF-8 arrives here with its bytes replaced, and so may be the name of
    // another file: it takes a free name rather than replace one.
    const bool renamed = !core::is_valid_utf8(remote_file_name(remote_root(remote)));
    if (renamed) {
        const std::string name = remote_file_name(local);
        local = local.substr(0, local.size() - name.size()) + core::lossy_utf8(name);
    }
    // Only the folder bit decides here; the walk below compares the whole file type.
    if (attrs->permissions && (*attrs->permissions & 0x4000u) != 0) {
        co_return co_await download_folder(env, session, id, remote, local, renamed);
    }
    if (other_type(*attrs)) co_return fail(not_regular_file_error(remote));
    FileJob job{std::move(id), std::move(local), std::move(remote), attrs->size.value_or(0), 1, 1};
    job.renamed_local = renamed;
    auto done = co_await download_file(env, session, std::move(job));
    if (!done) co_return std::move(done).take_error();
    co_return Status();
}

core::Task<app::CommandResult> cmd_sftp_upload(app::CallContext ctx, SftpUploadArgs args) {
    auto session = co_await get_sftp_session(ctx.app.sftp_sessions(), args.id);
    if (!session) co_return app::CommandResult(std::move(session).take_error());
    // The reference is held to the end: the session outlives the transfer even when the window
    // disconnects meanwhile.
    const SftpConnectionPtr held = std::move(*session);
    const TransferEnv env{ctx.app.emitter(), ctx.app.runtime(), held->clock()};
    auto done = co_await upload_path(env, held->client(), std::move(args.id), std::move(args.local.bytes),
                                     std::move(args.remote.bytes));
    co_return app::reply_of(done);
}

core::Task<app::CommandResult> cmd_sftp_download(app::CallContext ctx, SftpDownloadArgs args) {
    auto session = co_await get_sftp_session(ctx.app.sftp_sessions(), args.id);
    if (!session) co_return app::CommandResult(std::move(session).take_error());
    const SftpConnectionPtr held = std::move(*session);
    const TransferEnv env{ctx.app.emitter(), ctx.app.runtime(), held->clock()};
    auto done = co_await download_path(env, held->client(), std::move(args.id), std::move(args.remote.bytes),
                                       std::move(args.local.bytes));
    co_return app::reply_of(done);
}

}  // namespace parlowen::sftp
