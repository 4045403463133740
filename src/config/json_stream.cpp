/*
 * Reads JSON text front to back without building a tree, with pos_ as the cursor that the methods
 * share. peek() skips blanks and shows the next byte; the read methods choose by that byte and
 * consume one value, or report what they met through wrong_type. Containers are opened by
 * begin_object or begin_array and walked by next_member or next_element until it answers false,
 * with each value consumed in between. finish() then checks that only blanks are left. After an
 * error pos_ may stand inside a value, so reading cannot simply go on.
 */
#include "config/json_stream.hpp"
#include "core/unicode.hpp"

#include "config/json_messages.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>

namespace parlowen::config {

// `kind` tells which other field counts. The defaults describe null, which parse_scalar relies on
// when it meets that word.
struct JsonStream::Scalar {
    enum class Kind { Null, Bool, Unsigned, Negative, Float, String };
    Kind kind = Kind::Null;
    bool flag = false;
    std::uint64_t magnitude = 0;  // Unsigned, and Negative without its sign
    double real = 0.0;
    std::string text;
};

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Far beyond any double's decimal exponent (about ±324), far below the overflow of a long long.
constexpr long long kExponentBound = 1'000'000'000;

}  // namespace

// Consumes blanks but not the byte it answers, so a second call gives the same result. nullopt
// means that pos_ has reached the end of the text.
std::optional<char> JsonStream::peek() {
    while (pos_ < text_.size()) {
        const char c = text_[pos_];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return c;
        ++pos_;
    }
    return std::nullopt;
}

