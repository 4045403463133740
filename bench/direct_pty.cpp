/*
 * Runs one program on a new pseudo-terminal and measures how fast its output can be read. The
 * environment and argument arrays are built first, then the process forks; the child execs while
 * the parent reads until the terminal ends, typing the given text after the first output. Reaping
 * the child supplies its CPU time, and the two rate methods turn the totals into comparable
 * figures.
 */
#include "direct_pty.hpp"

#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <vector>

extern char** environ;

namespace parlowen::bench {

double Run::mib_per_s() const noexcept {
    // Output that came in a single read has the same first and last time; the guard returns 0
    // instead of dividing by zero.
    return seconds > 0 ? static_cast<double>(bytes) / (1024.0 * 1024.0) / seconds : 0;
}

double Run::cpu_per_100mib() const noexcept {
    // For example, 0.5 s of CPU for 200 MiB gives 0.25 s per 100 MiB.
    return bytes > 0 ? cpu_s * 100.0 * 1024.0 * 1024.0 / static_cast<double>(bytes) : 0;
}

Run read_direct(const std::string& program, unsigned short cols, unsigned short rows, const std::string& typed) {
    // Built before the fork: the child of a threaded process may only exec.
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "TERM=", 5) != 0) env_text.emplace_back(*e);
    }
    env_text.emplace_back("TERM=xterm-256color");
    std::vector<char*> envp;
    // Pointers are taken only once env_text is complete, since adding a string could move the
    // others and leave them dangling.
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string prog = program;
    char* argv[] = {prog.data(), nullptr};

    winsize ws{};
    ws.ws_col = cols;
    ws.ws_row = rows;
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0) throw std::system_error(errno, std::generic_category(), "forkpty");
    // _exit ends a child whose exec failed without running the parent's exit handlers or flushing
    // its copied stdio buffers.
    if (pid == 0) {
        ::execve(argv[0], argv, envp.data());
        ::_exit(127);
    }

    using clock = std::chrono::steady_clock;
    std::vector<char> buf(65536);
    Run run;
    clock::time_point first{}, last{};
    for (;;) {
        const ssize_t n = ::read(master, buf.data(), buf.size());
        if (n > 0) {
            last = clock::now();
            if (run.bytes == 0) {
                // The clock starts once the first read has returned, so program start-up is not in
                // the time, though that read's bytes are in the total.
                first = last;
                // Typed once the program has shown its first output (a remote prompt): a client
                // that is still starting would have the terminal echo it here.
                for (std::size_t off = 0; off < typed.size();) {
                    const ssize_t w = ::write(master, typed.data() + off, typed.size() - off);
                    if (w < 0 && errno == EINTR) continue;
                    if (w <= 0) throw std::system_error(errno, std::generic_category(), "write to the terminal");
                    off += static_cast<std::size_t>(w);
                }
            }
            run.bytes += static_cast<std::uint64_t>(n);
            ++run.reads;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;  // 0, or EIO once the child side is closed: the end of the output
    }
    ::close(master);
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    // `last` moves only with a successful read, so waiting for the child to exit adds nothing.
    run.seconds = std::chrono::duration<double>(last - first).count();
    auto seconds_of = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    run.cpu_s = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
    return run;
}

}  // namespace parlowen::bench
