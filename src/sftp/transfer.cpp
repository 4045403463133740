#include "sftp/transfer.hpp"

#include "core/unicode.hpp"
#include "sftp/client/pipeline.hpp"
#include "sftp/replace.hpp"
#include "sftp/session.hpp"
#include "sftp/transfer_local.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace parlowen::sftp {

namespace {

namespace asio = core::asio;

constexpr std::string_view dir_up = "up";
constexpr std::string_view dir_down = "down";

// Local file work on the blocking pool; a pool task that fails as a task becomes an error text.
template <class F>
core::Task<std::invoke_result_t<F>> run_local(core::Runtime& runtime, F fn) {
    try {
        co_return co_await runtime.run_blocking(std::move(fn));
    } catch (const std::exception&) {
    }
    co_return fail("background task failed");
}

}  // namespace

// A local file opened for an upload, with its first bytes read in the same trip to the blocking
// pool: a small file then costs the pool one trip instead of two.
struct OpenedLocal {
    LocalFile file;
    std::vector<std::uint8_t> head;
    Result<std::size_t> head_read = std::size_t{0};  // what reading `head` gave (an error waits for the copy)
    bool head_ended = false;                          // `head` holds the whole file
};

namespace {

Result<OpenedLocal> open_local_with_head(const std::string& path, std::uint64_t expected) {
    auto opened = LocalFile::open_read(path);
    if (!opened) return std::move(opened).take_error();
    OpenedLocal out{std::move(*opened), {}, std::size_t{0}, false};
    // A file that fits one chunk comes whole, with one byte more asked for so that a file of the
    // expected size is known to have ended. Larger files are read by the copy alone.
    if (expected >= chunk_size) return out;
    const auto want = static_cast<std::size_t>(expected + 1);
    out.head.resize(want);
    out.head_read = out.file.read_full(out.head);
    if (out.head_read) {
        out.head.resize(*out.head_read);
        out.head_ended = *out.head_read < want;
    }
    return out;
}

class LocalChunkReader final : public ChunkReader {
public:
    LocalChunkReader(core::Runtime& runtime, OpenedLocal& local) : runtime_(runtime), local_(local) {}
    core::Task<Result<std::size_t>> read(std::span<std::uint8_t> into) override {
        if (!local_.head_read) co_return std::move(local_.head_read).take_error();
        if (head_at_ < local_.head.size()) {
            const std::size_t n = std::min(into.size(), local_.head.size() - head_at_);
            std::memcpy(into.data(), local_.head.data() + head_at_, n);
            head_at_ += n;
            if (head_at_ < local_.head.size() || local_.head_ended) co_return n;
            // The head ran out before the chunk did and the file goes on: the chunk takes more.
            auto more = co_await read_file(into.subspan(n));
            if (!more) co_return more;
            co_return n + *more;
        }
        // A read that stopped short met the end of the file just then: no second trip for the 0.
        if (ended_ || local_.head_ended) co_return std::size_t{0};
        co_return co_await read_file(into);
    }
    bool may_stall() const override { return false; }

private:
    core::Task<Result<std::size_t>> read_file(std::span<std::uint8_t> into) {
        if (into.empty()) co_return std::size_t{0};
        auto got = co_await run_local(runtime_, [this, into] { return local_.file.read_full(into); });
        if (got && *got < into.size()) ended_ = true;
        co_return got;
    }

