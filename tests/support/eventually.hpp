// Polls a condition that another thread or process makes true. The limit only keeps a fault from
// hanging the test; it measures nothing.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace parlowen::testing {

inline constexpr std::chrono::seconds kHangGuard{60};

// Whether `pred` came true within `limit`.
inline bool eventually(const std::function<bool()>& pred, std::chrono::seconds limit = kHangGuard) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace parlowen::testing
