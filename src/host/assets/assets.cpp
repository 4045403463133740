// The serving rules, decompression, the content-security policy and nonces. The table itself
// (`all()`) comes from the source file that parlowen-embed generates, so the same rules serve
// the page and the test fixture.
#include "host/assets/assets.hpp"

#include "core/text.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace parlowen::host::assets {

namespace {

constexpr std::string_view style_nonce_placeholder = "__PARLOWEN_STYLE_NONCE__";

}  // namespace

const Asset* find(std::string_view key) {
    const auto table = all();
    const auto it = std::lower_bound(table.begin(), table.end(), key,
                                     [](const Asset& a, std::string_view k) { return a.key < k; });
    return it != table.end() && it->key == key ? &*it : nullptr;
}

const Asset& resolve(std::string_view request_path) {
    if (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);
    std::string key = core::percent_decode(request_path);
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
    core::random_bytes(bytes);
    return core::base64_encode(bytes);
}

}  // namespace parlowen::host::assets
