// Windows and events. Every public method may be called from any thread; the work itself
// always runs on the main thread.
#include "host/gtk/host_impl.hpp"
#include "platform/badge.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <cstdio>
#include <exception>

namespace parlowen::host::gtk {

namespace {

std::string no_window(std::string_view label) { return "window not found: " + std::string(label); }

gboolean on_delete(GtkWidget* /*window*/, GdkEvent* /*event*/, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (!w->intercept_close) return FALSE;
    // The page decides: it closes the window itself (window|destroy) when it agrees.
    w->host->emit(*w, event_message("window-close-requested", nullptr));
    return TRUE;
}

void on_destroy(GtkWidget* /*window*/, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->host->on_destroyed(w);
}

void paint_background(GtkWidget* window, std::uint32_t rgba) {
    char css[96];
    std::snprintf(css, sizeof css, "window { background-color: rgba(%u,%u,%u,%.3f); }", (rgba >> 24) & 0xffu,
                  (rgba >> 16) & 0xffu, (rgba >> 8) & 0xffu, (rgba & 0xffu) / 255.0);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
}

Status launch_default(const std::string& url) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        std::string text = error != nullptr ? error->message : "unknown error";
        g_clear_error(&error);
        return fail(text);
    }
    return {};
}

}  // namespace

HostOptions default_host_options() {
    HostOptions o;
    o.data_dir = std::string(g_get_user_data_dir()) + "/Parlowen";
    o.cache_dir = std::string(g_get_user_cache_dir()) + "/Parlowen";
    o.open_url = launch_default;
    return o;
}

// ---- Impl ---------------------------------------------------------------------------------

DesktopHost::Impl::Impl(MainThread& m, HostOptions o)
    : main(m), options(std::move(o)), context(make_web_context(options)), ops(make_host_ops(*this)) {
    gtk_window_set_default_icon(app_icon());
    // Text carets stay lit. A web view blinks the caret of its focused text field by GTK's
    // setting, and a terminal's keys go through a hidden field that has the focus for as long as
    // the terminal does: each blink had the page draw a frame for nothing on the screen, some
    // 0.8 % of a core in a window doing nothing. The terminal's own cursor blinks by the page.
    // Blinking is not switched off but made too slow to happen: with it off, WebKit redraws the
    // focused field's caret at every frame once anything else draws.
    g_object_set(gtk_settings_get_default(), "gtk-cursor-blink-time", G_MAXINT, nullptr);
}

DesktopHost::Impl::~Impl() {
    // The application may be gone already: its hooks must not run for these windows.
    app = nullptr;
    options.on_last_window_closed = nullptr;
    while (!windows.empty()) gtk_widget_destroy(windows.back()->window);
    early.clear();
    if (popup_css != nullptr) {
        gtk_style_context_remove_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(popup_css));
        g_object_unref(popup_css);
    }
    g_object_unref(context);
}

Window* DesktopHost::Impl::find(std::string_view label) {
    auto it = std::find_if(windows.begin(), windows.end(), [&](const auto& w) { return w->label == label; });
    return it == windows.end() ? nullptr : it->get();
}

Status DesktopHost::Impl::create_window(const app::WindowSpec& spec) {
    if (find(spec.label) != nullptr) return fail("a window with the label `" + spec.label + "` already exists");
    auto owned = std::make_unique<Window>();
    Window& w = *owned;
    w.host = this;
    w.label = spec.label;
    w.view = make_web_view(w, spec);

    w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w.window), spec.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(w.window), spec.width, spec.height);
    gtk_window_set_icon(GTK_WINDOW(w.window), app_icon());
    // The minimum is the page's: the web view asks for it, the window follows.
    gtk_widget_set_size_request(GTK_WIDGET(w.view), spec.min_width > 0 ? spec.min_width : -1,
                                spec.min_height > 0 ? spec.min_height : -1);
    paint_background(w.window, spec.background);
    gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
    g_signal_connect(w.window, "delete-event", G_CALLBACK(on_delete), &w);
    g_signal_connect(w.window, "destroy", G_CALLBACK(on_destroy), &w);
    attach_drop_handling(w);

    windows.push_back(std::move(owned));
    reported_empty = false;
    gtk_widget_show_all(w.window);

    std::string path = spec.url;
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    webkit_web_view_load_uri(w.view, (std::string(kPageOrigin) + path).c_str());
    return {};
}

