// The desktop host's own operations (see host/host_ops.hpp): the calling window, native
// dialogs, the clipboard and the primary selection, desktop notifications, the opener and the
// colours of the web views' popups. None of them blocks the main thread: a dialog or a bus call
// answers its reply when it is done.
#include "host/gtk/host_impl.hpp"

#include <gio/gio.h>

#include <cctype>
#include <optional>

namespace parlowen::host::gtk {

namespace {

constexpr const char* kNotifyName = "org.freedesktop.Notifications";
constexpr const char* kNotifyPath = "/org/freedesktop/Notifications";
// Ten seconds: a notification service that stays silent longer makes the call fail, so the page
// gets an error, or "denied" when it asked for permission, instead of waiting for good.
constexpr int kBusTimeoutMs = 10000;

// Null when the caller's window is already gone. GTK accepts a null parent, so the dialog still
// opens, tied to no window.
GtkWindow* parent_of(DesktopHost::Impl& host, const std::string& caller) {
    Window* w = host.find(caller);
    return w != nullptr ? GTK_WINDOW(w->window) : nullptr;
}

// ---- message and confirm --------------------------------------------------------------------

struct MessageCall {
    // Lives as long as the signal handler it is connected with: the handler's destroy callback
    // deletes it, whether or not the reply was answered.
    app::Reply reply;
    bool confirm = false;
};

// Runs for a button and also for Escape or the close button. A confirm is true for OK alone, so
// closing the dialog counts as a refusal, while a plain message answers null however it was
// dismissed.
void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* call = static_cast<MessageCall*>(data);
    if (call->confirm) {
        call->reply.ok(response == GTK_RESPONSE_OK);
    } else {
        call->reply.ok_null();
    }
    // Last, because destroying the dialog drops the handler that owns `call`. Nothing may touch
    // `call` after this.
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Returns as soon as the dialog is on the screen. The reply moves into the handler's data and is
// answered by on_message_response. A kind other than warning or error is shown as information.
void message_dialog(DesktopHost::Impl& host, OpCall call, const MessageArgs& a, bool confirm) {
    const GtkMessageType type = a.kind == DialogKind::Warning ? GTK_MESSAGE_WARNING
                                : a.kind == DialogKind::Error ? GTK_MESSAGE_ERROR
                                                              : GTK_MESSAGE_INFO;
    // The message goes in as an argument of "%s", never as the format itself, so a text such as
    // "100% done" is shown as it is and is not read as a conversion.
    GtkWidget* dialog = gtk_message_dialog_new(parent_of(host, call.caller),
                                               GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                               GTK_BUTTONS_NONE, "%s", a.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), a.title.value_or(std::string(kProductName)).c_str());
    // Added before OK, so the two buttons keep this order. A plain message has nothing to cancel
    // and gets the OK button alone.
    if (confirm) gtk_dialog_add_button(GTK_DIALOG(dialog), a.cancel_label.value_or("Cancel").c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), a.ok_label.value_or("OK").c_str(), GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    // A dialog that goes with its window, unanswered, drops the call: the page's promise is
    // rejected instead of hanging.
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_message_response), new MessageCall{std::move(call.reply), confirm},
                          [](gpointer data, GClosure*) { delete static_cast<MessageCall*>(data); }, GConnectFlags(0));
    gtk_window_present(GTK_WINDOW(dialog));
}

// ---- open and save ----------------------------------------------------------------------------

struct FileCall {
    app::Reply reply;
    // Fixes the shape of the answer: an array of paths when true, even for one chosen file, else a
    // single string. Cancelling gives null in both cases.
    bool many = false;
};

