// The SSH wire forms of RFC 4251 (big-endian integers, length-prefixed strings) as the key
// readers and the agent client need them, and a byte buffer for secret material that is wiped
// when it goes away.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace parlowen::ssh {

using Bytes = std::span<const std::uint8_t>;

inline Bytes as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

inline std::string_view as_text(Bytes b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Overwrites memory in a way the compiler cannot drop.
void wipe_memory(void* p, std::size_t n) noexcept;

// Bytes that hold key material. Growing reallocates and would leave copies behind, so callers
// reserve what they need up front; the storage is wiped on destruction.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::size_t reserve) { v_.reserve(reserve); }
    SecretBytes(SecretBytes&&) noexcept = default;
    SecretBytes& operator=(SecretBytes&&) = delete;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes() { wipe_memory(v_.data(), v_.capacity()); }

    std::vector<std::uint8_t>& vec() { return v_; }
    Bytes bytes() const { return v_; }
    std::size_t size() const { return v_.size(); }

private:
    std::vector<std::uint8_t> v_;
};

// Reads fields one after the other; every read fails (empty optional) once one has failed.
class WireReader {
public:
    explicit WireReader(Bytes data) : data_(data) {}

    std::optional<std::uint8_t> byte();
    std::optional<std::uint32_t> u32();
    std::optional<Bytes> string();
    std::optional<Bytes> raw(std::size_t n);

private:
    Bytes data_;
    std::size_t pos_ = 0;
    bool failed_ = false;
};

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v);
void put_string(std::vector<std::uint8_t>& out, Bytes s);
inline void put_string(std::vector<std::uint8_t>& out, std::string_view s) { put_string(out, as_bytes(s)); }

}  // namespace parlowen::ssh
