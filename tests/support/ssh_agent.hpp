// A real ssh-agent on a socket of its own, for tests that sign in with an agent.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

namespace parlowen::testing {

// ssh-agent in the foreground on its own socket; it dies with the test process. Keys added
// with confirmation cannot sign: the agent's confirmation program is `askpass`.
class TestAgent {
public:
    explicit TestAgent(const std::filesystem::path& dir, const std::string& askpass = "/bin/false")
        : socket_(dir / "agent.sock") {
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(1);
            ::setpgid(0, 0);  // its confirmation program goes with it
            ::setenv("SSH_ASKPASS", askpass.c_str(), 1);
            ::setenv("SSH_ASKPASS_REQUIRE", "force", 1);
            ::setenv("DISPLAY", ":0", 1);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::execlp("ssh-agent", "ssh-agent", "-D", "-a", socket_.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        for (int i = 0; i < 500 && !std::filesystem::exists(socket_); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!std::filesystem::exists(socket_)) throw std::runtime_error("ssh-agent did not start");
    }
    ~TestAgent() {
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    TestAgent(const TestAgent&) = delete;
    TestAgent& operator=(const TestAgent&) = delete;

    const std::filesystem::path& socket() const { return socket_; }

    void add(const std::filesystem::path& key, bool confirm = false) {
        const std::string command =
            "SSH_AUTH_SOCK=" + socket_.string() + " ssh-add" + (confirm ? " -c " : " ") + key.string() + " >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("ssh-add failed: " + key.string());
    }

private:
    std::filesystem::path socket_;
    pid_t pid_ = -1;
};

}  // namespace parlowen::testing
