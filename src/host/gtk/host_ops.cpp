// The host's own operations that the page calls as "plugin:<op>": the calling window, native
// dialogs, the clipboard, desktop notifications and the opener. None of them blocks the main
// thread: a dialog or a bus call answers its reply when it is done.
#include "command/args.hpp"
#include "host/gtk/host_impl.hpp"

#include <gio/gio.h>

#include <cctype>
#include <optional>

namespace parlowen::host::gtk {

namespace {

constexpr const char* kNotifyName = "org.freedesktop.Notifications";
constexpr const char* kNotifyPath = "/org/freedesktop/Notifications";
constexpr int kBusTimeoutMs = 10000;

// The short command name that argument errors carry, as the page's other commands do.
std::string_view command_of(std::string_view op) {
    auto bar = op.find('|');
    return bar == std::string_view::npos ? op : op.substr(bar + 1);
}

GtkWindow* parent_of(DesktopHost::Impl& host, const std::string& caller) {
    Window* w = host.find(caller);
    return w != nullptr ? GTK_WINDOW(w->window) : nullptr;
}

// An optional boolean member: absent or null is false.
Result<bool> opt_bool(const json& args, std::string_view key, std::string_view command) {
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) return false;
    if (!it->is_boolean()) return fail(app::invalid_args(key, command, app::invalid_type(*it, "a boolean")));
    return it->get<bool>();
}

// ---- message and confirm --------------------------------------------------------------------

struct MessageCall {
    app::Reply reply;
    bool confirm = false;
};

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* call = static_cast<MessageCall*>(data);
    if (call->confirm) {
        call->reply.ok(response == GTK_RESPONSE_OK);
    } else {
        call->reply.ok_null();
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

struct MessageArgs {
    std::optional<std::string> title;
    std::string message;
    std::optional<std::string> kind;  // "info", "warning" or "error"
    std::optional<std::string> ok_label;
    std::optional<std::string> cancel_label;
    void describe(auto& arg) {
        arg("title", title); arg("message", message); arg("kind", kind); arg("okLabel", ok_label);
        arg("cancelLabel", cancel_label);
    }
};

void message_dialog(DesktopHost::Impl& host, std::string_view op, const json& args, const std::string& caller,
                    app::Reply reply, bool confirm) {
    const std::string_view command = command_of(op);
    auto decoded = app::decode_args<MessageArgs>(command, args);
    if (!decoded) return reply.err(decoded.error());
    const MessageArgs& a = *decoded;
    GtkMessageType type = GTK_MESSAGE_INFO;
    if (const auto& kind = a.kind) {
        if (*kind == "warning") {
            type = GTK_MESSAGE_WARNING;
        } else if (*kind == "error") {
            type = GTK_MESSAGE_ERROR;
        } else if (*kind != "info") {
            return reply.err(app::invalid_args(
                "kind", command, "unknown variant `" + *kind + "`, expected one of `info`, `warning`, `error`"));
        }
    }
    GtkWidget* dialog = gtk_message_dialog_new(parent_of(host, caller),
                                               GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                               GTK_BUTTONS_NONE, "%s", a.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), a.title.value_or(std::string(kProductName)).c_str());
    if (confirm) gtk_dialog_add_button(GTK_DIALOG(dialog), a.cancel_label.value_or("Cancel").c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), a.ok_label.value_or("OK").c_str(), GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    // A dialog that goes with its window, unanswered, drops the call: the page's promise is
    // rejected instead of hanging.
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_message_response), new MessageCall{std::move(reply), confirm},
                          [](gpointer data, GClosure*) { delete static_cast<MessageCall*>(data); }, GConnectFlags(0));
    gtk_window_present(GTK_WINDOW(dialog));
}

// ---- open and save ----------------------------------------------------------------------------

struct FileCall {
    app::Reply reply;
    bool many = false;
};

