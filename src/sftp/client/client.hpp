// Our own SFTP version 3 client, independent of SSH: it runs on any SftpStream (an SSH channel's
// "sftp" subsystem in the application). One SftpClient is one session, shared by any number of
// tasks at once: their requests go out under their own ids and each reply finds its task, in
// whatever order the server answers. Every request fails when it has had no reply within its
// limit (10 s by default) after it was handed to the stream; a reply that comes later is
// dropped, and a file handle in it is closed at once. Failures are values (SftpResult) whose
// text is meant to follow "{step}: " in a message.
//
// This folder owns the client (client.hpp), the pipelined transfers built on it (pipeline.hpp),
// the stream interface (stream.hpp), a descriptor stream for pipes and sockets (pipe_stream.hpp)
// and the byte form of the protocol (wire.hpp); session.hpp and requests.hpp are its insides.
#pragma once

#include "core/runtime.hpp"
#include "sftp/client/session.hpp"
#include "sftp/client/stream.hpp"
#include "sftp/client/types.hpp"
#include "sftp/client/wire.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace parlowen::sftp {

// A request that went out when it was made, whose reply is taken later with result(). Requests
// that do not wait for each other's replies then travel together, and since the server answers
// the requests of a session in order, a request may rely on the effect of one sent before it
// (a folder made before a file is created in it, a target removed before a rename onto it).
// result() may be taken once; dropping the request without it, or cancelling the wait, gives
// the request up (a handle that its late reply carries is closed).
template <class T>
class SentRequest {
public:
    SentRequest(SentRequest&&) noexcept = default;
    SentRequest& operator=(SentRequest&&) noexcept = default;

    // Takes the request into the returned task: the object is empty afterwards.
    core::Task<SftpResult<T>> result() { return take(std::move(*this), std::nullopt); }
    // The same, given up when `limit` has passed since the request was made, measured on the
    // session's clock: an error of kind deadline then.
    core::Task<SftpResult<T>> result_within(core::Clock::duration limit) {
        const auto deadline = sent_at_ + limit;
        return take(std::move(*this), deadline);
    }

private:
    friend class SftpClient;
    using Parse = SftpResult<T> (*)(SftpResult<Reply>);
    SentRequest(detail::Ticket ticket, Parse parse, core::Clock::time_point sent_at)
        : ticket_(std::move(ticket)), parse_(parse), sent_at_(sent_at) {}
    explicit SentRequest(SftpError refused) : refused_(std::move(refused)) {}

    static core::Task<SftpResult<T>> take(SentRequest self, std::optional<core::Clock::time_point> deadline) {
        if (self.refused_) co_return std::move(*self.refused_);
        if (deadline) co_return self.parse_(co_await self.ticket_.wait_until(*deadline));
        co_return self.parse_(co_await self.ticket_.wait());
    }

    detail::Ticket ticket_;
    Parse parse_ = nullptr;
    core::Clock::time_point sent_at_{};
    std::optional<SftpError> refused_;  // never sent
};

// The bytes of one READ reply, kept in the packet they arrived in.
class Data {
public:
    Data() = default;
    Data(Reply reply, std::size_t offset, std::size_t length)
        : reply_(std::move(reply)), offset_(offset), length_(length) {}

    std::span<const std::uint8_t> bytes() const {
        return std::span<const std::uint8_t>(reply_.body).subspan(offset_, length_);
    }
    std::size_t size() const { return length_; }
    bool empty() const { return length_ == 0; }

private:
    Reply reply_;
    std::size_t offset_ = 0;
    std::size_t length_ = 0;
};

// The memory one folder listing may take: some hundreds of thousands of entries of ordinary
// names (more than a file pane can show usefully), where a server sending names without end
// could otherwise make us take all there is until the step's time limit.
inline constexpr std::size_t kMaxListingBytes = 64 * 1024 * 1024;

// What one listed entry takes in memory, by the measure of list_dir's limit.
std::size_t listing_bytes(const NameEntry& entry);

class SftpClient {
public:
    // Starts the session's tasks on the caller's executor, sends INIT and waits for the
    // server's VERSION (within the request limit), records the extensions it offers, and asks
    // limits@openssh.com when offered. Failures: the stream's end or error, "no reply within
    // 10 s", "the server speaks SFTP version {n}; version 3 is needed", a bad reply.
    static core::Task<SftpResult<std::shared_ptr<SftpClient>>> start(std::shared_ptr<SftpStream> stream,
                                                                     ClientOptions options = {});
    // Ends the session (as shutdown()).
    ~SftpClient();
    SftpClient(const SftpClient&) = delete;
    SftpClient& operator=(const SftpClient&) = delete;

