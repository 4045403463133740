// Putting a fully written partial file in place of its remote target, for uploads and for the
// edit watcher alike, so that a replaced remote file is never lost:
//  - every upload writes a partial of its own, a new name created exclusively, so two uploads to
//    one name never write into one file, and a file of the user's is never taken for a partial;
//  - with posix-rename@openssh.com the partial replaces the target in one atomic step;
//  - without it (SFTP v3 rename will not replace) the target is first moved aside to a name of
//    our own, the partial renamed in, and the copy aside removed; a refused rename moves the old
//    file back. At every moment the old file is under its name or under the name we chose;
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
// The old file while the new one is renamed in, on a server that cannot replace in one step.
inline constexpr std::string_view aside_suffix = ".plold";

// The longest file name the common file systems take, on a server and here: 255 bytes.
inline constexpr std::size_t max_name_bytes = 255;

// A partial file of `target` (a path with "/" between its parts, remote or local) in its folder:
// the target's name, ".", `tag` and `suffix` (".plpart"), the name cut at a character boundary
// where the whole would not fit in max_name_bytes. `tag` makes it this transfer's own.
std::string partial_path(std::string_view target, std::string_view tag, std::string_view suffix = partial_suffix);
// The same with a fresh random tag.
std::string new_partial_path(std::string_view target, std::string_view suffix = partial_suffix);

// A partial opened for writing, and the permission bits (0777) of the target it is to replace
// (none when the target does not exist or reports none), which it takes when it is put in place.
struct CreatedPartial {
    Handle handle;
    std::optional<std::uint32_t> target_mode;
    bool target_is_folder = false;  // never moved aside: the rename onto it is refused instead
};

// The open flags of a partial: a new file, never one that is there already.
inline constexpr std::uint32_t partial_open_flags = open_flags::write | open_flags::create | open_flags::exclusive;

// Step "create remote" of an upload that keeps the target's permission bits: asks for the
// target's bits, then creates `partial` exclusively for writing; the partial gets those bits with
// the owner's read and write added, and the server's default without them. Both requests run
// within the one step limit, so a server that stops answering is told after 20 s, not after a
// silent wait for the bits first.
core::Task<Result<CreatedPartial>> create_partial(SftpClient& client, std::string partial, std::string target,
                                                  core::Clock& clock);

// Replaces `target` with the closed, complete `partial` that this upload created: sets the
// target's mode on the partial when known (a failure there does not stop the replacement), then
// posix-rename when the server offers it; else the target is moved aside (new_partial_path with
// aside_suffix; a folder is not), the partial renamed onto its name, and the copy aside removed.
// All go out together, so a replacement costs one round trip. Errors are the step
// "finalize (rename)" in with_step_timeout's forms, told within its 20 s. After a refused rename
// the old file is moved back; when that fails too, the error says under which name it is kept.
// The partial is then removed only when the target is known to be there (a failed posix-rename,
// the old file back, or a target that a stat sent right behind the rename still finds); otherwise
// it stays beside the target's name, since it may hold the only copy. `meanwhile`, when given,
// runs once the rename has been sent and before its answer is awaited: requests it sends are
// carried out after the rename.
core::Task<Status> finish_partial_upload(SftpClient& client, std::string partial, std::string target,
                                         const CreatedPartial& created, std::function<void()> meanwhile = {});

// Removes a partial that this upload created and that will not be finished (after a failure
// before the rename), and waits for nothing, so that the failure is told at once. The server
// carries out a session's requests in order: the removal comes after everything sent for the
// partial before it (its writes, its close). Its outcome is ignored. Never called for a name
// whose create was refused: that name may be somebody else's file. After a create given up (no
// answer within its limit) it is: the removal, carried out after the create, takes away what the
// create made, and a fresh random name is nobody else's.
void discard_partial(SftpClient& client, std::string_view partial);

}  // namespace parlowen::sftp
