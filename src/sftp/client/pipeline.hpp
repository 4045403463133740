// Pipelined transfers: a remote file read or written with many requests in flight, so that a
// transfer is bounded by the link's throughput rather than by one round trip per request.
// RemoteReader and RemoteWriter are the building blocks (a chunk loop with its own time limits
// and progress drives them); download() and upload() move a whole file between an open remote
// handle and a sink or a source. The caller opens and closes the remote file.
#pragma once

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "sftp/client/client.hpp"
#include "sftp/client/session.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>

namespace parlowen::sftp {

struct PipelineOptions {
    // Bytes per request; 0 takes the client's read_size() or write_size().
    std::size_t request_size = 0;
    // Requests in flight at most (OpenSSH's own client keeps 64), and fewer when max_bytes says so.
    std::size_t window = 64;
    // How long a reply may take after its request was issued before the pipeline narrows. Every
    // request has its own time limit (10 s), and on a slow link the last of 64 large requests
    // would wait for the data of all before it: the window halves while replies are slower than
    // this (and at one request, the request size halves), and widens by one with each reply that
    // is quicker. So it fills a fast link and never queues more than a few seconds on a slow one,
    // which also keeps the other requests of a shared session quick. Zero turns this off.
    core::Clock::duration latency_target = std::chrono::milliseconds(2500);
    // Bytes that the requests in flight carry or ask for, at most, counted at the request size the
    // pipeline starts with. This bounds the memory of a transfer beyond its own buffer: a reply
    // that came early waits in memory until it is taken, a write until the server confirms it.
    // An upload keeps this much on the way; a download gets back what an SFTP channel's receive
    // window lets come (session.cpp), and the rest of its requests wait at the server. (64
    // requests of 255 KiB, OpenSSH's sftp-server's limit, would be 16 MiB.)
    std::size_t max_bytes = 8 * 1024 * 1024;
};

namespace detail {
// The width of a pipeline and the size of its requests, moved by the replies' latency.
struct Pace {
    Pace(const PipelineOptions& options, std::size_t request_size, std::size_t initial);
    // A reply came at `came` to a request issued at `issued`; `full` when it carried all it was
    // asked for (a short read says nothing about the link).
    void on_reply(core::Clock::time_point issued, core::Clock::time_point came, bool full);

    std::size_t window;
    std::size_t allowed;  // requests in flight now
    std::size_t size;     // bytes per new request now
    std::size_t min_size;
    core::Clock::duration target;
    std::optional<core::Clock::time_point> last_cut;
};
}  // namespace detail

// Reads a remote file in order, keeping up to `window` READ requests ahead of the caller. Without
// a size hint it starts with one request (a small file costs few requests); with a hint it starts
// with enough for the hinted size, up to 512 KiB, cut to end exactly at the hint, and when they
// cover it, one more beyond it that finds the end: a file of the hinted size is then read in one
// round trip. Past the hint it goes one request at a time.
// It widens as PipelineOptions says. A short reply is completed by a request for the rest,
// placed ahead of those already in flight, so bytes are delivered in file order whatever the
// server does.
class RemoteReader {
public:
    RemoteReader(SftpClient& client, Handle handle, PipelineOptions options = {}, std::uint64_t offset = 0,
                 std::optional<std::uint64_t> size_hint = std::nullopt);
    ~RemoteReader();  // requests still in flight are given up
    RemoteReader(const RemoteReader&) = delete;
    RemoteReader& operator=(const RemoteReader&) = delete;

    // The next bytes of the file: a non-empty span, valid until the next call, or an empty one at
    // the end of the file. After an error (or a cancelled call) every call fails the same way.
    core::Task<SftpResult<std::span<const std::uint8_t>>> next();
    // Copies the next bytes into `into`, filling it unless the file ends first: how many, 0 at the
    // end. Bytes copied before an error are returned; the error comes with the next call.
    core::Task<SftpResult<std::size_t>> read(std::span<std::uint8_t> into);
    // The file offset of the next byte to hand out.
    std::uint64_t offset() const { return delivered_end_ - (current_.size() - used_); }

private:
    struct InFlight {
        std::uint64_t offset;
        std::size_t length;
        core::Clock::time_point issued;
        detail::Ticket ticket;
    };
    void issue(std::uint64_t offset, std::size_t length, bool front);
    void top_up();
    void fail(SftpError error);
    // Unread bytes in current_ (true), or the end of the file (false).
    core::Task<SftpResult<bool>> fill();

