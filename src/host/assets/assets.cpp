// The serving rules, decompression, the content-security policy and nonces. The table itself
// (`all()`) comes from the source file that parlowen-embed generates, so the same rules serve
// the page and the test fixture.
#include "host/assets/assets.hpp"

#include <brotli/decode.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace parlowen::host::assets {

namespace {

constexpr std::string_view style_nonce_placeholder = "__PARLOWEN_STYLE_NONCE__";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A "%" that does not start two hex digits stays as it is: the key then misses and the page
// is served, which is what any other unknown path gets.
std::string percent_decode(std::string_view s) {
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
        out.push_back(s[i]);
    }
    return out;
}

std::string base64(const std::uint8_t* data, std::size_t n) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((n + 2) / 3 * 4);
    for (std::size_t i = 0; i < n; i += 3) {
        const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (i + 1 < n ? std::uint32_t{data[i + 1]} << 8 : 0) |
                                (i + 2 < n ? std::uint32_t{data[i + 2]} : 0);
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(i + 1 < n ? alphabet[(v >> 6) & 63] : '=');
        out.push_back(i + 2 < n ? alphabet[v & 63] : '=');
    }
    return out;
}

}  // namespace

const Asset* find(std::string_view key) {
    const auto table = all();
    const auto it = std::lower_bound(table.begin(), table.end(), key,
                                     [](const Asset& a, std::string_view k) { return a.key < k; });
    return it != table.end() && it->key == key ? &*it : nullptr;
}

const Asset& resolve(std::string_view request_path) {
    if (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);
    std::string key = percent_decode(request_path);
    if (key.empty()) key = "index.html";
    if (key.front() != '/') key.insert(0, 1, '/');
    for (const std::string& candidate : {key, key + ".html", key + "/index.html"}) {
        if (const Asset* a = find(candidate)) return *a;
    }
    // parlowen-embed refuses a folder without index.html, so this is never null.
    return *find("/index.html");
}

std::vector<std::uint8_t> decompress(const Asset& asset) {
    // One spare byte: a stream longer than its recorded size shows as a mismatch, not as a
    // silently cut file.
    std::vector<std::uint8_t> out(asset.size + 1);
    std::size_t n = out.size();
    if (BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &n, out.data()) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        n != asset.size) {
        throw std::runtime_error("embedded asset " + std::string(asset.key) + " does not decompress");
    }
    out.resize(n);
    return out;
}

// The style nonce is deliberately not listed in style-src: a nonce makes browsers ignore
// 'unsafe-inline', which blocks the style attribute that paints the document's first
// background and the <style> elements the terminal library creates at run time. The nonce
// stays on the document's own <style>, where it is harmless.
std::string content_security_policy(std::string_view /*style_nonce*/, std::string_view extra_connect) {
    std::string connect = "'self' ipc: http://ipc.localhost";
    if (!extra_connect.empty()) {
        connect += ' ';
        connect += extra_connect;
    }
    return "default-src 'self'; connect-src " + connect +
           "; font-src 'self' data:; img-src 'self' data: blob:; script-src 'self'; "
           "style-src 'self' 'unsafe-inline'";
}

std::string html_with_nonce(const Asset& asset, std::string_view style_nonce) {
    const auto bytes = decompress(asset);
    std::string html(bytes.begin(), bytes.end());
    for (auto at = html.find(style_nonce_placeholder); at != std::string::npos;
         at = html.find(style_nonce_placeholder, at + style_nonce.size())) {
        html.replace(at, style_nonce_placeholder.size(), style_nonce);
    }
    return html;
}

std::string new_nonce() {
    std::uint8_t bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        got += static_cast<std::size_t>(n);
    }
    return base64(bytes, sizeof bytes);
}

}  // namespace parlowen::host::assets
