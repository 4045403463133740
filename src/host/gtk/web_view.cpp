// One window's web view: it shows only our own pages, never navigates elsewhere, opens no
// windows of its own, and carries the page's calls to the application.
#include "host/gtk/host_impl.hpp"

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace parlowen::host::gtk {

namespace {

// A call's answer, held until the application answers; released on the main thread.
struct PendingReply {
    PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), js(JSC_CONTEXT(g_object_ref(c))) {}
    ~PendingReply() {
        g_object_unref(js);
        webkit_script_message_reply_unref(reply);
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    void send(const std::string& text) {
        JSCValue* value = jsc_value_new_string(js, text.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
    }

    WebKitScriptMessageReply* reply;
    JSCContext* js;
};

// The reply handle the application gets. It may answer on any worker thread; the answer
// goes to the page from the main thread, where the web view lives.
app::Reply make_reply(MainThread& main, WebKitScriptMessageReply* reply, JSCValue* message) {
    auto pending = std::make_unique<PendingReply>(reply, jsc_value_get_context(message));
    return app::Reply([&main, pending = std::shared_ptr<PendingReply>(std::move(pending))](bool ok,
                                                                                          std::string body) mutable {
        // Moved out so that the last reference always dies inside the main-thread work.
        main.run_or_post([pending = std::move(pending), text = host::encode_reply(std::nullopt, ok, body)] {
            pending->send(text);
        });
    });
}

gboolean on_message(WebKitUserContentManager* /*manager*/, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
    static const std::string too_large =
        "invalid message: larger than " + std::to_string(host::kMaxCallBytes / (1024 * 1024)) + " MiB";
    auto* w = static_cast<Window*>(data);
    app::Reply answer = make_reply(w->host->main, reply, message);
    // Only our own pages may call: a page from anywhere else (which the navigation policy
    // should never let in) is refused before its message is even read.
    if (!is_page_uri(webkit_web_view_get_uri(w->view))) {
        answer.err("forbidden");
        return TRUE;
    }
    if (!jsc_value_is_string(message)) {
        answer.err("invalid message: expected a JSON text");
        return TRUE;
    }
    // A string's length counts UTF-16 units, each at least one byte of UTF-8: a message longer
    // than the limit in units is refused before a copy of it is made, and the copy is measured.
    JSCValue* units = jsc_value_object_get_property(message, "length");
    const double length = units != nullptr ? jsc_value_to_double(units) : 0.0;
    if (units != nullptr) g_object_unref(units);
    if (length > static_cast<double>(host::kMaxCallBytes)) {
        answer.err(too_large);
        return TRUE;
    }
    char* text = jsc_value_to_string(message);
    const std::string_view view(text);
    if (view.size() > host::kMaxCallBytes) {
        g_free(text);
        answer.err(too_large);
        return TRUE;
    }
    json parsed = json::parse(view, nullptr, /*allow_exceptions=*/false);
    g_free(text);
    if (!parsed.is_object() || !parsed.contains("cmd") || !parsed["cmd"].is_string()) {
        answer.err("invalid message: expected {cmd, args}");
        return TRUE;
    }
    json args = parsed.contains("args") ? std::move(parsed["args"]) : json::object();
    w->host->serve(app::CommandRequest{parsed["cmd"].get<std::string>(), std::move(args), w->label, std::move(answer)});
    return TRUE;
}

void open_outside(Window& w, const char* uri) {
    if (uri == nullptr || !host::opener_allows(uri) || !w.host->options.open_url) return;
    if (Status st = w.host->options.open_url(uri); !st) {
        std::fprintf(stderr, "parlowen: cannot open %s: %s\n", uri, st.error().c_str());
    }
}

gboolean on_decide_policy(WebKitWebView* /*view*/, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // Nothing is ever downloaded: what the view cannot show is refused.
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_page_uri(uri)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    // A link the user follows out of the page opens in the default application instead;
    // navigations that the page's script starts by itself are only refused.
    const bool followed = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                          webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    if (followed) open_outside(*w, uri);
    return TRUE;
}

// window.open: no new web views, ever.
GtkWidget* on_create(WebKitWebView* /*view*/, WebKitNavigationAction* action, gpointer data) {
    open_outside(*static_cast<Window*>(data), webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    return nullptr;
}

// Entries that would open, save or inspect something outside the page.
bool navigates(WebKitContextMenuAction action) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
        case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
        case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
            return true;
        default:
            return false;
    }
}

gboolean on_context_menu(WebKitWebView* /*view*/, WebKitContextMenu* menu, GdkEvent* /*event*/,
                         WebKitHitTestResult* /*hit*/, gpointer /*data*/) {
    std::vector<WebKitContextMenuItem*> drop;
    for (GList* it = webkit_context_menu_get_items(menu); it != nullptr; it = it->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(it->data);
        if (navigates(webkit_context_menu_item_get_stock_action(item))) drop.push_back(item);
    }
    for (auto* item : drop) webkit_context_menu_remove(menu, item);
    return FALSE;
}

// The page is laid out for 1.0; nothing may change it.
void on_zoom_changed(GObject* view, GParamSpec* /*spec*/, gpointer /*data*/) {
    auto* v = WEBKIT_WEB_VIEW(view);
    if (webkit_web_view_get_zoom_level(v) != 1.0) webkit_web_view_set_zoom_level(v, 1.0);
}

}  // namespace

bool has_render_node(const std::string& dri_dir) {
    GDir* dir = g_dir_open(dri_dir.c_str(), 0, nullptr);
    if (dir == nullptr) return false;
    bool found = false;
    while (const char* name = g_dir_read_name(dir)) {
        if (g_str_has_prefix(name, "renderD")) found = true;
    }
    g_dir_close(dir);
    return found;
}

bool software_gl(const std::string& dri_dir) {
    const char* forced = g_getenv("LIBGL_ALWAYS_SOFTWARE");
    if (forced != nullptr && *forced != '\0' && std::string_view(forced) != "0") return true;
    return !has_render_node(dri_dir);
}

void set_drawing(WebKitSettings* settings, bool software) {
    if (!software) return;
    // Without a GPU (no render node: a virtual display, a VM), GL is drawn by the CPU. The
    // composited layers cost the web process some 80 MiB more there and drew terminal output
    // no faster than the web view's own drawing without them.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // WebGL too: the page cannot tell a CPU-drawn context from a GPU (WebKit names every
    // renderer alike), so it would take the terminal's WebGL renderer, whose every frame is
    // the whole terminal drawn by the CPU, read back and painted again. That held each echoed
    // key some 60 ms; the page's own drawing repaints only the rows that changed.
    webkit_settings_set_enable_webgl(settings, FALSE);
}

// The web view gives GTK the tooltip text of the element that the pointer last moved over, as
// the page's process reports it, and a report may arrive after the press that opened a menu of
// the page (a right-click that arrives with the pointer, as when it also activates the window):
// the tooltip of the element under the menu would then show over the menu. While the page holds
// its tooltips back, none is shown. Stopping the emission keeps the web view's own handler from
// answering; the query's answer is then false, and a shown tooltip is hidden.
gboolean on_query_tooltip(GtkWidget* view, gint /*x*/, gint /*y*/, gboolean /*keyboard*/, GtkTooltip* /*tooltip*/,
                          gpointer data) {
    if (!static_cast<Window*>(data)->tooltips_held) return FALSE;
    g_signal_stop_emission_by_name(view, "query-tooltip");
    return FALSE;
}

WebKitWebView* make_web_view(Window& w, const app::WindowSpec& spec) {
    w.content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(w.content, "parlowen", nullptr);
    g_signal_connect(w.content, "script-message-with-reply-received::parlowen", G_CALLBACK(on_message), &w);

    WebKitSettings* settings = webkit_settings_new_with_settings(
        "enable-developer-extras", FALSE, "enable-back-forward-navigation-gestures", FALSE,
        "javascript-can-open-windows-automatically", FALSE, "allow-file-access-from-file-urls", FALSE,
        "allow-universal-access-from-file-urls", FALSE, "zoom-text-only", FALSE, nullptr);
    set_drawing(settings, software_gl());
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", w.host->context,
                                              "user-content-manager", w.content, "settings", settings, nullptr));
    g_object_unref(settings);

    const GdkRGBA background{((spec.background >> 24) & 0xff) / 255.0, ((spec.background >> 16) & 0xff) / 255.0,
                             ((spec.background >> 8) & 0xff) / 255.0, (spec.background & 0xff) / 255.0};
    webkit_web_view_set_background_color(view, &background);

    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &w);
    g_signal_connect(view, "create", G_CALLBACK(on_create), &w);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), &w);
    g_signal_connect(view, "notify::zoom-level", G_CALLBACK(on_zoom_changed), &w);
    g_signal_connect(view, "query-tooltip", G_CALLBACK(on_query_tooltip), &w);
    return view;
}

void release_web_view(Window& w) {
    if (w.content != nullptr) {
        g_signal_handlers_disconnect_by_data(w.content, &w);
        g_object_unref(w.content);
        w.content = nullptr;
    }
    if (w.view != nullptr) g_signal_handlers_disconnect_by_data(w.view, &w);
}

std::string event_message(std::string_view event, const json& payload) { return host::encode_event(event, payload); }

}  // namespace parlowen::host::gtk
