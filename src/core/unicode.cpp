/*
 * Decodes, checks, cuts, cleans and trims UTF-8 text, decodes JSON string escapes and words system
 * errors. Nearly all the reading goes through decode_utf8, whose result of 0 marks a malformed
 * sequence; each caller then chooses what that means, such as a failed check, a replacement
 * character or an octal escape. Trimming builds on white_space_at, which returns a length in bytes
 * so that callers can step over the character.
 */
#include "core/unicode.hpp"

#include "core/text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace parlowen::core {


// Decodes the sequence at s[i] and returns its length in bytes, or 0 if it is malformed or cut
// short, in which case `out` is left untouched. The caller must keep i below s.size(). E2 82 AC
// starts with cp = 2, goes on to 0x82 and ends as 0x20AC, length 3.
std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& out) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    std::size_t len;
    char32_t cp;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // Must come before the loop, which reads the continuation bytes without a check of its own.
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // `min` refuses overlong forms: C0 AF would decode to 0x2F, which fits in one byte. Surrogates
    // and values past the last code point are refused too.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    out = cp;
    return len;
}

// The highest value here is 0x3000, so white space takes at most three bytes in UTF-8;
// white_space_before relies on that.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool is_valid_utf8(std::string_view text) {
    const char* p = text.data();
    const char* end = p + text.size();
    while (p != end) {
        // Eight ASCII bytes at a time: logs and configuration are mostly ASCII.
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            // A set top bit in any of the eight bytes means non-ASCII. The steps below then
            // advance one character, and the outer loop tries whole words again.
            if ((word & 0x8080808080808080ull) != 0) break;
            p += 8;
        }
        if (p == end) break;
        if (static_cast<unsigned char>(*p) < 0x80) {
            ++p;
            continue;
        }
        char32_t cp;
        const std::size_t n = decode_utf8(std::string_view(p, static_cast<std::size_t>(end - p)), 0, cp);
        if (n == 0) return false;
        p += n;
    }
    return true;
}

// text[max_bytes] is the first byte to be dropped. While it is a continuation byte the cut would
// split a character, so it moves back: 61 C3 A9 cut at 2 becomes 61 alone. Malformed text is not
// repaired.
std::string_view cut_utf8(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    while (max_bytes > 0 && (static_cast<unsigned char>(text[max_bytes]) & 0xC0u) == 0x80u) --max_bytes;
    return text.substr(0, max_bytes);
}

std::string lossy_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    char32_t cp;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = decode_utf8(text, i, cp);
        if (n == 0) {
            // U+FFFD stands in for one bad byte, not for a whole bad sequence: a lone E2 82 gives
            // two of them.
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string printable_text(std::string_view text, std::size_t max_bytes) {
    std::string out;
    out.reserve(std::min(text.size(), max_bytes));
    const auto octal = [](std::string& to, unsigned char byte) {
        to += '\\';
        to += static_cast<char>('0' + (byte >> 6));
        to += static_cast<char>('0' + ((byte >> 3) & 7));
        to += static_cast<char>('0' + (byte & 7));
    };
    std::string piece;
    char32_t cp = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = decode_utf8(text, i, cp);
        // C0 controls, DEL and the C1 range 0x80 to 0x9F are escaped byte by byte, as are
        // malformed bytes: a newline becomes \012, and U+0085 becomes \302\205.
        const bool shown_as_is = n != 0 && cp >= 0x20 && cp != 0x7f && !(cp >= 0x80 && cp < 0xa0);
        if (n == 0) n = 1;
        piece.clear();
        if (shown_as_is) {
            piece.append(text.substr(i, n));
        } else {
            for (std::size_t k = 0; k < n; ++k) octal(piece, static_cast<unsigned char>(text[i + k]));
        }
        // A piece goes in whole or not at all, so neither a character nor an escape is split. With
        // max_bytes 5, "abc" and a newline give "abc…": the escape needs 4 and 2 are left. The
        // ellipsis itself is not counted against the limit.
        if (piece.size() > max_bytes - std::min(max_bytes, out.size())) {
            out += "\u2026";
            break;
        }
        out += piece;
        i += n;
    }
    return out;
}

