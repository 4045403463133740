/*
 * Turns the outcome of a request into the value its caller wants, and builds READ packets. The
 * readers share one order of checks: an error from the session is passed on as it is, then the
 * message type is looked at, then the payload is parsed, with a missing required field being a
 * protocol error. STATUS replies are decoded in one place, status_of. No state is kept between
 * calls.
 */
#include "sftp/client/requests.hpp"

#include <string>
#include <utility>

namespace parlowen::sftp::detail {

namespace {

std::string type_text(std::uint8_t type) { return "message " + std::to_string(type); }

SftpError wrong_type(std::string_view expected, const Reply& reply) {
    return protocol_error("expected " + std::string(expected) + ", got " + type_text(reply.type()));
}

// A STATUS reply as an error, or nothing when the code is OK. Servers may leave out the message
// and language tag.
std::optional<SftpError> status_of(const Reply& reply) {
    auto r = reply.payload();
    std::uint32_t code = 0;
    // Without a code there is no telling success from failure, so this counts as a broken reply,
    // not as OK.
    if (!r.u32(code)) return protocol_error("a status without a code");
    if (code == 0) return std::nullopt;
    std::string message;
    if (!r.string(message)) message.clear();
    return status_error(code, message);
}

}  // namespace

SftpResult<void> expect_status(SftpResult<Reply> reply) {
    if (!reply) return std::move(reply).take_error();
    if (reply->type() != msg::status) return wrong_type("a status", *reply);
    if (auto err = status_of(*reply)) return std::move(*err);
    return {};
}

SftpResult<Handle> expect_handle(SftpResult<Reply> reply) {
    if (!reply) return std::move(reply).take_error();
    if (reply->type() == msg::status) {
        if (auto err = status_of(*reply)) return std::move(*err);
        // OK carries no handle, so there is no value to return; without this the caller would go
        // on with an empty one.
        return protocol_error("a success status instead of a handle");
    }
    if (reply->type() != msg::handle) return wrong_type("a handle", *reply);
    auto r = reply->payload();
    Handle handle;
    if (!r.string(handle.bytes)) return protocol_error("a short handle reply");
    return handle;
}

SftpResult<FileAttrs> expect_attrs(SftpResult<Reply> reply) {
    if (!reply) return std::move(reply).take_error();
    if (reply->type() == msg::status) {
        if (auto err = status_of(*reply)) return std::move(*err);
        return protocol_error("a success status instead of attributes");
    }
    if (reply->type() != msg::attrs) return wrong_type("attributes", *reply);
    auto r = reply->payload();
    FileAttrs attrs;
    if (!r.attrs(attrs)) return protocol_error("malformed attributes");
    return attrs;
}

SftpResult<std::vector<NameEntry>> expect_names(SftpResult<Reply> reply) {
    if (!reply) return std::move(reply).take_error();
    if (reply->type() == msg::status) {
        auto err = status_of(*reply);
        if (!err) return protocol_error("a success status instead of names");
        // The kind is checked along with the code because status_of also returns protocol errors,
        // which must not pass for an end of list.
        if (err->kind == ErrorKind::status && err->code == static_cast<std::uint32_t>(StatusCode::eof)) {
            return std::vector<NameEntry>{};
        }
        return std::move(*err);
    }
    if (reply->type() != msg::name) return wrong_type("names", *reply);
    auto r = reply->payload();
    std::uint32_t count = 0;
    // An entry takes at least 12 bytes: a larger count is a lie, not a reason to allocate.
    if (!r.u32(count) || count > r.remaining() / 12) return protocol_error("malformed names");
    // The check above bounds this allocation by the bytes really received: with 120 bytes left, a
    // count of 10 passes and 11 is refused.
    std::vector<NameEntry> entries(count);
    for (auto& e : entries) {
        if (!r.string(e.filename) || !r.string(e.longname) || !r.attrs(e.attrs)) {
            return protocol_error("malformed names");
        }
    }
    return entries;
}

// Goes through expect_names, so an EOF status arrives as an empty list and ends as a protocol
// error here. Names after the first are ignored.
SftpResult<std::string> expect_one_name(SftpResult<Reply> reply) {
    auto names = expect_names(std::move(reply));
    if (!names) return std::move(names).take_error();
    if (names->empty()) return protocol_error("no name in the reply");
    return std::move(names->front().filename);
}

SftpResult<Data> expect_data(SftpResult<Reply> reply, std::size_t asked) {
    if (!reply) return std::move(reply).take_error();
    if (reply->type() == msg::status) {
        auto err = status_of(*reply);
        if (!err) return protocol_error("a success status instead of data");
        if (err->kind == ErrorKind::status && err->code == static_cast<std::uint32_t>(StatusCode::eof)) return Data{};
        return std::move(*err);
    }
    if (reply->type() != msg::data) return wrong_type("data", *reply);
    auto r = reply->payload();
    std::span<const std::uint8_t> bytes;
    if (!r.string(bytes)) return protocol_error("malformed data");
    if (bytes.size() > asked) return protocol_error("more data than asked for");
    // Data takes over the reply and a position in its body, so the file's bytes are not copied
    // here. The position is worked out before the reply is moved from: type (1), id (4) and data
    // length (4) put the bytes at 9.
    const std::size_t at = static_cast<std::size_t>(bytes.data() - reply->body.data());
    return Data(std::move(reply).value(), at, bytes.size());
}

// The size counts the length prefix and the id too: a 4-byte handle makes 29 bytes. The id is not
// known yet; Session::send writes it into the finished packet.
Bytes read_packet(const Handle& handle, std::uint64_t offset, std::uint32_t length) {
    PacketWriter w(msg::read, 4 + 1 + 4 + 4 + handle.bytes.size() + 8 + 4);
    w.string(handle.bytes).u64(offset).u32(length);
    return std::move(w).finish();
}

}  // namespace parlowen::sftp::detail
