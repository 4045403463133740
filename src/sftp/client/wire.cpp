/*
 * Builds and parses SFTP packets as byte buffers. The writer leaves room for the length at the
 * front, appends fields one after another and fills the length in last, so finish() must be the
 * final call. The reader walks a received buffer with a position that only moves forward, and its
 * first failure sticks. Both sides handle file attributes through the same flag bits and the same
 * field order.
 */
#include "sftp/client/wire.hpp"


namespace parlowen::sftp {

namespace {

// Each bit announces one optional part of the attributes; the parts follow the flags word in the
// order of these constants.
constexpr std::uint32_t attr_size = 0x00000001;
constexpr std::uint32_t attr_uidgid = 0x00000002;
constexpr std::uint32_t attr_permissions = 0x00000004;
constexpr std::uint32_t attr_acmodtime = 0x00000008;
constexpr std::uint32_t attr_extended = 0x80000000;

}  // namespace

PacketWriter::PacketWriter(std::uint8_t type, std::size_t reserve) {
    buf_.reserve(reserve);
    // Bytes 0 to 3 are kept for the length that finish() writes; byte 4 is the type.
    buf_.resize(5);
    buf_[4] = type;
    // Holds the place of the request id at bytes 5 to 8, to be overwritten once the id is known.
    // INIT and VERSION packets carry no id, so their fields start at byte 5.
    if (type != msg::init && type != msg::version) u32(0);
}

PacketWriter::PacketWriter(std::uint8_t type, std::uint32_t id, std::size_t reserve) {
    buf_.reserve(reserve);
    buf_.resize(5);
    buf_[4] = type;
    u32(id);
}

PacketWriter& PacketWriter::u8(std::uint8_t v) {
    buf_.push_back(v);
    return *this;
}

PacketWriter& PacketWriter::u32(std::uint32_t v) {
    // An offset, not a pointer, because the resize may move the buffer.
    const auto at = buf_.size();
    buf_.resize(at + 4);
    put_u32(buf_.data() + at, v);
    return *this;
}

PacketWriter& PacketWriter::u64(std::uint64_t v) {
    u32(static_cast<std::uint32_t>(v >> 32));
    return u32(static_cast<std::uint32_t>(v));
}

PacketWriter& PacketWriter::string(std::string_view s) {
    return string(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

PacketWriter& PacketWriter::string(std::span<const std::uint8_t> s) {
    u32(static_cast<std::uint32_t>(s.size()));
    buf_.insert(buf_.end(), s.begin(), s.end());
    return *this;
}

// The flags must match exactly what follows, since the reader has nothing else to go by. With only
// size and permissions set, flags is 0x5 and 4 + 8 + 4 = 16 bytes are written.
PacketWriter& PacketWriter::attrs(const FileAttrs& a) {
    std::uint32_t flags = 0;
    if (a.size) flags |= attr_size;
    if (a.owner) flags |= attr_uidgid;
    if (a.permissions) flags |= attr_permissions;
    if (a.times) flags |= attr_acmodtime;
    if (!a.extended.empty()) flags |= attr_extended;
    u32(flags);
    if (a.size) u64(*a.size);
    if (a.owner) u32(a.owner->uid).u32(a.owner->gid);
    if (a.permissions) u32(*a.permissions);
    if (a.times) u32(a.times->atime).u32(a.times->mtime);
    if (!a.extended.empty()) {
        u32(static_cast<std::uint32_t>(a.extended.size()));
        for (const auto& [type, data] : a.extended) string(type).string(data);
    }
    return *this;
}

// Returns the offset of the new room rather than a pointer, so it stays right if later appends
// move the buffer.
std::size_t PacketWriter::reserve_raw(std::size_t n) {
    const auto at = buf_.size();
    buf_.resize(at + n);
    return at;
}

Bytes PacketWriter::finish() && {
    // The length does not count its own four bytes: a packet with just type and id is 9 bytes long
    // and says 5.
    put_u32(buf_.data(), static_cast<std::uint32_t>(buf_.size() - 4));
    return std::move(buf_);
}

bool PacketReader::take(std::size_t n, const std::uint8_t*& at) {
    // Comparing with what is left, instead of adding n to pos_, cannot overflow even for a huge
    // length sent by the peer. After one failure even a read that would fit is refused.
    if (!ok_ || bytes_.size() - pos_ < n) {
        ok_ = false;
        return false;
    }
    at = bytes_.data() + pos_;
    pos_ += n;
    return true;
}

bool PacketReader::u8(std::uint8_t& out) {
    const std::uint8_t* at = nullptr;
    if (!take(1, at)) return false;
    out = *at;
    return true;
}

bool PacketReader::u32(std::uint32_t& out) {
    const std::uint8_t* at = nullptr;
    if (!take(4, at)) return false;
    out = get_u32(at);
    return true;
}

bool PacketReader::u64(std::uint64_t& out) {
    std::uint32_t hi = 0;
    std::uint32_t lo = 0;
    if (!u32(hi) || !u32(lo)) return false;
    out = (std::uint64_t{hi} << 32) | lo;
    return true;
}

// The result is a view into the packet's own bytes, so it must not outlive them; the std::string
// overload copies.
bool PacketReader::string(std::span<const std::uint8_t>& out) {
    std::uint32_t n = 0;
    const std::uint8_t* at = nullptr;
    if (!u32(n) || !take(n, at)) return false;
    out = std::span<const std::uint8_t>(at, n);
    return true;
}

bool PacketReader::string(std::string& out) {
    std::span<const std::uint8_t> view;
    if (!string(view)) return false;
    out.assign(reinterpret_cast<const char*>(view.data()), view.size());
    return true;
}

bool PacketReader::attrs(FileAttrs& out) {
    // Clears what an earlier use left behind. On failure `out` may hold the fields read so far.
    out = FileAttrs{};
    std::uint32_t flags = 0;
    if (!u32(flags)) return false;
    if (flags & attr_size) {
        std::uint64_t size = 0;
        if (!u64(size)) return false;
        out.size = size;
    }
    if (flags & attr_uidgid) {
        FileAttrs::Owner owner;
        if (!u32(owner.uid) || !u32(owner.gid)) return false;
        out.owner = owner;
    }
    if (flags & attr_permissions) {
        std::uint32_t mode = 0;
        if (!u32(mode)) return false;
        out.permissions = mode;
    }
    if (flags & attr_acmodtime) {
        FileAttrs::Times times;
        if (!u32(times.atime) || !u32(times.mtime)) return false;
        out.times = times;
    }
    if (flags & attr_extended) {
        std::uint32_t count = 0;
        if (!u32(count)) return false;
        // Each pair takes at least 8 bytes: a count beyond that is a lie, not a reason to allocate.
        if (count > remaining() / 8) {
            // No read has failed here, so the reader must be marked by hand. With 20 bytes left, a
            // count of 2 passes and 3 is refused.
            ok_ = false;
            return false;
        }
        out.extended.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            std::string type;
            std::string data;
            if (!string(type) || !string(data)) return false;
            out.extended.emplace_back(std::move(type), std::move(data));
        }
    }
    return true;
}

}  // namespace parlowen::sftp