    core::Runtime& runtime_;
    OpenedLocal& local_;
    std::size_t head_at_ = 0;
    bool ended_ = false;
};

class LocalChunkWriter final : public ChunkWriter {
public:
    LocalChunkWriter(core::Runtime& runtime, LocalFile& file) : runtime_(runtime), file_(file) {}
    core::Task<Status> write(std::span<const std::uint8_t> bytes) override {
        co_return co_await run_local(runtime_, [this, bytes] { return file_.write_all(bytes); });
    }
    bool may_stall() const override { return false; }

private:
    core::Runtime& runtime_;
    LocalFile& file_;
};

class RemoteChunkReader final : public ChunkReader {
public:
    explicit RemoteChunkReader(RemoteReader& reader) : reader_(reader) {}
    core::Task<Result<std::size_t>> read(std::span<std::uint8_t> into) override {
        co_return (co_await reader_.read(into)).to_result();
    }

private:
    RemoteReader& reader_;
};

class RemoteChunkWriter final : public ChunkWriter {
public:
    explicit RemoteChunkWriter(RemoteWriter& writer) : writer_(writer) {}
    core::Task<Status> write(std::span<const std::uint8_t> bytes) override {
        co_return (co_await writer_.write(bytes)).to_result();
    }

private:
    RemoteWriter& writer_;
};

// One read or one chunk's writes under the stall limit. Work on this machine's files cannot be
// given up half-way (a blocked system call runs on), so a limit there would only cost time.
template <class T>
core::Task<std::optional<T>> limited(bool may_stall, core::Clock& clock, core::Task<T> step) {
    if (!may_stall) co_return co_await std::move(step);
    co_return co_await core::with_timeout(clock, stall_limit, std::move(step));
}

nlohmann::json progress_payload(const SftpProgress& p) {
    nlohmann::json payload = nlohmann::json::object();
    payload["id"] = p.id;
    payload["name"] = core::lossy_utf8(p.name);
    payload["dir"] = p.dir;
    payload["done"] = p.done;
    payload["total"] = p.total;
    payload["index"] = p.index;
    payload["count"] = p.count;
    return payload;
}

}  // namespace

// Named outside the file's own namespace: UploadStart holds them.
struct SentCreate {
    SentRequest<FileAttrs> asked;
    SentRequest<Handle> creating;
};

namespace {

// The partial of an upload is created and the target's permission bits are asked for in the same
// round trip; the bits are applied when the partial takes the target's place.
SentCreate send_create(SftpClient& session, const std::string& partial, const std::string& target) {
    auto asked = session.send_stat(target);
    auto creating = session.send_open(partial, partial_open_flags);
    return SentCreate{std::move(asked), std::move(creating)};
}

core::Task<Result<CreatedPartial>> create_upload_partial(SentCreate sent) {
    auto created = co_await with_step_timeout("create remote", std::move(sent.creating));
    if (!created) co_return std::move(created).take_error();
    // The server answers in order: the mode came before the handle.
    auto attrs = co_await sent.asked.result_within(step_limit);
    std::optional<std::uint32_t> mode;
    if (attrs && attrs->permissions) mode = *attrs->permissions & 0777u;
    co_return CreatedPartial{std::move(*created), mode, attrs && attrs->is_dir()};
}

}  // namespace

struct UploadStart::State {
    std::optional<Result<OpenedLocal>> local;
    std::optional<SentCreate> create;  // sent only when the local file opened
    std::string partial;               // the name `create` asks for
};

UploadStart::UploadStart() = default;
UploadStart::~UploadStart() = default;
UploadStart::UploadStart(UploadStart&&) noexcept = default;
UploadStart& UploadStart::operator=(UploadStart&&) noexcept = default;

