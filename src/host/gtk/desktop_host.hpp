// The desktop host: GTK 3 windows, each holding one WebKitGTK web view that shows the embedded
// page from the "parlowen" URI scheme, the page's bridge (script messages with a reply, events
// by calling the page's hook), the host's own operations (window, dialogs, clipboard,
// notifications, opener), file drops, and the desktop start-up `run`.
#pragma once

#include "app/app.hpp"
#include "command/window_host.hpp"
#include "host/bridge.hpp"
#include "host/gtk/main_thread.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;

namespace parlowen::host::gtk {

// The desktop start-up: single instance, context, GTK, the window `main`, the loop. Returns
// the process's exit status.
int run(int argc, char** argv);

struct HostOptions {
    // Where the web views keep their profile (local storage included) and their cache.
    std::string data_dir;
    std::string cache_dir;
    // Called on the main thread when the last window is gone.
    std::function<void()> on_last_window_closed;
    // Hands a URL that passed the opener's rules to the default application.
    std::function<Status(const std::string& url)> open_url;
};

// $XDG_DATA_HOME/Parlowen and $XDG_CACHE_HOME/Parlowen, the GIO launcher, no loop hook.
HostOptions default_host_options();

class DesktopHost final : public app::WindowHost {
public:
    // Main thread, after gtk_init.
    DesktopHost(MainThread& main_thread, HostOptions options);
    ~DesktopHost() override;
    DesktopHost(const DesktopHost&) = delete;
    DesktopHost& operator=(const DesktopHost&) = delete;

    // The application whose commands the pages call and whose window hook sees every window
    // event. Main thread, before the first window is created.
    void attach(app::App& app);
    // From now on calls of the pages are served; calls that arrived earlier are served now.
    // Main thread, after `setup_app`.
    void start_serving();
    // Destroys every window, as if each were destroyed by the application (signals, exit).
    void destroy_all();

    // The web view of a window, or null; main thread. For tests and diagnostics.
    WebKitWebView* web_view(std::string_view label);

    // Events sent to a window count against its backlog until its page has run them.
    void emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) override;
    void emit_all(std::string_view event, const nlohmann::json& payload) override;
    bool has_room(std::string_view label) override;
    core::Task<void> wait_for_room(std::string label) override;
    std::vector<std::string> window_labels() override;
    bool has_window(std::string_view label) override;
    Status create_window(const app::WindowSpec& spec) override;
    Status unminimize(std::string_view label) override;
    Status focus(std::string_view label) override;
    Status destroy(std::string_view label) override;
    Status set_badge(std::uint32_t count) override;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace parlowen::host::gtk
