/*
 * Does the blocking disk work of a transfer. Incoming bytes go into a partial file with a fresh
 * name, and only once complete is it moved to its final name, so a reader of that name never sees
 * half a file. The final name for a file or new folder is found by trying numbered_path candidates
 * in turn until the file system accepts one. For a folder upload, the walk gathers all regular
 * files before returning, so a listing error yields no partial list.
 */
#include "sftp/transfer_local.hpp"

#include "core/text.hpp"
#include "core/unicode.hpp"
#include "sftp/replace.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

namespace parlowen::sftp {

namespace {

Error os_error(int err) { return Error{core::os_error_text(err)}; }

}  // namespace

Result<LocalFile> LocalFile::open_read(const std::string& path) {
    // Non-blocking only for the open itself: opening a pipe for reading would otherwise wait for
    // a writer. Regular files ignore the flag.
    core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return os_error(errno);
    struct stat st {};
    // Asks the open descriptor, not the path again, so the answer holds for the very file that
    // will be read even if the path is swapped meanwhile.
    if (::fstat(fd.get(), &st) != 0) return os_error(errno);
    if (!S_ISREG(st.st_mode)) return fail(S_ISDIR(st.st_mode) ? "is a folder" : "not a regular file");
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return LocalFile(std::move(fd));
}

Result<NewLocalPartial> LocalFile::create_partial(const std::string& target) {
    auto made = core::create_unique_file([&target](std::string_view tag) { return partial_path(target, tag); }, 0644);
    if (!made) return fail(made.error());
    return NewLocalPartial{LocalFile(std::move(made->fd)), std::move(made->path)};
}

// A count below the size of `into` means the end of the file, since short reads are continued: 6
// then 4 bytes fill a span of 10. After an error the bytes already read are not reported, though
// the file position has moved past them.
Result<std::size_t> LocalFile::read_full(std::span<std::uint8_t> into) {
    std::size_t filled = 0;
    while (filled < into.size()) {
        const ssize_t n = ::read(fd_.get(), into.data() + filled, into.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    return filled;
}

Status LocalFile::write_all(std::span<const std::uint8_t> bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return core::write_all(fd_.get(), text, "write zero byte into writer");
}

Status LocalFile::sync() {
    if (::fsync(fd_.get()) != 0) return os_error(errno);
    return {};
}

// Unlike the mode given at creation, this one is not reduced by the umask.
Status LocalFile::set_mode(mode_t mode) {
    if (::fchmod(fd_.get(), mode) != 0) return os_error(errno);
    return {};
}

Status LocalFile::close() { return fd_.close(); }

std::optional<mode_t> existing_file_mode(const std::string& path) {
    struct stat st {};
    // Every lstat failure counts as no file, a folder that may not be searched included. The mask
    // drops the setuid, setgid and sticky bits, so 04755 comes back as 0755.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return st.st_mode & 0777;
}

namespace {

// Bytes an extension must leave for the name before it (any one character fits).
constexpr std::size_t min_stem_bytes = 4;

}  // namespace

std::string numbered_path(const std::string& path, unsigned n) {
    const auto slash = path.rfind('/');
    const std::size_t name_at = slash == std::string::npos ? 0 : slash + 1;
    const std::string_view name = std::string_view(path).substr(name_at);
    const std::string number = n > 1 ? " (" + std::to_string(n) + ")" : std::string();
    // Only the last dot counts: "a.tar.gz" becomes "a.tar (2).gz", and ".bashrc" becomes ".bashrc
    // (2)".
    auto dot = name.rfind('.');
    // A leading dot starts a hidden name, not an extension.
    if (dot == std::string_view::npos || dot == 0) dot = name.size();
    std::string_view stem = name.substr(0, dot);
    std::string_view extension = name.substr(dot);
    // Applies to the first candidate too, where `number` is empty. A 300-byte name ending in
    // ".txt" with n = 2 keeps 247 bytes of stem, since 247 + 4 + 4 = 255.
    if (name.size() + number.size() > max_name_bytes) {
        // Also keeps the subtraction below from wrapping around: either the extension leaves at
        // least min_stem_bytes, or it is dropped and only the short number is subtracted.
        if (extension.size() + number.size() + min_stem_bytes > max_name_bytes) {
            stem = name;
            extension = {};
        }
        stem = core::cut_utf8(stem, max_name_bytes - number.size() - extension.size());
    }
    std::string out = path.substr(0, name_at);
    out.append(stem).append(number).append(extension);
    return out;
}

namespace {

// Enough to find a free name; a folder full of such copies is better told than searched on.
constexpr unsigned max_numbered = 1000;

// The set holds bare names of one folder, so only the last part of the candidate is looked up.
// Without a set no name is reserved.
bool left_to_others(const std::string& candidate, const TakenNames* taken) {
    if (taken == nullptr) return false;
    const auto slash = candidate.rfind('/');
    return taken->contains(slash == std::string::npos ? candidate : candidate.substr(slash + 1));
}

}  // namespace

Result<std::string> place_without_replacing(const std::string& partial, const std::string& target,
                                            const TakenNames* taken) {
    for (unsigned n = 1; n <= max_numbered; ++n) {
        const std::string candidate = numbered_path(target, n);
        if (left_to_others(candidate, taken)) continue;
        // The rename itself tests whether the name is free, which leaves no gap between a check
        // and the move. With "notes.txt" present and "notes (2).txt" in `taken`, the file lands at
        // "notes (3).txt". On an error other than EEXIST the search ends and the partial stays
        // where it was.
        auto moved = core::rename_no_replace(partial, candidate);
        if (moved) return candidate;
        if (moved.failure().code != EEXIST) return fail(moved.error());
    }
    return fail("no free name beside " + core::lossy_utf8(target));
}

Result<std::string> make_new_folder(const std::string& path, const TakenNames* taken) {
    for (unsigned n = 1; n <= max_numbered; ++n) {
        const std::string candidate = numbered_path(path, n);
        if (left_to_others(candidate, taken)) continue;
        // As with the rename above, creating is the test: EEXIST covers a file, folder or link of
        // that name and moves on to the next number.
        if (::mkdir(candidate.c_str(), 0777) == 0) return candidate;
        if (errno != EEXIST) return os_error(errno);
    }
    return fail("no free name beside " + core::lossy_utf8(path));
}

Result<std::vector<WalkEntry>> walk_local_dir(const std::string& root) {
    std::vector<WalkEntry> files;
    // Folders still to be listed. Each path pushed later is longer than the root, so the length
    // comparison below picks out the root alone, which may itself be a link.
    std::vector<std::string> stack{root};
    // Where the relative part starts: 3 for both "/a" and "/a/", so "/a/b/c" gives "b/c". This
    // needs join_path to add a slash only where the folder lacks one.
    const std::size_t prefix = root.size() + (root.empty() || root.back() != '/' ? 1 : 0);
    while (!stack.empty()) {
        const std::string folder = std::move(stack.back());
        stack.pop_back();
        // Folders below the root were seen as folders, not links; opening them without following
        // a link keeps a folder swapped for a link meanwhile from leading the walk elsewhere.
        const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (folder.size() == root.size() ? 0 : O_NOFOLLOW);
        const int fd = ::open(folder.c_str(), flags);
        DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
        if (dir == nullptr) {
            // Saved first because close may change errno. The descriptor is still ours here; after
            // a successful fdopendir it belongs to `dir`, and closedir closes it.
            const int err = errno;
            if (fd >= 0) ::close(fd);
            return fail("read_dir " + folder + ": " + core::os_error_text(err));
        }
        for (;;) {
            // readdir returns null both at the end and on an error, and only errno tells them
            // apart. It is cleared before each call because the work on the previous entry may
            // have set it.
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (entry == nullptr) {
                const int err = errno;
                if (err == 0) break;
                ::closedir(dir);
                return fail("read_dir " + folder + ": " + core::os_error_text(err));
            }
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            if (entry->d_type == DT_LNK) continue;
            const std::string path = core::join_path(folder, name);
            if (entry->d_type == DT_DIR) {
                stack.push_back(path);
                continue;
            }
            struct stat st {};
            // Reached also when the file system gives no type in d_type, hence the second check
            // for folders. An entry that vanished since the listing is skipped instead of failing
            // the walk.
            if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                stack.push_back(path);
            } else if (S_ISREG(st.st_mode)) {
                files.push_back(WalkEntry{path, path.substr(prefix), static_cast<std::uint64_t>(st.st_size)});
            }
        }
        ::closedir(dir);
    }
    return files;
}

}  // namespace parlowen::sftp
