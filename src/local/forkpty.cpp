// The pseudo-terminal of a local shell. Every descriptor is opened close-on-exec, and the shell
// is started with posix_spawn rather than fork: it becomes a session leader, opens the terminal
// by name (which makes it its controlling terminal) and has every other descriptor closed.
//
// End of output on Linux: once every holder of the terminal has closed it, the master answers
// EIO after the last bytes; with the shell gone, that is the end of the output. When the shell
// has exited but a background job keeps the terminal open, the output counts as ended once it
// has been quiet for a moment, as a terminal window closes when its shell exits.
#include "local/pty.hpp"

#include "core/clock.hpp"
#include "core/files.hpp"
#include "core/unicode.hpp"

#include <boost/asio/posix/stream_descriptor.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

namespace parlowen::local {

namespace asio = boost::asio;

namespace {

// How long a shell has after SIGHUP before a forced close kills it.
constexpr auto kKillGrace = std::chrono::seconds(3);
// EIO can come a moment before the exiting shell is a zombie: how long to wait for that.
constexpr int kExitGraceMs = 1000;
// Quiet needed after the shell exited while something else still holds the terminal.
constexpr std::int64_t kQuietAfterExitMs = 200;

using core::UniqueFd;

std::int64_t now_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

Error openpty_failed(int err) { return fail("openpty failed: " + core::os_error_text(err)); }

// posix_spawn's attribute and file-action objects, destroyed on every path.
struct SpawnPlan {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    bool attr_ok = false;
    bool actions_ok = false;

    SpawnPlan() {
        attr_ok = ::posix_spawnattr_init(&attr) == 0;
        actions_ok = ::posix_spawn_file_actions_init(&actions) == 0;
    }
    ~SpawnPlan() {
        if (attr_ok) ::posix_spawnattr_destroy(&attr);
        if (actions_ok) ::posix_spawn_file_actions_destroy(&actions);
    }
    SpawnPlan(const SpawnPlan&) = delete;
    SpawnPlan& operator=(const SpawnPlan&) = delete;

    // The shell: a new session, default signal handling and an empty mask (we may ignore or
    // block signals the shell must see), the terminal as fds 0-2, nothing else open.
    int prepare(const char* terminal, const std::optional<std::string>& cwd) {
        if (!attr_ok || !actions_ok) return ENOMEM;
        sigset_t all;
        sigset_t none;
        ::sigfillset(&all);
        ::sigemptyset(&none);
        int rc = ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        if (rc == 0) rc = ::posix_spawnattr_setsigdefault(&attr, &all);
        if (rc == 0) rc = ::posix_spawnattr_setsigmask(&attr, &none);
        if (rc == 0) rc = ::posix_spawn_file_actions_addopen(&actions, 0, terminal, O_RDWR, 0);
        if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&actions, 0, 1);
        if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&actions, 0, 2);
        if (rc == 0 && cwd) rc = ::posix_spawn_file_actions_addchdir_np(&actions, cwd->c_str());
        if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        return rc;
    }
};

std::vector<char*> c_strings(const std::vector<std::string>& items) {
    std::vector<char*> out;
    out.reserve(items.size() + 1);
    for (const auto& s : items) out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

core::Task<void> wait_readable(asio::posix::stream_descriptor& fd) {
    co_await fd.async_wait(asio::posix::descriptor_base::wait_read, asio::use_awaitable);
}

}  // namespace

struct ForkPty::Fds {
    UniqueFd master;  // non-blocking
    UniqueFd closer;  // eventfd: readable once close() was called
    UniqueFd pidfd;   // readable once the shell has exited
};

Result<std::shared_ptr<ForkPty>> ForkPty::start(const ShellLaunch& launch, std::uint16_t cols, std::uint16_t rows) {
    auto fds = std::make_unique<Fds>();
    fds->master.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!fds->master) return openpty_failed(errno);
    const int master = fds->master.get();
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0) return openpty_failed(errno);
    char terminal[128];
    if (int rc = ::ptsname_r(master, terminal, sizeof terminal); rc != 0) return openpty_failed(rc);

    // Our own hold on the terminal while it is set up and until the shell has opened it, so the
    // master never sees a terminal that nobody holds.
    UniqueFd slave(::open(terminal, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!slave) return openpty_failed(errno);
    winsize size{rows, cols, 0, 0};
    if (::ioctl(master, TIOCSWINSZ, &size) != 0) return openpty_failed(errno);
    // The page speaks UTF-8: let the line discipline erase whole characters.
    if (termios t{}; ::tcgetattr(slave.get(), &t) == 0) {
        t.c_iflag |= IUTF8;
        (void)::tcsetattr(slave.get(), TCSANOW, &t);
    }
    const int fl = ::fcntl(master, F_GETFL);
    if (fl < 0 || ::fcntl(master, F_SETFL, fl | O_NONBLOCK) != 0) return openpty_failed(errno);
    fds->closer.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!fds->closer) return openpty_failed(errno);

    auto spawn_failed = [&](int err) { return fail("spawn '" + launch.program + "' failed: " + core::os_error_text(err)); };
    SpawnPlan plan;
    if (int rc = plan.prepare(terminal, launch.cwd); rc != 0) return spawn_failed(rc);
    auto argv = c_strings(launch.argv);
    auto envp = c_strings(launch.env);
    pid_t pid = -1;
    if (int rc = ::posix_spawnp(&pid, launch.program.c_str(), &plan.actions, &plan.attr, argv.data(), envp.data());
        rc != 0) {
        return spawn_failed(rc);
    }
    slave.reset();

    // Through syscall(): glibc 2.36's <sys/pidfd.h> declares pidfd_open without C linkage.
    fds->pidfd.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!fds->pidfd) {
        const int err = errno;
        ::kill(pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return spawn_failed(err);
    }
    return std::shared_ptr<ForkPty>(new ForkPty(std::move(fds), pid));
}