// "txt" matches "*.txt" and "*.TXT": GTK 3 patterns are case-sensitive, file names are not
// reliably so.
std::string extension_pattern(const std::string& ext) {
    if (ext.empty() || ext == "*") return "*";
    std::string out = "*.";
    for (char c : ext) {
        const auto u = static_cast<unsigned char>(c);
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

Status add_filters(GtkFileChooser* chooser, const json& args, std::string_view command) {
    auto it = args.find("filters");
    if (it == args.end() || it->is_null()) return {};
    auto bad = [&](const json& v, std::string_view expected) {
        return fail(app::invalid_args("filters", command, app::invalid_type(v, expected)));
    };
    if (!it->is_array()) return bad(*it, "a sequence");
    for (const json& f : *it) {
        if (!f.is_object()) return bad(f, "struct DialogFilter");
        auto name = f.find("name");
        auto exts = f.find("extensions");
        if (name == f.end() || !name->is_string()) {
            return fail(app::invalid_args("filters", command, "missing field `name`"));
        }
        if (exts == f.end() || !exts->is_array()) {
            return fail(app::invalid_args("filters", command, "missing field `extensions`"));
        }
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, name->get<std::string>().c_str());
        for (const json& e : *exts) {
            if (!e.is_string()) {
                g_object_unref(g_object_ref_sink(filter));
                return bad(e, "a string");
            }
            gtk_file_filter_add_pattern(filter, extension_pattern(e.get<std::string>()).c_str());
        }
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
    return {};
}

void set_default_path(GtkFileChooser* chooser, const std::string& path, bool save) {
    if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(chooser, path.c_str());
        return;
    }
    gchar* dir = g_path_get_dirname(path.c_str());
    gchar* base = g_path_get_basename(path.c_str());
    if (std::string_view(dir) != "." && g_file_test(dir, G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(chooser, dir);
    }
    if (save) {
        gtk_file_chooser_set_current_name(chooser, base);
    } else if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) {
        gtk_file_chooser_set_filename(chooser, path.c_str());
    }
    g_free(dir);
    g_free(base);
}

gboolean unref_later(gpointer object) {
    g_object_unref(object);
    return G_SOURCE_REMOVE;
}

void on_file_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* call = static_cast<FileCall*>(data);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    if (response != GTK_RESPONSE_ACCEPT) {
        call->reply.ok_null();
    } else if (call->many) {
        json paths = json::array();
        GSList* names = gtk_file_chooser_get_filenames(chooser);
        for (GSList* n = names; n != nullptr; n = n->next) paths.push_back(static_cast<char*>(n->data));
        g_slist_free_full(names, g_free);
        call->reply.ok(paths);
    } else {
        gchar* name = gtk_file_chooser_get_filename(chooser);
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

struct FileDialogArgs {
    std::optional<std::string> title;
    std::optional<std::string> default_path;
    void describe(auto& arg) { arg("title", title); arg("defaultPath", default_path); }
};

void file_dialog(DesktopHost::Impl& host, std::string_view op, const json& args, const std::string& caller,
                 app::Reply reply, bool save) {
    const std::string_view command = command_of(op);
    auto decoded = app::decode_args<FileDialogArgs>(command, args);
    if (!decoded) return reply.err(decoded.error());
    auto directory = save ? Result<bool>(false) : opt_bool(args, "directory", command);
    if (!directory) return reply.err(directory.error());
    auto multiple = save ? Result<bool>(false) : opt_bool(args, "multiple", command);
    if (!multiple) return reply.err(multiple.error());

    const GtkFileChooserAction action = save         ? GTK_FILE_CHOOSER_ACTION_SAVE
                                        : *directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                     : GTK_FILE_CHOOSER_ACTION_OPEN;
    const char* fallback_title = save ? "Save File" : *directory ? "Open Folder" : "Open File";
    const auto& title = decoded->title;
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title ? title->c_str() : fallback_title, parent_of(host, caller), action,
                                    save ? "_Save" : *directory ? "_Select" : "_Open", "_Cancel");
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    if (Status st = add_filters(chooser, args, command); !st) {
        g_object_unref(dialog);
        return reply.err(st.error());
    }
    gtk_file_chooser_set_select_multiple(chooser, *multiple);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, save);
    if (const auto& path = decoded->default_path; path && !path->empty()) set_default_path(chooser, *path, save);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_file_response), new FileCall{std::move(reply), *multiple},
                          [](gpointer data, GClosure*) { delete static_cast<FileCall*>(data); }, GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// ---- clipboard ----------------------------------------------------------------------------------

void on_clipboard_text(GtkClipboard* /*clipboard*/, const gchar* text, gpointer data) {
    std::unique_ptr<app::Reply> reply(static_cast<app::Reply*>(data));
    if (text != nullptr) {
        reply->ok(std::string(text));
    } else {
        reply->ok_null();
    }
}

// ---- notifications --------------------------------------------------------------------------

struct BusCall {
    app::Reply reply;
    std::string method;
    GVariant* params = nullptr;  // floating until sent
    const GVariantType* answer = nullptr;
    bool permission = false;  // answer "granted"/"denied" instead of null/error
};

std::string bus_error_text(GError* error) {
    if (error == nullptr) return "unknown error";
    g_dbus_error_strip_remote_error(error);
    return error->message;
}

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
        if (call->params != nullptr) g_variant_unref(g_variant_ref_sink(call->params));
        if (call->permission) {
            call->reply.ok("denied");
        } else {
            call->reply.err("notify: " + bus_error_text(error));
        }
        g_clear_error(&error);
        return;
    }
    const std::string method = call->method;
    GVariant* params = std::exchange(call->params, nullptr);
    const GVariantType* answer = call->answer;
    g_dbus_connection_call(bus, kNotifyName, kNotifyPath, kNotifyName, method.c_str(), params, answer,
                           G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, on_bus_answer, call.release());
    g_object_unref(bus);
}

