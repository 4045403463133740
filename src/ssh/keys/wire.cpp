/*
 * Reads and writes SSH's length-prefixed fields and wipes memory. Reads go through raw(), which
 * alone moves the position and sets the failure flag, and return views into the caller's data.
 */
#include "ssh/keys/wire.hpp"

#include <openssl/crypto.h>

namespace parlowen::ssh {

void wipe_memory(void* p, std::size_t n) noexcept {
    if (p != nullptr && n != 0) OPENSSL_cleanse(p, n);
}

std::optional<Bytes> WireReader::raw(std::size_t n) {
    // Compared by subtraction because pos_ never exceeds the size, whereas pos_ + n could
    // overflow.
    if (failed_ || data_.size() - pos_ < n) {
        failed_ = true;
        return std::nullopt;
    }
    Bytes out = data_.subspan(pos_, n);
    pos_ += n;
    return out;
}

std::optional<std::uint8_t> WireReader::byte() {
    auto b = raw(1);
    if (!b) return std::nullopt;
    return (*b)[0];
}

std::optional<std::uint32_t> WireReader::u32() {
    auto b = raw(4);
    if (!b) return std::nullopt;
    return (std::uint32_t{(*b)[0]} << 24) | (std::uint32_t{(*b)[1]} << 16) |
           (std::uint32_t{(*b)[2]} << 8) | std::uint32_t{(*b)[3]};
}

std::optional<Bytes> WireReader::string() {
    auto n = u32();
    if (!n) return std::nullopt;
    // A length of 10 with 6 bytes left fails here, and so does every later read.
    return raw(*n);
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void put_string(std::vector<std::uint8_t>& out, Bytes s) {
    put_u32(out, static_cast<std::uint32_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
}

}  // namespace parlowen::ssh
