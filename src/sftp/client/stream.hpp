// The byte stream an SFTP session runs on: an SSH channel's data in the application, a pair of
// pipes to a local sftp-server in tests. The client keeps one read and one write outstanding at
// most, from different tasks and possibly different threads at the same time.
#pragma once

#include "core/result.hpp"
#include "core/runtime.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace parlowen::sftp {

class SftpStream {
public:
    virtual ~SftpStream() = default;

    // Waits for incoming bytes and copies up to into.size() of them into `into`: n > 0 bytes,
    // 0 at the end of the stream (the peer closed it, or close() was called), or an error text.
    // `into` is never empty. Never two at a time.
    virtual core::Task<Result<std::size_t>> read_some(std::span<std::uint8_t> into) = 0;

    // Sends every byte; completes once the stream has taken them all (they may still be
    // buffered on their way). An error text when the stream is broken or closed. The bytes stay
    // valid until it completes. Never two at a time. It should hold the caller back while the
    // peer is not taking data (an SSH channel whose window is shut) rather than buffer without
    // bound: a request's time limit starts when its packet has been handed over here.
    virtual core::Task<Status> write(std::span<const std::uint8_t> bytes) = 0;

    // Ends the stream in both directions; a pending read_some completes (with 0 or an error),
    // later writes fail. Callable from any thread, any number of times, also while a read or a
    // write is pending on another thread.
    virtual void close() = 0;
};

}  // namespace parlowen::sftp
