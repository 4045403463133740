// What the test host answers to a plain HTTP request, and the token rules every request
// (page files and the bridge alike) must pass. No sockets here.
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace parlowen::host::web {

namespace http = boost::beast::http;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

inline constexpr std::string_view kTokenCookie = "parlowen_token";

// 32 random bytes from the kernel, as 64 lower-case hex digits.
std::string new_token();

// Equal texts, in time that does not depend on where they differ.
bool same_token(std::string_view a, std::string_view b) noexcept;

// The path of a request target: everything before "?" or "#".
std::string_view target_path(std::string_view target) noexcept;
// The first query parameter named `name`, percent-decoded ("+" is a space).
std::optional<std::string> query_param(std::string_view target, std::string_view name);
// The cookie named `name` from a Cookie header value.
std::optional<std::string> cookie_value(std::string_view header, std::string_view name);

// Whether the request carries the token, in the query or in the cookie.
bool has_token(const Request& req, std::string_view token);

struct HttpConfig {
    std::string token;
    std::uint16_t port = 0;
    std::string origin() const;  // http://127.0.0.1:PORT
};

// A response that refuses a request: the status, a one-line text body, and the headers every
// answer of this host carries.
Response refusal(const Request& req, http::status status, std::string_view text);

// The answer to a request that is not a WebSocket upgrade: the token, then the method, then
// the page's files by the asset rules.
Response answer_http(const Request& req, const HttpConfig& config);

}  // namespace parlowen::host::web
