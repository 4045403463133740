#include "sftp/edit.hpp"

#include "config/config_file.hpp"
#include "core/files.hpp"
#include "core/unicode.hpp"
#include "platform/opener.hpp"
#include "sftp/dir_entry.hpp"
#include "sftp/client/pipeline.hpp"
#include "sftp/remote_commands.hpp"
#include "sftp/replace.hpp"
#include "sftp/transfer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

namespace parlowen::sftp {

namespace fs = std::filesystem;

namespace {

class GioOpener final : public DefaultAppOpener {
public:
    Status open(const fs::path& file) override { return platform::open_with_default_app(file); }
};

class FdSink final : public DownloadSink {
public:
    FdSink(core::Runtime& runtime, int fd) : runtime_(runtime), fd_(fd) {}
    core::Task<Status> write(std::span<const std::uint8_t> bytes) override {
        const int fd = fd_;
        auto write_all = [fd, bytes] {
            return core::write_all(fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        };
        co_return co_await runtime_.run_blocking(std::move(write_all));
    }

private:
    core::Runtime& runtime_;
    int fd_;
};

class FdSource final : public UploadSource {
public:
    FdSource(core::Runtime& runtime, int fd) : runtime_(runtime), fd_(fd) {}
    core::Task<Result<std::size_t>> read(std::span<std::uint8_t> into) override {
        const int fd = fd_;
        auto read_some = [fd, into]() -> Result<std::size_t> {
            for (;;) {
                const ssize_t n = ::read(fd, into.data(), into.size());
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) return fail(core::os_error_text(errno));
                return static_cast<std::size_t>(n);
            }
        };
        co_return co_await runtime_.run_blocking(std::move(read_some));
    }

private:
    core::Runtime& runtime_;
    int fd_;
};

// The copy's modification time to the nanosecond; none when it cannot be read.
struct Stamp {
    std::int64_t sec = 0;
    std::int64_t nsec = 0;
    bool operator==(const Stamp&) const = default;
};

std::optional<Stamp> read_stamp(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    return Stamp{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

// One open edit: the watcher's record of what reached the server, shared with the session's end
// (which decides whether a save is still to be uploaded) and with quitting (which uploads it).
// Uploads of one edit never overlap: each holds `upload_lock`.
struct EditWatch final : SessionEndListener, EditRegistry::Entry {
    EditWatch(fs::path local_, std::string remote_, fs::path folder_, std::weak_ptr<SftpConnection> session_)
        : local(std::move(local_)),
          remote(std::move(remote_)),
          folder(std::move(folder_)),
          session(std::move(session_)),
          last_seen(read_stamp(local)) {}

    void on_session_end(std::shared_ptr<SessionParts> parts) override {
        {
            std::lock_guard lock(mu);
            if (pending_locked()) lease = std::move(parts);
            ended = true;
        }
        wake.notify_one();
    }

    // The copy as it is now has not reached the server: it changed since the last upload, or that
    // upload failed. Under `mu`.
    bool pending_locked() const {
        const auto now = read_stamp(local);
        return now && (now != last_seen || last_failed);
    }

    const fs::path local;
    const std::string remote;
    const fs::path folder;
    const std::weak_ptr<SftpConnection> session;
    core::AsyncMutex upload_lock;
    std::mutex mu;
    std::optional<Stamp> last_seen;
    bool last_failed = false;
    bool ended = false;
    bool finished = false;                 // quitting took the edit over: the watcher leaves it alone
    std::shared_ptr<SessionParts> lease;  // set at the end when a save is pending
    core::NotifyOne wake;                  // the session has ended
};

void emit_outcome(app::Emitter& emitter, const std::string& remote, const Status& outcome) {
    app::json payload = {{"error", outcome ? std::string() : outcome.error()}, {"name", core::lossy_utf8(remote)}};
    emitter.emit_all(outcome ? "sftp-edit-uploaded" : "sftp-edit-error", payload);
}

std::string kept_copy_note(const fs::path& local) {
    return " (the edited copy is kept at " + core::lossy_utf8(local.string()) + ")";
}

// The whole copy to `remote` through its partial file; the error texts are the failing step's.
core::Task<Status> upload_copy(core::Runtime& runtime, SftpClient& client, core::Clock& clock, std::string remote,
                               fs::path local) {
    core::UniqueFd fd(::open(local.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) co_return fail(core::os_error_text(errno));
    // A partial of this upload's own: a name nothing else has, created exclusively, so it is ours
    // to remove only once created.
    std::string partial = new_partial_path(remote);
    auto created = co_await create_partial(client, partial, remote, clock);
    if (!created) {
        // As for a transfer: only a create given up is followed by a removal, for what it may make.
        if (step_timed_out(created.error())) discard_partial(client, partial);
        co_return std::move(created).take_error();
    }
    FdSource source(runtime, fd.get());
    auto sent = co_await upload(client, created->handle, source);
    if (!sent) {
        client.close_detached(created->handle);
        discard_partial(client, partial);
        co_return fail(sent.error());
    }
    auto closed = co_await client.close(created->handle);
    if (!closed) {
        discard_partial(client, partial);
        co_return fail(closed.error());
    }
    co_return co_await finish_partial_upload(client, partial, remote, *created);
}

// After the session's end: uploads the save it left pending, with the lease it left. Whether the
// copy must stay (its last save did not reach the server, or quitting owns the edit now).
core::Task<bool> upload_pending(const EditEnv& env, EditWatch& watch) {
    for (;;) {
        {
            std::lock_guard lock(watch.mu);
            if (watch.ended) break;
        }
        // The weak reference failed while the session's end was still on its way here.
        co_await watch.wake.wait();
    }
    {
        std::lock_guard lock(watch.mu);
        if (!watch.lease || watch.finished) co_return watch.finished;
    }
    co_await env.clock.sleep_for(edit_settle_wait);  // a save may still be going on
    auto guard = co_await watch.upload_lock.lock();
    std::shared_ptr<SessionParts> lease;
    {
        std::lock_guard lock(watch.mu);
        if (watch.finished) co_return true;
        lease = std::move(watch.lease);
    }
    if (!lease) co_return false;
    auto outcome = co_await upload_copy(env.runtime, *lease->client, *lease->clock, watch.remote, watch.local);
    if (!outcome) outcome = fail(outcome.error() + kept_copy_note(watch.local));
    emit_outcome(env.emitter, watch.remote, outcome);
    co_return !outcome;
}

core::Task<void> watch_loop(EditEnv env, std::shared_ptr<EditWatch> watch) {
    int missing = 0;
    bool keep_copy = false;
    for (;;) {
        // The session's end wakes the watcher at once, so its pending save goes out promptly.
        auto woke = co_await core::select(env.clock.sleep_for(edit_check_interval), watch->wake.wait());
        (void)woke;
        {
            std::lock_guard lock(watch->mu);
            if (watch->finished) co_return;  // quitting owns the edit, its copy included
        }
        SftpConnectionPtr session = watch->session.lock();
        if (!session) {
            keep_copy = co_await upload_pending(env, *watch);
            break;
        }
        const auto now = read_stamp(watch->local);
        if (!now) {
            if (++missing >= edit_missing_cycles) break;
            continue;
        }
        missing = 0;
        {
            std::lock_guard lock(watch->mu);
            if (now == watch->last_seen) continue;
        }
        co_await env.clock.sleep_for(edit_settle_wait);
        if (read_stamp(watch->local) != now) continue;  // still being written: next cycle
        auto guard = co_await watch->upload_lock.lock();
        {
            std::lock_guard lock(watch->mu);
            if (watch->finished) co_return;
            watch->last_seen = now;  // a failed upload waits for the next change
        }
        auto outcome = co_await upload_copy(env.runtime, session->client(), session->clock(), watch->remote, watch->local);
        {
            std::lock_guard lock(watch->mu);
            watch->last_failed = !outcome;
        }
        guard.unlock();
        emit_outcome(env.emitter, watch->remote, outcome);
    }
    if (env.edits != nullptr) env.edits->remove(watch.get());
    if (keep_copy) co_return;  // the save it holds is the user's only one
    std::error_code ec;
    fs::remove_all(watch->folder, ec);  // nothing to report to: the edit is over
}

// Quitting's part of one edit: its pending save uploaded, or the reason it was not.
struct QuitUpload {
    std::shared_ptr<EditWatch> watch;
    std::mutex mu;
    bool done = false;
    std::optional<std::string> failure;
};

core::Task<void> finish_edit(core::Runtime& runtime, std::shared_ptr<QuitUpload> job, std::shared_ptr<std::condition_variable> cv,
                             std::shared_ptr<std::mutex> cv_mu) {
    EditWatch& watch = *job->watch;
    std::optional<std::string> failure;
    {
        auto guard = co_await watch.upload_lock.lock();  // a running upload finishes first
        bool pending = false;
        std::shared_ptr<SessionParts> lease;
        {
            std::lock_guard lock(watch.mu);
            if (!watch.finished) {
                watch.finished = true;
                pending = watch.pending_locked();
                lease = std::move(watch.lease);
            }
        }
        if (pending) {
            SftpConnectionPtr session = watch.session.lock();
            Status outcome;
            if (session) {
                outcome = co_await upload_copy(runtime, session->client(), session->clock(), watch.remote, watch.local);
            } else if (lease) {
                outcome = co_await upload_copy(runtime, *lease->client, *lease->clock, watch.remote, watch.local);
            } else {
                outcome = fail("its SFTP session has ended");
            }
            if (!outcome) {
                failure = core::lossy_utf8(watch.remote) + " was not uploaded: " + outcome.error() +
                          kept_copy_note(watch.local);
            }
        }
        if (!failure) {
            std::error_code ec;
            fs::remove_all(watch.folder, ec);
        }
    }
    {
        std::lock_guard lock(*cv_mu);
        std::lock_guard job_lock(job->mu);
        job->done = true;
        job->failure = std::move(failure);
    }
    cv->notify_all();
}

}  // namespace

std::shared_ptr<DefaultAppOpener> desktop_opener() { return std::make_shared<GioOpener>(); }

Result<fs::path> edit_root() {
    fs::path dir;
    const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
    if (runtime_dir != nullptr && *runtime_dir != '\0' && fs::path(runtime_dir).is_absolute()) {
        dir = fs::path(runtime_dir) / "parlowen-edit";
    } else {
        std::error_code ec;
        fs::path tmp = fs::temp_directory_path(ec);
        if (ec) tmp = "/tmp";
        // Per user: the temp folder is shared, and another user's folder must never be taken.
        dir = tmp / ("parlowen-edit-" + std::to_string(::geteuid()));
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(core::os_error_text(errno));
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return fail(core::os_error_text(errno));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        return fail(dir.string() + " is not a private folder of this user");
    }
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return fail(core::os_error_text(errno));
    return dir;
}

core::Task<void> watch_edited_file(EditEnv env, SftpConnectionPtr session, std::string remote, fs::path local,
                                   fs::path folder) {
    auto watch = std::make_shared<EditWatch>(std::move(local), std::move(remote), std::move(folder), session);
    session->add_end_listener(watch);
    if (env.edits != nullptr) env.edits->add(watch);
    // Not a coroutine itself: the strong reference ends here, the task keeps only the weak one.
    return watch_loop(env, std::move(watch));
}

std::vector<std::string> finish_edits_before_quit(EditRegistry& edits, core::Runtime& runtime,
                                                  std::chrono::milliseconds limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    auto cv = std::make_shared<std::condition_variable>();
    auto cv_mu = std::make_shared<std::mutex>();
    std::vector<std::shared_ptr<QuitUpload>> jobs;
    for (auto& entry : edits.snapshot()) {
        auto job = std::make_shared<QuitUpload>();
        job->watch = std::static_pointer_cast<EditWatch>(entry);
        jobs.push_back(job);
        runtime.spawn(finish_edit(runtime, job, cv, cv_mu));
    }
    std::unique_lock lock(*cv_mu);
    cv->wait_until(lock, give_up, [&] {
        return std::all_of(jobs.begin(), jobs.end(), [](const auto& j) {
            std::lock_guard job_lock(j->mu);
            return j->done;
        });
    });
    lock.unlock();

    std::vector<std::string> failures;
    for (const auto& job : jobs) {
        std::lock_guard job_lock(job->mu);
        if (job->failure) {
            failures.push_back(*job->failure);
        } else if (!job->done) {
            // Still uploading, or waiting for the watcher's upload: the save may not have arrived.
            const EditWatch& watch = *job->watch;
            failures.push_back(core::lossy_utf8(watch.remote) +
                               " was not uploaded: it did not finish in time before quitting" + kept_copy_note(watch.local));
        }
    }
    return failures;
}

core::Task<Result<std::string>> open_remote_edit(EditEnv env, SftpConnectionPtr session, std::string remote,
                                                 std::shared_ptr<DefaultAppOpener> opener) {
    const auto slash = remote.rfind('/');
    // The copy's name as the editor shows it: bytes that are not UTF-8 replaced. The copy has
    // a folder of its own, so the name takes no other file's place.
    const std::string name = core::lossy_utf8(slash == std::string::npos ? remote : remote.substr(slash + 1));

    // Only a regular file is opened: a pipe's open waits for a writer, and the server answers
    // nothing else of the session meanwhile. A link counts by what it points to.
    auto attrs = co_await with_step_timeout("open remote", session->client().stat(remote), session->clock());
    if (!attrs) co_return std::move(attrs).take_error();
    if (attrs->permissions && !attrs->is_regular()) co_return fail(not_regular_file_error(remote));

    auto root = edit_root();
    if (!root) co_return fail("temp dir: " + root.error());
    const fs::path folder = *root / config::new_record_id();
    if (::mkdir(folder.c_str(), 0700) != 0) co_return fail("temp dir: " + core::os_error_text(errno));
    const fs::path local = folder / name;

    SftpClient& client = session->client();
    auto handle = co_await with_step_timeout("open remote", client.open(remote, open_flags::read), session->clock());
    if (!handle) co_return std::move(handle).take_error();

    // A new file only, never through a link, and no execute bit whatever the remote file had.
    core::UniqueFd fd(name.find('\0') == std::string::npos
              ? ::open(local.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)
              : (errno = EINVAL, -1));
    if (fd.get() < 0) {
        const int err = errno;
        client.close_detached(*handle);
        co_return fail("create temp failed: " + core::os_error_text(err));
    }
    FdSink sink(env.runtime, fd.get());
    auto copied = co_await download(client, *handle, sink);
    client.close_detached(*handle);
    if (!copied) co_return fail("download failed: " + copied.error());
    if (auto closed = fd.close(); !closed) co_return fail("flush failed: " + closed.error());

    // Built in a statement of its own: g++ 12 destroys a lambda built inside co_await twice.
    auto open_copy = [opener, local] { return opener->open(local); };
    auto opened = co_await env.runtime.run_blocking(std::move(open_copy));
    if (!opened) co_return fail("open editor: " + opened.error());

    env.runtime.spawn(watch_edited_file(env, session, remote, local, folder));
    co_return core::lossy_utf8(local.string());
}

core::Task<app::CommandResult> cmd_sftp_edit_open(app::CallContext ctx, SftpEditOpenArgs args) {
    SftpManager& manager = ctx.app.sftp_sessions();
    auto session = co_await get_sftp_session(manager, std::move(args.id));
    if (!session) co_return std::move(session).take_error();
    auto opener = ctx.app.services().app_opener;
    if (!opener) opener = desktop_opener();
    EditEnv env{ctx.app.emitter(), ctx.app.runtime(), manager.watch_clock(), &manager.edits()};
    auto local =
        co_await open_remote_edit(env, std::move(session).value(), std::move(args.path.bytes), std::move(opener));
    if (!local) co_return std::move(local).take_error();
    co_return app::json(std::move(local).value());
}

}  // namespace parlowen::sftp
