// Remote quick edit: a remote file downloaded into a private folder of the user, opened with the
// desktop's default application for its type, and uploaded again after every save by a watcher
// task that polls the copy's modification time.
//
// The copies live in `$XDG_RUNTIME_DIR/parlowen-edit` (else `parlowen-edit-<uid>` under the temp
// folder, checked to be the user's own and private), one 0700 folder per edit named by a UUID,
// the copy 0600 without any execute bit: it is a document for an editor, never a program. The
// watcher holds its session only weakly; when the session ends with a save that has not reached
// the server, that save is uploaded once more (and a failure reported) before the copy goes.
#pragma once

#include "command/commands.hpp"
#include "command/window_host.hpp"
#include "core/clock.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "sftp/session.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace parlowen::sftp {

inline constexpr std::chrono::seconds edit_check_interval{2};
inline constexpr std::chrono::milliseconds edit_settle_wait{400};
inline constexpr int edit_missing_cycles = 3;

// Opens a local file with the desktop's default application for its type. A host or a test may
// put a fake one in the application's services (Services::app_opener); otherwise the desktop's
// is used.
class DefaultAppOpener {
public:
    virtual ~DefaultAppOpener() = default;
    virtual Status open(const std::filesystem::path& file) = 0;
};

// The desktop's opener (GIO's default application for the file's type).
std::shared_ptr<DefaultAppOpener> desktop_opener();

struct SftpEditOpenArgs {
    std::string id;  // the SFTP session
    app::PathArg path;
    void describe(auto& arg) { arg("id", id); arg("path", path); }
};
// -> the local copy's path | "no such sftp session" | "open remote: …" | "not a regular file:
// {name}" | "temp dir: {}" | "create temp failed: {}" | "download failed: {}" | "flush failed:
// {}" | "open editor: {}"
core::Task<app::CommandResult> cmd_sftp_edit_open(app::CallContext ctx, SftpEditOpenArgs args);

// The private folder that holds the edit folders, made when missing: an error text (without the
// "temp dir: " head) when it cannot be made or is not a private folder of this user.
Result<std::filesystem::path> edit_root();

// What an edit works with besides its session.
struct EditEnv {
    app::Emitter& emitter;
    core::Runtime& runtime;          // its blocking pool reads the local copy
    core::Clock& clock;              // paces the checks and the settle wait
    EditRegistry* edits = nullptr;   // where the watcher registers while it runs
};

// The body of sftp_edit_open once the session is known, with the opener given.
core::Task<Result<std::string>> open_remote_edit(EditEnv env, SftpConnectionPtr session, std::string remote,
                                                 std::shared_ptr<DefaultAppOpener> opener);

// Starts watching `local` (inside `folder`) for saves to upload to `remote` of `session`: reads
// the copy's time and registers for the session's end (and in env.edits) at once, and returns
// the watcher task, which holds the session only weakly. It ends, having deleted `folder`, when
// the session has ended (after uploading a save still pending) or the copy has been missing for
// three checks in a row. A save that its last upload could not deliver keeps its copy: the
// error then names where it is.
core::Task<void> watch_edited_file(EditEnv env, SftpConnectionPtr session, std::string remote,
                                   std::filesystem::path local, std::filesystem::path folder);

// Quitting: uploads the saves of the registered edits that have not reached the server (waiting
// for an upload that is under way), concurrently, on the runtime; blocks the calling thread,
// which must not be one of the runtime's, for at most `limit`. The watchers leave their edits
// alone from then on. An edit with nothing pending, or whose save arrived, has its copy
// deleted; every other one keeps its copy and gives one text (valid UTF-8, for a notification):
// "{remote} was not uploaded: {why} (the edited copy is kept at {local})".
std::vector<std::string> finish_edits_before_quit(EditRegistry& edits, core::Runtime& runtime,
                                                  std::chrono::milliseconds limit);

}  // namespace parlowen::sftp
