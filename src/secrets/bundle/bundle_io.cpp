#include "secrets/bundle/bundle_io.hpp"

#include "core/unicode.hpp"

#include <sodium.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace parlowen::secrets {

namespace fs = std::filesystem;

namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now; the close's own error counts for a file just written.
    int reset() {
        int r = 0;
        if (fd_ >= 0) r = ::close(fd_);
        fd_ = -1;
        return r;
    }

private:
    int fd_;
};

Error os_error(int err) { return fail(core::os_error_text(err)); }

}  // namespace

void wipe_buffer(std::string& s) noexcept {
    sodium_memzero(s.data(), s.capacity());
    s.clear();
}

void wipe_buffer(std::vector<std::uint8_t>& v) noexcept {
    sodium_memzero(v.data(), v.capacity());
    v.clear();
}

Result<std::string> read_whole_file(const fs::path& path) {
    // Non-blocking open: a FIFO under the name must not hang the caller.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return os_error(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return os_error(errno);
    if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
    if (!S_ISREG(st.st_mode)) return fail("not a regular file");

    std::string out;
    // One byte more than the size, so that reading the end needs no larger buffer.
    out.reserve(static_cast<std::size_t>(st.st_size) + 1);
    for (;;) {
        if (out.size() == out.capacity()) {
            // The file grew: move to a larger buffer ourselves, wiping the old one.
            std::string bigger;
            bigger.reserve(out.capacity() * 2);
            bigger.append(out);
            wipe_buffer(out);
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
            wipe_buffer(out);
            return os_error(err);
        }
    }
}

Status replace_file(const fs::path& target, std::string_view bytes) {
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    // A name of our own rather than one derived from the target's, so no file of the user's
    // that happens to carry that name is ever taken for a leftover and removed.
    std::string tmp = (dir / ".parlowen-XXXXXX").string();
    Fd fd(::mkostemp(tmp.data(), O_CLOEXEC));
    if (fd.get() < 0) return os_error(errno);
    auto give_up = [&](int err) -> Status {
        fd.reset();
        ::unlink(tmp.c_str());
        return os_error(err);
    };
    ::fchmod(fd.get(), 0600);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return give_up(errno);
        }
        if (n == 0) return give_up(EIO);
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0) return give_up(errno);
    if (fd.reset() != 0) return give_up(errno);
    if (::rename(tmp.c_str(), target.c_str()) != 0) return give_up(errno);
    // The new file is in place; syncing the folder only makes the rename survive a power cut.
    if (const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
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

}  // namespace parlowen::secrets