    std::uint32_t version() const { return version_; }
    const Extensions& extensions() const { return extensions_; }
    bool has_extension(std::string_view name) const { return extensions_.contains(name); }
    // What limits@openssh.com answered; empty when not offered or not answered.
    const std::optional<ServerLimits>& limits() const { return limits_; }
    // Bytes per READ and per WRITE request: the server's limits when it gave them, else the
    // default (32 KiB), never above the options' ceiling.
    std::size_t read_size() const { return read_size_; }
    std::size_t write_size() const { return write_size_; }

    // Ends the session now: the stream is closed and every request, waiting or later, fails with
    // "sftp session closed".
    void shutdown();
    bool is_closed() const;

    // Paths and handles are taken by value: the tasks may run after the caller's arguments are gone.
    core::Task<SftpResult<Handle>> open(std::string path, std::uint32_t flags, FileAttrs attrs = {});
    core::Task<SftpResult<void>> close(Handle handle);
    // Sends CLOSE and does not wait for its answer (releasing a file nobody will use again).
    void close_detached(Handle handle);
    // At most `length` bytes from `offset`; empty at the end of the file.
    core::Task<SftpResult<Data>> read(Handle handle, std::uint64_t offset, std::uint32_t length);
    // `data` must stay valid until the task completes; more than write_size() is not split.
    core::Task<SftpResult<void>> write(Handle handle, std::uint64_t offset, std::span<const std::uint8_t> data);
    core::Task<SftpResult<FileAttrs>> stat(std::string path);
    core::Task<SftpResult<FileAttrs>> lstat(std::string path);
    core::Task<SftpResult<FileAttrs>> fstat(Handle handle);
    core::Task<SftpResult<void>> setstat(std::string path, FileAttrs attrs);
    core::Task<SftpResult<void>> fsetstat(Handle handle, FileAttrs attrs);
    core::Task<SftpResult<Handle>> opendir(std::string path);
    // The next entries of an open folder; empty once all have been read. "." and ".." come as
    // the server sends them.
    core::Task<SftpResult<std::vector<NameEntry>>> readdir(Handle handle);
    // Opens the folder, reads all its entries and closes it. A server may send entries without
    // end; once the entries read hold more than `max_bytes` (names, long names, attributes and
    // the records around them) the listing stops with "the folder has too many entries to list
    // (more than {n} MiB)" (kind local; "{n} bytes" below a MiB) and the folder is closed.
    core::Task<SftpResult<std::vector<NameEntry>>> list_dir(std::string path, std::size_t max_bytes = kMaxListingBytes);
    core::Task<SftpResult<void>> remove(std::string path);
    core::Task<SftpResult<void>> mkdir(std::string path, FileAttrs attrs = {});
    core::Task<SftpResult<void>> rmdir(std::string path);
    core::Task<SftpResult<std::string>> realpath(std::string path);
    // The version 3 rename: an existing `to` is the server's matter (OpenSSH refuses it).
    core::Task<SftpResult<void>> rename(std::string from, std::string to);
    // posix-rename@openssh.com, which replaces `to` atomically. "Operation unsupported" when the
    // server does not offer it.
    core::Task<SftpResult<void>> posix_rename(std::string from, std::string to);
    core::Task<SftpResult<std::string>> readlink(std::string path);
    // Makes `link_path` a symbolic link to `target`. The fields go in OpenSSH's order (target
    // first), which the servers in use follow, unlike the draft.
    core::Task<SftpResult<void>> symlink(std::string target, std::string link_path);
    // fsync@openssh.com: the server flushes the file to its disk. "Operation unsupported" when
    // not offered.
    core::Task<SftpResult<void>> fsync(Handle handle);

    // The same requests, sent now and answered through SentRequest.
    SentRequest<Handle> send_open(std::string_view path, std::uint32_t flags, const FileAttrs& attrs = {});
    SentRequest<void> send_close(const Handle& handle);
    SentRequest<FileAttrs> send_stat(std::string_view path);
    SentRequest<FileAttrs> send_lstat(std::string_view path);
    SentRequest<void> send_setstat(std::string_view path, const FileAttrs& attrs);
    SentRequest<void> send_remove(std::string_view path);
    SentRequest<void> send_mkdir(std::string_view path, const FileAttrs& attrs = {});
    SentRequest<void> send_rename(std::string_view from, std::string_view to);
    SentRequest<void> send_posix_rename(std::string_view from, std::string_view to);

private:
    friend class RemoteReader;
    friend class RemoteWriter;

    explicit SftpClient(std::shared_ptr<detail::Session> session);
    template <class T>
    SentRequest<T> sent(detail::Ticket ticket, SftpResult<T> (*parse)(SftpResult<Reply>));
    core::Task<SftpResult<void>> handshake(const ClientOptions& options);

    std::shared_ptr<detail::Session> session_;
    std::uint32_t version_ = 0;
    Extensions extensions_;
    std::optional<ServerLimits> limits_;
    std::size_t read_size_ = 0;
    std::size_t write_size_ = 0;
};

}  // namespace parlowen::sftp
