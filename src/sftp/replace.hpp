// Putting a fully written partial file (".plpart") in place of its remote target, for uploads and
// for the edit watcher alike, so that a replaced remote file is never lost:
//  - with posix-rename@openssh.com the partial replaces the target in one atomic step;
//  - without it the target is removed and the partial renamed (SFTP v3 rename will not replace);
//    once the target may be gone the partial is never deleted, since it then holds the only copy;
//  - the new file keeps the target's permission bits (an edited script stays executable, a
//    private file stays private).
#pragma once

#include "core/clock.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "sftp/client/client.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace parlowen::sftp {

inline constexpr std::string_view partial_suffix = ".plpart";

// The longest file name the common file systems take, on a server and here: 255 bytes.
inline constexpr std::size_t max_name_bytes = 255;

// The partial file of `target` (a path with "/" between its parts, remote or local): the target
// with ".plpart" added. A name too long for that keeps a leading part of itself (never cut inside
// a UTF-8 character), then "~", eight hex digits of a hash of the whole name and ".plpart", so
// that the partial's name fits in max_name_bytes and long names that begin alike do not share
// one. The target's own name is never changed.
std::string partial_path(std::string_view target);

// A partial opened for writing, and the permission bits (0777) of the target it is to replace
// (none when the target does not exist or reports none), which it takes when it is put in place.
struct CreatedPartial {
    Handle handle;
    std::optional<std::uint32_t> target_mode;
};

// Step "create remote" of an upload that keeps the target's permission bits: asks for the
// target's bits, then opens `partial` for writing, created or truncated; a new partial gets those
// bits with the owner's read and write added (so a later attempt can truncate it again), and the
// server's default without them. Both requests run within the one step limit, so a server that
// stops answering is told after 20 s, not after a silent wait for the bits first.
core::Task<Result<CreatedPartial>> create_partial(SftpClient& client, std::string partial, std::string target,
                                                  core::Clock& clock);

// Replaces `target` with the closed, complete `partial`: sets `mode` on the partial when given
// (a failure there does not stop the replacement), then posix-rename when the server offers it,
// else removal of the target (outcome ignored) and the rename. Errors are the step
// "finalize (rename)" in with_step_timeout's forms, told within its 20 s. After a failed rename
// the partial is removed only when the target is known to be still there (a failed posix-rename,
// or a target that a stat sent right behind the rename still finds, its answer come within those
// same 20 s); otherwise it stays beside the target's name, since it may hold the only copy.
// `meanwhile`, when given, runs once the rename has been sent and before its answer is awaited:
// requests it sends are carried out after the rename.
core::Task<Status> finish_partial_upload(SftpClient& client, std::string partial, std::string target,
                                         std::optional<std::uint32_t> mode, std::function<void()> meanwhile = {});

// Removes a partial that will not be finished (after a failure before the rename), and waits for
// nothing, so that the failure is told at once. The server carries out a session's requests in
// order: the removal comes after everything sent for the partial before it (its writes, its
// close) and before everything sent after it (the next file, or a new attempt that creates the
// same partial again). Its outcome is ignored.
void discard_partial(SftpClient& client, std::string_view partial);

}  // namespace parlowen::sftp
