// Small byte and text helpers used across subsystems: the system's secure random source,
// standard base64 (RFC 4648, padded; a strict decoder), hex, percent-decoding and joining paths.
#pragma once

#include "core/result.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace parlowen::core {

// Fills `out` from getrandom(2). Throws std::system_error when the source fails; callers
// that must not go on without randomness let that end the process.
void random_bytes(std::span<std::uint8_t> out);

// `bytes` bytes of random_bytes as lower-case hex: a name of our own that nobody else's shares.
std::string random_hex(std::size_t bytes);

std::string base64_encode(std::span<const std::uint8_t> bytes);

// Strict standard base64: only the RFC 4648 alphabet ("+", "/"), "=" padding to whole groups of
// four required, no white space, and the unused low bits of the last symbol zero (so every byte
// string has exactly one accepted form). An empty text is no bytes. The failure texts, checked in
// this order:
//   "Invalid symbol {byte}, offset {i}."       the first byte outside the alphabet, or an "="
//                                              that something other than "=" follows
//   "Invalid input length: {n}"                n symbols before the padding, and n % 4 == 1: one
//                                              symbol left over, which no padding can complete
//   "Invalid padding"                          padding missing, short or too long
//   "Invalid last symbol {byte}, offset {i}."  unused bits of the last symbol are not zero
Result<std::vector<std::uint8_t>> base64_decode_strict(std::string_view text);

// Value of one hex digit, or -1.
int hex_value(char c) noexcept;

// Bytes from hex digits, two a byte (either case); none for an odd count or another character.
std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view s);

// Decodes "%XX" escapes (and, with `plus_as_space`, "+" as in form data). A "%" not followed
// by two hex digits is kept as it is.
std::string percent_decode(std::string_view s, bool plus_as_space = false);

// A folder's path and a name in it, local or on a server, with one "/" between them: none is
// added after a folder that ends in one, and an empty folder is the root. A backslash is an
// ordinary character in a name, so only "/" counts as a separator.
std::string join_path(std::string_view folder, std::string_view name);

}  // namespace parlowen::core
