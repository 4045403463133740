// What the application needs of a window host. Two hosts implement it: the GTK desktop host
// and the loopback test host. Every method may be called from any thread; implementations
// carry the call to their own thread.
#pragma once

#include "core/result.hpp"
#include "core/runtime.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace parlowen::app {

// Sends the back end's named events to pages. Subsystems emit through this and never see
// the host behind it.
class Emitter {
public:
    virtual ~Emitter() = default;
    // To every window whose label is exactly `label`. A missing window is not an error: the
    // event is dropped, as the page would drop it.
    virtual void emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) = 0;
    // To every window.
    virtual void emit_all(std::string_view event, const nlohmann::json& payload) = 0;

    // Room for bulk output (terminal data) in the windows labelled `label`: the events sent to
    // them and not yet taken by their pages come to less than the host's limit. A producer of
    // such output looks after each event and waits for room when there is none, so a page that
    // falls behind, or hangs, holds the producer back instead of the host queueing without end.
    // There is room when no such window is open, and always in a host that queues nothing.
    virtual bool has_room(std::string_view label) {
        (void)label;
        return true;
    }
    // Completes once has_room(label) holds. Any thread; honours cancellation.
    virtual core::Task<void> wait_for_room(std::string label) {
        (void)label;
        co_return;
    }
};

struct WindowSpec {
    std::string label;      // "main", "sftp-<server id>"
    std::string url;        // page path with query, e.g. "index.html?sftp=<percent-encoded id>"
    std::string title;
    int width = 1200;       // inner size, logical pixels
    int height = 780;
    int min_width = 0;
    int min_height = 0;
    std::uint32_t background = 0x090b11ffu;  // RRGGBBAA, painted before the page draws
};

class WindowHost : public Emitter {
public:
    // Labels of the open windows, in the host's order (creation order).
    virtual std::vector<std::string> window_labels() = 0;
    virtual bool has_window(std::string_view label) = 0;
    // Fails when a window with the label exists already.
    virtual Status create_window(const WindowSpec& spec) = 0;
    virtual Status unminimize(std::string_view label) = 0;
    virtual Status focus(std::string_view label) = 0;
    // Destroys at once: no close request that the page could hold back.
    virtual Status destroy(std::string_view label) = 0;
    // Marks the window `main` for attention while `count` is above 0 (a dot over its icon, the
    // urgency hint, the launcher's count); 0 clears it. Hosts without such a place ignore it.
    virtual Status set_badge(std::uint32_t count) {
        (void)count;
        return {};
    }
};

}  // namespace parlowen::app
