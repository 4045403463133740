// Text rules shared across subsystems: UTF-8 decoding and checks, Unicode white space, and the
// form of a system error inside an error text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace parlowen::core {

// Decodes one well-formed UTF-8 sequence at `i`; returns its length, or 0 when malformed
// (overlong forms, surrogates and values above U+10FFFF included).
std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& out);

// The White_Space property of Unicode.
bool is_white_space(char32_t c);

bool is_valid_utf8(std::string_view text);

// Appends the UTF-8 form of a code point (U+0000..U+10FFFF).
void append_utf8(std::string& out, char32_t cp);

// The text with every byte that starts no valid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

// True when the text holds nothing but Unicode white space (or nothing at all): such a folder
// name counts as blank.
bool is_blank(std::string_view text);

// The text without the Unicode white space at both ends (bytes that are not UTF-8 are kept).
std::string_view trim_white_space(std::string_view text);

// "{strerror text} (os error {errno})"
std::string os_error_text(int err);

}  // namespace parlowen::core