void call_notifications(BusCall* call) { g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, call); }

struct NotifyArgs {
    std::string title;
    std::optional<std::string> body;
    void describe(auto& arg) { arg("title", title); arg("body", body); }
};

void notify(const json& args, std::string_view command, app::Reply reply) {
    auto decoded = app::decode_args<NotifyArgs>(command, args);
    if (!decoded) return reply.err(decoded.error());
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    GVariant* params = g_variant_new("(susssasa{sv}i)", std::string(kProductName).c_str(), 0u, "",
                                     decoded->title.c_str(), decoded->body.value_or("").c_str(), &actions,
                                     &hints, -1);
    call_notifications(new BusCall{std::move(reply), "Notify", params, G_VARIANT_TYPE("(u)"), false});
}

// ---- the table --------------------------------------------------------------------------------

struct TitleArgs {
    std::string title;
    void describe(auto& arg) { arg("title", title); }
};
struct InterceptCloseArgs {
    bool enabled = false;
    void describe(auto& arg) { arg("enabled", enabled); }
};
struct TextArgs {
    std::string text;
    void describe(auto& arg) { arg("text", text); }
};
struct UrlArgs {
    std::string url;
    void describe(auto& arg) { arg("url", url); }
};

void window_op(DesktopHost::Impl& host, std::string_view op, const json& args, const std::string& caller,
               app::Reply reply) {
    const std::string_view command = command_of(op);
    Window* w = host.find(caller);
    if (w == nullptr) return reply.err("window not found: " + caller);
    if (command == "set_title") {
        auto a = app::decode_args<TitleArgs>(command, args);
        if (!a) return reply.err(a.error());
        gtk_window_set_title(GTK_WINDOW(w->window), a->title.c_str());
        return reply.ok_null();
    }
    if (command == "intercept_close") {
        auto a = app::decode_args<InterceptCloseArgs>(command, args);
        if (!a) return reply.err(a.error());
        w->intercept_close = a->enabled;
        return reply.ok_null();
    }
    // destroy: answered first, so the answer leaves before the view goes.
    reply.ok_null();
    gtk_widget_destroy(w->window);
}

}  // namespace

void call_host_op(DesktopHost::Impl& host, std::string_view op, const json& args, const std::string& caller,
                  app::Reply reply) {
    const std::string_view command = command_of(op);
    if (op == "app|version") return reply.ok(std::string(kAppVersion));
    if (op == "window|set_title" || op == "window|intercept_close" || op == "window|destroy") {
        return window_op(host, op, args, caller, std::move(reply));
    }
    if (op == "dialog|message") return message_dialog(host, op, args, caller, std::move(reply), false);
    if (op == "dialog|confirm") return message_dialog(host, op, args, caller, std::move(reply), true);
    if (op == "dialog|open") return file_dialog(host, op, args, caller, std::move(reply), false);
    if (op == "dialog|save") return file_dialog(host, op, args, caller, std::move(reply), true);
    if (op == "clipboard|read_text") {
        gtk_clipboard_request_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), on_clipboard_text,
                                   new app::Reply(std::move(reply)));
        return;
    }
    if (op == "clipboard|write_text") {
        auto a = app::decode_args<TextArgs>(command, args);
        if (!a) return reply.err(a.error());
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        gtk_clipboard_set_text(clipboard, a->text.c_str(), static_cast<gint>(a->text.size()));
        // A clipboard manager may keep the text after we exit.
        gtk_clipboard_set_can_store(clipboard, nullptr, 0);
        return reply.ok_null();
    }
    if (op == "notification|permission" || op == "notification|request_permission") {
        // Granted exactly when a notification service answers on the session bus.
        call_notifications(new BusCall{std::move(reply), "GetServerInformation", nullptr, G_VARIANT_TYPE("(ssss)"), true});
        return;
    }
    if (op == "notification|notify") return notify(args, command, std::move(reply));
    if (op == "opener|open_url") {
        auto a = app::decode_args<UrlArgs>(command, args);
        if (!a) return reply.err(a.error());
        if (!host::opener_allows(a->url)) return reply.err("opener: scheme not allowed");
        if (!host.options.open_url) return reply.err("opener: no launcher");
        if (Status st = host.options.open_url(a->url); !st) return reply.err("opener: " + st.error());
        return reply.ok_null();
    }
    reply.err(app::command_not_found("plugin:" + std::string(op)));
}

}  // namespace parlowen::host::gtk
