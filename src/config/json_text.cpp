/*
 * Builds JSON by appending to a string the caller supplies, so call order is text order. Object
 * keys, array items and optional texts all go through the one string escaper. An object is made by
 * constructing the writer, then calling member and appending exactly one value for each field,
 * then calling close. None of these steps is checked, so a forgotten value or close leaves
 * malformed JSON.
 */
#include "config/json_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <system_error>

namespace parlowen::config {

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t run = 0;  // start of the bytes still to be copied unchanged
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned, because where char is signed a UTF-8 byte from 0x80 up would compare below
        // 0x20 and be escaped as a control character.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        // Flushes the unchanged bytes before the escaped one: for a"b, the a goes out at i = 1,
        // run becomes 2, and b is left to the append after the loop.
        out.append(text, run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                out += "\\u00";
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 0xF]);
        }
    }
    out.append(text, run, text.size() - run);
    out.push_back('"');
}

void append_json_f32(std::string& out, float value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    if (value == 0.0f) {
        out += std::signbit(value) ? "-0.0" : "0.0";
        return;
    }
    // Shortest round-trip digits of the float itself (not of its widened double), in
    // scientific form so the digits and the power of ten can be taken apart.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    if (sci.front() == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    const std::size_t e_at = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_at)) {
        if (c != '.') digits.push_back(c);
    }
    int exp = 0;
    std::string_view exp_text = sci.substr(e_at + 1);
    // from_chars accepts a minus sign but not a plus, so "+07" must lose its sign or exp would
    // stay 0.
    if (exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp);

    if (exp >= -6 && exp <= 12) {
        // 0.015 arrives as digits 15 and exp -2, giving "0.", one zero, then 15.
        if (exp < 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-exp - 1), '0');
            out += digits;
            return;
        }
        const auto int_len = static_cast<std::size_t>(exp) + 1;
        // With exp 3, digits 15 are padded to 1500.0, while digits 12345 are split after four to
        // give 1234.5.
        if (digits.size() <= int_len) {
            out += digits;
            out.append(int_len - digits.size(), '0');
            out += ".0";
        } else {
            out.append(digits, 0, int_len);
            out.push_back('.');
            out.append(digits, int_len);
        }
        return;
    }
    out.push_back(digits.front());
    if (digits.size() > 1) {
        out.push_back('.');
        out.append(digits, 1);
    }
    out += exp < 0 ? "e-" : "e+";
    // to_string drops the exponent's zero padding, so 1.5e-07 is written 1.5e-7.
    out += std::to_string(std::abs(exp));
}

std::string json_f32_text(float value) {
    std::string out;
    append_json_f32(out, value);
    return out;
}

void append_json_uint(std::string& out, std::uint64_t value) {
    // The largest 64-bit value has 20 digits, so the conversion cannot run out of room.
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, res.ptr);
}

void append_json_optional_string(std::string& out, const std::optional<std::string>& text) {
    if (text) {
        append_json_string(out, *text);
    } else {
        out += "null";
    }
}

void append_json_string_array(std::string& out, const std::vector<std::string>& items) {
    out.push_back('[');
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out.push_back(',');
        append_json_string(out, items[i]);
    }
    out.push_back(']');
}

// Only a reference is kept, so the string must outlive the writer.
JsonObjectWriter::JsonObjectWriter(std::string& out) : out_(out) { out_.push_back('{'); }

std::string& JsonObjectWriter::member(std::string_view key) {
    if (!first_) out_.push_back(',');
    first_ = false;
    append_json_string(out_, key);
    out_.push_back(':');
    return out_;
}

void JsonObjectWriter::close() { out_.push_back('}'); }

}  // namespace parlowen::config