    std::shared_ptr<detail::Session> session_;
    Handle handle_;
    detail::Pace pace_;
    std::optional<std::uint64_t> hint_;
    std::uint64_t next_request_;  // where the next new request starts
    std::uint64_t delivered_end_;  // the file offset just past current_
    std::deque<InFlight> queue_;  // in file order
    Data current_;                // the reply handed out last...
    std::size_t used_ = 0;        // ...and how much of it has been
    bool eof_ = false;
    std::optional<SftpError> failed_;
};

// Where a download puts the bytes, in order.
class DownloadSink {
public:
    virtual ~DownloadSink() = default;
    virtual core::Task<Status> write(std::span<const std::uint8_t> bytes) = 0;
};

// Where an upload takes the bytes from.
class UploadSource {
public:
    virtual ~UploadSource() = default;
    // Fills some of `into` (never empty): how many bytes, 0 at the end.
    virtual core::Task<Result<std::size_t>> read(std::span<std::uint8_t> into) = 0;
};

// Writes a remote file from an offset on, keeping up to `window` WRITE requests in flight: a
// write waits only while the window is full, and then only for the oldest request. It starts
// with 512 KiB in flight and widens as PipelineOptions says. A refused request fails the
// writer; the error comes with the next call.
class RemoteWriter {
public:
    RemoteWriter(SftpClient& client, Handle handle, PipelineOptions options = {}, std::uint64_t offset = 0);
    ~RemoteWriter();  // requests still in flight are given up
    RemoteWriter(const RemoteWriter&) = delete;
    RemoteWriter& operator=(const RemoteWriter&) = delete;

    // Sends all of `data` (copied into the requests, so it need only live until this returns).
    core::Task<SftpResult<void>> write(std::span<const std::uint8_t> data);
    // Sends one request filled straight from `source`, without a copy: the bytes it read, 0 when
    // the source has ended (nothing is sent then). A failing source is an error of kind local.
    core::Task<SftpResult<std::size_t>> write_from(UploadSource& source);
    // Waits until the server has confirmed every request sent.
    core::Task<SftpResult<void>> flush();

    std::uint64_t offset() const { return offset_; }               // where the next byte goes
    std::uint64_t acknowledged() const { return acknowledged_; }  // bytes the server confirmed

private:
    struct InFlight {
        std::size_t length;
        core::Clock::time_point issued;
        detail::Ticket ticket;
    };
    core::Task<SftpResult<void>> settle_oldest();
    core::Task<SftpResult<void>> make_room();
    // Takes the confirmations that have come already, without waiting for more.
    core::Task<SftpResult<void>> settle_ready();
    void send(Bytes packet, std::size_t length);

    std::shared_ptr<detail::Session> session_;
    Handle handle_;
    detail::Pace pace_;
    std::uint64_t offset_;
    std::uint64_t acknowledged_ = 0;
    std::deque<InFlight> queue_;
    std::optional<SftpError> failed_;
};

struct TransferOptions {
    PipelineOptions pipeline;
    // A download's expected size (from a stat), to ask for it all at once; the file may differ.
    std::optional<std::uint64_t> size_hint;
    // Bytes done so far: 0 first, then after each chunk, and the total last. Throttling is the
    // caller's.
    std::function<void(std::uint64_t done)> progress;
};

// The whole remote file from offset 0 into the sink, in order: the bytes moved. A failing sink
// is an error of kind local.
core::Task<SftpResult<std::uint64_t>> download(SftpClient& client, Handle handle, DownloadSink& sink,
                                               TransferOptions options = {});
// The whole source into the remote file from offset 0; returns once the server has confirmed
// every byte: the bytes moved.
core::Task<SftpResult<std::uint64_t>> upload(SftpClient& client, Handle handle, UploadSource& source,
                                             TransferOptions options = {});

}  // namespace parlowen::sftp