void DesktopHost::Impl::on_destroyed(Window* w) {
    const std::string label = w->label;
    release_drop_handling(*w);
    release_web_view(*w);
    g_signal_handlers_disconnect_by_data(w->window, w);
    auto it = std::find_if(windows.begin(), windows.end(), [&](const auto& p) { return p.get() == w; });
    if (it != windows.end()) windows.erase(it);  // `w` is gone from here on

    if (app != nullptr) app::handle_window_event(*app, label, app::WindowEvent::Destroyed);
    // The hook may have destroyed further windows, reporting the end itself already.
    if (windows.empty() && !reported_empty) {
        reported_empty = true;
        if (options.on_last_window_closed) options.on_last_window_closed();
    }
}

void DesktopHost::Impl::serve(app::CommandRequest req) {
    if (!serving || app == nullptr) {
        early.push_back(std::move(req));
        return;
    }
    try {
        host::route_call(*app, *ops, std::move(req));
    } catch (const std::exception& e) {
        // The request (and with it its reply) is gone: the page's call was rejected on the way.
        std::fprintf(stderr, "parlowen: a call of the page failed: %s\n", e.what());
    }
}

namespace {

void on_event_run(GObject* view, GAsyncResult* result, gpointer data) {
    // The outcome does not matter (a page that is gone drops the event as it would); the
    // ticket goes, and with it the bytes it counted.
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value != nullptr) g_object_unref(value);
    g_clear_error(&error);
    delete static_cast<std::shared_ptr<void>*>(data);
}

}  // namespace

// The event's text goes to one fixed function as a string argument, not inside a script of
// its own: a script per event, with a 64 KiB chunk of output as a literal in it, had to be
// parsed and compiled anew each time.
void DesktopHost::Impl::emit(Window& w, const std::string& message, std::shared_ptr<void> ticket) {
    static constexpr char kDeliver[] = "window.__parlowenEvent && window.__parlowenEvent(m);";
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    // JSON text from our own writer is valid UTF-8 (invalid bytes are replaced there).
    g_variant_builder_add(&args, "{sv}", "m", g_variant_new_string(message.c_str()));
    GAsyncReadyCallback done = nullptr;
    gpointer data = nullptr;
    if (ticket) {
        done = on_event_run;
        data = new std::shared_ptr<void>(std::move(ticket));
    }
    webkit_web_view_call_async_javascript_function(w.view, kDeliver, -1, g_variant_builder_end(&args), nullptr,
                                                   nullptr, nullptr, done, data);
}

// ---- DesktopHost ----------------------------------------------------------------------------

DesktopHost::DesktopHost(MainThread& main_thread, HostOptions options)
    : impl_(std::make_unique<Impl>(main_thread, std::move(options))) {}

DesktopHost::~DesktopHost() = default;

void DesktopHost::attach(app::App& app) { impl_->app = &app; }

void DesktopHost::start_serving() {
    impl_->serving = true;
    auto early = std::move(impl_->early);
    impl_->early.clear();
    for (auto& req : early) impl_->serve(std::move(req));
}

void DesktopHost::destroy_all() {
    impl_->main.run_or_post([impl = impl_.get()] {
        std::vector<GtkWidget*> all;
        for (auto& w : impl->windows) all.push_back(w->window);
        for (GtkWidget* window : all) {
            // An earlier destruction may have taken this one with it.
            bool still = std::any_of(impl->windows.begin(), impl->windows.end(),
                                     [&](const auto& w) { return w->window == window; });
            if (still) gtk_widget_destroy(window);
        }
    });
}

WebKitWebView* DesktopHost::web_view(std::string_view label) {
    Window* w = impl_->find(label);
    return w != nullptr ? w->view : nullptr;
}

