// The test host's stand-in for desktop windows: one record per window, in creation order,
// and the connections of the page that carry its label. A record outlives its window marked
// as destroyed, so a test can see what went and when; only live records count as windows.
#pragma once

#include "app/app.hpp"
#include "command/window_host.hpp"

#include <nlohmann/json.hpp>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlowen::host::web {

using json = nlohmann::json;

// Every host operation and window request, as {"op":..., "label":..., ...}, for tests to read.
class Recorder {
public:
    void add(json entry);
    json all() const;  // an array, oldest first
    void clear();

private:
    mutable std::mutex mu_;
    std::vector<json> entries_;
};

// The page's connections, grouped by window label. Callable from any thread.
class Connections {
public:
    virtual ~Connections() = default;
    virtual void send_to(std::string label, std::string frame) = 0;
    virtual void send_all(std::string frame) = 0;
    // Closes them once the frames already queued for them are written.
    virtual void close_label(std::string label) = 0;
    // Whether the frames sent to `label` and not yet written leave room (app::Emitter::has_room).
    virtual bool has_room(std::string_view label) = 0;
    virtual core::Task<void> wait_for_room(std::string label) = 0;
};

class WebWindows : public app::WindowHost {
public:
    WebWindows(Connections& connections, Recorder& recorder);

    // The application whose window hook runs when a window is destroyed. Set before use.
    void bind(app::App& app);

    void emit_to(std::string_view label, std::string_view event, const json& payload) override;
    void emit_all(std::string_view event, const json& payload) override;
    bool has_room(std::string_view label) override { return connections_.has_room(label); }
    core::Task<void> wait_for_room(std::string label) override { return connections_.wait_for_room(std::move(label)); }
    std::vector<std::string> window_labels() override;
    bool has_window(std::string_view label) override;
    Status create_window(const app::WindowSpec& spec) override;
    Status unminimize(std::string_view label) override;
    Status focus(std::string_view label) override;
    Status destroy(std::string_view label) override;
    // Recorded as {"op":"window|badge","label":"main","count":N}; the count shows in `main`'s record.
    Status set_badge(std::uint32_t count) override;

    // A connection of the page arrived for `label`: without a live window of that label,
    // one is recorded as opened by the page.
    void attach(std::string_view label);
    Status set_title(std::string_view label, std::string title);
    Status set_intercept_close(std::string_view label, bool enabled);
    // Whether the live window intercepts its close requests; none when there is no such window.
    std::optional<bool> intercepts_close(std::string_view label);
    // Every record, destroyed ones included, in creation order.
    json records();

private:
    struct Record {
        app::WindowSpec spec;
        bool minimized = false;
        bool focused = false;
        bool destroyed = false;
        bool intercept_close = false;
        bool opened_by_page = false;
        std::uint32_t badge = 0;
    };
    Record* live(std::string_view label);  // mu_ held
    static Status no_window(std::string_view label);

    Connections& connections_;
    Recorder& recorder_;
    app::App* app_ = nullptr;
    std::mutex mu_;
    std::vector<Record> records_;
};

}  // namespace parlowen::host::web
