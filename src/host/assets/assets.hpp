// The page's files, compressed into the executable at build time, and the rules by which a
// host answers a request for a path. There is no file-system fallback: what was not embedded
// does not exist.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace parlowen::host::assets {

struct Asset {
    std::string_view key;                  // URL path, e.g. "/index.html"
    std::string_view mime;                 // Content-Type to send
    std::span<const std::uint8_t> brotli;  // one brotli stream (RFC 7932)
    std::size_t size = 0;                  // decompressed size
};

// Every embedded asset, in key order.
std::span<const Asset> all();

// Exact lookup of a key; null when absent.
const Asset* find(std::string_view key);

// The serving rules for a requested path (without query or fragment): a trailing "/" is
// dropped, the path is percent-decoded, an empty path means "index.html"; then the key is
// tried as it is, with ".html" appended and with "/index.html" appended, and finally
// "/index.html" itself is served. Never null once the page was embedded.
const Asset& resolve(std::string_view request_path);

// The asset's original bytes.
std::vector<std::uint8_t> decompress(const Asset& asset);

// The Content-Security-Policy header value sent with an HTML page. `style_nonce` is the
// fresh per-load nonce that replaced the placeholder in the document; `extra_connect` lists
// further connect-src sources a host needs (the test host's WebSocket origin). The nonce is
// not put in style-src: a nonce makes browsers ignore 'unsafe-inline', which would block the
// page's style attributes and the <style> elements the terminal library creates.
std::string content_security_policy(std::string_view style_nonce, std::string_view extra_connect = {});

// An HTML asset prepared for one load: the style-nonce placeholder replaced by `style_nonce`.
std::string html_with_nonce(const Asset& asset, std::string_view style_nonce);

// A fresh random nonce (base64 of 16 random bytes).
std::string new_nonce();

}  // namespace parlowen::host::assets
