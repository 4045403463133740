// Event bytes on their way to the pages of each window label and not yet taken by them. Both
// hosts count what they send here, so that producers of terminal output can wait while a page
// falls behind (app::Emitter::wait_for_room) and the process's memory stays bounded whatever the
// pages do.
#pragma once

#include "core/runtime.hpp"
#include "core/sync.hpp"

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace parlowen::host {

class Backlog {
public:
    // Per window label. Large enough to keep a page that keeps up busy (a few hundred
    // milliseconds of a fast terminal), small enough not to matter beside the page itself.
    static constexpr std::size_t default_limit = 16u << 20;

    explicit Backlog(std::size_t limit = default_limit);
    Backlog(const Backlog&) = delete;
    Backlog& operator=(const Backlog&) = delete;

    // Counts `bytes` against `label` until the returned ticket (its last copy) is destroyed.
    // The ticket may outlive the Backlog. Any thread.
    std::shared_ptr<void> hold(std::string_view label, std::size_t bytes);

    bool has_room(std::string_view label) const;
    core::Task<void> wait_for_room(std::string label);
    std::size_t queued(std::string_view label) const;
    std::size_t limit() const { return limit_; }

private:
    struct State {
        mutable std::mutex mu;
        std::unordered_map<std::string, std::size_t> queued;
        core::Notify room;  // woken when a label's backlog falls below the limit
    };
    static std::size_t queued_in(const State& state, std::string_view label);
    std::size_t limit_;
    std::shared_ptr<State> state_;
};

}  // namespace parlowen::host
