// The transfer engine beneath the file-manager window: one file moved between this machine and a
// server over an open SFTP session, always through a partial file (".plpart") that takes the
// target's place only once every byte has arrived, with "sftp-progress" events while it copies and
// exactly one "sftp-file-done" event per file. The folder transfers (transfer_commands.hpp) call it
// once per file.
#pragma once

#include "command/window_host.hpp"
#include "core/clock.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "sftp/client/client.hpp"
#include "sftp/transfer_local.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace parlowen::sftp {

// Bytes per chunk of the copy loop; one buffer per file.
inline constexpr std::size_t chunk_size = 256 * 1024;
// One read, or the writes of one chunk, that has not completed by then counts as a stall.
inline constexpr std::chrono::seconds stall_limit{45};
// While data flows, progress is reported at most this often (the first and the last always).
inline constexpr std::chrono::milliseconds progress_interval{100};

inline constexpr std::string_view read_stalled_error = "read stalled — connection lost?";
inline constexpr std::string_view write_stalled_error = "write stalled — connection lost?";

// Whether a transfer's error says that the server stopped answering: a step's limit ran out
// ("{step}: timed out") or a read or write stalled. A batch then tells its files not yet done
// at once, with the same text, instead of waiting for each in turn.
bool server_stopped_answering(std::string_view error);

// The payload of "sftp-progress".
struct SftpProgress {
    std::string id;
    std::string name;
    std::string dir;  // "up" or "down"
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::uint64_t index = 0;
    std::uint64_t count = 0;
};

// Emits "sftp-progress" to every window (each SFTP window keeps the events of its own id).
void emit_sftp_progress(app::Emitter& emitter, SftpProgress progress);

// Emits "sftp-file-done" to every window: ok is true exactly when `error` is absent, and "error"
// is then the empty string (never null). `saved_as`, the local path a download took in place of
// the server's name, follows as "savedAs".
void emit_file_done(app::Emitter& emitter, const std::string& id, const std::string& name, std::string_view dir,
                    std::uint64_t size, const std::optional<std::string>& error,
                    const std::optional<std::string>& saved_as = std::nullopt);

// What progress reports carry besides the two numbers, borrowed from the running transfer.
struct ProgressContext {
    app::Emitter& emitter;
    const std::string& id;
    const std::string& name;
    std::string_view dir;
    std::uint64_t index;
    std::uint64_t count;
};

void report_progress(const ProgressContext& context, std::uint64_t done, std::uint64_t total);

// The two ends of the chunk copy. Error texts are the cause only; the copy frames them.
class ChunkReader {
public:
    virtual ~ChunkReader() = default;
    // Fills as much of `into` as the source has, 0 at its end.
    virtual core::Task<Result<std::size_t>> read(std::span<std::uint8_t> into) = 0;
    // Whether a read can hang on a peer and be given up: it then runs under the stall limit.
    virtual bool may_stall() const { return true; }
};

class ChunkWriter {
public:
    virtual ~ChunkWriter() = default;
    // Takes all of `bytes` (valid until it completes).
    virtual core::Task<Status> write(std::span<const std::uint8_t> bytes) = 0;
    virtual bool may_stall() const { return true; }
};

// The chunk loop of both directions: progress with 0 first; each read and each chunk's write
// that may stall within stall_limit on `clock` ("read stalled — connection lost?", "read failed: {}", and the
// same for writes); progress after a chunk when progress_interval has passed since the last
// report; and at the end progress with the greater of `total` and the bytes copied. Returns the
// bytes copied.
core::Task<Result<std::uint64_t>> copy_with_progress(ChunkReader& reader, ChunkWriter& writer,
                                                     const ProgressContext& context, std::uint64_t total,
                                                     core::Clock& clock);

// What a transfer needs of the application: where events go, the blocking pool for the local
// file work, and the clock of its limits (the session's).
struct TransferEnv {
    app::Emitter& emitter;
    core::Runtime& runtime;
    core::Clock& clock;
};

// One file of a transfer, both directions.
struct FileJob {
    std::string id;      // the SFTP session id, copied into every event
    std::string local;   // path on this machine
    std::string remote;  // path on the server
    std::uint64_t total = 0;  // the size the caller expects; the events' "size"
    std::uint64_t index = 1;  // position in the command's list, from 1
    std::uint64_t count = 1;  // files in the command's list
    // A download whose local name is not the server's (bytes that are not UTF-8 were replaced):
    // it never replaces a local file, taking the first free numbered_path instead (cut to fit the
    // name limit), and its "sftp-file-done" says where it went ("savedAs").
    bool renamed_local = false;
    // ...nor takes one of these names, which belong to other entries of its folder.
    std::shared_ptr<const TakenNames> taken_names;
};

// The part of a remote path after its last "/" (all of it without one; empty after a final "/").
std::string remote_file_name(std::string_view remote);

// "not a regular file: {name}", the name being the path's last part (as text): the answer of a
// transfer or an edit asked to open a pipe, a device, a socket or a folder as a file. Such a
// thing is never opened: a pipe's open waits for a writer, and on a server it holds up every
// later request of the session.
std::string not_regular_file_error(std::string_view path);

// Uploads job.local to job.remote through its partial file (partial_path). A replaced remote file
// is never lost and keeps its permission bits (replace.hpp). The bytes copied, or the error text
// that the "sftp-file-done" event carried. A failure is told as soon as the step that failed has
// given up (a stall after stall_limit, a remote step after step_limit): the partial's removal
// then goes out behind it and is not waited for (discard_partial).
core::Task<Result<std::uint64_t>> upload_file(TransferEnv env, SftpClient& session, FileJob job);

// The first steps of a folder upload's file, begun while the file before it is finished: the local
// file opened (a small one read whole) while that file's last writes and close travel, and the
// partial's create sent right behind that file's final rename. The server carries out requests in
// order, so the create costs no round trip of its own, and the file before is still in place first.
class UploadStart {
public:
    UploadStart();
    ~UploadStart();
    UploadStart(UploadStart&&) noexcept;
    UploadStart& operator=(UploadStart&&) noexcept;
    explicit operator bool() const { return state != nullptr; }

    struct State;
    std::unique_ptr<State> state;
};

// upload_file for one file of a folder upload, in the folder's order: `started` is what the call
// before began of this file (or empty). When `next` is given (its remote folder must exist by
// then), it is begun into `next_start`; a file that fails before its rename sends nothing for the
// next one, which then creates its partial itself.
core::Task<Result<std::uint64_t>> upload_file_in_turn(TransferEnv env, SftpClient& session, FileJob job,
                                                      UploadStart started, const FileJob* next,
                                                      UploadStart& next_start);

// Downloads job.remote to job.local through its partial file (partial_path), created afresh
// beside it (never through a link) and renamed over the target only when complete; a replaced
// local file keeps its permission bits. Same result as upload_file.
core::Task<Result<std::uint64_t>> download_file(TransferEnv env, SftpClient& session, FileJob job);

}  // namespace parlowen::sftp
