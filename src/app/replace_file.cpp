#include "app/replace_file.hpp"

#include "core/unicode.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>

namespace parlowen::app {

namespace {

std::string random_suffix() {
    static constexpr char hex[] = "0123456789abcdef";
    std::random_device rd;
    std::string out;
    for (int i = 0; i < 4; ++i) {
        unsigned v = rd();
        for (int j = 0; j < 4; ++j, v >>= 4) out += hex[v & 0xF];
    }
    return out;
}

std::string folder_of(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(core::os_error_text(errno));
        }
        if (n == 0) return fail("failed to write whole buffer");
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace

Status replace_file(const std::string& path, std::string_view bytes, mode_t create_mode, bool keep_mode) {
    std::string target = path;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // Renaming over the link would turn it into a plain file and cut it loose from the
        // file it stood for; a dangling link is replaced as it is.
        if (char* real = ::realpath(path.c_str(), nullptr)) {
            target = real;
            std::free(real);
        }
    }
    const bool exists = ::stat(target.c_str(), &st) == 0;

    const std::string folder = folder_of(target);
    std::string temp;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        // A short name of our own: the target's name plus a suffix could pass NAME_MAX.
        temp = folder + "/.parlowen-" + random_suffix() + ".tmp";
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, create_mode);
        if (fd < 0 && (errno != EEXIST || attempt >= 16)) return fail(core::os_error_text(errno));
    }
    auto abandon = [&](Status why) {
        ::close(fd);
        ::unlink(temp.c_str());
        return why;
    };

    if (exists && keep_mode) {
        // Best effort: a file system without Unix modes or owners still gets the content.
        if (::fchmod(fd, st.st_mode & 0777) != 0) {
        }
        if ((st.st_uid != ::geteuid() || st.st_gid != ::getegid()) && ::fchown(fd, st.st_uid, st.st_gid) != 0) {
        }
    }
    if (Status s = write_all(fd, bytes); !s) return abandon(std::move(s));
    if (::fsync(fd) != 0) return abandon(fail(core::os_error_text(errno)));
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return fail(core::os_error_text(err));
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return fail(core::os_error_text(err));
    }
    // Makes the rename itself durable; the content is already on disk either way.
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return {};
}

}  // namespace parlowen::app
