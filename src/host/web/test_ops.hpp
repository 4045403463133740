// The host operations of the test host, answered from state that a test sets, each call
// recorded; and the "test:" commands through which tests set that state, read the records,
// and stand in for the user (close buttons, second launches, dropped files).
#pragma once

#include "app/app.hpp"
#include "host/bridge.hpp"
#include "host/web/windows.hpp"
#include "platform/clipboard_image.hpp"

#include <mutex>
#include <string>
#include <string_view>

namespace parlowen::host::web {

class TestOps : public HostOps, public platform::ClipboardImageSource {
public:
    TestOps(WebWindows& windows, Recorder& recorder);

    void call(std::string_view op, const json& args, const std::string& caller, app::Reply reply) override;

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