Error JsonStream::error_at(std::size_t at, std::string_view message) const {
    if (at > text_.size()) at = text_.size();
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < at; ++i) {
        if (text_[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    std::string out(message);
    out.append(" at line ").append(std::to_string(line));
    out.append(" column ").append(std::to_string(at - line_start + 1));
    return fail(std::move(out));
}

// Expects pos_ at the opening quote and leaves it behind the closing one. With a null `out` the
// string is checked just as strictly but not stored; on failure `out` may already hold the part
// read so far.
Status JsonStream::parse_string(std::string* out) {
    ++pos_;  // the opening quote
    for (;;) {
        const std::size_t run = pos_;
        while (pos_ < text_.size()) {
            const auto c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
            ++pos_;
        }
        if (out) out->append(text_, run, pos_ - run);
        if (pos_ == text_.size()) return error_here("EOF while parsing a string");
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"') {
            ++pos_;
            return {};
        }
        if (c < 0x20) return error_here("control character (\\u0000-\\u001F) found while parsing a string");
        if (c >= 0x80) {
            char32_t ignored;
            const std::size_t len = core::decode_utf8(text_, pos_, ignored);
            if (len == 0) return error_here("invalid UTF-8 in string");
            if (out) out->append(text_, pos_, len);
            pos_ += len;
            continue;
        }
        // A backslash escape.
        const core::JsonEscape escape = core::decode_json_escape(std::string_view(text_).substr(pos_));
        // The decoder is given the text from the backslash on, so its length counts the backslash
        // too. pos_ moves before the fault is looked at and so stands behind the consumed bytes
        // when an error is made.
        pos_ += escape.length;
        switch (escape.fault) {
            case core::JsonEscape::Fault::none: break;
            case core::JsonEscape::Fault::end: return error_here("EOF while parsing a string");
            case core::JsonEscape::Fault::invalid: return error_here("invalid escape");
            case core::JsonEscape::Fault::lone_trailing_surrogate:
                return error_here("lone trailing surrogate in hex escape");
            case core::JsonEscape::Fault::lone_leading_surrogate:
                return error_here("lone leading surrogate in hex escape");
        }
        if (out) core::append_utf8(*out, escape.code_point);
    }
}

// Callers have looked at the first letter only, so the whole word is compared and pos_ stops at
// the first byte that differs. What follows the word is not looked at: in `nullx` the `x` is left
// for the next step to reject.
Status JsonStream::parse_literal(std::string_view word) {
    for (std::size_t i = 0; i < word.size(); ++i, ++pos_) {
        if (pos_ == text_.size()) return eof_value();
        if (text_[pos_] != word[i]) return error_here("expected ident");
    }
    return {};
}

// Checks the JSON grammar first, since from_chars alone would accept forms such as `01` or `1.`,
// and converts afterwards. pos_ must be at a digit or `-`. With a null `out` only the grammar is
// checked, so 1e999 can be skipped but not read.
Status JsonStream::parse_number(Scalar* out) {
    const std::size_t start = pos_;
    const bool negative = text_[pos_] == '-';
    if (negative) ++pos_;
    if (pos_ == text_.size()) return eof_value();
    if (text_[pos_] == '0') {
        ++pos_;
        if (pos_ < text_.size() && is_digit(text_[pos_])) return error_here("invalid number");
    } else if (is_digit(text_[pos_])) {
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    } else {
        return error_here("invalid number");
    }
    const std::size_t int_end = pos_;
    bool is_float = false;
    if (pos_ < text_.size() && text_[pos_] == '.') {
        ++pos_;
        if (pos_ == text_.size()) return eof_value();
        if (!is_digit(text_[pos_])) return error_here("invalid number");
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
        is_float = true;
    }
    const std::size_t mantissa_end = pos_;
    long long exponent = 0;
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        ++pos_;
        const std::size_t exp_start = pos_;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (pos_ == text_.size()) return eof_value();
        if (!is_digit(text_[pos_])) return error_here("invalid number");
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
        is_float = true;
        const char* first = text_.data() + exp_start + (text_[exp_start] == '+' ? 1 : 0);
        // Only the sign of the leading digit's power of ten matters below, and any exponent
        // beyond the bound decides it alone; clamping keeps that sum far from overflowing.
        const bool negative_exponent = text_[exp_start] == '-';
        // On overflow from_chars leaves `exponent` at 0, which would look like no exponent at all,
        // so the sign picks the bound instead.
        if (std::from_chars(first, text_.data() + pos_, exponent).ec != std::errc{}) {
            exponent = negative_exponent ? -kExponentBound : kExponentBound;
        }
        exponent = std::clamp(exponent, -kExponentBound, kExponentBound);
    }
    if (!out) return {};

    const std::size_t digits_start = start + (negative ? 1 : 0);
    if (!is_float) {
        std::uint64_t magnitude = 0;
        auto res = std::from_chars(text_.data() + digits_start, text_.data() + int_end, magnitude);
        // The negative limit is 2^63: -9223372036854775808 stays an integer, while
        // -9223372036854775809 goes on to the float path.
        const bool fits = res.ec == std::errc{} &&
                          (!negative || magnitude <= std::uint64_t{1} << 63);
        if (fits) {
            // `-0` counts as Unsigned zero, so read_unsigned accepts it.
            out->kind = negative && magnitude != 0 ? Scalar::Kind::Negative : Scalar::Kind::Unsigned;
            out->magnitude = magnitude;
            return {};
        }
        // An integer beyond 64 bits reads as a float, as a general JSON reader would take it.
    }
    out->kind = Scalar::Kind::Float;
    auto res = std::from_chars(text_.data() + start, text_.data() + pos_, out->real);
    // from_chars reports overflow and underflow with the same code and leaves out->real untouched,
    // so the digits have to tell which one it was.
    if (res.ec == std::errc::result_out_of_range) {
        // Power of ten of the leading significant digit: beyond the range of a double it is
        // out of range; below it the value is zero.
        long long lead = 0;
        bool found = false;
        for (std::size_t i = digits_start; i < mantissa_end; ++i) {
            if (text_[i] == '.' || text_[i] == '0') continue;
            // Counts places from the end of the integer part: in 123 the 1 has power 2, in 0.05
            // the 5 has power -2.
            lead = i < int_end ? static_cast<long long>(int_end - i) - 1 : -static_cast<long long>(i - int_end);
            found = true;
            break;
        }
        // 1e400 gives 0 + 400 and fails; 0.05e-400 gives -2 - 400 and becomes zero. Comparing with
        // 0 is enough, because only values far from 1 reach this branch.
        if (found && lead + exponent > 0) return error_at(start, "number out of range");
        out->real = negative ? -0.0 : 0.0;
    }
    return {};
}

