// Test support for the desktop host: GTK started once per process (under Xvfb and a private
// session bus, see register.cmake), bounded waits that keep the main loop turning, and calls
// into a page's script.
#pragma once

#include "app/app.hpp"
#include "core/runtime.hpp"
#include "host/gtk/desktop_host.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace parlowen::testing {

// Turns the main loop until `done` holds, for at most `seconds`. Returns whether it held.
bool spin_until(const std::function<bool()>& done, int seconds = 60);

// A fresh private folder, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A call of an async function body in the page; its value is JSON.stringify of the result.
class PageCall {
public:
    PageCall(WebKitWebView* view, const std::string& body);
    bool done() const { return state_->done; }
    // Waits for the result (bounded); an exception in the page becomes "throw: <message>".
    std::string result();

    struct State {
        bool done = false;
        std::string value;
    };

private:
    std::shared_ptr<State> state_;
};

// Runs `body` as an async function in the page and waits for its JSON-stringified result.
std::string in_page(WebKitWebView* view, const std::string& body);

// The body that posts one message to the host, as the page's bridge does, and returns the
// host's reply text.
std::string post_body(const std::string& cmd, const std::string& args_json = "{}");

// The host's reply text out of the page's result for a posted message (a JSON string).
std::string reply_text(const std::string& page_result);

// The host with an application, the way `run` assembles them, minus single instance.
class DesktopHostTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    host::gtk::HostOptions options();
    // Creates a window with the embedded page at `url` and waits until the page has loaded.
    void open(const std::string& label, const std::string& url = "index.html");
    WebKitWebView* view(const std::string& label);
    GtkWindow* window(const std::string& label);
    // Posts a message from the page of `label` and returns the host's reply text.
    std::string post(const std::string& label, const std::string& cmd, const std::string& args_json = "{}");

    std::unique_ptr<TempDir> dir_;
    std::unique_ptr<host::gtk::MainThread> main_;
    std::unique_ptr<core::Runtime> runtime_;
    std::unique_ptr<host::gtk::DesktopHost> host_;
    std::unique_ptr<app::App> app_;
    bool last_window_closed_ = false;
    std::vector<std::string> opened_;  // what the opener was asked to open
};

}  // namespace parlowen::testing
