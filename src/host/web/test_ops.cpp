/*
 * Answers the page's host operations without a desktop: window operations go on to the shared
 * windows object, while dialogs, clipboard reads and notification permission are answered from a
 * small JSON table. Tests change that table with "test:set", and writing clipboard text changes it
 * too, so a later read returns what was written. Calls are noted in a recorder that
 * "test:recorded" reads back. The table is used only under the mutex, and each operation answers
 * through the reply that came with its call.
 */
#include "host/web/test_ops.hpp"

#include "core/text.hpp"

namespace parlowen::host::web {

namespace {

// Returns a reference into args, or to a shared null, so args must outlive the result. A missing
// key, an explicit null and args that are no object all look the same to the caller.
const json& member(const json& args, std::string_view key) {
    static const json none;
    if (!args.is_object()) return none;
    auto it = args.find(key);
    return it == args.end() ? none : *it;
}

// An empty list passes, but null does not, so a list left out of a command's arguments is
// rejected.
bool all_strings(const json& v) {
    if (!v.is_array()) return false;
    for (const auto& e : v) {
        if (!e.is_string()) return false;
    }
    return true;
}

void answer(app::Reply& reply, const Status& status) {
    if (status) {
        reply.ok_null();
    } else {
        reply.err(status.error());
    }
}

}  // namespace

// These keys are the whole set: "test:set" refuses others, and state() throws for a key that is
// not here.
TestOps::TestOps(WebWindows& windows, Recorder& recorder)
    : windows_(windows),
      recorder_(recorder),
      state_({
          {"dialog.message", nullptr},
          {"dialog.confirm", true},
          {"dialog.open", nullptr},
          {"dialog.save", nullptr},
          {"clipboard.text", nullptr},
          {"clipboard.primary", nullptr},
          {"clipboard.image", nullptr},
          {"notification.permission", "granted"},
      }) {}

// Returns a copy made under the lock, so callers can use the value while another thread replaces
// it.
json TestOps::state(std::string_view key) const {
    std::lock_guard lock(mu_);
    return state_.at(std::string(key));
}

// Calls done before returning, with no image when a field is missing, has the wrong type or fails
// to decode. The state is kept in a local because the three references below point into it.
void TestOps::read_clipboard_image(std::function<void(std::optional<platform::ClipboardImage>)> done) {
    const json image = state("clipboard.image");
    const json& width = member(image, "width");
    const json& height = member(image, "height");
    const json& rgba = member(image, "rgba");
    // A width of -1 or 2.5 is not an unsigned number and so counts as no image.
    if (!width.is_number_unsigned() || !height.is_number_unsigned() || !rgba.is_string()) return done(std::nullopt);
    auto pixels = core::base64_decode_strict(rgba.get<std::string>());
    if (!pixels) return done(std::nullopt);
    done(platform::ClipboardImage{width.get<std::uint32_t>(), height.get<std::uint32_t>(), std::move(*pixels)});
}

void TestOps::on_call(std::string_view op, const json& args, const std::string& caller) {
    recorder_.add({{"op", std::string(op)}, {"label", caller}, {"args", args}});
}

void TestOps::set_title(OpCall call, TitleArgs args) {
    answer(call.reply, windows_.set_title(call.caller, std::move(args.title)));
}

// A missing window is handled first because the success reply below cannot be taken back; destroy
// then supplies the error text.
void TestOps::destroy_window(OpCall call) {
    // Answered first: the answer is queued ahead of the close of the caller's connection.
    if (!windows_.has_window(call.caller)) return answer(call.reply, windows_.destroy(call.caller));
    call.reply.ok_null();
    (void)windows_.destroy(call.caller);
}

void TestOps::intercept_close(OpCall call, InterceptCloseArgs args) {
    answer(call.reply, windows_.set_intercept_close(call.caller, args.enabled));
}

// The stored value is sent as it is, whatever its type, so a test must set the shape the page
// expects.
void TestOps::message(OpCall call, MessageArgs /*args*/) { call.reply.ok(state("dialog.message")); }
void TestOps::confirm(OpCall call, MessageArgs /*args*/) { call.reply.ok(state("dialog.confirm")); }
void TestOps::open_dialog(OpCall call, OpenDialogArgs /*args*/) { call.reply.ok(state("dialog.open")); }
void TestOps::save_dialog(OpCall call, SaveDialogArgs /*args*/) { call.reply.ok(state("dialog.save")); }

void TestOps::read_text(OpCall call) { call.reply.ok(state("clipboard.text")); }
void TestOps::read_primary(OpCall call) { call.reply.ok(state("clipboard.primary")); }

void TestOps::write_text(OpCall call, TextArgs args) {
    {
        // The inner block releases the mutex before the reply runs its callback.
        std::lock_guard lock(mu_);
        state_["clipboard.text"] = std::move(args.text);
    }
    call.reply.ok_null();
}

void TestOps::notification_permission(OpCall call) { call.reply.ok(state("notification.permission")); }
// Asking changes nothing: it gives the same stored answer as the query above.
void TestOps::request_notification_permission(OpCall call) { call.reply.ok(state("notification.permission")); }
void TestOps::notify(OpCall call, NotifyArgs /*args*/) { call.reply.ok_null(); }
void TestOps::open_url(OpCall call, UrlArgs /*args*/) { call.reply.ok_null(); }
void TestOps::set_popup_colors(OpCall call, PopupColorsArgs /*args*/) { call.reply.ok_null(); }
void TestOps::hold_tooltips(OpCall call, TooltipsArgs /*args*/) { call.reply.ok_null(); }

// Server::on_frame calls this directly for names starting with "test:", bypassing route_call.
// Argument errors carry the command name, as in "test:set: key must be a string".
void TestOps::test_command(app::App& app, std::string_view name, const json& args, app::Reply reply) {
    const std::string prefix = std::string(name) + ": ";

    if (name == "test:set") {
        const json& key = member(args, "key");
        if (!key.is_string()) return reply.err(prefix + "key must be a string");
        // Held from the lookup through the assignment, since the iterator points into the table.
        // Leaving out "value" stores null, so {"key": "dialog.open"} alone resets that answer.
        std::lock_guard lock(mu_);
        // Only the known keys: a misspelt key would otherwise be set and never read.
        auto it = state_.find(key.get<std::string>());
        if (it == state_.end()) return reply.err(prefix + "unknown key " + key.get<std::string>());
        *it = member(args, "value");
        return reply.ok_null();
    }
    if (name == "test:recorded") return reply.ok(recorder_.all());
    if (name == "test:clear_recorded") {
        recorder_.clear();
        return reply.ok_null();
    }
    if (name == "test:windows") return reply.ok(windows_.records());
    if (name == "test:emit") {
        const json& label = member(args, "label");
        const json& event = member(args, "event");
        if (!event.is_string()) return reply.err(prefix + "event must be a string");
        if (!label.is_null() && !label.is_string()) return reply.err(prefix + "label must be a string");
        // A null or missing label sends the event to all windows; a missing payload is sent as
        // null.
        if (label.is_string()) {
            windows_.emit_to(label.get<std::string>(), event.get<std::string>(), member(args, "payload"));
        } else {
            windows_.emit_all(event.get<std::string>(), member(args, "payload"));
        }
        return reply.ok_null();
    }
    if (name == "test:close_request") {
        const json& label = member(args, "label");
        if (!label.is_string()) return reply.err(prefix + "label must be a string");
        const std::string l = label.get<std::string>();
        // Three outcomes: empty means no such window, true only sends the event and leaves the
        // window open for the page to decide, false destroys it at once.
        const auto intercepts = windows_.intercepts_close(l);
        if (!intercepts) return reply.err(prefix + "no window labelled " + l);
        if (*intercepts) {
            windows_.emit_to(l, "window-close-requested", nullptr);
            return reply.ok_null();
        }
        return answer(reply, windows_.destroy(l));
    }
    if (name == "test:second_instance") {
        const json& argv = member(args, "args");
        const json& cwd = member(args, "cwd");
        if (!all_strings(argv)) return reply.err(prefix + "args must be a list of strings");
        if (!cwd.is_null() && !cwd.is_string()) return reply.err(prefix + "cwd must be a string");
        // A missing cwd is passed on as an empty string, and an empty argument list is accepted.
        app::on_second_instance(app, argv.get<std::vector<std::string>>(), cwd.is_string() ? cwd.get<std::string>() : "");
        return reply.ok_null();
    }
    if (name == "test:drop") {
        const json& label = member(args, "label");
        const json& paths = member(args, "paths");
        if (!label.is_string()) return reply.err(prefix + "label must be a string");
        if (!all_strings(paths)) return reply.err(prefix + "paths must be a list of strings");
        // The drop position is fixed at 0,0, and the label is not checked here against the
        // existing windows.
        windows_.emit_to(label.get<std::string>(), "drag-drop",
                         {{"type", "drop"}, {"paths", paths}, {"position", {{"x", 0}, {"y", 0}}}});
        return reply.ok_null();
    }
    reply.err(app::command_not_found(name));
}

}  // namespace parlowen::host::web
