// The terminal a local shell runs on, as the session's threads and writer task use it. ForkPty is
// the real one (a pseudo-terminal with the shell as its session leader); tests put fakes in its
// place to drive the batching and the ends of a session by hand.
#pragma once

#include "core/result.hpp"
#include "core/runtime.hpp"

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace parlowen::local {

// Every call may come from a different thread: read from the reader thread, write_all from the
// writer thread, the rest from the writer task.
class Pty {
public:
    virtual ~Pty() = default;

    // Waits for output: n > 0 bytes, or 0 at the end of the output (the shell has gone and what
    // it wrote has been read, or close() was called and what was left has been read). A failed
    // read is an error text; the caller never reads again after one.
    virtual Result<std::size_t> read(std::span<std::uint8_t> into) = 0;
    // Writes every byte, waiting while the terminal takes no more. Fails once the terminal is
    // gone or closed.
    virtual Status write_all(std::span<const std::uint8_t> bytes) = 0;
    virtual Status resize(std::uint16_t cols, std::uint16_t rows) = 0;
    // Asks the shell to end, as a terminal that goes away does (SIGHUP). Never fails.
    virtual void hang_up() = 0;
    // Completes once the shell has exited and been reaped. With `force`, a shell that outlives a
    // short grace after hang_up() is killed.
    virtual core::Task<void> reap(bool force) = 0;
    // Ends the output: a read returns what is still there, then end of output; writes fail.
    virtual void close() = 0;
};

// How to start the shell: everything is decided before the process exists.
struct ShellLaunch {
    std::string program;             // as chosen; looked up through PATH when it has no "/"
    std::vector<std::string> argv;   // argv[0] included
    std::vector<std::string> env;    // the whole environment, "NAME=value"
    std::optional<std::string> cwd;  // the folder to start in; none keeps ours
};

class ForkPty final : public Pty {
    struct Fds;

public:
    // Opens a pseudo-terminal of the given size and starts the program on it as the leader of a
    // new session, with the terminal as its controlling terminal and as its fds 0 to 2; every
    // other fd is closed in the child. Failures: "openpty failed: {}", "spawn '{program}' failed:
    // {}".
    static Result<std::shared_ptr<ForkPty>> start(const ShellLaunch& launch, std::uint16_t cols, std::uint16_t rows);

    ~ForkPty() override;  // a shell never reaped is killed and reaped here
    ForkPty(const ForkPty&) = delete;
    ForkPty& operator=(const ForkPty&) = delete;

    pid_t pid() const noexcept { return pid_; }

    Result<std::size_t> read(std::span<std::uint8_t> into) override;
    Status write_all(std::span<const std::uint8_t> bytes) override;
    Status resize(std::uint16_t cols, std::uint16_t rows) override;
    void hang_up() override;
    core::Task<void> reap(bool force) override;
    void close() override;

private:
    ForkPty(std::unique_ptr<Fds> fds, pid_t pid);
    bool shell_exited(int timeout_ms) const;
    void reap_now() noexcept;

    std::unique_ptr<Fds> fds_;
    pid_t pid_;
    // Reader-thread state: the shell exited while the terminal stayed open (background jobs
    // holding it), and when the output counts as ended if nothing more comes.
    bool shell_gone_ = false;
    std::int64_t quiet_until_ms_ = 0;
    // How much more may be read once closed: more than the terminal can hold.
    std::size_t drain_budget_ = 256 * 1024;
    std::atomic<bool> closed_{false};
    std::atomic<bool> reaped_{false};
};

}  // namespace parlowen::local
