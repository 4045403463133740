// A window host that records what the application asks of it.
#pragma once

#include "command/window_host.hpp"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace parlowen::testing {

// Each override holds `mu` while it touches the vectors. Tests fill and read those vectors
// directly without the lock, so they must do so only while no other thread is calling the host.
class FakeHost : public app::WindowHost {
public:
    struct Emitted {
        std::string target;  // a label, or "*" for every window
        std::string event;
        nlohmann::json payload;
    };

    void emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) override {
        std::lock_guard l(mu);
        emitted.push_back({std::string(label), std::string(event), payload});
    }
    void emit_all(std::string_view event, const nlohmann::json& payload) override {
        std::lock_guard l(mu);
        emitted.push_back({"*", std::string(event), payload});
    }
    std::vector<std::string> window_labels() override {
        // The result is a copy made under the lock, so a caller can loop over it and call
        // `destroy` for each label without upsetting its own iteration.
        std::lock_guard l(mu);
        return windows;
    }
    bool has_window(std::string_view label) override {
        std::lock_guard l(mu);
        return std::find(windows.begin(), windows.end(), label) != windows.end();
    }
    Status create_window(const app::WindowSpec& spec) override {
        std::lock_guard l(mu);
        // A second window with the same label is refused and the list is left as it was.
        if (std::find(windows.begin(), windows.end(), spec.label) != windows.end()) return fail("window exists");
        windows.push_back(spec.label);
        return {};
    }
    Status unminimize(std::string_view label) override { return record("unminimize", label); }
    Status focus(std::string_view label) override { return record("focus", label); }
    Status destroy(std::string_view label) override {
        std::lock_guard l(mu);
        auto it = std::find(windows.begin(), windows.end(), label);
        if (it == windows.end()) return fail("no such window");
        // The log entry is written only after a successful erase, so an unknown label fails and
        // leaves no trace in `ops`.
        windows.erase(it);
        ops.push_back("destroy " + std::string(label));
        return {};
    }

    std::mutex mu;
    std::vector<std::string> windows;
    // One "verb label" string per call, in call order, such as "focus main". Creating a window
    // adds nothing here.
    std::vector<std::string> ops;
    std::vector<Emitted> emitted;

private:
    // Takes `mu` itself, and `std::mutex` is not recursive, so it must not be called with the lock
    // held. The label is not looked up: unlike `destroy`, these operations succeed for a window
    // that does not exist.
    Status record(std::string_view op, std::string_view label) {
        std::lock_guard l(mu);
        ops.push_back(std::string(op) + " " + std::string(label));
        return {};
    }
};

}  // namespace parlowen::testing