void DesktopHost::emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) {
    std::string message = event_message(event, payload);
    auto ticket = impl_->backlog.hold(label, message.size());
    impl_->main.run_or_post([impl = impl_.get(), label = std::string(label), message = std::move(message), ticket] {
        for (auto& w : impl->windows) {
            if (w->label == label) impl->emit(*w, message, ticket);
        }
    });
}

bool DesktopHost::has_room(std::string_view label) { return impl_->backlog.has_room(label); }

core::Task<void> DesktopHost::wait_for_room(std::string label) { return impl_->backlog.wait_for_room(std::move(label)); }

void DesktopHost::emit_all(std::string_view event, const nlohmann::json& payload) {
    impl_->main.run_or_post([impl = impl_.get(), message = event_message(event, payload)] {
        for (auto& w : impl->windows) impl->emit(*w, message);
    });
}

std::vector<std::string> DesktopHost::window_labels() {
    return impl_->main.call<std::vector<std::string>>(
        [impl = impl_.get()] {
            std::vector<std::string> out;
            for (auto& w : impl->windows) out.push_back(w->label);
            return out;
        },
        {});
}

bool DesktopHost::has_window(std::string_view label) {
    return impl_->main.call<bool>([impl = impl_.get(), l = std::string(label)] { return impl->find(l) != nullptr; },
                                  false);
}

Status DesktopHost::create_window(const app::WindowSpec& spec) {
    return impl_->main.call<Status>([impl = impl_.get(), &spec] { return impl->create_window(spec); },
                                    fail("the window host has shut down"));
}

Status DesktopHost::unminimize(std::string_view label) {
    return impl_->main.call<Status>(
        [impl = impl_.get(), l = std::string(label)]() -> Status {
            Window* w = impl->find(l);
            if (w == nullptr) return fail(no_window(l));
            gtk_window_deiconify(GTK_WINDOW(w->window));
            return {};
        },
        fail("the window host has shut down"));
}

Status DesktopHost::focus(std::string_view label) {
    return impl_->main.call<Status>(
        [impl = impl_.get(), l = std::string(label)]() -> Status {
            Window* w = impl->find(l);
            if (w == nullptr) return fail(no_window(l));
            gtk_window_present(GTK_WINDOW(w->window));
            return {};
        },
        fail("the window host has shut down"));
}

Status DesktopHost::destroy(std::string_view label) {
    return impl_->main.call<Status>(
        [impl = impl_.get(), l = std::string(label)]() -> Status {
            Window* w = impl->find(l);
            if (w == nullptr) return fail(no_window(l));
            gtk_widget_destroy(w->window);
            return {};
        },
        fail("the window host has shut down"));
}

Status DesktopHost::set_badge(std::uint32_t count) {
    Status shown = impl_->main.call<Status>(
        [impl = impl_.get(), count]() -> Status {
            Window* w = impl->find("main");
            if (w == nullptr) return fail(no_window("main"));
            auto* window = GTK_WINDOW(w->window);
            if (count == 0) {
                gtk_window_set_icon(window, app_icon());
                gtk_window_set_urgency_hint(window, FALSE);
                return {};
            }
            // The dot sits over the lower right quarter of the icon, where a taskbar overlay goes.
            static const platform::BadgePixels dot = platform::draw_badge_dot();
            GdkPixbuf* dot_pixbuf = gdk_pixbuf_new_from_data(dot.data(), GDK_COLORSPACE_RGB, TRUE, 8, platform::badge_size,
                                                             platform::badge_size, platform::badge_size * 4, nullptr,
                                                             nullptr);
            GdkPixbuf* icon = gdk_pixbuf_copy(app_icon());
            const int half = gdk_pixbuf_get_width(icon) / 2;
            gdk_pixbuf_composite(dot_pixbuf, icon, half, half, half, half, half, half,
                                 static_cast<double>(half) / platform::badge_size,
                                 static_cast<double>(half) / platform::badge_size, GDK_INTERP_BILINEAR, 255);
            gtk_window_set_icon(window, icon);
            g_object_unref(icon);
            g_object_unref(dot_pixbuf);
            gtk_window_set_urgency_hint(window, TRUE);
            return {};
        },
        fail("the window host has shut down"));
    platform::set_launcher_count(count);
    return shown;
}

}  // namespace parlowen::host::gtk
