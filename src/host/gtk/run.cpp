// The desktop start-up: one instance per user, the application context, GTK, the window
// `main`, the application-wide services, then the loop until no window is left.
#include "app/context.hpp"
#include "core/quit_watchdog.hpp"
#include "core/runtime.hpp"
#include "host/gtk/host_impl.hpp"
#include "local/shell_command.hpp"
#include "platform/linux/single_instance.hpp"

#include <glib-unix.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>

namespace parlowen::host::gtk {

namespace {

std::string current_dir() {
    gchar* dir = g_get_current_dir();
    std::string out = dir != nullptr ? dir : "";
    g_free(dir);
    return out;
}

struct Quitting {
    DesktopHost* host = nullptr;
    core::QuitWatchdog watchdog;

    void begin() { watchdog.arm(app::quit_limit, "parlowen"); }
};

// A polite end on SIGTERM or SIGINT: the windows go as if closed by the application, so the
// web views write their profile and the loop ends normally.
gboolean on_end_signal(gpointer data) {
    auto* quitting = static_cast<Quitting*>(data);
    quitting->begin();
    quitting->host->destroy_all();
    return G_SOURCE_CONTINUE;
}

// Saves that quitting could not upload: on the standard error, and as a desktop notification,
// which outlives the program (its windows are gone by now). The notification is best effort
// and bounded: no notification service, no notification.
void report_unsent(const std::vector<std::string>& texts, const std::string& product) {
    if (texts.empty()) return;
    std::string body;
    for (const std::string& text : texts) {
        std::fprintf(stderr, "parlowen: %s\n", text.c_str());
        if (!body.empty()) body += "\n";
        body += text;
    }
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        g_clear_error(&error);
        return;
    }
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    const std::string title = texts.size() == 1 ? "An edited file was not uploaded" : "Edited files were not uploaded";
    GVariant* params = g_variant_new("(susssasa{sv}i)", product.c_str(), 0u, "dialog-warning", title.c_str(),
                                     body.c_str(), &actions, &hints, -1);
    constexpr int kNotifyTimeoutMs = 300;
    GVariant* answer = g_dbus_connection_call_sync(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                                   "org.freedesktop.Notifications", "Notify", params, nullptr,
                                                   G_DBUS_CALL_FLAGS_NONE, kNotifyTimeoutMs, nullptr, &error);
    if (answer != nullptr) g_variant_unref(answer);
    g_clear_error(&error);
    g_object_unref(bus);
}

// WebKit tells, on every start, that it draws without GL because GDK has none: with GL kept out
// of GDK on purpose (below), that is how it should draw, and the notice would only alarm the
// user's terminal. Everything else goes to GLib's own writer.
constexpr std::string_view kGlNotice = "Disabled hardware acceleration because GTK failed to initialize GL";

bool is_gl_notice(const GLogField* fields, gsize n_fields) {
    for (gsize i = 0; i < n_fields; ++i) {
        if (std::string_view(fields[i].key) != "MESSAGE" || fields[i].value == nullptr) continue;
        const auto* text = static_cast<const char*>(fields[i].value);
        const std::string_view message = fields[i].length < 0 ? std::string_view(text)
                                                              : std::string_view(text, static_cast<std::size_t>(fields[i].length));
        return message.starts_with(kGlNotice);
    }
    return false;
}

GLogWriterOutput write_log(GLogLevelFlags level, const GLogField* fields, gsize n_fields, gpointer data) {
    if (is_gl_notice(fields, n_fields)) return G_LOG_WRITER_HANDLED;
    return g_log_writer_default(level, fields, n_fields, data);
}

void quiet_gl_notice() { g_log_set_writer_func(write_log, nullptr, nullptr); }

// Where GL is drawn by the CPU, GDK is kept from GL altogether. Otherwise it gives every window
// of the process (popups, tooltips and dialogs too) a GL visual of its choosing instead of the
// screen's own, and WebKit makes a GL context on the main window even though its web views never
// draw with GL there (see set_drawing). Once that context exists, the X server stops showing the
// popups as they are drawn: a select's drop-down, a tooltip or a message dialog came out black
// in what the server hands back of the screen (screenshots, screen sharing) and was not drawn at
// all by a compositing manager. A value the user set is kept, and programs started in our
// terminals get GL as usual.
void keep_gl_out_of_windows(bool software) {
    if (!software || g_getenv("GDK_GL") != nullptr) return;
    g_setenv("GDK_GL", "disable", TRUE);
    local::keep_from_shells("GDK_GL");
    quiet_gl_notice();
}

}  // namespace