Result<JsonStream::Scalar> JsonStream::parse_scalar() {
    const auto c = peek();
    if (!c) return eof_value();
    Scalar s;
    switch (*c) {
        case '"':
            s.kind = Scalar::Kind::String;
            if (auto st = parse_string(&s.text); !st) return std::move(st).take_error();
            return s;
        case 't':
        case 'f':
            s.kind = Scalar::Kind::Bool;
            s.flag = *c == 't';
            if (auto st = parse_literal(s.flag ? "true" : "false"); !st) return std::move(st).take_error();
            return s;
        case 'n':
            if (auto st = parse_literal("null"); !st) return std::move(st).take_error();
            return s;
        default:
            if (*c == '-' || is_digit(*c)) {
                if (auto st = parse_number(&s); !st) return std::move(st).take_error();
                return s;
            }
            return error_here("expected value");
    }
}

// Must accept the same first bytes as parse_scalar, or skipped and read values would follow
// different rules.
Status JsonStream::skip_scalar() {
    const auto c = peek();
    if (!c) return eof_value();
    switch (*c) {
        case '"': return parse_string(nullptr);
        case 't': return parse_literal("true");
        case 'f': return parse_literal("false");
        case 'n': return parse_literal("null");
        default:
            if (*c == '-' || is_digit(*c)) return parse_number(nullptr);
            return error_here("expected value");
    }
}

std::string JsonStream::describe(const Scalar& s) {
    switch (s.kind) {
        case Scalar::Kind::Null: return "null";
        case Scalar::Kind::Bool: return s.flag ? "boolean `true`" : "boolean `false`";
        case Scalar::Kind::Unsigned: return "integer `" + std::to_string(s.magnitude) + "`";
        case Scalar::Kind::Negative: return "integer `-" + std::to_string(s.magnitude) + "`";
        case Scalar::Kind::Float: return describe_float(s.real);
        case Scalar::Kind::String: return describe_string(s.text);
    }
    return "value";
}

// A scalar is parsed in full to describe it, so a syntax error inside it is reported in place of
// the type error. Arrays and objects are named by their bracket without being read. `start` keeps
// the type message at the value's first byte.
Error JsonStream::wrong_type(std::string_view expected) {
    const auto c = peek();
    if (!c) return eof_value();
    const std::size_t start = pos_;
    if (*c == '[') return error_at(start, invalid_type("sequence", expected));
    if (*c == '{') return error_at(start, invalid_type("map", expected));
    auto s = parse_scalar();
    if (!s) return std::move(s).take_error();
    return error_at(start, invalid_type(describe(*s), expected));
}

Result<std::string> JsonStream::read_string(std::string_view expected) {
    const auto c = peek();
    if (!c) return eof_value();
    if (*c != '"') return wrong_type(expected);
    std::string out;
    if (auto st = parse_string(&out); !st) return std::move(st).take_error();
    return out;
}

// An `n` can only begin null, so it commits to that word. An empty string is still a present
// value.
Result<std::optional<std::string>> JsonStream::read_optional_string(std::string_view expected) {
    const auto c = peek();
    if (!c) return eof_value();
    if (*c == 'n') {
        if (auto st = parse_literal("null"); !st) return std::move(st).take_error();
        return std::optional<std::string>{};
    }
    auto s = read_string(expected);
    if (!s) return std::move(s).take_error();
    return std::optional<std::string>{std::move(*s)};
}

Result<bool> JsonStream::read_bool(std::string_view expected) {
    const auto c = peek();
    if (!c) return eof_value();
    if (*c != 't' && *c != 'f') return wrong_type(expected);
    const bool value = *c == 't';
    if (auto st = parse_literal(value ? "true" : "false"); !st) return std::move(st).take_error();
    return value;
}

// `max` is included. With a max of 65535, 65536 and -1 are invalid values, while 22.0 is an
// invalid type, because a fraction or exponent makes a float whatever its value. Integers too big
// for 64 bits are floats by then and count as the wrong type too.
Result<std::uint64_t> JsonStream::read_unsigned(std::uint64_t max, std::string_view expected) {
    const auto c = peek();
    if (!c) return eof_value();
    if (*c != '-' && !is_digit(*c)) return wrong_type(expected);
    const std::size_t start = pos_;
    Scalar s;
    if (auto st = parse_number(&s); !st) return std::move(st).take_error();
    if (s.kind == Scalar::Kind::Float) return error_at(start, invalid_type(describe(s), expected));
    if (s.kind == Scalar::Kind::Negative || s.magnitude > max) return error_at(start, invalid_value(describe(s), expected));
    return s.magnitude;
}

