// The desktop start-up: one instance per user, the application context, GTK, the window
// `main`, the application-wide states, then the loop until no window is left.
#include "app/context.hpp"
#include "core/runtime.hpp"
#include "host/gtk/host_impl.hpp"
#include "platform/linux/single_instance.hpp"

#include <glib-unix.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>

namespace parlowen::host::gtk {

namespace {

std::string current_dir() {
    gchar* dir = g_get_current_dir();
    std::string out = dir != nullptr ? dir : "";
    g_free(dir);
    return out;
}

// A polite end on SIGTERM or SIGINT: the windows go as if closed by the application, so the
// web views write their profile and the loop ends normally.
gboolean on_end_signal(gpointer data) {
    static_cast<DesktopHost*>(data)->destroy_all();
    return G_SOURCE_CONTINUE;
}

}  // namespace

int run(int argc, char** argv) {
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

    core::Runtime runtime;
    HostOptions options = default_host_options();
    options.on_last_window_closed = [] { gtk_main_quit(); };
    DesktopHost host(main_thread, std::move(options));
    app::App app(runtime, host);
    host.attach(app);
    if (cwd_arg) app.initial_cwd().store(*cwd_arg);

    if (Status st = host.create_window(context.main_window); !st) {
        std::fprintf(stderr, "parlowen: cannot create the window: %s\n", st.error().c_str());
        return 1;
    }
    app::setup_app(app);
    app.manage(make_clipboard_image_source(main_thread));
    host.start_serving();
    running = &app;

    const guint term = g_unix_signal_add(SIGTERM, on_end_signal, &host);
    const guint intr = g_unix_signal_add(SIGINT, on_end_signal, &host);
    gtk_main();
    g_source_remove(term);
    g_source_remove(intr);

    running = nullptr;
    // Workers that still wait on the main thread are released; then they are stopped, and
    // no hand-over arrives any more.
    main_thread.close();
    runtime.shutdown();
    guard.reset();
    return 0;
}

}  // namespace parlowen::host::gtk