namespace {

core::Task<Result<OpenedLocal>> open_local(const TransferEnv& env, const FileJob& job) {
    co_return co_await run_local(env.runtime, [&job] { return open_local_with_head(job.local, job.total); });
}

// The next file's local side, opened while this file's last requests travel.
core::Task<void> open_ahead(const TransferEnv& env, const FileJob& job, UploadStart& start) {
    auto state = std::make_unique<UploadStart::State>();
    state->local.emplace(co_await open_local(env, job));
    start.state = std::move(state);
}

// The next file's create, sent right behind this file's rename when its local file opened.
void send_ahead(SftpClient& session, const FileJob& job, UploadStart& start) {
    if (!start || !*start.state->local || start.state->create) return;
    start.state->partial = new_partial_path(job.remote);
    start.state->create.emplace(send_create(session, start.state->partial, job.remote));
}

// Waits until the server has confirmed every write and the close sent behind them.
core::Task<Status> confirm_written(RemoteWriter& writer, SentRequest<void> closing) {
    auto flushed = co_await writer.flush();
    auto closed = co_await closing.result();
    if (!flushed) co_return fail("flush failed: " + flushed.error());
    if (!closed) co_return fail("close remote failed: " + closed.error());
    co_return Status();
}

// Copies into the open partial and closes it: the bytes copied or the first failure.
// `next`, when given, has its local side opened into `next_start` meanwhile.
core::Task<Result<std::uint64_t>> fill_remote(const TransferEnv& env, SftpClient& session, const Handle& handle,
                                              OpenedLocal& file, const ProgressContext& context, std::uint64_t total,
                                              const FileJob* next, UploadStart* next_start) {
    RemoteWriter writer(session, handle);
    LocalChunkReader source(env.runtime, file);
    RemoteChunkWriter target(writer);
    auto copied = co_await copy_with_progress(source, target, context, total, env.clock);
    if (!copied) {
        session.close_detached(handle);
        co_return copied;
    }
    // The close goes out behind the last write instead of a round trip later; the server handles
    // the requests of one handle in order.
    auto closing = session.send_close(handle);
    if (next != nullptr && next_start != nullptr) co_await open_ahead(env, *next, *next_start);
    // The last chunks' writes still wait for the server to confirm them: a server that stops
    // answering now has stalled them as surely as one that stops during the copy.
    auto confirmed = co_await core::with_timeout(env.clock, stall_limit, confirm_written(writer, std::move(closing)));
    if (!confirmed) co_return fail(std::string(write_stalled_error));
    if (!*confirmed) co_return std::move(*confirmed).take_error();
    co_return copied;
}

core::Task<Result<std::uint64_t>> upload_steps(const TransferEnv& env, SftpClient& session, const FileJob& job,
                                               const std::string& name, UploadStart started, const FileJob* next,
                                               UploadStart* next_start) {
    // (No co_await inside a conditional expression: g++ 12 destroys its temporaries twice.)
    std::optional<Result<OpenedLocal>> begun;
    if (started) {
        begun.emplace(std::move(*started.state->local));
    } else {
        begun.emplace(co_await open_local(env, job));
    }
    Result<OpenedLocal>& opened = *begun;
    if (!opened) co_return fail("read local failed: " + opened.error());
    OpenedLocal file = std::move(*opened);
    // A name of this upload's own, created exclusively: no other upload writes into it, and a
    // file that is there already is never taken for it. Only once created is it ours to remove.
    std::string partial;
    std::optional<SentCreate> sent;
    if (started && started.state->create) {
        partial = std::move(started.state->partial);
        sent.emplace(std::move(*started.state->create));
    } else {
        partial = new_partial_path(job.remote);
        sent.emplace(send_create(session, partial, job.remote));
    }
    auto created = co_await create_upload_partial(std::move(*sent));
    if (!created) {
        // A create given up may still be carried out: the removal sent behind it takes away what
        // it makes. A create refused made nothing, and the name may be somebody else's.
        if (step_timed_out(created.error())) discard_partial(session, partial);
        co_return std::move(created).take_error();
    }
    const ProgressContext context{env.emitter, job.id, name, dir_up, job.index, job.count};
    auto copied = co_await fill_remote(env, session, created->handle, file, context, job.total, next, next_start);
    if (!copied) {
        discard_partial(session, partial);
        co_return copied;
    }
    // The next file's partial is created behind this file's rename, in the same round trip: the
    // server carries out the requests in order, so this file is in place before the next begins.
    std::function<void()> meanwhile;
    if (next != nullptr && next_start != nullptr) {
        meanwhile = [&session, next, next_start] { send_ahead(session, *next, *next_start); };
    }
    // From here on the partial may hold the only copy: finish_partial_upload decides its fate.
    auto finished = co_await finish_partial_upload(session, partial, job.remote, *created, std::move(meanwhile));
    if (!finished) co_return std::move(finished).take_error();
    co_return copied;
}

// Puts the complete local partial in the target's place: the path it took. A replaced file keeps
// its permission bits, and its new content reaches the disk before the old one goes. A renamed
// download replaces nothing.
Result<std::string> finish_local(LocalFile& file, const std::string& partial, const FileJob& job) {
    if (job.renamed_local) {
        if (auto closed = file.close(); !closed) return fail("flush local failed: " + closed.error());
        auto placed = place_without_replacing(partial, job.local, job.taken_names.get());
        if (!placed) return fail("finalize failed: " + placed.error());
        return placed;
    }
    if (auto mode = existing_file_mode(job.local)) {
        (void)file.set_mode(*mode);  // without it the new file is still complete
        if (auto synced = file.sync(); !synced) return fail("flush local failed: " + synced.error());
    }
    if (auto closed = file.close(); !closed) return fail("flush local failed: " + closed.error());
    if (::rename(partial.c_str(), job.local.c_str()) != 0) return fail("finalize failed: " + core::os_error_text(errno));
    return job.local;
}

core::Task<Result<std::uint64_t>> download_steps(const TransferEnv& env, SftpClient& session, const FileJob& job,
                                                 const std::string& name, std::string& partial, std::string& placed) {
    // The local partial is made while the open travels. When the open fails, the partial goes
    // with the clean-up of every failed download.
    auto opening = session.send_open(job.remote, open_flags::read);
    auto created = co_await run_local(env.runtime, [&job] { return LocalFile::create_partial(job.local); });
    if (created) partial = created->path;
    auto opened = co_await with_step_timeout("open remote", std::move(opening));
    if (!opened) co_return std::move(opened).take_error();
    const Handle handle = std::move(*opened);
    if (!created) {
        session.close_detached(handle);
        co_return fail("create local failed: " + created.error());
    }
    LocalFile file = std::move(created->file);
    std::optional<Result<std::uint64_t>> copied;
    {
        // Without a size from the server the reader starts small and widens as replies come.
        const std::optional<std::uint64_t> hint = job.total > 0 ? std::optional(job.total) : std::nullopt;
        RemoteReader reader(session, handle, PipelineOptions{}, 0, hint);
        RemoteChunkReader source(reader);
        LocalChunkWriter target(env.runtime, file);
        const ProgressContext context{env.emitter, job.id, name, dir_down, job.index, job.count};
        copied.emplace(co_await copy_with_progress(source, target, context, job.total, env.clock));
    }
    session.close_detached(handle);
    if (!*copied) co_return std::move(*copied);
    auto finished = co_await run_local(env.runtime, [&] { return finish_local(file, partial, job); });
    if (!finished) co_return std::move(finished).take_error();
    placed = std::move(*finished);
    co_return std::move(*copied);
}

}  // namespace

