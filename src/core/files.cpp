#include "core/files.hpp"

#include "core/text.hpp"
#include "core/unicode.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace parlowen::core {

namespace fs = std::filesystem;

namespace {

Error os_error(int err) { return fail(os_error_text(err)); }

FileError file_error(int err) { return FileError{err, os_error_text(err)}; }

fs::path folder_of(const fs::path& path) { return path.has_parent_path() ? path.parent_path() : fs::path("."); }

}  // namespace

void UniqueFd::reset(int fd) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

Status UniqueFd::close() noexcept {
    const int fd = std::exchange(fd_, -1);
    // Linux releases the descriptor even when close reports an error: never retry it. An
    // interruption is no failure of the file.
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return os_error(errno);
    return {};
}

Status write_all(int fd, std::string_view bytes, std::string_view none_written) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        if (n == 0) return fail(std::string(none_written));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

void wipe_buffer(std::string& s) noexcept {
    ::explicit_bzero(s.data(), s.capacity());
    s.clear();
}

Result<std::string, FileError> read_file(const fs::path& path, ReadOptions options) {
    const int flags = O_RDONLY | O_CLOEXEC | (options.regular_only ? O_NONBLOCK : 0);
    UniqueFd fd(::open(path.c_str(), flags));
    if (!fd) return file_error(errno);
    std::string out;
    if (options.regular_only || options.wipe) {
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) return file_error(errno);
        if (options.regular_only) {
            if (S_ISDIR(st.st_mode)) return file_error(EISDIR);
            if (!S_ISREG(st.st_mode)) return FileError{0, "not a regular file"};
        }
        // One byte more than the size, so that reading the end needs no larger buffer.
        if (S_ISREG(st.st_mode)) out.reserve(static_cast<std::size_t>(st.st_size) + 1);
    }
    if (out.capacity() < 16384) out.reserve(16384);
    for (;;) {
        if (out.size() == out.capacity()) {
            // Growing by hand rather than by the string, so that a secret's old buffer is
            // wiped before it is freed.
            std::string bigger;
            bigger.reserve(out.capacity() * 2);
            bigger.append(out);
            if (options.wipe) {
                wipe_buffer(out);
            }
            out.swap(bigger);
        }
        const std::size_t used = out.size();
        out.resize(out.capacity());  // within the capacity: no new buffer
        const ssize_t n = ::read(fd.get(), out.data() + used, out.size() - used);
        const int err = errno;
        out.resize(used + (n > 0 ? static_cast<std::size_t>(n) : 0));
        if (n == 0) return out;
        if (n < 0) {
            if (err == EINTR) continue;
            if (options.wipe) wipe_buffer(out);
            return file_error(err);
        }
    }
}

Status make_private_dirs(const fs::path& dir) {
    fs::path prefix;
    for (const auto& part : dir) {
        prefix /= part;
        if (part == "/" || part == "." || part.empty()) continue;
        if (::mkdir(prefix.c_str(), 0700) == 0) {
            ::chmod(prefix.c_str(), 0700);  // exact mode whatever the umask
            continue;
        }
        const int err = errno;
        if (err != EEXIST) return os_error(err);
        struct stat st {};
        if (::stat(prefix.c_str(), &st) != 0) return os_error(errno);
        if (!S_ISDIR(st.st_mode)) return os_error(ENOTDIR);
    }
    return {};
}

