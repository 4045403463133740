// The export file's container: "PLEX", the version digit "1", a 16-byte salt, a 12-byte nonce,
// then the document encrypted with ChaCha20-Poly1305 (IETF, no associated data) and its 16-byte
// tag. The key is Argon2id v1.3 of the master password's UTF-8 bytes and the salt, 19,456 KiB,
// 2 passes, 1 lane, 32 bytes. The derived key lives only inside these functions and is wiped
// on every path out of them.
#pragma once

#include "core/result.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace parlowen::bundle::bundle_file {

inline constexpr std::string_view kHead = "PLEX1";
inline constexpr std::size_t kSaltBytes = 16;
inline constexpr std::size_t kNonceBytes = 12;
inline constexpr std::size_t kTagBytes = 16;
inline constexpr std::size_t kKeyBytes = 32;
inline constexpr std::size_t kSaltAt = 5;
inline constexpr std::size_t kNonceAt = kSaltAt + kSaltBytes;      // 21
inline constexpr std::size_t kCipherAt = kNonceAt + kNonceBytes;   // 33
inline constexpr std::size_t kOverhead = kCipherAt + kTagBytes;    // 49: an empty document
// The cipher's limit: a document must be shorter than 2^38 - 64 bytes.
inline constexpr std::uint64_t kPlaintextLimit = (std::uint64_t{1} << 38) - 64;

inline constexpr unsigned long long kArgonPasses = 2;
inline constexpr std::size_t kArgonMemoryKiB = 19456;

using Salt = std::array<std::uint8_t, kSaltBytes>;
using Nonce = std::array<std::uint8_t, kNonceBytes>;

// Argon2id with the parameters above into `key`. Errors: the derivation's reason.
Status derive_key(std::string_view password, const Salt& salt, std::span<std::uint8_t, kKeyBytes> key);

// The whole file for `document`, with a fresh salt and nonce from the system's random source.
// Errors: "key derivation failed: {}", "encryption failed", and the random source's failure.
Result<std::string> seal(std::string_view document, std::string_view password);
// The same with the salt and nonce given (known-answer tests).
Result<std::string> seal_with(std::string_view document, std::string_view password, const Salt& salt,
                              const Nonce& nonce);

// The document of an export file; the caller wipes it. Errors: "not a Parlowen export file"
// (49 bytes at least, beginning "PLEX1"), "key derivation failed: {}", and "wrong master
// password (or corrupted file)" for a tag that does not match (compared in constant time) or a
// ciphertext at the cipher's limit: a wrong password and a damaged file look the same.
Result<std::string> unseal(std::string_view file, std::string_view password);

}  // namespace parlowen::bundle::bundle_file