// The value is not checked, so the caller must pass a code point that is no surrogate and at most
// 0x10FFFF. U+00E9 becomes C3 A9.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Empty text counts as blank; malformed text does not.
bool is_blank(std::string_view text) {
    char32_t cp;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = decode_utf8(text, i, cp);
        if (n == 0 || !is_white_space(cp)) return false;
        i += n;
    }
    return true;
}

std::size_t white_space_at(std::string_view s, std::size_t i) {
    if (i >= s.size()) return 0;
    // ASCII first: the usage reader trims every line of large logs.
    if (const auto b = static_cast<unsigned char>(s[i]); b < 0x80) return b == ' ' || (b >= 0x09 && b <= 0x0D) ? 1 : 0;
    char32_t c = 0;
    const std::size_t len = decode_utf8(s, i, c);
    return len != 0 && is_white_space(c) ? len : 0;
}

// Tries the last one, two and three bytes. The length must equal n, so the match has to end
// exactly at the end of the text.
std::size_t white_space_before(std::string_view s) {
    for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
        if (white_space_at(s, s.size() - n) == n) return n;
    }
    return 0;
}

std::string_view trim_white_space(std::string_view text) {
    while (const std::size_t n = white_space_at(text, 0)) text.remove_prefix(n);
    while (const std::size_t n = white_space_before(text)) text.remove_suffix(n);
    return text;
}

// `s` must start with the backslash, which is taken as given. On success `length` covers the whole
// escape; on a fault it is the offset where decoding stopped, so a wrong character or digit is not
// included.
JsonEscape decode_json_escape(std::string_view s) {
    using Fault = JsonEscape::Fault;
    JsonEscape out;
    std::size_t at = 1;  // past the backslash
    auto stop = [&](Fault fault) {
        out.length = at;
        out.fault = fault;
        return out;
    };
    if (at == s.size()) return stop(Fault::end);
    switch (s[at]) {
        case '"': out.code_point = '"'; break;
        case '\\': out.code_point = '\\'; break;
        case '/': out.code_point = '/'; break;
        case 'b': out.code_point = '\b'; break;
        case 'f': out.code_point = '\f'; break;
        case 'n': out.code_point = '\n'; break;
        case 'r': out.code_point = '\r'; break;
        case 't': out.code_point = '\t'; break;
        case 'u': break;
        default: return stop(Fault::invalid);
    }
    ++at;
    if (s[at - 1] != 'u') {
        out.length = at;
        return out;
    }
    // Four hex digits at `at`; the fault of the first one missing or wrong.
    auto hex4 = [&](char32_t& cp) -> Fault {
        cp = 0;
        for (int k = 0; k < 4; ++k, ++at) {
            if (at == s.size()) return Fault::end;
            const int h = hex_value(s[at]);
            if (h < 0) return Fault::invalid;
            cp = cp * 16 + static_cast<char32_t>(h);
        }
        return Fault::none;
    };
    char32_t cp = 0;
    if (Fault f = hex4(cp); f != Fault::none) return stop(f);
    if (cp >= 0xDC00 && cp <= 0xDFFF) return stop(Fault::lone_trailing_surrogate);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        // substr can't throw, since `at` is at most s.size(); at the end of the text it yields an
        // empty view and the surrogate counts as lone.
        if (s.substr(at, 2) != "\\u") return stop(Fault::lone_leading_surrogate);
        at += 2;
        char32_t low = 0;
        if (Fault f = hex4(low); f != Fault::none) return stop(f);
        if (low < 0xDC00 || low > 0xDFFF) return stop(Fault::lone_leading_surrogate);
        // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    out.code_point = cp;
    out.length = at;
    return out;
}

std::string os_error_text(int err) {
    char buf[256];
    // GNU strerror_r may return a static string instead of filling the buffer.
    const char* msg = strerror_r(err, buf, sizeof buf);
    // The message is copied into the string before `buf`, which it may point into, goes away.
    return std::string(msg) + " (os error " + std::to_string(err) + ")";
}

}  // namespace parlowen::core
