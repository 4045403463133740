// Files dropped on a window reach its page as "drag-drop" events that carry their local
// paths. The web view's own drop handling is stopped for such drags, so the page never gets a
// browser File for them; drags that the page starts itself stay with the web view.
#include "host/gtk/host_impl.hpp"

namespace parlowen::host::gtk {

namespace {

GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

bool is_file_drag(GdkDragContext* context) {
    // A drag out of one of our own pages is the page's business (its own drag and drop).
    GtkWidget* source = gtk_drag_get_source_widget(context);
    if (source != nullptr && WEBKIT_IS_WEB_VIEW(source)) return false;
    for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next) {
        if (GDK_POINTER_TO_ATOM(t->data) == uri_list()) return true;
    }
    return false;
}

void send(Window& w, const char* type) {
    const json payload{{"type", type}, {"paths", w.drop.paths}, {"position", {{"x", w.drop.x}, {"y", w.drop.y}}}};
    w.host->emit(w, event_message("drag-drop", payload));
}

void cancel_leave(DropState& d) {
    if (d.leave_source != 0) {
        g_source_remove(d.leave_source);
        d.leave_source = 0;
    }
}

void reset(DropState& d) {
    cancel_leave(d);
    d.retired = d.context;
    d.context = nullptr;
    d.paths.clear();
    d.have_paths = false;
    d.dropping = false;
    d.outstanding = 0;
}

void request_paths(GtkWidget* widget, DropState& d, guint time) {
    ++d.outstanding;
    gtk_drag_get_data(widget, d.context, uri_list(), time);
}

void begin(DropState& d, GdkDragContext* context) {
    if (d.context == context) return;
    reset(d);
    d.context = context;
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    if (!is_file_drag(context)) return FALSE;
    auto* w = static_cast<Window*>(data);
    DropState& d = w->drop;
    cancel_leave(d);
    const bool fresh = d.context != context;
    begin(d, context);
    d.x = x;
    d.y = y;
    if (fresh) {
        request_paths(widget, d, time);  // "enter" goes once the paths are known
    } else if (d.have_paths) {
        send(*w, "over");
    }
    const GdkDragAction offered = gdk_drag_context_get_actions(context);
    gdk_drag_status(context, (offered & GDK_ACTION_COPY) != 0 ? GDK_ACTION_COPY : gdk_drag_context_get_suggested_action(context),
                    time);
    return TRUE;  // handled: the web view's own motion handler does not run
}

gboolean deferred_leave(gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->drop.leave_source = 0;
    if (w->drop.have_paths) send(*w, "leave");
    reset(w->drop);
    return G_SOURCE_REMOVE;
}

void on_leave(GtkWidget* widget, GdkDragContext* context, guint /*time*/, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (w->drop.context != context) return;
    g_signal_stop_emission_by_name(widget, "drag-leave");
    // GTK reports a leave right before every drop: only a leave that no drop follows in the
    // same turn of the loop is one.
    cancel_leave(w->drop);
    w->drop.leave_source = g_idle_add(deferred_leave, w);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    if (!is_file_drag(context)) return FALSE;
    auto* w = static_cast<Window*>(data);
    DropState& d = w->drop;
    cancel_leave(d);
    begin(d, context);
    d.x = x;
    d.y = y;
    d.dropping = true;
    // The paths asked for at the first motion are still on their way: their arrival ends
    // the drop.
    if (d.outstanding == 0) request_paths(widget, d, time);
    return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint /*x*/, gint /*y*/, GtkSelectionData* selection,
             guint /*info*/, guint time, gpointer data) {
    auto* w = static_cast<Window*>(data);
    DropState& d = w->drop;
    if (context == d.retired && context != d.context) {
        // A late answer for a drag that has ended: ours, and of no use to anyone.
        g_signal_stop_emission_by_name(widget, "drag-data-received");
        return;
    }
    if (context != d.context) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    if (d.outstanding > 0) --d.outstanding;

    std::vector<std::string> uris;
    if (gchar** list = gtk_selection_data_get_uris(selection)) {
        for (gchar** u = list; *u != nullptr; ++u) uris.emplace_back(*u);
        g_strfreev(list);
    }
    d.paths = local_paths_of_uris(uris);
    if (!d.have_paths) {
        d.have_paths = true;
        send(*w, "enter");
    }
    if (d.dropping) {
        send(*w, "drop");
        gtk_drag_finish(context, TRUE, FALSE, time);
        reset(d);
    }
}

}  // namespace

std::vector<std::string> local_paths_of_uris(const std::vector<std::string>& uris) {
    std::vector<std::string> out;
    for (const std::string& uri : uris) {
        gchar* host = nullptr;
        gchar* path = g_filename_from_uri(uri.c_str(), &host, nullptr);
        // A file URI that names another machine is no local path.
        const bool local = path != nullptr && (host == nullptr || std::string_view(host) == "localhost" ||
                                               std::string_view(host) == g_get_host_name());
        if (local) out.emplace_back(path);
        g_free(path);
        g_free(host);
    }
    return out;
}

void attach_drop_handling(Window& w) {
    GtkWidget* view = GTK_WIDGET(w.view);
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), &w);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), &w);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), &w);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), &w);
}

void release_drop_handling(Window& w) {
    cancel_leave(w.drop);
    // The view's handlers go with the rest of the view's (release_web_view).
}

}  // namespace parlowen::host::gtk
