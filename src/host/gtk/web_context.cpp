// The one web context all windows share: a persistent profile (the page's local storage must
// outlive the process and be the same in every window) and the "parlowen" scheme that serves
// the embedded page. There is no file-system fallback.
#include "host/assets/assets.hpp"
#include "host/gtk/host_impl.hpp"

#include <glib/gstdio.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <string>

namespace parlowen::host::gtk {

namespace {

void finish_not_found(WebKitURISchemeRequest* request, const std::string& why) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s", why.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// Answers one request of a page for "parlowen://app/<path>".
void serve_asset(WebKitURISchemeRequest* request, gpointer /*data*/) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!is_page_uri(uri)) {
        finish_not_found(request, std::string("no such page: ") + (uri ? uri : ""));
        return;
    }
    std::string_view path = webkit_uri_scheme_request_get_path(request);
    if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);

    const assets::Asset& asset = assets::resolve(path);
    std::string body;
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    try {
        if (asset.mime.starts_with("text/html")) {
            const std::string nonce = assets::new_nonce();
            body = assets::html_with_nonce(asset, nonce);
            soup_message_headers_append(headers, "Content-Security-Policy",
                                        assets::content_security_policy(nonce).c_str());
        } else {
            const auto bytes = assets::decompress(asset);
            body.assign(bytes.begin(), bytes.end());
        }
    } catch (const std::exception& e) {
        soup_message_headers_unref(headers);
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_FAILED, "%s", e.what());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const std::string mime(asset.mime);
    soup_message_headers_append(headers, "Content-Type", mime.c_str());
    // The page is part of the executable: a cached copy from an older build must not win.
    soup_message_headers_append(headers, "Cache-Control", "no-store");

    const auto size = static_cast<gint64>(body.size());
    GBytes* bytes = g_bytes_new_take(g_memdup2(body.data(), body.size()), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    g_object_unref(stream);
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

void make_private_dir(const std::string& dir) {
    if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) {
        std::fprintf(stderr, "parlowen: cannot create %s: %s\n", dir.c_str(), g_strerror(errno));
    }
}

}  // namespace

bool is_page_uri(const char* uri) {
    return uri != nullptr && std::string_view(uri).starts_with(kPageOrigin);
}

WebKitWebContext* make_web_context(const HostOptions& options) {
    make_private_dir(options.data_dir);
    make_private_dir(options.cache_dir);
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", options.data_dir.c_str(), "base-cache-directory", options.cache_dir.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    webkit_web_context_register_uri_scheme(context, "parlowen", serve_asset, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Secure: the page gets a secure context (crypto, clipboard). CORS-enabled: the module
    // script and style sheet carry `crossorigin`, which needs a scheme that takes part in CORS.
    webkit_security_manager_register_uri_scheme_as_secure(security, "parlowen");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "parlowen");
    return context;
}

}  // namespace parlowen::host::gtk
