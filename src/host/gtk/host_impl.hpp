// The desktop host's insides, shared by its source files. Everything here lives on the main
// thread.
#pragma once

#include "host/backlog.hpp"
#include "host/gtk/desktop_host.hpp"
#include "host/host_ops.hpp"
#include "platform/clipboard_image.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace parlowen::host::gtk {

// A file drag over one window, from the first motion to the drop or the leave.
struct DropState {
    GdkDragContext* context = nullptr;  // the drag being tracked (not referenced: compared only)
    GdkDragContext* retired = nullptr;  // the drag tracked before it, whose answers may still come
    int outstanding = 0;                // requests for the paths not yet answered
    std::vector<std::string> paths;
    int x = 0;
    int y = 0;
    bool have_paths = false;  // "enter" was sent
    bool dropping = false;    // the data asked for is the drop's
    guint leave_source = 0;   // a deferred "leave" (GTK reports a leave before every drop)
};

struct Window {
    DesktopHost::Impl* host = nullptr;
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;  // owned reference
    bool intercept_close = false;
    bool tooltips_held = false;  // the page has a menu open: no tooltip shows over it
    DropState drop;
};

struct DesktopHost::Impl {
    Impl(MainThread& main, HostOptions options);
    ~Impl();

    Window* find(std::string_view label);
    Status create_window(const app::WindowSpec& spec);
    // The window's record goes; the app's window hook runs; the loop hook runs when the last
    // window went.
    void on_destroyed(Window* w);
    // Serves one call of a page (or keeps it until serving starts).
    void serve(app::CommandRequest req);
    // Hands an event's JSON text to the page. `ticket` (may be null) stays held until the page
    // has run it.
    void emit(Window& w, const std::string& message, std::shared_ptr<void> ticket = nullptr);

    MainThread& main;
    HostOptions options;
    app::App* app = nullptr;
    bool serving = false;
    bool reported_empty = false;
    std::vector<app::CommandRequest> early;
    WebKitWebContext* context = nullptr;
    std::unique_ptr<HostOps> ops;
    GtkCssProvider* popup_css = nullptr;  // the page's colours for the web views' popups, once set
    std::vector<std::unique_ptr<Window>> windows;  // creation order
    Backlog backlog;  // events to "main" that its page has not run yet
};

// web_context.cpp: the shared web context with its persistent profile and the asset scheme.
WebKitWebContext* make_web_context(const HostOptions& options);
inline constexpr std::string_view kPageOrigin = "parlowen://app/";
bool is_page_uri(const char* uri);

// web_view.cpp: one window's web view, locked to our pages, with the bridge.
WebKitWebView* make_web_view(Window& w, const app::WindowSpec& spec);
void release_web_view(Window& w);

// host_ops.cpp: the host's own operations.
std::unique_ptr<HostOps> make_host_ops(DesktopHost::Impl& host);

// drop.cpp: file drops reach the page as "drag-drop" events with local paths.
void attach_drop_handling(Window& w);
void release_drop_handling(Window& w);
// The local paths of a text/uri-list; other URIs are left out.
std::vector<std::string> local_paths_of_uris(const std::vector<std::string>& uris);

// clipboard_image.cpp: the clipboard's image for image pastes, the application's clipboard_image service.
std::shared_ptr<platform::ClipboardImageSource> make_clipboard_image_source(MainThread& main);

// icon.cpp: the window icon, 32x32 RGBA, drawn once.
GdkPixbuf* app_icon();

// Whether `dri_dir` holds a GPU's render node (renderD*).
bool has_render_node(const std::string& dri_dir);
// Whether GL is drawn by the CPU here: Mesa is told to, or there is no render node.
bool software_gl(const std::string& dri_dir = "/dev/dri");
// How a web view draws where GL is `software`: without composited layers and without WebGL.
void set_drawing(WebKitSettings* settings, bool software);

// The text that hands one event to a page: {"event":NAME,"payload":VALUE}.
std::string event_message(std::string_view event, const json& payload);

}  // namespace parlowen::host::gtk
