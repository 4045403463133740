/*
 * Keeps the host's windows as records in memory: an operation finds the live record by its label
 * under one mutex and changes it, or fails when there is none, while events become frames for the
 * page's connections. Unminimize, focus and badge also log to the recorder, after the window lock
 * is released, so the two locks are never held together. Destroying a window marks its record,
 * closes its connections and then runs the application's hook, which is skipped until bind() was
 * called.
 */
#include "host/web/windows.hpp"

#include "host/bridge.hpp"

#include <cstdio>

namespace parlowen::host::web {

void Recorder::add(json entry) {
    std::lock_guard lock(mu_);
    entries_.push_back(std::move(entry));
}

json Recorder::all() const {
    std::lock_guard lock(mu_);
    // Copies the entries under the lock, so the result stays as it is while other threads add
    // more; with no entries it is [].
    return json(entries_);
}

void Recorder::clear() {
    std::lock_guard lock(mu_);
    entries_.clear();
}

WebWindows::WebWindows(Connections& connections, Recorder& recorder) : connections_(connections), recorder_(recorder) {}

void WebWindows::bind(app::App& app) { app_ = &app; }

void WebWindows::emit_to(std::string_view label, std::string_view event, const json& payload) {
    connections_.send_to(std::string(label), encode_event(event, payload));
}

void WebWindows::emit_all(std::string_view event, const json& payload) {
    connections_.send_all(encode_event(event, payload));
}

// The pointer leads into records_, and a push_back may move its elements: use it only under the
// lock that covered the lookup. Destroyed records are skipped, so after "a" is destroyed and
// created again there are two records for "a" and the newer one is found.
WebWindows::Record* WebWindows::live(std::string_view label) {
    for (auto& r : records_) {
        if (!r.destroyed && r.spec.label == label) return &r;
    }
    return nullptr;
}

Status WebWindows::no_window(std::string_view label) {
    return fail("no window labelled " + std::string(label));
}

std::vector<std::string> WebWindows::window_labels() {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& r : records_) {
        if (!r.destroyed) out.push_back(r.spec.label);
    }
    return out;
}

bool WebWindows::has_window(std::string_view label) {
    std::lock_guard lock(mu_);
    return live(label) != nullptr;
}

Status WebWindows::create_window(const app::WindowSpec& spec) {
    std::lock_guard lock(mu_);
    // Lookup and push_back share one lock, so two threads cannot both add the same label; attach()
    // does likewise, which keeps at most one live record per label.
    if (live(spec.label) != nullptr) return fail("a window labelled " + spec.label + " exists already");
    records_.push_back(Record{spec});
    return {};
}

Status WebWindows::unminimize(std::string_view label) {
    {
        std::lock_guard lock(mu_);
        Record* r = live(label);
        if (r == nullptr) return no_window(label);
        r->minimized = false;
    }
    recorder_.add({{"op", "window|unminimize"}, {"label", std::string(label)}});
    return {};
}

Status WebWindows::focus(std::string_view label) {
    {
        std::lock_guard lock(mu_);
        Record* r = live(label);
        if (r == nullptr) return no_window(label);
        // One window has the focus at a time.
        for (auto& other : records_) other.focused = false;
        // Set after the loop, which cleared this record too. An unknown label has returned before
        // that, leaving the focus where it was.
        r->focused = true;
    }
    recorder_.add({{"op", "window|focus"}, {"label", std::string(label)}});
    return {};
}

Status WebWindows::set_badge(std::uint32_t count) {
    {
        std::lock_guard lock(mu_);
        Record* r = live("main");
        if (r == nullptr) return no_window("main");
        r->badge = count;
    }
    recorder_.add({{"op", "window|badge"}, {"label", "main"}, {"count", count}});
    return {};
}

Status WebWindows::destroy(std::string_view label) {
    {
        std::lock_guard lock(mu_);
        Record* r = live(label);
        if (r == nullptr) return no_window(label);
        // Marked before the hook runs, so a second destroy of this label, even from within the
        // hook, fails instead of running the hook again.
        r->destroyed = true;
        r->focused = false;
    }
    connections_.close_label(std::string(label));
    // The lock is not held here: the hook destroys further windows through this host. When
    // the last window is gone the test host keeps running, unlike the desktop program: the
    // test that started it ends it with SIGTERM.
    if (app_ != nullptr) app::handle_window_event(*app_, label, app::WindowEvent::Destroyed);
    return {};
}

void WebWindows::attach(std::string_view label) {
    std::lock_guard lock(mu_);
    // A further connection for a live label keeps the record and its state; one that comes after a
    // destroy starts a fresh record.
    if (live(label) != nullptr) return;
    Record r;
    r.spec.label = std::string(label);
    r.opened_by_page = true;
    records_.push_back(std::move(r));
}

Status WebWindows::set_title(std::string_view label, std::string title) {
    std::lock_guard lock(mu_);
    Record* r = live(label);
    if (r == nullptr) return no_window(label);
    r->spec.title = std::move(title);
    return {};
}

Status WebWindows::set_intercept_close(std::string_view label, bool enabled) {
    std::lock_guard lock(mu_);
    Record* r = live(label);
    if (r == nullptr) return no_window(label);
    r->intercept_close = enabled;
    return {};
}

std::optional<bool> WebWindows::intercepts_close(std::string_view label) {
    std::lock_guard lock(mu_);
    Record* r = live(label);
    // Kept apart from false, which means a live window that lets its close requests through.
    if (r == nullptr) return std::nullopt;
    return r->intercept_close;
}

json WebWindows::records() {
    std::lock_guard lock(mu_);
    json out = json::array();
    for (const auto& r : records_) {
        char background[16];
        // Eight hex digits, padded with zeros: 0xff gives "#000000ff", ten bytes with the
        // terminator.
        std::snprintf(background, sizeof background, "#%08x", r.spec.background);
        out.push_back({
            {"label", r.spec.label},
            {"url", r.spec.url},
            {"title", r.spec.title},
            {"width", r.spec.width},
            {"height", r.spec.height},
            {"minWidth", r.spec.min_width},
            {"minHeight", r.spec.min_height},
            {"background", background},
            {"minimized", r.minimized},
            {"focused", r.focused},
            {"destroyed", r.destroyed},
            {"interceptClose", r.intercept_close},
            {"openedByPage", r.opened_by_page},
            {"badge", r.badge},
        });
    }
    return out;
}

}  // namespace parlowen::host::web
