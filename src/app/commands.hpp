// The command table: the 52 names the page may call, the arguments of each (key and kind, in
// decoding order), whether it runs at once on the host's thread or as a task, and its body.
// Subsystems add their bodies here as they are built; until then a body rejects with
// "{name}: not available yet".
#pragma once

#include "app/app.hpp"
#include "app/args.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace parlowen::app {

// What a body knows of its call besides the arguments.
struct CallContext {
    App& app;
    std::string command;
    std::string caller;
};

// A body's answer: a JSON value (null for "nothing") or the error text, unchanged.
using CommandResult = Result<json>;
using SyncBody = CommandResult (*)(CallContext&, Args&);
using AsyncBody = core::Task<CommandResult> (*)(CallContext, Args);

enum class Mode { Sync, Async };

struct CommandSpec {
    std::string_view name;
    Mode mode;
    std::array<ArgSpec, 3> arg_storage;
    std::size_t arg_count;
    SyncBody sync_body;    // Mode::Sync
    AsyncBody async_body;  // Mode::Async
    // Input about one terminal session: runs in the order the page sent it, although as a
    // task (successive keystrokes or pasted chunks must never overtake each other).
    bool ordered = false;

    std::span<const ArgSpec> args() const { return {arg_storage.data(), arg_count}; }
};

std::span<const CommandSpec> all_commands();
const CommandSpec* find_command(std::string_view name);

}  // namespace parlowen::app