// Integers arrive as sign and magnitude, so the sign is put back after the conversion; above 2^53
// the double may be rounded.
Result<double> JsonStream::read_number(std::string_view expected) {
    const auto c = peek();
    if (!c) return eof_value();
    if (*c != '-' && !is_digit(*c)) return wrong_type(expected);
    Scalar s;
    if (auto st = parse_number(&s); !st) return std::move(st).take_error();
    if (s.kind == Scalar::Kind::Float) return s.real;
    const auto magnitude = static_cast<double>(s.magnitude);
    return s.kind == Scalar::Kind::Negative ? -magnitude : magnitude;
}

Status JsonStream::begin_object(std::string_view expected) {
    const auto c = peek();
    if (!c) return eof_value();
    if (*c != '{') return wrong_type(expected);
    ++pos_;
    return {};
}

Status JsonStream::begin_array(std::string_view expected) {
    const auto c = peek();
    if (!c) return eof_value();
    if (*c != '[') return wrong_type(expected);
    ++pos_;
    return {};
}

// `index` matters only as zero or not, since a comma is due before every member but the first. On
// true, pos_ is behind the colon and the caller must consume the value before the next call; on
// false the `}` has been consumed.
Result<bool> JsonStream::next_member(std::size_t index, std::string& key) {
    auto c = peek();
    if (index > 0) {
        if (!c) return error_here("EOF while parsing an object");
        if (*c == '}') {
            close_pos_ = pos_++;
            return false;
        }
        if (*c != ',') return error_here("expected `,` or `}`");
        ++pos_;
        c = peek();
        if (!c) return eof_value();
        if (*c == '}') return error_here("trailing comma");
    } else {
        if (!c) return error_here("EOF while parsing an object");
        if (*c == '}') {
            close_pos_ = pos_++;
            return false;
        }
    }
    if (*c != '"') return error_here("key must be a string");
    // Members of a nested object overwrite key_pos_, so a message about this key has to be made
    // before its value is read.
    key_pos_ = pos_;
    key.clear();
    if (auto st = parse_string(&key); !st) return std::move(st).take_error();
    c = peek();
    if (!c) return error_here("EOF while parsing an object");
    if (*c != ':') return error_here("expected `:`");
    ++pos_;
    return true;
}

// `]` is tested before the index, so `[]` and the end of a longer list take the same path. A `[,`
// passes at index 0 and fails when the element itself is read.
Result<bool> JsonStream::next_element(std::size_t index) {
    auto c = peek();
    if (!c) return error_here("EOF while parsing a list");
    if (*c == ']') {
        close_pos_ = pos_++;
        return false;
    }
    if (index == 0) return true;
    if (*c != ',') return error_here("expected `,` or `]`");
    ++pos_;
    c = peek();
    if (!c) return eof_value();
    if (*c == ']') return error_here("trailing comma");
    return true;
}

// For `[1,{"a":2}]`, `open` grows to `[` and then `[{`; after the 2 the object and the array close
// in turn, and the empty stack ends the walk. Duplicate keys in a skipped object are not noticed.
Status JsonStream::skip_value() {
    // One byte per open container: '[' or '{'. The depth lives on the heap, never on the call
    // stack.
    std::string open;
    std::string key;
    for (;;) {
        // A value is due.
        const auto c = peek();
        if (!c) return eof_value();
        if (*c == '[') {
            ++pos_;
            auto more = next_element(0);
            if (!more) return std::move(more).take_error();
            if (*more) {
                open.push_back('[');
                continue;
            }
        } else if (*c == '{') {
            ++pos_;
            auto more = next_member(0, key);
            if (!more) return std::move(more).take_error();
            if (*more) {
                open.push_back('{');
                continue;
            }
        } else if (auto st = skip_scalar(); !st) {
            return st;
        }
        // The value is complete: close what ends here, then find the next value, if any.
        for (;;) {
            // A container that closes is itself a finished value of the one around it, so the loop
            // goes on popping until one has more to give. Index 1 stands for any later place.
            if (open.empty()) return {};
            auto more = open.back() == '[' ? next_element(1) : next_member(1, key);
            if (!more) return std::move(more).take_error();
            if (*more) break;
            open.pop_back();
        }
    }
}

// Call this after the top-level value has been consumed; trailing blanks pass.
Status JsonStream::finish() {
    if (peek()) return error_here("trailing characters");
    return {};
}

}  // namespace parlowen::config
