// An SftpStream over file descriptors: a socket, or the two pipes to a child process such as a
// local sftp-server. A peer that has gone makes writes fail, never raises SIGPIPE.
#pragma once

#include "sftp/client/stream.hpp"

#include <boost/asio/posix/stream_descriptor.hpp>

#include <mutex>

namespace parlowen::sftp {

class PipeStream final : public SftpStream {
public:
    // Takes ownership of both descriptors. They may be the same one (a socket): it is then
    // duplicated, so that reads and writes have a descriptor object each.
    PipeStream(core::asio::any_io_executor executor, int read_fd, int write_fd);
    ~PipeStream() override;
    PipeStream(const PipeStream&) = delete;
    PipeStream& operator=(const PipeStream&) = delete;

    core::Task<Result<std::size_t>> read_some(std::span<std::uint8_t> into) override;
    core::Task<Status> write(std::span<const std::uint8_t> bytes) override;
    void close() override;

private:
    // Asio's descriptor objects are not safe to touch from two threads at once, and close()
    // may come from any thread: every start of an operation and the close take this lock.
    std::mutex mu_;
    bool closed_ = false;
    core::asio::posix::stream_descriptor in_;
    core::asio::posix::stream_descriptor out_;
};

}  // namespace parlowen::sftp