// "txt" matches "*.txt" and "*.TXT": GTK 3 patterns are case-sensitive, file names are not
// reliably so.
std::string extension_pattern(const std::string& ext) {
    // A bare "*" rather than "*.*", so that names without a dot match too.
    if (ext.empty() || ext == "*") return "*";
    std::string out = "*.";
    for (char c : ext) {
        // The C character functions are defined for unsigned char values and EOF only; a plain
        // char from a UTF-8 name can be negative.
        const auto u = static_cast<unsigned char>(c);
        // Each letter becomes a two-letter set and the rest is copied: "mp3" gives "*.[mM][pP]3"
        // and "tar.gz" gives "*.[tT][aA][rR].[gG][zZ]".
        if (std::isalpha(u)) {
            out += '[';
            out += static_cast<char>(std::tolower(u));
            out += static_cast<char>(std::toupper(u));
            out += ']';
        } else {
            out += c;
        }
    }
    return out;
}

// The extensions of one filter are alternatives: a filter with "png" and "jpg" shows files of
// either kind. An empty list adds no filter, and the dialog shows everything.
void add_filters(GtkFileChooser* chooser, const std::vector<DialogFilter>& filters) {
    for (const DialogFilter& f : filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const std::string& ext : f.extensions) gtk_file_filter_add_pattern(filter, extension_pattern(ext).c_str());
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
}

// An existing directory is simply opened, with no name proposed. Otherwise the path is split:
// saving to "/home/u/report.pdf" opens "/home/u", if it exists, and proposes "report.pdf", whether
// or not that file is there yet.
void set_default_path(GtkFileChooser* chooser, const std::string& path, bool save) {
    if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(chooser, path.c_str());
        return;
    }
    gchar* dir = g_path_get_dirname(path.c_str());
    gchar* base = g_path_get_basename(path.c_str());
    // A bare name such as "report.pdf" has "." as its directory. That says nothing about where to
    // start, so the dialog keeps its own choice of folder.
    if (std::string_view(dir) != "." && g_file_test(dir, G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(chooser, dir);
    }
    // Only a save dialog has a name field that may hold a file still to be made. An open dialog
    // can preselect just what exists, so a missing file leaves only the folder set.
    if (save) {
        gtk_file_chooser_set_current_name(chooser, base);
    } else if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) {
        gtk_file_chooser_set_filename(chooser, path.c_str());
    }
    g_free(dir);
    g_free(base);
}

// Gives up the reference that gtk_file_chooser_native_new returned. With it go the dialog, its
// handler and the FileCall. It runs once, as returning G_SOURCE_REMOVE takes the idle source away.
gboolean unref_later(gpointer object) {
    g_object_unref(object);
    return G_SOURCE_REMOVE;
}

// Answers the reply in each branch: null when not accepted, otherwise one path or an array of
// them. The dialog is released in the same way after all of them.
void on_file_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* call = static_cast<FileCall*>(data);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    if (response != GTK_RESPONSE_ACCEPT) {
        call->reply.ok_null();
    } else if (call->many) {
        json paths = json::array();
        GSList* names = gtk_file_chooser_get_filenames(chooser);
        for (GSList* n = names; n != nullptr; n = n->next) paths.push_back(static_cast<char*>(n->data));
        // The list and the names in it belong to the caller. The JSON array holds copies by now,
        // so both can be freed before the answer is sent.
        g_slist_free_full(names, g_free);
        call->reply.ok(paths);
    } else {
        gchar* name = gtk_file_chooser_get_filename(chooser);
        // Null when the chosen item has no local path, as with some remote locations. The page
        // then sees the same answer as for a cancelled dialog.
        if (name != nullptr) {
            call->reply.ok(std::string(name));
        } else {
            call->reply.ok_null();
        }
        g_free(name);
    }
    // Not inside its own signal: the dialog goes once the emission is over.
    g_idle_add(unref_later, dialog);
}

