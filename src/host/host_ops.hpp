// The host's own operations, which the page calls as "plugin:<op>" (window, dialogs, clipboard,
// notifications, opener and the colours of the host's popups). Their names and arguments are
// written once, in the table of host_ops.cpp: both hosts decode a call through it, with the
// argument rules and texts of the application's commands, and implement only the operations.
#pragma once

#include "command/args.hpp"
#include "command/command.hpp"
#include "core/version.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlowen::host {

using json = nlohmann::json;

// What the table answers itself, for both hosts: the version the page shows, and which URLs the
// opener may hand to the default application (the desktop host's web view asks it too, for a
// link the page would navigate to).
inline constexpr std::string_view kAppVersion = core::version;
bool opener_allows(std::string_view url);

// ---- arguments ----------------------------------------------------------------------------
//
// Besides the kinds of the application's commands, host operations take a few of their own:
// a dialog's kind, a list of file filters and a colour.

enum class DialogKind { Info, Warning, Error };

struct DialogFilter {
    std::string name;
    std::vector<std::string> extensions;  // "txt", or "*" for every file
};

// "#rrggbb".
struct Color {
    std::string hex;
};

struct TitleArgs {
    std::string title;
    void describe(auto& arg) { arg("title", title); }
};

struct InterceptCloseArgs {
    bool enabled = false;
    void describe(auto& arg) { arg("enabled", enabled); }
};

struct MessageArgs {
    std::optional<std::string> title;
    std::string message;
    DialogKind kind = DialogKind::Info;
    std::optional<std::string> ok_label;
    std::optional<std::string> cancel_label;
    void describe(auto& arg) {
        arg("title", title); arg("message", message); arg("kind", kind); arg("okLabel", ok_label);
        arg("cancelLabel", cancel_label);
    }
};

struct OpenDialogArgs {
    std::optional<std::string> title;
    std::optional<std::string> default_path;
    std::optional<bool> directory;  // absent or null: no
    std::optional<bool> multiple;
    std::vector<DialogFilter> filters;
    void describe(auto& arg) {
        arg("title", title); arg("defaultPath", default_path); arg("directory", directory); arg("multiple", multiple);
        arg("filters", filters);
    }
};

struct SaveDialogArgs {
    std::optional<std::string> title;
    std::optional<std::string> default_path;
    std::vector<DialogFilter> filters;
    void describe(auto& arg) { arg("title", title); arg("defaultPath", default_path); arg("filters", filters); }
};

struct TextArgs {
    std::string text;
    void describe(auto& arg) { arg("text", text); }
};

struct NotifyArgs {
    std::string title;
    std::optional<std::string> body;
    void describe(auto& arg) { arg("title", title); arg("body", body); }
};

struct UrlArgs {
    std::string url;
    void describe(auto& arg) { arg("url", url); }
};

// The page's theme for what the host draws itself over the page, such as a select's list.
struct PopupColorsArgs {
    Color background;
    Color text;
    Color muted;    // text of what cannot be chosen
    Color accent;   // the chosen or pointed-at entry
    Color on_accent;
    Color border;
    void describe(auto& arg) {
        arg("background", background); arg("text", text); arg("muted", muted); arg("accent", accent);
        arg("onAccent", on_accent); arg("border", border);
    }
};

// Whether the calling window's page holds its tooltips back: a menu of its own is open.
struct TooltipsArgs {
    bool held = false;
    void describe(auto& arg) { arg("held", held); }
};

// ---- the operations -----------------------------------------------------------------------

// One call: the label of the calling window and the answer, which the operation gives once,
// at once or when it is done (a dialog answers when the user does).
struct OpCall {
    std::string caller;
    app::Reply reply;
};

// A host's operations, called on the thread that received the call with arguments already
// decoded. The version and the opener's rule are the table's own.
class HostOps {
public:
    virtual ~HostOps() = default;

    // Before decoding, every call as it came (arguments as a JSON object); a host may record it.
    virtual void on_call(std::string_view /*op*/, const json& /*args*/, const std::string& /*caller*/) {}

    // The calling window. `destroy_window` answers first: the answer leaves before the page goes.
    virtual void set_title(OpCall call, TitleArgs args) = 0;
    virtual void destroy_window(OpCall call) = 0;
    // While enabled, a close request of the calling window is not carried out; the window gets
    // "window-close-requested" instead.
    virtual void intercept_close(OpCall call, InterceptCloseArgs args) = 0;

    // -> null once dismissed; a confirmation -> whether the user chose OK.
    virtual void message(OpCall call, MessageArgs args) = 0;
    virtual void confirm(OpCall call, MessageArgs args) = 0;
    // -> a path, a list of paths (multiple) or null when cancelled.
    virtual void open_dialog(OpCall call, OpenDialogArgs args) = 0;
    // -> a path or null.
    virtual void save_dialog(OpCall call, SaveDialogArgs args) = 0;

    // -> the text of the clipboard, or null when it holds none.
    virtual void read_text(OpCall call) = 0;
    virtual void write_text(OpCall call, TextArgs args) = 0;
    // -> the text of the primary selection (what is selected anywhere on the desktop), or null.
    virtual void read_primary(OpCall call) = 0;

    // -> "granted", "denied" or "default".
    virtual void notification_permission(OpCall call) = 0;
    virtual void request_notification_permission(OpCall call) = 0;
    virtual void notify(OpCall call, NotifyArgs args) = 0;

    // Only URLs that `opener_allows` reach it.
    virtual void open_url(OpCall call, UrlArgs args) = 0;

    virtual void set_popup_colors(OpCall call, PopupColorsArgs args) = 0;
    // While held, the calling window shows no tooltip of its page, not even one whose text the
    // page gave before it held them.
    virtual void hold_tooltips(OpCall call, TooltipsArgs args) = 0;
};

// Serves one host operation: `op` is the name without "plugin:". A body that is not a JSON
// object counts as an empty one; an unknown name is rejected as an unknown command is.
void call_host_op(HostOps& ops, std::string_view op, app::RequestBody body, std::string caller, app::Reply reply);

}  // namespace parlowen::host
