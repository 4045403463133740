// Text rules shared across subsystems: UTF-8 decoding and checks, Unicode white space, JSON
// string escapes, and the form of a system error inside an error text.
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

// The longest leading part of `text` of at most `max_bytes` bytes that does not end inside a
// UTF-8 character (a name cut to fit a length limit stays readable).
std::string_view cut_utf8(std::string_view text, std::size_t max_bytes);

// The text with every byte that starts no valid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

// A text that came from outside the program (a server's words, and libssh's error texts that
// quote them) made safe to show anywhere, a terminal included, the way OpenSSH shows such texts:
// printable UTF-8 stays as it is, and every C0 control byte (line breaks and tabs included), DEL,
// C1 control character and byte that starts no valid UTF-8 sequence becomes a backslash and its
// three octal digits ("\033" for ESC; a C1 character shows both of its bytes), so that no escape
// sequence survives. Only a text that leaves through here may carry a server's words.
// With `max_bytes`, what would pass that many bytes is cut off at a whole character (or escape)
// and "…" put in its place.
std::string printable_text(std::string_view text, std::size_t max_bytes = std::string_view::npos);

// True when the text holds nothing but Unicode white space (or nothing at all): such a folder
// name counts as blank.
bool is_blank(std::string_view text);

// Length of the White_Space character that starts at `i`, or 0. Bytes that are not well-formed
// UTF-8 count as other characters.
std::size_t white_space_at(std::string_view s, std::size_t i);
// Length of the White_Space character that ends `s`, or 0 (such characters take 1 to 3 bytes).
std::size_t white_space_before(std::string_view s);

// The text without the Unicode white space at both ends (bytes that are not UTF-8 are kept).
std::string_view trim_white_space(std::string_view text);

// One escape inside a JSON string, `s` starting at its backslash: the simple ones and \uXXXX,
// where a leading surrogate must be followed by an escaped trailing one and a trailing one may
// not stand alone. Both of our JSON readers decode escapes here, each saying a fault its own way.
struct JsonEscape {
    enum class Fault { none, end, invalid, lone_trailing_surrogate, lone_leading_surrogate };
    char32_t code_point = 0;
    // Bytes from the backslash: the whole escape; with a fault, where the fault was found.
    std::size_t length = 0;
    Fault fault = Fault::none;
};
JsonEscape decode_json_escape(std::string_view s);

// "{strerror text} (os error {errno})"
std::string os_error_text(int err);

}  // namespace parlowen::core
