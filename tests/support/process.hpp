// Child processes of a test: started with exactly the environment given, tied to the thread
// that started them (PR_SET_PDEATHSIG), and reaped with a grace period so that none outlives the test.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace parlowen::testing {

struct RunResult {
    int status = -1;  // exit status, or -1 when it did not exit normally
    std::string out;
};

// This process's own environment, for a child that needs nothing of its own: the tests already
// run in surroundings of their own.
inline std::vector<std::string> inherited_environment() {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    return env;
}

// Starts argv[0] (looked up in PATH) with exactly `env` and the given standard streams.
inline pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int in_fd,
                   int out_fd, int err_fd) {
    std::vector<char*> cargv, cenv;
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    for (const auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
    cenv.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(127);
        ::dup2(in_fd, 0);
        ::dup2(out_fd, 1);
        ::dup2(err_fd, 2);
        ::execvpe(cargv[0], cargv.data(), cenv.data());
        ::_exit(127);
    }
    return pid;
}

// Waits for the child; after `grace` it is killed. No child (a failed spawn) is -1 at once:
// waitpid and kill would take -1 for every child and every process.
inline int reap(pid_t pid, std::chrono::milliseconds grace = std::chrono::seconds(10)) {
    if (pid <= 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + grace;
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (r < 0) return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

inline void stop_process(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    reap(pid, std::chrono::seconds(5));
    pid = -1;
}

// Runs a program to its end and returns its exit status and its stdout and stderr together.
inline RunResult run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                             std::string_view input = {}) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return {};
    const pid_t pid = spawn(argv, env, in[0], out[1], out[1]);
    ::close(in[0]);
    ::close(out[1]);
    if (pid < 0) {
        ::close(in[1]);
        ::close(out[0]);
        return {};
    }
    if (!input.empty()) (void)!::write(in[1], input.data(), input.size());
    ::close(in[1]);
    RunResult result;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        result.out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    result.status = reap(pid);
    return result;
}

}  // namespace parlowen::testing
