// The webhook sender: posts one text to the address the user configured, so a chat service
// learns that a coding agent waits for an answer. The address carries the receiver's token, so it
// never appears in an error text; certificates are verified and only http and https are
// followed, redirects included.
#pragma once

#include "command/commands.hpp"
#include "core/result.hpp"

#include <chrono>
#include <string>
#include <string_view>

namespace parlowen::webhook {

inline constexpr std::chrono::milliseconds kRequestLimit{10'000};

// {"content":text,"message":text,"text":text}, compact.
std::string webhook_body(std::string_view text);

// "webhook URL must start with http(s)://" unless the address begins exactly with "https://" or
// "http://" (case and white space count).
Status check_webhook_url(std::string_view url);

// POSTs the body to `url` within `limit` for the whole request; blocking. A status of 400 or
// more is a failure. Fails with "webhook: {}" (the HTTP client's description, never the URL).
Status post_webhook(const std::string& url, std::string_view text, std::chrono::milliseconds limit = kRequestLimit);

struct SendWebhookArgs {
    std::string url;
    std::string text;
    void describe(auto& arg) { arg("url", url); arg("text", text); }
};
// Command body (asynchronous): checks the scheme ("webhook URL must start with http(s)://"),
// then posts on the blocking pool.
core::Task<app::CommandResult> cmd_send_webhook(app::CallContext ctx, SendWebhookArgs args);

}  // namespace parlowen::webhook
