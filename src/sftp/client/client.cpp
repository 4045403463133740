/*
 * Turns file operations into SFTP request packets and their replies into typed results, on top of
 * a shared session that does the sending and the waiting. A client comes into being only through
 * start, which runs the handshake before handing it out, so the version, the extension list and
 * the read and write sizes are settled before a caller's first request. The coroutine methods
 * build a packet, send it, wait on the ticket and let an expect_ function judge the reply. The
 * send_ methods return as soon as the request is handed over, so several can be under way at once.
 * Destroying the client shuts the session down.
 */
#include "sftp/client/client.hpp"

#include "sftp/client/requests.hpp"
#include "sftp/client/session.hpp"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <utility>

namespace parlowen::sftp {

namespace asio = core::asio;
using detail::expect_attrs;
using detail::expect_handle;
using detail::expect_names;
using detail::expect_one_name;
using detail::expect_status;

namespace {

// Made locally with the status code a server would use, so callers handle a missing extension and
// a server's own refusal in the same way.
SftpError unsupported(std::string_view extension) {
    return status_error(static_cast<std::uint32_t>(StatusCode::op_unsupported),
                        std::string("the server does not offer ") + std::string(extension));
}

// Picks the data size of one READ or WRITE. For example, 261120 offered with a max_packet of 34000
// gives 34000 - 1024 = 32976, which options.max_request_size may lower further.
std::size_t request_size(std::uint64_t offered, const std::optional<ServerLimits>& limits,
                         const ClientOptions& options) {
    // 0 stands for both "no limits reply" and "the server names no limit"; either way the
    // configured default is the starting point.
    std::uint64_t size = offered != 0 ? offered : options.default_request_size;
    // A READ reply or a WRITE request carries its header beside the data.
    if (limits && limits->max_packet > 2048) size = std::min<std::uint64_t>(size, limits->max_packet - 1024);
    size = std::min<std::uint64_t>(size, options.max_request_size);
    // Never 0, whatever the server or the options say: a transfer advancing by this size would
    // otherwise make no progress.
    return static_cast<std::size_t>(std::max<std::uint64_t>(size, 1));
}

}  // namespace

// The session must not be null: the destructor uses it unconditionally.
SftpClient::SftpClient(std::shared_ptr<detail::Session> session) : session_(std::move(session)) {}

SftpClient::~SftpClient() { shutdown(); }

// An explicit call is followed by another from the destructor, so the session has to accept being
// shut down twice.
void SftpClient::shutdown() { session_->shutdown(SftpError{ErrorKind::closed, 0, "sftp session closed"}); }

bool SftpClient::is_closed() const { return session_->closed(); }

core::Task<SftpResult<std::shared_ptr<SftpClient>>> SftpClient::start(std::shared_ptr<SftpStream> stream,
                                                                      ClientOptions options) {
    // The session is started on the executor of the coroutine that called start.
    auto executor = co_await asio::this_coro::executor;
    // options is passed on without a move because the handshake below reads it again.
    auto session = std::make_shared<detail::Session>(std::move(stream), options);
    session->start(executor);
    // From here on the client owns the session: every way out of this task ends it.
    std::shared_ptr<SftpClient> client(new SftpClient(std::move(session)));
    auto ready = co_await client->handshake(options);
    // Returning here drops the only reference to the client, and its destructor then shuts the
    // session down.
    if (!ready) co_return std::move(ready).take_error();
    co_return client;
}

// Must run once, before any other request. INIT and VERSION come first, then the optional limits
// query, which depends on the extensions just read, and last the sizes, which depend on the
// limits.
core::Task<SftpResult<void>> SftpClient::handshake(const ClientOptions& options) {
    auto ticket = session_->send_init();
    auto reply = co_await ticket.wait();
    if (!reply) co_return std::move(reply).take_error();
    // VERSION carries no request id: the version follows the type.
    PacketReader r(std::span<const std::uint8_t>(reply->body).subspan(1));
    if (!r.u32(version_)) co_return protocol_error("a short version reply");
    // Only a lower bound: a server that answers with a higher number is accepted.
    if (version_ < 3) {
        co_return SftpError{ErrorKind::protocol, 0,
                            "the server speaks SFTP version " + std::to_string(version_) + "; version 3 is needed"};
    }
    // The rest of the reply is name and data pairs up to its end. A name without its data fails
    // the handshake; a name sent twice keeps the later data.
    while (r.remaining() > 0) {
        std::string name;
        std::string data;
        if (!r.string(name) || !r.string(data)) co_return protocol_error("malformed extensions");
        extensions_.insert_or_assign(std::move(name), std::move(data));
    }
    if (has_extension(extension::limits)) {
        PacketWriter w(msg::extended);
        w.string(extension::limits);
        auto asked = session_->send(std::move(w).finish());
        auto answer = co_await asked.wait();
        // A server that offers the extension and then fails it still works at the default size.
        if (answer && answer->type() == msg::extended_reply) {
            auto p = answer->payload();
            ServerLimits l;
            // The four numbers are read in wire order into a local, so a reply that is cut short
            // leaves limits_ unset instead of half filled.
            if (p.u64(l.max_packet) && p.u64(l.max_read) && p.u64(l.max_write) && p.u64(l.max_open_handles)) {
                limits_ = l;
            }
        } else if (!answer && answer.failure().kind == ErrorKind::closed) {
            // A closed session is the one failure that ends the handshake here, since no later
            // request could succeed. Other failures and a plain status reply leave limits_ unset.
            co_return std::move(answer).take_error();
        }
    }
    read_size_ = request_size(limits_ ? limits_->max_read : 0, limits_, options);
    write_size_ = request_size(limits_ ? limits_->max_write : 0, limits_, options);
    co_return SftpResult<void>{};
}

// ---- requests ----------------------------------------------------------------------------------

namespace {

// One request with a path (or handle) as its first field.
Bytes path_packet(std::uint8_t type, std::string_view path) {
    PacketWriter w(type, 16 + path.size());
    w.string(path);
    return std::move(w).finish();
}

// The strings go out in argument order, and each request type gives that order its own meaning;
// see rename and symlink.
Bytes two_path_packet(std::uint8_t type, std::string_view a, std::string_view b) {
    PacketWriter w(type, 24 + a.size() + b.size());
    w.string(a).string(b);
    return std::move(w).finish();
}

// An absent b writes no field at all, while an empty one writes an empty string field. fsync uses
// the one-field form, posix_rename the two-field form.
Bytes extended_packet(std::string_view name, std::string_view a, std::optional<std::string_view> b = std::nullopt) {
    PacketWriter w(msg::extended, 32 + name.size() + a.size() + (b ? b->size() : 0));
    w.string(name).string(a);
    if (b) w.string(*b);
    return std::move(w).finish();
}

}  // namespace

// The true passed to send marks a request whose success yields a server-side handle; open,
// send_open and opendir are the ones that pass it. The caller must close the handle it gets.
core::Task<SftpResult<Handle>> SftpClient::open(std::string path, std::uint32_t flags, FileAttrs attrs) {
    PacketWriter w(msg::open, 64 + path.size());
    w.string(path).u32(flags).attrs(attrs);
    auto ticket = session_->send(std::move(w).finish(), true);
    co_return expect_handle(co_await ticket.wait());
}

core::Task<SftpResult<void>> SftpClient::close(Handle handle) {
    auto ticket = session_->send(path_packet(msg::close, handle.bytes));
    co_return expect_status(co_await ticket.wait());
}

// Nobody learns the outcome. As it does not suspend, it can be called from a catch block, where
// co_await is not allowed; list_dir relies on that.
void SftpClient::close_detached(Handle handle) { session_->send_detached(path_packet(msg::close, handle.bytes)); }

// One request, neither split nor capped at read_size_. The requested length also goes to the
// parser, which needs it beside the reply.
core::Task<SftpResult<Data>> SftpClient::read(Handle handle, std::uint64_t offset, std::uint32_t length) {
    auto ticket = session_->send(detail::read_packet(handle, offset, length));
    co_return detail::expect_data(co_await ticket.wait(), length);
}

// One WRITE for the whole span, so keeping to write_size_ is the caller's part. The span is only a
// view: its bytes must stay alive until the task has run far enough to build the packet.
core::Task<SftpResult<void>> SftpClient::write(Handle handle, std::uint64_t offset, std::span<const std::uint8_t> data) {
    PacketWriter w(msg::write, detail::write_header_size(handle) + data.size());
    w.string(handle.bytes).u64(offset).string(data);
    auto ticket = session_->send(std::move(w).finish());
    co_return expect_status(co_await ticket.wait());
}

core::Task<SftpResult<FileAttrs>> SftpClient::stat(std::string path) {
    auto ticket = session_->send(path_packet(msg::stat, path));
    co_return expect_attrs(co_await ticket.wait());
}

// Describes a symbolic link itself, where stat describes what the link points to.
core::Task<SftpResult<FileAttrs>> SftpClient::lstat(std::string path) {
    auto ticket = session_->send(path_packet(msg::lstat, path));
    co_return expect_attrs(co_await ticket.wait());
}

// A handle travels as a string field just like a path, so path_packet serves both.
core::Task<SftpResult<FileAttrs>> SftpClient::fstat(Handle handle) {
    auto ticket = session_->send(path_packet(msg::fstat, handle.bytes));
    co_return expect_attrs(co_await ticket.wait());
}

core::Task<SftpResult<void>> SftpClient::setstat(std::string path, FileAttrs attrs) {
    PacketWriter w(msg::setstat, 64 + path.size());
    w.string(path).attrs(attrs);
    auto ticket = session_->send(std::move(w).finish());
    co_return expect_status(co_await ticket.wait());
}

core::Task<SftpResult<void>> SftpClient::fsetstat(Handle handle, FileAttrs attrs) {
    PacketWriter w(msg::fsetstat, 64 + handle.bytes.size());
    w.string(handle.bytes).attrs(attrs);
    auto ticket = session_->send(std::move(w).finish());
    co_return expect_status(co_await ticket.wait());
}

core::Task<SftpResult<Handle>> SftpClient::opendir(std::string path) {
    auto ticket = session_->send(path_packet(msg::opendir, path), true);
    co_return expect_handle(co_await ticket.wait());
}

// Gives one batch, not the whole folder: call it again on the same handle until a batch comes back
// empty, as list_dir does.
core::Task<SftpResult<std::vector<NameEntry>>> SftpClient::readdir(Handle handle) {
    auto ticket = session_->send(path_packet(msg::readdir, handle.bytes));
    co_return expect_names(co_await ticket.wait());
}

// An estimate of the memory an entry takes: the object itself, its text, and for each extended
// attribute two string objects plus their text. Allocator overhead and spare capacity are not
// counted.
std::size_t listing_bytes(const NameEntry& entry) {
    std::size_t n = sizeof(NameEntry) + entry.filename.size() + entry.longname.size();
    for (const auto& [type, data] : entry.attrs.extended) n += sizeof(type) + sizeof(data) + type.size() + data.size();
    return n;
}

// Reads a folder to its end or fails as a whole; a partial listing is never returned. Once opendir
// has succeeded, the exits below send a close for the handle without waiting for it.
core::Task<SftpResult<std::vector<NameEntry>>> SftpClient::list_dir(std::string path, std::size_t max_bytes) {
    auto handle = co_await opendir(std::move(path));
    if (!handle) co_return std::move(handle).take_error();
    std::vector<NameEntry> all;
    std::size_t bytes = 0;
    try {
        for (;;) {
            // The handle is copied into each call, so it is still there for the next round and for
            // the close.
            auto batch = co_await readdir(*handle);
            if (!batch) {
                close_detached(std::move(*handle));
                co_return std::move(batch).take_error();
            }
            if (batch->empty()) break;
            // The batch is counted before it is appended, so the collected list stays within
            // max_bytes by this estimate. A total of exactly max_bytes still passes.
            for (const auto& entry : *batch) bytes += listing_bytes(entry);
            if (bytes > max_bytes) {
                close_detached(std::move(*handle));
                // Whole MiB, rounded down: 67108864 reads "64 MiB" and 1572864 reads "1 MiB".
                // Below 1 MiB the exact byte count is shown.
                const std::string size = max_bytes >= 1024 * 1024 ? std::to_string(max_bytes / (1024 * 1024)) + " MiB"
                                                                   : std::to_string(max_bytes) + " bytes";
                co_return SftpError{ErrorKind::local, 0, "the folder has too many entries to list (more than " + size + ")"};
            }
            std::move(batch->begin(), batch->end(), std::back_inserter(all));
        }
    } catch (...) {
        close_detached(std::move(*handle));  // given up (a step's time limit): the handle goes
        // Rethrown so that the caller's cancellation or time limit still takes effect.
        throw;
    }
    // Every entry is in: a failed close loses nothing.
    close_detached(std::move(*handle));
    co_return all;
}

core::Task<SftpResult<void>> SftpClient::remove(std::string path) {
    auto ticket = session_->send(path_packet(msg::remove, path));
    co_return expect_status(co_await ticket.wait());
}

core::Task<SftpResult<void>> SftpClient::mkdir(std::string path, FileAttrs attrs) {
    PacketWriter w(msg::mkdir, 64 + path.size());
    w.string(path).attrs(attrs);
    auto ticket = session_->send(std::move(w).finish());
    co_return expect_status(co_await ticket.wait());
}

core::Task<SftpResult<void>> SftpClient::rmdir(std::string path) {
    auto ticket = session_->send(path_packet(msg::rmdir, path));
    co_return expect_status(co_await ticket.wait());
}

core::Task<SftpResult<std::string>> SftpClient::realpath(std::string path) {
    auto ticket = session_->send(path_packet(msg::realpath, path));
    co_return expect_one_name(co_await ticket.wait());
}

// The old path goes first. Servers of version 3 commonly refuse an existing target; posix_rename
// is the request that replaces it.
core::Task<SftpResult<void>> SftpClient::rename(std::string from, std::string to) {
    auto ticket = session_->send(two_path_packet(msg::rename, from, to));
    co_return expect_status(co_await ticket.wait());
}

core::Task<SftpResult<void>> SftpClient::posix_rename(std::string from, std::string to) {
    // Refused before anything is sent, so a missing extension costs no round trip.
    if (!has_extension(extension::posix_rename)) co_return unsupported(extension::posix_rename);
    auto ticket = session_->send(extended_packet(extension::posix_rename, from, to));
    co_return expect_status(co_await ticket.wait());
}

core::Task<SftpResult<std::string>> SftpClient::readlink(std::string path) {
    auto ticket = session_->send(path_packet(msg::readlink, path));
    co_return expect_one_name(co_await ticket.wait());
}

core::Task<SftpResult<void>> SftpClient::symlink(std::string target, std::string link_path) {
    // The target goes first, the order OpenSSH's server reads, although the protocol draft lists
    // the link path first. Swapping the two would create the link in the wrong place on such
    // servers.
    auto ticket = session_->send(two_path_packet(msg::symlink, target, link_path));
    co_return expect_status(co_await ticket.wait());
}

core::Task<SftpResult<void>> SftpClient::fsync(Handle handle) {
    if (!has_extension(extension::fsync)) co_return unsupported(extension::fsync);
    auto ticket = session_->send(extended_packet(extension::fsync, handle.bytes));
    co_return expect_status(co_await ticket.wait());
}

// ---- requests sent now, answered later -------------------------------------------------------

template <class T>
SentRequest<T> SftpClient::sent(detail::Ticket ticket, SftpResult<T> (*parse)(SftpResult<Reply>)) {
    // Pairs the ticket with the function that will parse its reply and the time just after
    // sending. The parser takes the reply alone, so one that needs more, as expect_data needs the
    // length, does not fit here.
    return SentRequest<T>(std::move(ticket), parse, session_->clock().now());
}

// Views and references suffice in the send_ methods: the packet is built before they return, so
// the arguments need not outlive the call.
SentRequest<Handle> SftpClient::send_open(std::string_view path, std::uint32_t flags, const FileAttrs& attrs) {
    PacketWriter w(msg::open, 64 + path.size());
    w.string(path).u32(flags).attrs(attrs);
    return sent<Handle>(session_->send(std::move(w).finish(), true), &expect_handle);
}

// Unlike close_detached, this leaves the caller a request whose result can still be collected, for
// instance to notice a write error reported at close.
SentRequest<void> SftpClient::send_close(const Handle& handle) {
    return sent<void>(session_->send(path_packet(msg::close, handle.bytes)), &expect_status);
}

SentRequest<FileAttrs> SftpClient::send_stat(std::string_view path) {
    return sent<FileAttrs>(session_->send(path_packet(msg::stat, path)), &expect_attrs);
}

SentRequest<FileAttrs> SftpClient::send_lstat(std::string_view path) {
    return sent<FileAttrs>(session_->send(path_packet(msg::lstat, path)), &expect_attrs);
}

SentRequest<void> SftpClient::send_setstat(std::string_view path, const FileAttrs& attrs) {
    PacketWriter w(msg::setstat, 64 + path.size());
    w.string(path).attrs(attrs);
    return sent<void>(session_->send(std::move(w).finish()), &expect_status);
}

SentRequest<void> SftpClient::send_remove(std::string_view path) {
    return sent<void>(session_->send(path_packet(msg::remove, path)), &expect_status);
}

SentRequest<void> SftpClient::send_mkdir(std::string_view path, const FileAttrs& attrs) {
    PacketWriter w(msg::mkdir, 64 + path.size());
    w.string(path).attrs(attrs);
    return sent<void>(session_->send(std::move(w).finish()), &expect_status);
}

SentRequest<void> SftpClient::send_rename(std::string_view from, std::string_view to) {
    return sent<void>(session_->send(two_path_packet(msg::rename, from, to)), &expect_status);
}

SentRequest<void> SftpClient::send_posix_rename(std::string_view from, std::string_view to) {
    // The returned request already holds the error and has no ticket, so the caller meets the
    // refusal where it would have met the server's answer.
    if (!has_extension(extension::posix_rename)) return SentRequest<void>(unsupported(extension::posix_rename));
    return sent<void>(session_->send(extended_packet(extension::posix_rename, from, to)), &expect_status);
}

}  // namespace parlowen::sftp