bool server_stopped_answering(std::string_view error) {
    return step_timed_out(error) || error == read_stalled_error || error == write_stalled_error;
}

void emit_sftp_progress(app::Emitter& emitter, SftpProgress progress) {
    emitter.emit_all("sftp-progress", progress_payload(progress));
}

void emit_file_done(app::Emitter& emitter, const std::string& id, const std::string& name, std::string_view dir,
                    std::uint64_t size, const std::optional<std::string>& error,
                    const std::optional<std::string>& saved_as) {
    nlohmann::json payload = nlohmann::json::object();
    payload["id"] = id;
    payload["name"] = core::lossy_utf8(name);
    payload["dir"] = std::string(dir);
    payload["size"] = size;
    payload["ok"] = !error.has_value();
    payload["error"] = error ? core::lossy_utf8(*error) : std::string();
    if (saved_as) payload["savedAs"] = core::lossy_utf8(*saved_as);
    emitter.emit_all("sftp-file-done", payload);
}

void report_progress(const ProgressContext& context, std::uint64_t done, std::uint64_t total) {
    SftpProgress progress{context.id, context.name, std::string(context.dir), done, total, context.index, context.count};
    emit_sftp_progress(context.emitter, std::move(progress));
}

core::Task<Result<std::uint64_t>> copy_with_progress(ChunkReader& reader, ChunkWriter& writer,
                                                     const ProgressContext& context, std::uint64_t total,
                                                     core::Clock& clock) {
    std::vector<std::uint8_t> buffer(chunk_size);
    std::uint64_t done = 0;
    auto last = clock.now();
    report_progress(context, 0, total);
    for (;;) {
        const std::span<std::uint8_t> whole(buffer);
        auto read = co_await limited(reader.may_stall(), clock, reader.read(whole));
        if (!read) co_return fail(std::string(read_stalled_error));
        if (!read->ok()) co_return fail("read failed: " + read->error());
        const std::size_t n = read->value();
        if (n == 0) break;
        const std::span<const std::uint8_t> chunk = whole.first(n);
        auto wrote = co_await limited(writer.may_stall(), clock, writer.write(chunk));
        if (!wrote) co_return fail(std::string(write_stalled_error));
        if (!wrote->ok()) co_return fail("write failed: " + wrote->error());
        done += n;
        const auto now = clock.now();
        if (std::chrono::duration_cast<std::chrono::milliseconds>(now - last) >= progress_interval) {
            last = now;
            report_progress(context, done, total);
        }
    }
    report_progress(context, done, std::max(total, done));
    co_return done;
}

