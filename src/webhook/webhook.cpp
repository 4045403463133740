/*
 * Checks a webhook address, posts one text to it as JSON through libcurl, and turns failures into
 * messages that keep the address out. The command runs the scheme check first and then hands the
 * blocking post to the runtime, so the coroutine waits without doing the transfer itself. A
 * transport error passes through describe, which compares curl's message with the pieces of the
 * address; an HTTP error reports just its status number.
 */
#include "webhook/webhook.hpp"

#include "command/application.hpp"
#include "core/json.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <vector>

namespace parlowen::webhook {

namespace {

void init_curl_once() {
    static std::once_flag once;
    // curl_easy_init would otherwise do this set-up itself on first use, which may not be
    // thread-safe when posts run at the same time.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The response body is dropped. Returning less than size * count would make curl abort the
// transfer with a write error.
std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// The parts of the address that may carry a secret: host, user, password, path, query, fragment.
std::vector<std::string> address_parts(const std::string& url) {
    // The whole address goes in first, so there is still something to compare with when it cannot
    // be parsed.
    std::vector<std::string> parts{url};
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return parts;
    for (CURLUPart part : {CURLUPART_HOST, CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_PATH, CURLUPART_QUERY,
                           CURLUPART_FRAGMENT}) {
        char* value = nullptr;
        if (curl_url_get(u.get(), part, &value, 0) == CURLUE_OK && value != nullptr) {
            std::string v = value;
            // A one-character piece would match nearly any message and hide useful detail for no
            // gain.
            if (v.size() > 1) parts.push_back(std::move(v));  // a path of "/" says nothing
        }
        curl_free(value);
    }
    return parts;
}

// curl's detailed message when it names no part of the address, else its generic one.
std::string describe(CURLcode code, const char* detail, const std::string& url) {
    const std::string text = detail;
    if (text.empty()) return curl_easy_strerror(code);
    for (const std::string& part : address_parts(url)) {
        // A failed name lookup, for instance, names the host, so its message is replaced by the
        // generic text.
        if (text.find(part) != std::string::npos) return curl_easy_strerror(code);
    }
    return text;
}

}  // namespace

std::string webhook_body(std::string_view text) {
    const std::string value = core::to_json_text(core::json(std::string(text)));
    return "{\"content\":" + value + ",\"message\":" + value + ",\"text\":" + value + "}";
}

Status check_webhook_url(std::string_view url) {
    if (url.starts_with("https://") || url.starts_with("http://")) return {};
    return fail("webhook URL must start with http(s)://");
}

Status post_webhook(const std::string& url, std::string_view text, std::chrono::milliseconds limit) {
    init_curl_once();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return fail("webhook: cannot start the HTTP client");
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
        curl_slist_append(nullptr, "Content-Type: application/json"), curl_slist_free_all);
    const std::string body = webhook_body(text);
    // Starts empty so that describe can tell when curl wrote no detail.
    char detail[CURL_ERROR_SIZE] = {};

    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps curl from using signals for its timeouts, which matters because the command runs this
    // on a pool thread.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // Zero would mean no time limit to curl.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    // curl keeps this pointer and does not copy the text, so body must live until the transfer
    // ends.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Parlowen");
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail);

    const CURLcode code = curl_easy_perform(c);
    if (code != CURLE_OK) return fail("webhook: " + describe(code, detail, url));
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // curl counts a completed exchange as success whatever its status, so error statuses are
    // tested here.
    if (status >= 400) return fail("webhook: HTTP status " + std::to_string(status));
    return {};
}

core::Task<app::CommandResult> cmd_send_webhook(app::CallContext ctx, SendWebhookArgs args) {
    std::string url = std::move(args.url);
    std::string text = std::move(args.text);
    if (auto checked = check_webhook_url(url); !checked) co_return std::move(checked).take_error();
    // The lambda borrows url and text from the coroutine's frame, which stays alive while it is
    // suspended here.
    auto sent = co_await ctx.app.runtime().run_blocking([&url, &text] { return post_webhook(url, text); });
    if (!sent) co_return fail(sent.error());
    co_return app::json(nullptr);
}

}  // namespace parlowen::webhook