ForkPty::ForkPty(std::unique_ptr<Fds> fds, pid_t pid) : fds_(std::move(fds)), pid_(pid) {}

ForkPty::~ForkPty() {
    if (!reaped_.load()) {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        reap_now();
    }
}

bool ForkPty::shell_exited(int timeout_ms) const {
    pollfd p{fds_->pidfd.get(), POLLIN, 0};
    for (;;) {
        const int rc = ::poll(&p, 1, timeout_ms);
        if (rc < 0 && errno == EINTR) continue;
        return rc > 0;
    }
}

Result<std::size_t> ForkPty::read(std::span<std::uint8_t> into) {
    const int master = fds_->master.get();
    for (;;) {
        pollfd p[3] = {
            {master, POLLIN, 0},
            {fds_->closer.get(), POLLIN, 0},
            {shell_gone_ ? -1 : fds_->pidfd.get(), POLLIN, 0},
        };
        int timeout = -1;
        if (shell_gone_) timeout = static_cast<int>(std::max<std::int64_t>(0, quiet_until_ms_ - now_ms()));
        const int rc = ::poll(p, 3, timeout);
        if (rc < 0) {
            if (errno == EINTR) continue;
            return fail("read: " + core::os_error_text(errno));
        }
        if (rc == 0) return std::size_t{0};  // quiet since the shell exited
        if (p[0].revents != 0) {
            const ssize_t n = ::read(master, into.data(), into.size());
            if (n > 0) {
                if (shell_gone_) quiet_until_ms_ = now_ms() + kQuietAfterExitMs;
                return static_cast<std::size_t>(n);
            }
            if (n == 0) return std::size_t{0};
            if (errno == EIO) {
                // Nobody holds the terminal any more. With the shell gone that is the end.
                if (shell_gone_ || shell_exited(kExitGraceMs)) return std::size_t{0};
                return fail("read: " + core::os_error_text(EIO));
            }
            if (errno != EAGAIN && errno != EINTR) return fail("read: " + core::os_error_text(errno));
        }
        if (p[1].revents != 0) {
            // Closed: hand over what is still there, then the end. What the terminal buffers
            // is bounded, so a job that keeps writing cannot hold the session open.
            const std::size_t room = std::min(into.size(), drain_budget_);
            const ssize_t n = room == 0 ? 0 : ::read(master, into.data(), room);
            if (n <= 0) return std::size_t{0};
            drain_budget_ -= static_cast<std::size_t>(n);
            return static_cast<std::size_t>(n);
        }
        if (p[2].revents != 0) {
            shell_gone_ = true;
            quiet_until_ms_ = now_ms() + kQuietAfterExitMs;
        }
    }
}

Status ForkPty::write_all(std::span<const std::uint8_t> bytes) {
    const int master = fds_->master.get();
    std::size_t done = 0;
    while (done < bytes.size()) {
        if (closed_.load()) return fail("write: the terminal is closed");
        const ssize_t n = ::write(master, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            // The shell is not reading: wait for room, or for the close.
            pollfd p[2] = {{master, POLLOUT, 0}, {fds_->closer.get(), POLLIN, 0}};
            if (::poll(p, 2, -1) < 0 && errno != EINTR) return fail("write: " + core::os_error_text(errno));
            continue;
        }
        return fail("write: " + core::os_error_text(n < 0 ? errno : EIO));
    }
    return {};
}

Status ForkPty::resize(std::uint16_t cols, std::uint16_t rows) {
    winsize size{rows, cols, 0, 0};
    if (::ioctl(fds_->master.get(), TIOCSWINSZ, &size) != 0) return fail("resize: " + core::os_error_text(errno));
    return {};
}

void ForkPty::hang_up() {
    // What a terminal that goes away does: SIGHUP (and SIGCONT, so a stopped group sees it) to
    // the shell's group and to the group in the foreground, which job control gives a group of
    // its own. The shell's pid stays ours until reaped and the terminal holds on to its
    // foreground group, so neither number can have been reused.
    if (reaped_.load()) return;
    const pid_t foreground = ::tcgetpgrp(fds_->master.get());
    ::kill(-pid_, SIGHUP);
    ::kill(-pid_, SIGCONT);
    if (foreground > 0 && foreground != pid_) {
        ::kill(-foreground, SIGHUP);
        ::kill(-foreground, SIGCONT);
    }
}

core::Task<void> ForkPty::reap(bool force) {
    if (reaped_.load()) co_return;
    const int watch = ::fcntl(fds_->pidfd.get(), F_DUPFD_CLOEXEC, 0);
    if (watch < 0) {
        // Cannot watch without blocking a worker: end it for certain, then reap.
        ::kill(-pid_, SIGKILL);
        reap_now();
        co_return;
    }
    asio::posix::stream_descriptor exited(co_await asio::this_coro::executor, watch);
    bool gone = false;
    if (force) {
        auto waiting = wait_readable(exited);
        gone = co_await core::with_timeout(core::system_clock(), kKillGrace, std::move(waiting));
        if (!gone && !reaped_.load()) ::kill(-pid_, SIGKILL);
    }
    if (!gone) co_await wait_readable(exited);
    reap_now();
}

void ForkPty::reap_now() noexcept {
    if (reaped_.exchange(true)) return;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
}

void ForkPty::close() {
    closed_.store(true);
    const std::uint64_t one = 1;
    (void)!::write(fds_->closer.get(), &one, sizeof one);
}

}  // namespace parlowen::local