std::string remote_file_name(std::string_view remote) {
    const auto slash = remote.rfind('/');
    return std::string(slash == std::string_view::npos ? remote : remote.substr(slash + 1));
}

std::string not_regular_file_error(std::string_view path) {
    const auto end = path.find_last_not_of('/');
    const std::string_view trimmed = end == std::string_view::npos ? path : path.substr(0, end + 1);
    return "not a regular file: " + core::lossy_utf8(remote_file_name(trimmed));
}

core::Task<Result<std::uint64_t>> upload_file(TransferEnv env, SftpClient& session, FileJob job) {
    UploadStart none;
    co_return co_await upload_file_in_turn(env, session, std::move(job), std::move(none), nullptr, none);
}

core::Task<Result<std::uint64_t>> upload_file_in_turn(TransferEnv env, SftpClient& session, FileJob job,
                                                      UploadStart started, const FileJob* next,
                                                      UploadStart& next_start) {
    const std::string name = remote_file_name(job.remote);
    auto outcome = co_await upload_steps(env, session, job, name, std::move(started), next, &next_start);
    emit_file_done(env.emitter, job.id, name, dir_up, job.total,
                   outcome ? std::nullopt : std::optional<std::string>(outcome.error()));
    co_return outcome;
}

core::Task<Result<std::uint64_t>> download_file(TransferEnv env, SftpClient& session, FileJob job) {
    const std::string name = remote_file_name(job.remote);
    std::string partial;  // once created: the file is ours
    std::string placed;
    auto outcome = co_await download_steps(env, session, job, name, partial, placed);
    if (!outcome && !partial.empty()) {
        // Whatever failed, no half-written file stays beside the target (the target itself is
        // touched only by the final rename).
        (void)co_await run_local(env.runtime, [&partial]() -> Status {
            ::unlink(partial.c_str());
            return {};
        });
    }
    std::optional<std::string> saved_as;
    if (outcome && job.renamed_local) saved_as = std::move(placed);
    emit_file_done(env.emitter, job.id, name, dir_down, job.total,
                   outcome ? std::nullopt : std::optional<std::string>(outcome.error()), saved_as);
    co_return outcome;
}

}  // namespace parlowen::sftp
