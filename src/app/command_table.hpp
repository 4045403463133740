// The command table: the 52 names the page may call, the arguments of each (key and kind, in
// decoding order), whether it runs at once on the host's thread or as a task, and its body.
#pragma once

#include "command/commands.hpp"

#include <array>
#include <span>
#include <string_view>

namespace parlowen::app {

enum class Mode { Sync, Async };

struct CommandSpec {
    std::string_view name;
    Mode mode;
    std::array<ArgSpec, 5> arg_storage;
    std::size_t arg_count;
    SyncBody sync_body;    // Mode::Sync
    AsyncBody async_body;  // Mode::Async
    // Input about one terminal session: runs in the order the page sent it, although as a
    // task (successive keystrokes or pasted chunks must never overtake each other).
    bool ordered = false;
    // The request carries a secret (a password, a stored secret): its body is wiped once decoded.
    bool sensitive = false;

    std::span<const ArgSpec> args() const { return {arg_storage.data(), arg_count}; }
};

std::span<const CommandSpec> all_commands();
const CommandSpec* find_command(std::string_view name);

}  // namespace parlowen::app