// Shared by the open and save operations. `save` wins over `directory` for the action, title and
// button, and save_dialog passes false for both other flags. The reply is answered later, in
// on_file_response.
void file_dialog(DesktopHost::Impl& host, OpCall call, const std::optional<std::string>& title,
                 const std::optional<std::string>& default_path, const std::vector<DialogFilter>& filters,
                 bool directory, bool multiple, bool save) {
    const GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                        : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
    const char* fallback_title = save ? "Save File" : directory ? "Open Folder" : "Open File";
    // A native dialog is no widget and no window owns it: the reference returned here is ours and
    // must last until the response, when unref_later drops it.
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title ? title->c_str() : fallback_title, parent_of(host, call.caller), action,
                                    save ? "_Save" : directory ? "_Select" : "_Open", "_Cancel");
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    add_filters(chooser, filters);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    // When saving, GTK itself asks before an existing file is chosen, so a path that reaches the
    // page has already been confirmed by the user.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, save);
    // An empty path counts as none. GLib gives "." as the base name of an empty path, which a save
    // dialog would otherwise propose as the file name.
    if (default_path && !default_path->empty()) set_default_path(chooser, *default_path, save);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_file_response), new FileCall{std::move(call.reply), multiple},
                          [](gpointer data, GClosure*) { delete static_cast<FileCall*>(data); }, GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// ---- clipboard ----------------------------------------------------------------------------------

void on_clipboard_text(GtkClipboard* /*clipboard*/, const gchar* text, gpointer data) {
    // Takes back the Reply that read_selection allocated, so it is freed on both branches. GTK
    // calls this once for each request, with null text when the selection is empty or holds no
    // text.
    std::unique_ptr<app::Reply> reply(static_cast<app::Reply*>(data));
    if (text != nullptr) {
        reply->ok(std::string(text));
    } else {
        reply->ok_null();
    }
}

// The clipboard (CLIPBOARD) or the primary selection (PRIMARY).
void read_selection(GdkAtom selection, app::Reply reply) {
    // The text belongs to whichever program owns the selection and arrives later through the main
    // loop. The reply therefore moves to the heap and outlives this call.
    gtk_clipboard_request_text(gtk_clipboard_get(selection), on_clipboard_text, new app::Reply(std::move(reply)));
}

// ---- notifications --------------------------------------------------------------------------

struct BusCall {
    // One BusCall travels through both asynchronous steps, on_bus and then on_bus_answer.
    // Whichever step ends the call answers the reply and frees the record.
    app::Reply reply;
    std::string method;
    GVariant* params = nullptr;  // floating until sent
    // The type the answer must have; GIO turns an answer of another type into an error. It points
    // at a string literal, so it needs no freeing.
    const GVariantType* answer = nullptr;
    bool permission = false;  // answer "granted"/"denied" instead of null/error
};

// Removes the prefix GDBus puts before a remote error, so "GDBus.Error:some.Name: No such thing"
// becomes "No such thing". The result is a copy and stays valid after the error is cleared.
std::string bus_error_text(GError* error) {
    if (error == nullptr) return "unknown error";
    g_dbus_error_strip_remote_error(error);
    return error->message;
}

// Either `answer` or `error` is set. For a permission query a failure is itself a valid result,
// "denied", so the page's promise is not rejected. For "Notify" the id the service returns is
// dropped and the page gets null.
void on_bus_answer(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<BusCall> call(static_cast<BusCall*>(data));
    GError* error = nullptr;
    GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (call->permission) {
        call->reply.ok(answer != nullptr ? "granted" : "denied");
    } else if (answer != nullptr) {
        call->reply.ok_null();
    } else {
        call->reply.err("notify: " + bus_error_text(error));
    }
    if (answer != nullptr) g_variant_unref(answer);
    g_clear_error(&error);
}

void on_bus(GObject* /*source*/, GAsyncResult* result, gpointer data) {
    std::unique_ptr<BusCall> call(static_cast<BusCall*>(data));
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    if (bus == nullptr) {
        // The parameters were never sent, so they are still floating and nobody owns them. Sinking
        // the reference first makes it ours, and the unref then frees them. A permission query has
        // none.
        if (call->params != nullptr) g_variant_unref(g_variant_ref_sink(call->params));
        if (call->permission) {
            call->reply.ok("denied");
        } else {
            call->reply.err("notify: " + bus_error_text(error));
        }
        g_clear_error(&error);
        return;
    }
    // The fields are read out before the call below, because the order in which arguments are
    // evaluated is unspecified: after call.release(), `call->` would go through a null pointer.
    const std::string method = call->method;
    // The bus call takes over the floating reference, so the record must no longer point at it.
    GVariant* params = std::exchange(call->params, nullptr);
    const GVariantType* answer = call->answer;
    g_dbus_connection_call(bus, kNotifyName, kNotifyPath, kNotifyName, method.c_str(), params, answer,
                           G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, on_bus_answer, call.release());
    g_object_unref(bus);
}

