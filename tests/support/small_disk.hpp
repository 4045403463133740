// A small tmpfs mounted for one test, for a disk that fills up or cannot be written. Mounting needs root: without it
// mounted() is false and the test skips. Unmounted (lazily, so nothing can keep it busy) and
// removed with the object.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace parlowen::testing {

class SmallDisk {
public:
    explicit SmallDisk(std::size_t bytes = 1024 * 1024) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "parlowen-disk-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        mounted_ = ::mount("parlowen-test", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::filesystem::path& path() const { return path_; }

    // Takes all the space that is left, in a file of its own.
    void fill() {
        const int fd = ::open((path_ / ".filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) throw std::runtime_error("cannot create the filler");
        const std::vector<char> block(4096, 'f');
        for (std::size_t size = block.size(); size > 0; size /= 2) {
            while (::write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
            }
        }
        ::close(fd);
    }
    // Gives the space back.
    void empty() { std::filesystem::remove(path_ / ".filler"); }
    // Mounts it again read-only: even root cannot write there then. True when that worked.
    bool make_read_only() {
        return mounted_ && ::mount("parlowen-test", path_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
                                   nullptr) == 0;
    }

private:
    std::filesystem::path path_;
    bool mounted_ = false;
};

}  // namespace parlowen::testing