Status ensure_private_dir(const std::string& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail("mkdir " + dir + ": " + os_error_text(errno));
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return fail("stat " + dir + ": " + os_error_text(errno));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return fail(dir + ": not a folder of this user");
    if ((st.st_mode & 0077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return fail("chmod " + dir + ": " + os_error_text(errno));
    return {};
}

Result<fs::path, FileError> link_destination(const fs::path& path) {
    // The kernel's own limit on links followed in one lookup (MAXSYMLINKS).
    constexpr int kMaxLinks = 40;
    fs::path current = path;
    for (int followed = 0;; ++followed) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0) {
            if (errno == ENOENT) return current;  // nothing there yet: the file is made here
            return file_error(errno);
        }
        if (!S_ISLNK(st.st_mode)) return current;
        if (followed == kMaxLinks) return file_error(ELOOP);
        // st_size is the length of the link's text, but the link may change between the two
        // calls: a read that fills the buffer is tried again with a larger one.
        std::string text(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        for (;;) {
            const ssize_t n = ::readlink(current.c_str(), text.data(), text.size());
            if (n < 0) return file_error(errno);
            if (static_cast<std::size_t>(n) < text.size()) {
                text.resize(static_cast<std::size_t>(n));
                break;
            }
            text.resize(text.size() * 2);
        }
        const fs::path next(text);
        current = next.is_absolute() ? next : folder_of(current) / next;
    }
}

Result<void, FileError> rename_no_replace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return file_error(errno);
    if (::link(from.c_str(), to.c_str()) == 0) {
        // The file has both names now; the old one goes. Should that fail, nothing is lost.
        (void)::unlink(from.c_str());
        return {};
    }
    const int err = errno;
    struct stat st {};
    if (err != EPERM || ::lstat(from.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return file_error(err);
    if (::lstat(to.c_str(), &st) == 0) return file_error(EEXIST);
    if (::rename(from.c_str(), to.c_str()) != 0) return file_error(errno);
    return {};
}

Result<NewFile, FileError> create_unique_file(const std::function<std::string(std::string_view tag)>& path_for,
                                              mode_t mode) {
    // Eight random bytes: a name that is taken is somebody else's file, not chance.
    constexpr int attempts = 16;
    for (int attempt = 0;; ++attempt) {
        std::string path = path_for(random_hex(8));
        UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (fd) return NewFile{std::move(fd), std::move(path)};
        if (errno != EEXIST || attempt + 1 >= attempts) return file_error(errno);
    }
}

Result<void, ReplaceError> replace_file(const fs::path& path, std::string_view bytes, const ReplaceOptions& options) {
    using Step = ReplaceError::Step;
    fs::path target = path;
    struct stat st {};
    if (options.follow_link) {
        // Renaming over a link would turn it into a plain file and cut it loose from the file
        // it stands for (a dotfiles folder, say): the file behind it is replaced instead.
        auto destination = link_destination(path);
        if (!destination) return ReplaceError{Step::follow, {}, path.string(), destination.error()};
        target = std::move(*destination);
    }
    const bool keep = options.keep_mode && ::stat(target.c_str(), &st) == 0;

    const fs::path folder = folder_of(target);
    std::string temp;
    UniqueFd fd;
    // A short name of our own: the target's name plus a suffix could pass NAME_MAX.
    auto made = create_unique_file(
        [&folder, &temp](std::string_view tag) {
            temp = (folder / (".parlowen-" + std::string(tag) + ".tmp")).string();
            return temp;
        },
        options.mode);
    if (!made) return ReplaceError{Step::create, temp, target.string(), made.error()};
    fd = std::move(made->fd);
    auto give_up = [&](Step step, std::string cause) -> ReplaceError {
        fd.reset();
        ::unlink(temp.c_str());
        return ReplaceError{step, temp, target.string(), std::move(cause)};
    };

    // Best effort: a file system without Unix modes or owners still gets the content.
    if (keep) {
        (void)::fchmod(fd.get(), st.st_mode & 0777);
        if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) (void)::fchown(fd.get(), st.st_uid, st.st_gid);
    } else if (options.exact_mode) {
        (void)::fchmod(fd.get(), options.mode);
    }
    if (Status s = write_all(fd.get(), bytes); !s) return give_up(Step::write, s.error());
    if (::fsync(fd.get()) != 0) return give_up(Step::sync, os_error_text(errno));
    if (Status s = fd.close(); !s) return give_up(Step::close, s.error());
    if (::rename(temp.c_str(), target.c_str()) != 0) return give_up(Step::rename, os_error_text(errno));
    // The new content is in place and visible; syncing the folder only makes the rename survive
    // a power cut, so its failure does not turn the replacement into an error.
    if (UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir) (void)::fsync(dir.get());
    return {};
}

}  // namespace parlowen::core
