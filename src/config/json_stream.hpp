// A strict JSON reader that walks a text once, front to back, without building a tree. The
// export document is read this way: members come in text order, a key repeated in one object
// can be seen (a parsed tree would keep only the last one), and every message can name the
// line and column where reading stopped. Values nobody asks for are skipped without
// recursion, so a hostile document nested a million levels deep cannot exhaust the stack.
#pragma once

#include "core/result.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace parlowen::config {

class JsonStream {
public:
    explicit JsonStream(std::string_view text) : text_(text) {}

    std::string_view text() const { return text_; }
    // Byte index of the next unread byte.
    std::size_t position() const { return pos_; }

    // Skips space, tab, line feed and carriage return; the next byte, or none at the end.
    std::optional<char> peek();

    // "{message} at line {} column {}": lines count from 1, columns count bytes from 1; the
    // end of the text counts as the place one past its last byte.
    Error error_at(std::size_t at, std::string_view message) const;

    // Objects. begin_object consumes "{" or fails with the wrong-type message naming
    // `expected`. next_member is called with the number of members already read; it consumes
    // the separator, the key and the ":" and answers true with the key (escapes decoded), or
    // consumes "}" and answers false. key_position() is where that key began.
    Status begin_object(std::string_view expected);
    Result<bool> next_member(std::size_t index, std::string& key);
    std::size_t key_position() const { return key_pos_; }

    // Arrays, in the same manner: true when an element follows (not yet consumed), false once
    // "]" is consumed.
    Status begin_array(std::string_view expected);
    Result<bool> next_element(std::size_t index);

    // Where the last "}" or "]" that ended an object or array stood.
    std::size_t close_position() const { return close_pos_; }

    // Scalars: each skips whitespace, and a value of another kind fails with
    // "invalid type: {found}, expected {expected}".
    Result<std::string> read_string(std::string_view expected = "a string");
    // null reads as none.
    Result<std::optional<std::string>> read_optional_string(std::string_view expected = "a string");
    Result<bool> read_bool(std::string_view expected = "a boolean");
    // A number without fraction or exponent from 0 to `max`. A negative or larger one fails
    // with "invalid value: integer `{}`, expected {expected}"; a fraction, an exponent or an
    // integer beyond 64 bits is the wrong kind ("floating point `{}`").
    Result<std::uint64_t> read_unsigned(std::uint64_t max, std::string_view expected);

    // Any number, as the nearest double.
    Result<double> read_number(std::string_view expected);

    // The wrong-type message for the value that starts here ("invalid type: null, expected
    // struct Folder"), or the syntax error met while looking at it.
    Error wrong_type(std::string_view expected);

    // Skips one well-formed value of any depth.
    Status skip_value();

    // Only whitespace may follow the document.
    Status finish();

private:
    struct Scalar;

    Error error_here(std::string_view message) const { return error_at(pos_, message); }
    Error eof_value() const { return error_here("EOF while parsing a value"); }
    Status parse_string(std::string* out);
    Status parse_literal(std::string_view word);
    Status parse_number(Scalar* out);
    Result<Scalar> parse_scalar();
    Status skip_scalar();
    static std::string describe(const Scalar& s);

    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t key_pos_ = 0;
    std::size_t close_pos_ = 0;
};

}  // namespace parlowen::config
