// The host operations of the test host, answered from state that a test sets ("dialog.confirm",
// "clipboard.text", "clipboard.primary", ...), each call recorded; and the "test:" commands
// through which tests set that state, read the records, and stand in for the user (close
// buttons, second launches, dropped files).
#pragma once

#include "app/app.hpp"
#include "host/bridge.hpp"
#include "host/host_ops.hpp"
#include "host/web/windows.hpp"
#include "platform/clipboard_image.hpp"

#include <mutex>
#include <string>
#include <string_view>

namespace parlowen::host::web {

class TestOps : public HostOps, public platform::ClipboardImageSource {
public:
    TestOps(WebWindows& windows, Recorder& recorder);

    void on_call(std::string_view op, const json& args, const std::string& caller) override;
    void set_title(OpCall call, TitleArgs args) override;
    void destroy_window(OpCall call) override;
    void intercept_close(OpCall call, InterceptCloseArgs args) override;
    void message(OpCall call, MessageArgs args) override;
    void confirm(OpCall call, MessageArgs args) override;
    void open_dialog(OpCall call, OpenDialogArgs args) override;
    void save_dialog(OpCall call, SaveDialogArgs args) override;
    void read_text(OpCall call) override;
    void write_text(OpCall call, TextArgs args) override;
    void read_primary(OpCall call) override;
    void notification_permission(OpCall call) override;
    void request_notification_permission(OpCall call) override;
    void notify(OpCall call, NotifyArgs args) override;
    void open_url(OpCall call, UrlArgs args) override;
    void set_popup_colors(OpCall call, PopupColorsArgs args) override;
    void hold_tooltips(OpCall call, TooltipsArgs args) override;

    // A "test:" command (the full name). Unknown names are rejected like unknown commands.
    void test_command(app::App& app, std::string_view name, const json& args, app::Reply reply);

    json state(std::string_view key) const;

    // The image of the state "clipboard.image": {"width", "height", "rgba" (standard base64)},
    // or null for a clipboard without one.
    void read_clipboard_image(std::function<void(std::optional<platform::ClipboardImage>)> done) override;

private:
    WebWindows& windows_;
    Recorder& recorder_;
    mutable std::mutex mu_;
    json state_;
};

}  // namespace parlowen::host::web
