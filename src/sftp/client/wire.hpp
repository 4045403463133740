// The byte form of SFTP version 3 packets: message numbers, a writer that builds one packet
// (length prefix included) and a reader that takes one apart. The client and the test servers
// both use it.
#pragma once

#include "sftp/client/types.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace parlowen::sftp {

namespace detail {
// Growing a buffer that is about to be overwritten need not zero it first.
template <class T>
struct NoInitAllocator : std::allocator<T> {
    using std::allocator<T>::allocator;
    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... A>
    void construct(U* p, A&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(args)...);
    }
};
}  // namespace detail

using Bytes = std::vector<std::uint8_t, detail::NoInitAllocator<std::uint8_t>>;

namespace msg {
inline constexpr std::uint8_t init = 1;
inline constexpr std::uint8_t version = 2;
inline constexpr std::uint8_t open = 3;
inline constexpr std::uint8_t close = 4;
inline constexpr std::uint8_t read = 5;
inline constexpr std::uint8_t write = 6;
inline constexpr std::uint8_t lstat = 7;
inline constexpr std::uint8_t fstat = 8;
inline constexpr std::uint8_t setstat = 9;
inline constexpr std::uint8_t fsetstat = 10;
inline constexpr std::uint8_t opendir = 11;
inline constexpr std::uint8_t readdir = 12;
inline constexpr std::uint8_t remove = 13;
inline constexpr std::uint8_t mkdir = 14;
inline constexpr std::uint8_t rmdir = 15;
inline constexpr std::uint8_t realpath = 16;
inline constexpr std::uint8_t stat = 17;
inline constexpr std::uint8_t rename = 18;
inline constexpr std::uint8_t readlink = 19;
inline constexpr std::uint8_t symlink = 20;
inline constexpr std::uint8_t status = 101;
inline constexpr std::uint8_t handle = 102;
inline constexpr std::uint8_t data = 103;
inline constexpr std::uint8_t name = 104;
inline constexpr std::uint8_t attrs = 105;
inline constexpr std::uint8_t extended = 200;
inline constexpr std::uint8_t extended_reply = 201;
}  // namespace msg

// Where the request id sits in a packet with its length prefix: after length and type.
inline constexpr std::size_t id_offset = 5;

inline void put_u32(std::uint8_t* at, std::uint32_t v) {
    at[0] = static_cast<std::uint8_t>(v >> 24);
    at[1] = static_cast<std::uint8_t>(v >> 16);
    at[2] = static_cast<std::uint8_t>(v >> 8);
    at[3] = static_cast<std::uint8_t>(v);
}

inline std::uint32_t get_u32(const std::uint8_t* at) {
    return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8) | at[3];
}

// Builds one packet: length prefix, type, then (for every type but INIT and VERSION) a request
// id, which the writer leaves 0 for the client to fill in when it sends the packet.
class PacketWriter {
public:
    explicit PacketWriter(std::uint8_t type, std::size_t reserve = 64);
    // A packet with the id given (the test servers reply with one).
    PacketWriter(std::uint8_t type, std::uint32_t id, std::size_t reserve = 64);

    PacketWriter& u8(std::uint8_t v);
    PacketWriter& u32(std::uint32_t v);
    PacketWriter& u64(std::uint64_t v);
    PacketWriter& string(std::string_view s);
    PacketWriter& string(std::span<const std::uint8_t> s);
    PacketWriter& attrs(const FileAttrs& a);
    // Appends n bytes left for the caller to fill: their position in the packet.
    std::size_t reserve_raw(std::size_t n);

    std::size_t size() const { return buf_.size(); }
    Bytes& bytes() { return buf_; }
    // The finished packet, its length prefix set.
    Bytes finish() &&;

private:
    Bytes buf_;
};

// Reads the fields of one packet in order. A read past the end fails, and so does every read
// after it.
class PacketReader {
public:
    explicit PacketReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    bool u8(std::uint8_t& out);
    bool u32(std::uint32_t& out);
    bool u64(std::uint64_t& out);
    bool string(std::string& out);
    bool string(std::span<const std::uint8_t>& out);  // a view into the packet
    bool attrs(FileAttrs& out);

    bool ok() const { return ok_; }
    std::size_t remaining() const { return bytes_.size() - pos_; }
    std::size_t position() const { return pos_; }

private:
    bool take(std::size_t n, const std::uint8_t*& at);

    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

// One packet as it arrived, without its length prefix: type, request id, payload.
struct Reply {
    Bytes body;
    core::Clock::time_point received{};  // on the session's clock

    std::uint8_t type() const { return body.empty() ? 0 : body[0]; }
    // The fields after the request id.
    PacketReader payload() const {
        const std::size_t skip = body.size() < 5 ? body.size() : 5;
        return PacketReader(std::span<const std::uint8_t>(body).subspan(skip));
    }
};

}  // namespace parlowen::sftp