// Takes ownership of `call`. Connecting to the session bus can take time, so it is asynchronous as
// well and the work goes on in on_bus.
void call_notifications(BusCall* call) { g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, call); }

void send_notification(const NotifyArgs& args, app::Reply reply) {
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // The tuple follows the argument order of the "Notify" method. 0 asks for a new notification
    // instead of replacing an earlier one, and -1 leaves the display time to the service.
    // g_variant_new copies the strings and empties both builders, so the temporaries here may go
    // at the end of the statement.
    GVariant* params = g_variant_new("(susssasa{sv}i)", std::string(kProductName).c_str(), 0u, "", args.title.c_str(),
                                     args.body.value_or("").c_str(), &actions, &hints, -1);
    call_notifications(new BusCall{std::move(reply), "Notify", params, G_VARIANT_TYPE("(u)"), false});
}

// ---- popups -----------------------------------------------------------------------------------

// The list of a select is a popup window of the web view's own (a tree view in a scrolled
// window), drawn by GTK's theme: white in the page's dark themes. These rules give it the page's
// colours; they match only what a web view shows as its own popup, never the dialogs.
std::string popup_css(const PopupColorsArgs& c) {
    // Shared by the popup's surface and its scrollbar, so that the two look like one piece. The
    // muted colour likewise serves both disabled rows and the scrollbar's slider.
    const std::string& bg = c.background.hex;
    std::string css;
    css += "webkitwebview window, webkitwebview window scrolledwindow, webkitwebview window treeview.view {"
           " background-color: " + bg + "; color: " + c.text.hex + "; }\n";
    css += "webkitwebview window scrolledwindow.frame { border: 1px solid " + c.border.hex + "; }\n";
    css += "webkitwebview window treeview.view:selected, webkitwebview window treeview.view:selected:focus {"
           " background-color: " + c.accent.hex + "; color: " + c.on_accent.hex + "; }\n";
    css += "webkitwebview window treeview.view:disabled { color: " + c.muted.hex + "; }\n";
    css += "webkitwebview window scrollbar, webkitwebview window scrollbar trough { background-color: " + bg +
           "; border-color: " + c.border.hex + "; }\n";
    css += "webkitwebview window scrollbar slider { background-color: " + c.muted.hex + "; }\n";
    return css;
}

// ---- the operations ---------------------------------------------------------------------------

class DesktopOps final : public HostOps {
public:
    explicit DesktopOps(DesktopHost::Impl& host) : host_(host) {}

    void set_title(OpCall call, TitleArgs args) override {
        Window* w = host_.find(call.caller);
        // The caller is known only by its label, and a call may have been kept until serving
        // started, so each operation looks the window up afresh and rejects the call if it is
        // gone.
        if (w == nullptr) return call.reply.err("window not found: " + call.caller);
        gtk_window_set_title(GTK_WINDOW(w->window), args.title.c_str());
        call.reply.ok_null();
    }

    void destroy_window(OpCall call) override {
        Window* w = host_.find(call.caller);
        if (w == nullptr) return call.reply.err("window not found: " + call.caller);
        // Answered first, so the answer leaves before the view goes.
        call.reply.ok_null();
        // Destroying the widget directly raises no "delete-event", the signal of a user's close
        // request. The window's record goes along with it, so `w` must not be used afterwards.
        gtk_widget_destroy(w->window);
    }

    void intercept_close(OpCall call, InterceptCloseArgs args) override {
        Window* w = host_.find(call.caller);
        if (w == nullptr) return call.reply.err("window not found: " + call.caller);
        // Only the flag in this window's record changes. It starts as false, holds for this window
        // alone and lasts until the page sets it again or the window goes.
        w->intercept_close = args.enabled;
        call.reply.ok_null();
    }

