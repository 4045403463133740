// Files the way every subsystem must handle them: a descriptor that is always closed, writes
// that finish or say why not, whole-file reads, private folders, and replacing a file so that a
// failure at any step leaves the old content whole. Several of these files hold the user's
// servers, keys and secrets, so the strict path is the only one offered.
#pragma once

#include "core/result.hpp"

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace parlowen::core {

// Owns one file descriptor and closes it when it goes; -1 is "none".
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    ~UniqueFd() { reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    int release() noexcept { return std::exchange(fd_, -1); }
    // Closes the one held (if any) and holds `fd`. A close error is not seen here: use close()
    // where it matters, after writing a file.
    void reset(int fd = -1) noexcept;
    // Closes now and answers the close's own error text; a file just written can fail here
    // (NFS, quota). Closing none is no error.
    Status close() noexcept;

private:
    int fd_ = -1;
};

// Writes all of `bytes`, again after a partial write or an interruption. The error is the
// cause alone; a write that takes no byte at all ends it with `none_written`.
Status write_all(int fd, std::string_view bytes, std::string_view none_written = "failed to write whole buffer");

// A failure to read a file: the operating system's error number (0 when the failure is none
// of its own, as for a special file refused) and the cause alone as the user sees it.
struct FileError {
    int code = 0;
    std::string text;
};

struct ReadOptions {
    // Refuse anything but a regular file (a directory is EISDIR, others "not a regular
    // file"); the open does not block, so a FIFO under the name cannot hang the caller.
    bool regular_only = false;
    // The content may be a secret: when the file grows while it is read, every buffer left
    // behind is wiped, so the caller can wipe the one it gets and know no copy remains.
    bool wipe = false;
};

Result<std::string, FileError> read_file(const std::filesystem::path& path, ReadOptions options = {});

// Overwrites the whole buffer (its capacity, not only its size) with zeros and empties it.
void wipe_buffer(std::string& s) noexcept;

// Creates the folder and its missing parents; each one created here gets mode 0700 exactly,
// whatever the umask. An existing folder is left as it is. The error is the cause alone.
Status make_private_dirs(const std::filesystem::path& dir);

// One folder that must be ours and closed to others, since what is in it decides what runs or
// who may connect: made 0700 when missing; an existing one must be a folder (not a link) of
// this user, and loses any access of others. Errors: "mkdir {dir}: {cause}", "stat {dir}:
// {cause}", "{dir}: not a folder of this user", "chmod {dir}: {cause}".
Status ensure_private_dir(const std::string& dir);

// The file that `path` stands for: a symbolic link there is followed, and a link it leads to in
// turn, up to the first name that is no link. That name need not exist: a dangling link leads
// to where its file is to be made. A relative link is read against the folder that holds it,
// as the kernel reads it. More than 40 links in a row fail with ELOOP, as the kernel's own
// lookup would; a name that cannot be examined fails with the cause.
Result<std::filesystem::path, FileError> link_destination(const std::filesystem::path& path);

// Renames `from` to `to` only while nothing is at `to`, in one step, so that no file of that
// name is ever replaced, not even one made a moment before: renameat2 with RENAME_NOREPLACE, and
// on a file system without it (EINVAL, ENOSYS, or EOPNOTSUPP from some network and FUSE file
// systems) a hard link to the new name and the removal of the old one, which no existing name
// survives either. A folder cannot be linked: there a check for
// the name and a plain rename, which can replace at most an empty folder, never a file. A name
// that is taken fails with EEXIST.
Result<void, FileError> rename_no_replace(const std::string& from, const std::string& to);

// A file just created that is ours alone, and its path.
struct NewFile {
    UniqueFd fd;
    std::string path;
};

// Creates a new file at `path_for(tag)`, `tag` a fresh random text (hex digits), exclusively and
// never through a link, so that no file of anybody else is ever written, truncated or taken for
// ours; a name that is taken is tried again with another tag. `mode` less the umask.
Result<NewFile, FileError> create_unique_file(const std::function<std::string(std::string_view tag)>& path_for,
                                              mode_t mode);

struct ReplaceOptions {
    // The permission bits of a file created anew.
    mode_t mode = 0600;
    // The mode is set exactly, whatever the umask; without it the umask applies.
    bool exact_mode = true;
    // An existing target keeps its permission bits and, where we may, its owner.
    bool keep_mode = false;
    // A symbolic link at the target stays a link: the file it leads to (link_destination) is
    // replaced, through a temporary file in that file's folder; a dangling link gets its file.
    // Without it the link itself is replaced by the new file.
    bool follow_link = false;
};

// Where a replacement failed, with both names so the caller can say it in its own words.
struct ReplaceError {
    // `follow`: the link at the target could not be followed (`temp` is empty).
    enum class Step { follow, create, write, sync, close, rename };
    Step step = Step::create;
    std::string temp;    // the temporary file (removed on every failure after its creation)
    std::string target;  // the file it was to replace (a link's destination when followed)
    std::string text;    // the cause, the operating system's text
};

// Stores `bytes` at `target` without ever losing it: a new file beside the target (a fresh
// name of our own, created exclusively, so no file of the user's is ever taken for a leftover
// and removed), written whole, synced, closed (its error counted) and renamed over the target; then the folder is
// synced so the rename survives a power cut (that sync's failure is no error: the content is
// already in place). A failure leaves the old target as it was and removes the temporary file.
Result<void, ReplaceError> replace_file(const std::filesystem::path& target, std::string_view bytes,
                                        const ReplaceOptions& options = {});

}  // namespace parlowen::core
