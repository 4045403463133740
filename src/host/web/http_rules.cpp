/*
 * Decides the answer to a plain HTTP request from the request and an HttpConfig alone. answer_http
 * first looks for the token in the query or the cookies, then checks the method, then serves an
 * asset. An HTML answer sets the token cookie, so a page opened with the token in its URL can load
 * its other files without it. Refusals and served files share the same common headers.
 */
#include "host/web/http_rules.hpp"

#include "core/text.hpp"
#include "host/assets/assets.hpp"

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/verb.hpp>


namespace parlowen::host::web {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// nosniff makes browsers keep to the declared content type, so each response must set a correct
// one itself.
void common_headers(Response& res) {
    res.set(http::field::cache_control, "no-store");
    res.set("X-Content-Type-Options", "nosniff");
}

}  // namespace

std::string new_token() {
    std::uint8_t bytes[32];
    core::random_bytes(bytes);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * sizeof bytes);
    // High half first: the byte 0xa7 becomes "a7", and 32 bytes give 64 digits.
    for (std::uint8_t b : bytes) {
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 15]);
    }
    return out;
}

bool same_token(std::string_view a, std::string_view b) noexcept {
    // The length of the token is no secret; its digits are.
    if (a.size() != b.size()) return false;
    // Differences are gathered with OR and tested after the loop, so every position is visited;
    // volatile keeps the compiler from cutting the loop short.
    volatile unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff = diff | static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::string_view target_path(std::string_view target) noexcept {
    // Without either character find_first_of gives npos, and substr then returns the whole target.
    return target.substr(0, target.find_first_of("?#"));
}

// Pairs are split before decoding, so an encoded "%26" stays inside its value. In "/?a=1&b", "b"
// yields an empty string, while "c" yields nullopt.
std::optional<std::string> query_param(std::string_view target, std::string_view name) {
    const auto q = target.find('?');
    if (q == std::string_view::npos) return std::nullopt;
    std::string_view query = target.substr(q + 1);
    query = query.substr(0, query.find('#'));
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        // Advancing before the name test lets `continue` move on to the next pair.
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        const auto eq = pair.find('=');
        const std::string_view key = pair.substr(0, eq);
        if (core::percent_decode(key, true) != name) continue;
        return eq == std::string_view::npos ? std::string{} : core::percent_decode(pair.substr(eq + 1), true);
    }
    return std::nullopt;
}

// Names are compared exactly and values are not percent-decoded. The first match wins, and one
// pair of surrounding quotes is removed.
std::optional<std::string> cookie_value(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        const auto semi = header.find(';');
        const std::string_view pair = trim(header.substr(0, semi));
        header = semi == std::string_view::npos ? std::string_view{} : header.substr(semi + 1);
        const auto eq = pair.find('=');
        if (eq == std::string_view::npos || trim(pair.substr(0, eq)) != name) continue;
        std::string_view value = trim(pair.substr(eq + 1));
        // The size check keeps a lone quote from counting as both the opening and the closing one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        return std::string(value);
    }
    return std::nullopt;
}

bool has_token(const Request& req, std::string_view token) {
    // A wrong token in the query does not end the search; a matching cookie still admits the
    // request.
    if (auto q = query_param(req.target(), "token"); q && same_token(*q, token)) return true;
    // A request may carry several Cookie headers.
    const auto [first, last] = req.equal_range(http::field::cookie);
    for (auto it = first; it != last; ++it) {
        if (auto c = cookie_value(it->value(), kTokenCookie); c && same_token(*c, token)) return true;
    }
    return false;
}

std::string HttpConfig::origin() const { return "http://127.0.0.1:" + std::to_string(port); }

Response refusal(const Request& req, http::status status, std::string_view text) {
    Response res{status, req.version()};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    common_headers(res);
    res.keep_alive(req.keep_alive());
    if (req.method() != http::verb::head) res.body() = std::string(text) + "\n";
    // The extra 1 is the newline: "forbidden" gives 10. HEAD states this length too, though its
    // body stays empty.
    res.content_length(text.size() + 1);
    return res;
}

Response answer_http(const Request& req, const HttpConfig& config) {
    // Checked before the method, so a request without the token gets "forbidden" whatever its
    // method.
    if (!has_token(req, config.token)) return refusal(req, http::status::forbidden, "forbidden");
    const bool head = req.method() == http::verb::head;
    if (req.method() != http::verb::get && !head) {
        Response res = refusal(req, http::status::method_not_allowed, "method not allowed");
        res.set(http::field::allow, "GET, HEAD");
        return res;
    }

    const assets::Asset& asset = assets::resolve(target_path(req.target()));
    Response res{http::status::ok, req.version()};
    res.set(http::field::content_type, asset.mime);
    common_headers(res);
    res.keep_alive(req.keep_alive());
    std::string body;
    if (asset.mime.starts_with("text/html")) {
        // The same nonce must go into the markup and the policy header, or the browser would block
        // what the markup marks with it.
        const std::string nonce = assets::new_nonce();
        body = assets::html_with_nonce(asset, nonce);
        res.set("Content-Security-Policy",
                assets::content_security_policy(nonce, "ws://127.0.0.1:" + std::to_string(config.port)));
        // Later requests of the page (its scripts, styles, fonts) carry the token this way.
        res.set(http::field::set_cookie,
                std::string(kTokenCookie) + "=" + config.token + "; HttpOnly; SameSite=Strict; Path=/");
    } else {
        const auto bytes = assets::decompress(asset);
        body.assign(bytes.begin(), bytes.end());
    }
    // Must precede the move below, which empties `body`; HEAD thereby reports the length GET would
    // send.
    res.content_length(body.size());
    if (!head) res.body() = std::move(body);
    return res;
}

}  // namespace parlowen::host::web
