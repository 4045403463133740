// The local side of the transfers: plain blocking file work (the engine runs it on the runtime's
// blocking pool) and the walk of a local folder for a folder upload. Error texts are the cause
// only ("<message> (os error N)"); callers frame them.
#pragma once

#include "core/files.hpp"
#include "core/result.hpp"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace parlowen::sftp {

// An open local file; closes on destruction.
struct NewLocalPartial;

class LocalFile {
public:
    LocalFile() = default;

    // Opens a regular file for reading (links followed). Anything else, such as a pipe whose
    // reading would never end, is refused.
    static Result<LocalFile> open_read(const std::string& path);
    // Creates a partial file of `target` for writing (partial_path with a fresh tag), a new name
    // created exclusively without following a link, so the bytes can only land in a new file of
    // ours and no file of anybody else's is ever truncated or removed. Mode 0644 less the umask.
    static Result<NewLocalPartial> create_partial(const std::string& target);

    // Reads until `into` is full or the file ends: the bytes read.
    Result<std::size_t> read_full(std::span<std::uint8_t> into);
    Status write_all(std::span<const std::uint8_t> bytes);
    // Makes the content durable (used before it replaces an existing file).
    Status sync();
    Status set_mode(mode_t mode);
    // Closes now, reporting what the close reports.
    Status close();

    bool is_open() const { return static_cast<bool>(fd_); }

private:
    explicit LocalFile(core::UniqueFd fd) : fd_(std::move(fd)) {}
    core::UniqueFd fd_;
};

struct NewLocalPartial {
    LocalFile file;
    std::string path;
};

// The permission bits (0777) of an existing regular file at `path` (not through a link); none
// when there is no such file.
std::optional<mode_t> existing_file_mode(const std::string& path);

// The n-th name tried for a new local file or folder at `path` (from 1): its last part made to fit
// the file systems' 255 bytes, with " ({n})" put before its extension from the second on
// ("a/notes (2).txt"). A name too long for that is cut at a character boundary before its
// extension, which stays; an extension that would leave no room is cut off with the rest.
std::string numbered_path(const std::string& path, unsigned n);

// Names in one local folder that belong to other entries of the same download: an entry whose
// own name had to change leaves them to their owners, whether or not these have arrived yet.
using TakenNames = std::set<std::string>;

// Moves the complete file `partial` to `target`, or, when something is there already, to the
// first free numbered_path of it whose name is not in `taken`; nothing is ever replaced. The path
// it took, or the cause.
Result<std::string> place_without_replacing(const std::string& partial, const std::string& target,
                                            const TakenNames* taken = nullptr);

// Creates the folder `path`, or the first free numbered_path of it (whose name is not in `taken`)
// when the name is taken (by a folder too): the path of the new folder, or the cause.
Result<std::string> make_new_folder(const std::string& path, const TakenNames* taken = nullptr);

// One file below a walked folder.
struct WalkEntry {
    std::string local;     // the root joined with the names down to the file
    std::string relative;  // below the root, "/" between the parts, the names' exact bytes
    std::uint64_t size = 0;
};

// Every regular file below `root`, with an explicit stack: the root's files in listing order,
// then its folders depth first, the folder found last visited first. Symbolic links are neither
// listed nor followed; other entries that are not regular files (pipes, sockets, devices) are
// left out. A folder that cannot be listed, at any depth, fails the walk: "read_dir {path}: {cause}".
Result<std::vector<WalkEntry>> walk_local_dir(const std::string& root);

}  // namespace parlowen::sftp