int run(int argc, char** argv) {
    // Set before any thread starts, so that the web view's processes inherit it: they allocate
    // with the C library's allocator instead of WebKit's own, whose scavenger hands freed pages
    // back to the system within moments. A flood of terminal output then took a page fault for
    // most pages it touched (about 350,000 against 220,000 for 64 MiB) and drew 1.4 to 1.6
    // times slower. The price: the web process keeps more of what a flood used (some 100 MiB
    // after 64 MiB), and WebKit's cage around the memory of JavaScript arrays is left out; the
    // page is our own and runs no script from anywhere else. A value the user set is kept; ours
    // is only for the web view, not for the shells and what runs in them.
    if (g_getenv("Malloc") == nullptr) {
        g_setenv("Malloc", "1", TRUE);
        local::keep_from_shells("Malloc");
    }
    // WebKit's watch over the memory of the whole system, a thread of this process, reads
    // /proc/meminfo and the cgroup's memory files one byte per system call (some 800 calls)
    // every one to five seconds for as long as the program runs: once the page's own clocks
    // slept, that was the largest part of what an idle window cost. Without it the web process
    // is no longer told to drop its caches when the whole system runs short of memory; it still
    // watches its own. A value the user set is kept, and the shells do not get ours.
    if (g_getenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR") == nullptr) {
        g_setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", TRUE);
        local::keep_from_shells("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR");
    }
    keep_gl_out_of_windows(software_gl());

    std::vector<std::string> args(argv, argv + argc);
    const std::optional<std::string> cwd_arg = app::find_cwd_arg(args);

    MainThread main_thread;
    app::App* running = nullptr;  // read on the main thread only, once the loop runs

    // A later launch hands over and ends here, before anything else is built. The hand-over
    // arrives on the listener's thread and is carried to the main thread.
    std::unique_ptr<platform::SingleInstance> guard;
    auto acquired = platform::SingleInstance::acquire(
        platform::SingleInstance::default_dir(), platform::HandOver{args, current_dir()},
        [&main_thread, &running](platform::HandOver later) {
            main_thread.post([&running, later = std::move(later)] {
                if (running != nullptr) app::on_second_instance(*running, later.args, later.cwd);
            });
        });
    if (!acquired) {
        // Running twice is better than not running at all.
        std::fprintf(stderr, "parlowen: single instance unavailable, starting anyway: %s\n", acquired.error().c_str());
    } else if (!*acquired) {
        return 0;
    } else {
        guard = std::move(*acquired);
    }

    const app::AppContext context = app::build_app_context_on_context_thread();

    g_set_prgname("parlowen");
    g_set_application_name(context.product_name.c_str());
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "parlowen: cannot open the display\n");
        return 1;
    }
    // The window class (WM_CLASS "parlowen", "Parlowen"): the installed desktop entry names it
    // as its StartupWMClass, so docks file the window under the entry.
    gdk_set_program_class(context.product_name.c_str());

    // Before everything it watches, so that it still counts while they are torn down.
    Quitting quitting;
    auto runtime = std::make_unique<core::Runtime>();
    HostOptions options = default_host_options();
    options.on_last_window_closed = [&quitting] {
        quitting.begin();
        gtk_main_quit();
    };
    DesktopHost host(main_thread, std::move(options));
    quitting.host = &host;
    app::App app(*runtime, host);
    host.attach(app);
    if (cwd_arg) app.initial_cwd().store(*cwd_arg);

    if (Status st = host.create_window(context.main_window); !st) {
        std::fprintf(stderr, "parlowen: cannot create the window: %s\n", st.error().c_str());
        return 1;
    }
    app::setup_app(app);
    app.services().clipboard_image = make_clipboard_image_source(main_thread);
    host.start_serving();
    running = &app;

    const guint term = g_unix_signal_add(SIGTERM, on_end_signal, &quitting);
    const guint intr = g_unix_signal_add(SIGINT, on_end_signal, &quitting);
    gtk_main();
    g_source_remove(term);
    g_source_remove(intr);

    running = nullptr;
    quitting.begin();  // also when the loop ended some other way
    report_unsent(app::finish_before_quit(app), context.product_name);
    // Workers that still wait on the main thread are released; then they are stopped, and
    // no hand-over arrives any more.
    main_thread.close();
    runtime->shutdown();
    if (!app::end_connections_before_exit()) core::keep_until_exit(std::move(runtime));
    guard.reset();
    return 0;
}

}  // namespace parlowen::host::gtk
