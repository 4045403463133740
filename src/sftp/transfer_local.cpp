#include "sftp/transfer_local.hpp"

#include "core/unicode.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace parlowen::sftp {

namespace {

Error os_error(int err) { return Error{core::os_error_text(err)}; }

std::string join_local(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

}  // namespace

LocalFile::LocalFile(LocalFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

LocalFile& LocalFile::operator=(LocalFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

LocalFile::~LocalFile() {
    if (fd_ >= 0) ::close(fd_);
}

Result<LocalFile> LocalFile::open_read(const std::string& path) {
    // Non-blocking only for the open itself: opening a pipe for reading would otherwise wait for
    // a writer. Regular files ignore the flag.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return os_error(errno);
    LocalFile file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return os_error(errno);
    if (!S_ISREG(st.st_mode)) return fail(S_ISDIR(st.st_mode) ? "is a folder" : "not a regular file");
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return file;
}

Result<LocalFile> LocalFile::create_new(const std::string& path) {
    // unlink removes a link itself, never what it points to; a folder of that name stays and the
    // create then fails.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT && errno != EISDIR && errno != EPERM) return os_error(errno);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return os_error(errno);
    return LocalFile(fd);
}

Result<std::size_t> LocalFile::read_full(std::span<std::uint8_t> into) {
    std::size_t filled = 0;
    while (filled < into.size()) {
        const ssize_t n = ::read(fd_, into.data() + filled, into.size() - filled);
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
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        if (n == 0) return fail("write zero byte into writer");
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

Status LocalFile::sync() {
    if (::fsync(fd_) != 0) return os_error(errno);
    return {};
}

Status LocalFile::set_mode(mode_t mode) {
    if (::fchmod(fd_, mode) != 0) return os_error(errno);
    return {};
}

Status LocalFile::close() {
    const int fd = std::exchange(fd_, -1);
    // Linux releases the descriptor even when close reports an error: never retry it.
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return os_error(errno);
    return {};
}

std::optional<mode_t> existing_file_mode(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return st.st_mode & 0777;
}

Result<std::vector<WalkEntry>> walk_local_dir(const std::string& root) {
    std::vector<WalkEntry> files;
    std::vector<std::string> stack{root};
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
            const int err = errno;
            if (fd >= 0) ::close(fd);
            return fail("read_dir " + folder + ": " + core::os_error_text(err));
        }
        for (;;) {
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
            const std::string path = join_local(folder, name);
            if (entry->d_type == DT_DIR) {
                stack.push_back(path);
                continue;
            }
            struct stat st {};
            if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                stack.push_back(path);
            } else if (S_ISREG(st.st_mode)) {
                files.push_back(WalkEntry{path, core::lossy_utf8(std::string_view(path).substr(prefix)),
                                          static_cast<std::uint64_t>(st.st_size)});
            }
        }
        ::closedir(dir);
    }
    return files;
}

}  // namespace parlowen::sftp
