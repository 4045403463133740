// A real drag of a file from another window onto the page, driven through the X server: the
// page hears of it as "drag-drop" events with the local path and never as a browser drop.
#include "gtk_fixture.hpp"

#include <sys/wait.h>

#include <algorithm>

namespace parlowen::testing {
namespace {

using nlohmann::json;

// Runs xdotool to its end, the main loop turning meanwhile.
bool xdo(const std::vector<std::string>& args) {
    std::vector<const char*> argv{"xdotool"};
    for (const auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    GPid pid = 0;
    if (!g_spawn_async(nullptr, const_cast<gchar**>(argv.data()), nullptr,
                       GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH), nullptr, nullptr, &pid, nullptr)) {
        return false;
    }
    int status = -1;
    spin_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
    return status == 0;
}

void offer_file(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
    gchar* uris[] = {const_cast<gchar*>("file:///tmp/drop%20test.txt"), const_cast<gchar*>("https://example.invalid/x"),
                     nullptr};
    gtk_selection_data_set_uris(data, uris);
}

TEST_F(DesktopHostTest, DroppedFilesReachThePageAsPaths) {
    open("sftp-probe", "index.html?sftp=probe");
    GtkWindow* target = window("sftp-probe");
    gtk_window_move(target, 0, 0);
    ASSERT_EQ(in_page(view("sftp-probe"), R"(
        window.__drops = [];
        window.__native = 0;
        for (const t of ['dragenter', 'dragover', 'drop']) document.addEventListener(t, () => window.__native++, true);
        let inner = window.__parlowenEvent;
        Object.defineProperty(window, '__parlowenEvent', { configurable: true,
            get() { return (m) => { const e = JSON.parse(m); if (e.event === 'drag-drop') window.__drops.push(e.payload); if (inner) inner(m); }; },
            set(f) { inner = f; } });
        return true;)"),
              "true");

    // The drag source: a plain GTK window offering a file (and a web address) as a URI list.
    GtkWidget* source = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* box = gtk_event_box_new();
    gtk_widget_set_size_request(box, 200, 200);
    gtk_container_add(GTK_CONTAINER(source), box);
    GtkTargetEntry entry{const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, &entry, 1, GDK_ACTION_COPY);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(offer_file), nullptr);
    gtk_window_move(GTK_WINDOW(source), 1500, 100);
    gtk_widget_show_all(source);
    ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(box); }));

    bool drag_began = false;
    g_signal_connect(box, "drag-begin", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer flag) {
                         *static_cast<bool*>(flag) = true;
                     }),
                     &drag_began);

    auto drops = [&] {
        auto all = json::parse(reply_text(in_page(view("sftp-probe"), "return JSON.stringify(window.__drops)")),
                               nullptr, false);
        return all.is_array() ? all : json::array();
    };
    auto seen = [&](const char* type) {
        const json d = drops();
        return std::any_of(d.begin(), d.end(), [&](const json& e) { return e["type"] == type; });
    };

    // The pointer is driven step by step, each step once GTK has caught up with the last, so
    // that a busy machine cannot reorder the drag.
    ASSERT_TRUE(xdo({"mousemove", "1600", "200"}));
    ASSERT_TRUE(xdo({"mousedown", "1"}));
    int step = 0;
    ASSERT_TRUE(spin_until([&] {
        xdo({"mousemove", std::to_string(1590 - 10 * (step++ % 10)), "210"});
        return drag_began;
    }));
    step = 0;
    ASSERT_TRUE(spin_until([&] {
        xdo({"mousemove", std::to_string(600 + step++ % 10), "300"});
        return seen("enter");
    })) << drops();
    ASSERT_TRUE(xdo({"mousemove", "610", "320"}));
    ASSERT_TRUE(spin_until([&] { return seen("over"); })) << drops();
    ASSERT_TRUE(xdo({"mouseup", "1"}));
    ASSERT_TRUE(spin_until([&] { return seen("drop"); }))
        << drops() << ", browser drag events: " << in_page(view("sftp-probe"), "return window.__native");
    const json events = drops();
    EXPECT_EQ(events.front()["type"], "enter");
    for (const json& e : events) {
        EXPECT_NE(e["type"], "leave") << "a drop is no leave";
        EXPECT_EQ(e["paths"], json::array({"/tmp/drop test.txt"}));
    }
    const json& at = events.back()["position"];
    EXPECT_NEAR(at["x"].get<int>(), 610, 20);
    EXPECT_NEAR(at["y"].get<int>(), 320, 20);
    EXPECT_EQ(in_page(view("sftp-probe"), "return window.__native"), "0");
    gtk_widget_destroy(source);
}

}  // namespace
}  // namespace parlowen::testing
