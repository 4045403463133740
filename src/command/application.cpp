/*
 * Sets up the application object with its serial input lane, and guards the start-up folder with a
 * mutex.
 */
#include "command/application.hpp"

#include "core/sync.hpp"

namespace parlowen::app {

App::App(core::Runtime& runtime, WindowHost& host)
    : runtime_(runtime), host_(host), input_lane_(std::make_unique<core::SerialLane>(runtime.executor())) {}

// Defined here because the header only forward-declares SerialLane, which unique_ptr must see
// whole to delete.
App::~App() = default;

void InitialCwd::store(std::string value) {
    std::lock_guard lock(mu_);
    value_ = std::move(value);
}

std::optional<std::string> InitialCwd::take() {
    std::lock_guard lock(mu_);
    auto out = std::move(value_);
    // A moved-from optional still counts as filled; the reset makes the next take answer none.
    value_.reset();
    return out;
}

}  // namespace parlowen::app
