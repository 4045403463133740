// A private D-Bus session bus for a test, from the tests' own bus configuration: no service of
// the machine can be started on it, so only what the test starts itself is there.
#pragma once

#include "support/paths.hpp"
#include "support/process.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace parlowen::testing {

class PrivateBus {
public:
    PrivateBus() = default;
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    ~PrivateBus() { stop(); }

    // Listens on `socket`; the daemon's own messages go to `log` (a file path). Empty on success,
    // else what went wrong.
    std::string start(const std::filesystem::path& socket, const std::filesystem::path& log,
                      const std::vector<std::string>& env) {
        const int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        int out[2] = {-1, -1};
        if (null_in < 0 || log_fd < 0 || ::pipe2(out, O_CLOEXEC) != 0) {
            for (const int fd : {null_in, log_fd}) {
                if (fd >= 0) ::close(fd);
            }
            return "cannot set up dbus-daemon's streams";
        }
        const auto conf = source_dir() / "tests" / "support" / "session-bus.conf";
        pid_ = spawn({"dbus-daemon", "--config-file=" + conf.string(), "--address=unix:path=" + socket.string(),
                      "--nofork", "--print-address=1"},
                     env, null_in, out[1], log_fd);
        ::close(null_in);
        ::close(log_fd);
        ::close(out[1]);
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
        ::close(out[0]);
        if (line.empty()) {
            stop();
            return "dbus-daemon did not start";
        }
        address_ = line;
        return {};
    }

    void stop() {
        stop_process(pid_);
        address_.clear();
    }

    const std::string& address() const { return address_; }

private:
    std::string address_;
    pid_t pid_ = -1;
};

}  // namespace parlowen::testing