    void message(OpCall call, MessageArgs args) override { message_dialog(host_, std::move(call), args, false); }
    void confirm(OpCall call, MessageArgs args) override { message_dialog(host_, std::move(call), args, true); }

    void open_dialog(OpCall call, OpenDialogArgs args) override {
        file_dialog(host_, std::move(call), args.title, args.default_path, args.filters, args.directory.value_or(false),
                    args.multiple.value_or(false), false);
    }
    void save_dialog(OpCall call, SaveDialogArgs args) override {
        file_dialog(host_, std::move(call), args.title, args.default_path, args.filters, false, false, true);
    }

    void read_text(OpCall call) override { read_selection(GDK_SELECTION_CLIPBOARD, std::move(call.reply)); }
    void read_primary(OpCall call) override { read_selection(GDK_SELECTION_PRIMARY, std::move(call.reply)); }

    void write_text(OpCall call, TextArgs args) override {
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        // GTK copies the text, so `args` may go when this returns. The length is given in bytes,
        // not characters.
        gtk_clipboard_set_text(clipboard, args.text.c_str(), static_cast<gint>(args.text.size()));
        // A clipboard manager may keep the text after we exit.
        gtk_clipboard_set_can_store(clipboard, nullptr, 0);
        call.reply.ok_null();
    }

    // Granted exactly when a notification service answers on the session bus.
    void notification_permission(OpCall call) override {
        // "GetServerInformation" takes no parameters and shows nothing to the user. The four
        // strings it returns are not looked at: that they arrive is the whole answer.
        call_notifications(
            new BusCall{std::move(call.reply), "GetServerInformation", nullptr, G_VARIANT_TYPE("(ssss)"), true});
    }
    // There is no prompt to show on the desktop, so asking for permission is the same query as
    // reading it.
    void request_notification_permission(OpCall call) override { notification_permission(std::move(call)); }
    void notify(OpCall call, NotifyArgs args) override { send_notification(args, std::move(call.reply)); }

    void open_url(OpCall call, UrlArgs args) override {
        // Calling an empty std::function would throw, so a host set up without a launcher rejects
        // the call instead. A null answer later means that the launcher took the URL, not that a
        // page has opened.
        if (!host_.options.open_url) return call.reply.err("opener: no launcher");
        if (Status st = host_.options.open_url(args.url); !st) return call.reply.err("opener: " + st.error());
        call.reply.ok_null();
    }

    void set_popup_colors(OpCall call, PopupColorsArgs args) override {
        // One provider, made on first use, serves the whole screen. The colours are therefore
        // common to all windows, and the page that set them last decides.
        if (host_.popup_css == nullptr) {
            host_.popup_css = gtk_css_provider_new();
            gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(host_.popup_css),
                                                      GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        }
        // Loading replaces the provider's earlier rules, so changing theme again and again does
        // not pile up style sheets.
        gtk_css_provider_load_from_data(host_.popup_css, popup_css(args).c_str(), -1, nullptr);
        call.reply.ok_null();
    }

    void hold_tooltips(OpCall call, TooltipsArgs args) override {
        Window* w = host_.find(call.caller);
        if (w == nullptr) return call.reply.err("window not found: " + call.caller);
        w->tooltips_held = args.held;
        // Asked again at once: a tooltip already on the screen goes, one still to come is
        // refused (see web_view.cpp), and after the hold one may show again where it belongs.
        if (w->view != nullptr) gtk_widget_trigger_tooltip_query(GTK_WIDGET(w->view));
        call.reply.ok_null();
    }

private:
    // The host owns this object through its `ops` member, so the reference is used only while the
    // host exists.
    DesktopHost::Impl& host_;
};

}  // namespace

std::unique_ptr<HostOps> make_host_ops(DesktopHost::Impl& host) { return std::make_unique<DesktopOps>(host); }

}  // namespace parlowen::host::gtk
