#include "sftp/client/pipe_stream.hpp"

#include "core/unicode.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <system_error>

namespace parlowen::sftp {

namespace asio = core::asio;
using boost::system::error_code;

namespace {

int duplicate(int fd) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) throw std::system_error(errno, std::generic_category(), "dup");
    return copy;
}

std::string error_text(const error_code& ec) {
    if (ec.category() == asio::error::get_system_category()) return core::os_error_text(ec.value());
    return ec.message();
}

// One read_some on `fd`, started under the stream's lock. A closed stream completes with
// bad_descriptor without touching the descriptor.
auto read_some_locked(std::mutex& mu, const bool& closed, asio::posix::stream_descriptor& fd,
                      asio::mutable_buffer buffer) {
    auto token = asio::as_tuple(asio::use_awaitable);
    // The initiation runs only when the result is awaited, after this function has returned, so
    // it holds the buffer by value. Every capture is trivial: g++ 12 destroys a closure temporary
    // with non-trivial members twice when it is part of a co_await expression.
    return asio::async_initiate<decltype(token), void(error_code, std::size_t)>(
        [&mu, &closed, &fd, buffer](auto handler) {
            std::lock_guard lk(mu);
            if (closed) {
                auto ex = asio::get_associated_executor(handler, fd.get_executor());
                asio::post(ex, [h = std::move(handler)]() mutable {
                    std::move(h)(error_code(asio::error::bad_descriptor), std::size_t{0});
                });
            } else {
                fd.async_read_some(buffer, std::move(handler));
            }
        },
        token);
}

// Waits until `fd` takes more bytes, started under the stream's lock like read_some_locked.
auto wait_writable(std::mutex& mu, const bool& closed, asio::posix::stream_descriptor& fd) {
    auto token = asio::as_tuple(asio::use_awaitable);
    return asio::async_initiate<decltype(token), void(error_code)>(
        [&mu, &closed, &fd](auto handler) {
            std::lock_guard lk(mu);
            if (closed) {
                auto ex = asio::get_associated_executor(handler, fd.get_executor());
                asio::post(ex, [h = std::move(handler)]() mutable { std::move(h)(error_code(asio::error::bad_descriptor)); });
            } else {
                fd.async_wait(asio::posix::descriptor_base::wait_write, std::move(handler));
            }
        },
        token);
}

// write(2) without SIGPIPE: a pipe whose reader has gone must fail the write (EPIPE), not end
// the process, and ignoring the signal process-wide would leak into every child we start. The
// signal is blocked on this thread for the call, and a SIGPIPE the call raised is taken back.
ssize_t write_quietly(int fd, const std::uint8_t* data, std::size_t size) {
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t pending_before;
    sigpending(&pending_before);
    sigset_t old_mask;
    pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask);
    const ssize_t n = ::write(fd, data, size);
    const int err = errno;
    if (n < 0 && err == EPIPE && !sigismember(&pending_before, SIGPIPE)) {
        const timespec no_wait{0, 0};
        while (sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    errno = err;
    return n;
}

}  // namespace

PipeStream::PipeStream(asio::any_io_executor executor, int read_fd, int write_fd)
    : in_(executor, read_fd), out_(executor, read_fd == write_fd ? duplicate(write_fd) : write_fd) {
    out_.non_blocking(true);  // the writes are ours (see write_quietly), never blocking a worker
}

PipeStream::~PipeStream() { close(); }

core::Task<Result<std::size_t>> PipeStream::read_some(std::span<std::uint8_t> into) {
    auto [ec, n] = co_await read_some_locked(mu_, closed_, in_, asio::buffer(into.data(), into.size()));
    if (!ec) co_return n;
    {
        std::lock_guard lk(mu_);
        if (closed_) co_return std::size_t{0};
    }
    if (ec == asio::error::eof) co_return std::size_t{0};
    co_return fail(error_text(ec));
}

core::Task<Status> PipeStream::write(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        ssize_t n = 0;
        int err = 0;
        {
            std::lock_guard lk(mu_);
            if (closed_) co_return fail("stream closed");
            n = write_quietly(out_.native_handle(), bytes.data(), bytes.size());
            err = errno;
        }
        if (n >= 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(n));
            continue;
        }
        if (err == EINTR) continue;
        if (err != EAGAIN && err != EWOULDBLOCK) co_return fail(core::os_error_text(err));
        auto [ec] = co_await wait_writable(mu_, closed_, out_);
        if (ec) {
            {
                std::lock_guard lk(mu_);
                if (closed_) co_return fail("stream closed");
            }
            co_return fail(error_text(ec));
        }
    }
    co_return Status();
}

void PipeStream::close() {
    std::lock_guard lk(mu_);
    if (closed_) return;
    closed_ = true;
    error_code ignored;
    in_.close(ignored);
    out_.close(ignored);
}

}  // namespace parlowen::sftp
