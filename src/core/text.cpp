/*
 * Fills buffers from the kernel's random source and converts bytes to and from text as hex, base64
 * and percent escapes, and joins paths. The functions share no state; random_hex builds on
 * random_bytes, and the hex and percent decoders both read digits through hex_value. Malformed
 * input is met in three ways: base64_decode_strict returns a worded error, hex_decode returns
 * nothing, and percent_decode copies what it can't decode.
 */
#include "core/text.hpp"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

namespace parlowen::core {

// getrandom may deliver fewer bytes than asked, so the loop goes on from `got` until the span is
// full.
void random_bytes(std::span<std::uint8_t> out) {
    std::size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::getrandom(out.data() + got, out.size() - got, 0);
        if (n < 0) {
            // A signal that arrives before any byte was delivered is no failure; the same request
            // is made again.
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        got += static_cast<std::size_t>(n);
    }
}

std::string random_hex(std::size_t bytes) {
    static constexpr char hex[] = "0123456789abcdef";
    std::vector<std::uint8_t> raw(bytes);
    random_bytes(raw);
    std::string out;
    out.reserve(bytes * 2);
    for (const std::uint8_t b : raw) {
        out += hex[b >> 4];
        out += hex[b & 0xF];
    }
    return out;
}

std::string base64_encode(std::span<const std::uint8_t> data) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Terminal output goes to the page in this form, a few hundred MB a minute in a flood: the
    // whole groups are written straight into the sized text, with no test per symbol.
    const std::size_t n = data.size();
    const std::size_t whole = n / 3 * 3;
    // The text starts out as all "=", so the padding is whatever the code below leaves unwritten.
    // For n = 4, whole is 3, the text has (4 + 2) / 3 * 4 = 8 characters, the tail writes two
    // symbols and "==" stays.
    std::string out((n + 2) / 3 * 4, '=');
    const std::uint8_t* in = data.data();
    char* o = out.data();
    for (std::size_t i = 0; i < whole; i += 3, o += 4) {
        const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | std::uint32_t{in[i + 2]};
        // v holds 24 bits, so the top six need no mask.
        o[0] = alphabet[v >> 18];
        o[1] = alphabet[(v >> 12) & 63];
        o[2] = alphabet[(v >> 6) & 63];
        o[3] = alphabet[v & 63];
    }
    if (const std::size_t rest = n - whole; rest > 0) {
        const std::uint32_t v = (std::uint32_t{in[whole]} << 16) | (rest == 2 ? std::uint32_t{in[whole + 1]} << 8 : 0);
        o[0] = alphabet[v >> 18];
        o[1] = alphabet[(v >> 12) & 63];
        if (rest == 2) o[2] = alphabet[(v >> 6) & 63];
    }
    return out;
}

namespace {

// The 6-bit value of a base64 symbol, or -1.
int base64_value(unsigned char c) noexcept {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Writes the byte as a number, which keeps control and non-ASCII bytes out of the message: "="
// appears as 61.
Error invalid_symbol(const char* what, unsigned char c, std::size_t offset) {
    return fail(std::string(what) + " " + std::to_string(c) + ", offset " + std::to_string(offset) + ".");
}

}  // namespace

Result<std::vector<std::uint8_t>> base64_decode_strict(std::string_view text) {
    // The text must be symbols followed by nothing but "=": find where the symbols end.
    std::size_t symbols = text.size();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '=') {
            if (symbols == text.size()) symbols = i;
            continue;
        }
        if (base64_value(c) < 0) return invalid_symbol("Invalid symbol", c, i);
        // A symbol after padding is blamed on the first "=", not on itself: "QQ=Q" reports byte 61
        // at offset 2.
        if (symbols != text.size()) return invalid_symbol("Invalid symbol", '=', symbols);
    }
    const std::size_t rest = symbols % 4;
    if (rest == 1) return fail("Invalid input length: " + std::to_string(symbols));
    const std::size_t padding = text.size() - symbols;
    // A rest of 0, 2 or 3 symbols takes 0, 2 or 1 "=".
    if (padding != (4 - rest) % 4) return fail("Invalid padding");

    // The bits of a partial last group that no output byte takes must be zero.
    if (rest != 0) {
        const auto last = static_cast<unsigned char>(text[symbols - 1]);
        const int unused = base64_value(last) & (rest == 2 ? 0x0f : 0x03);
        if (unused != 0) return invalid_symbol("Invalid last symbol", last, symbols - 1);
    }

    std::vector<std::uint8_t> out;
    out.reserve(symbols / 4 * 3 + (rest == 0 ? 0 : rest - 1));
    // Old bits may fall off the top of acc: at most 12 are pending once a symbol is added. "TQ=="
    // gives 19 * 64 + 16 = 1232 with 12 bits, then 1232 >> 4 = 77 is the byte and four zero bits
    // are left over.
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < symbols; ++i) {
        acc = (acc << 6) | static_cast<std::uint32_t>(base64_value(static_cast<unsigned char>(text[i])));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xff));
        }
    }
    return out;
}

int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view s) {
    if (s.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(s.size() / 2);
    for (std::size_t i = 0; i < s.size(); i += 2) {
        const int hi = hex_value(s[i]);
        const int lo = hex_value(s[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return out;
}

// Decoded bytes are not looked at again: "%2541" becomes "%41", and "%2B" gives "+" even with
// plus_as_space.
std::string percent_decode(std::string_view s, bool plus_as_space) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            const int hi = hex_value(s[i + 1]);
            const int lo = hex_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(plus_as_space && s[i] == '+' ? ' ' : s[i]);
    }
    return out;
}

std::string join_path(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
    return out;
}

}  // namespace parlowen::core
