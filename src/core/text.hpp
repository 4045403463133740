// Small byte and text helpers used across subsystems: the system's secure random source,
// standard base64 (RFC 4648, padded) and percent-decoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace parlowen::core {

// Fills `out` from getrandom(2). Throws std::system_error when the source fails; callers
// that must not go on without randomness let that end the process.
void random_bytes(std::span<std::uint8_t> out);

std::string base64_encode(std::span<const std::uint8_t> bytes);

// Value of one hex digit, or -1.
int hex_value(char c) noexcept;

// Decodes "%XX" escapes (and, with `plus_as_space`, "+" as in form data). A "%" not followed
// by two hex digits is kept as it is.
std::string percent_decode(std::string_view s, bool plus_as_space = false);

}  // namespace parlowen::core
