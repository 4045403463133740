// The command table: every name the page may call, whether it runs at once on the host's thread
// or as a task, and its body. The body's argument struct lists the arguments (key and kind, in
// decoding order), so a row says all there is to know of a command. The build writes the table
// out (command_table_json), and the page's tests hold every call the page makes against it.
#pragma once

#include "command/commands.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace parlowen::app {

enum class Mode { Sync, Async };

struct CommandSpec;

// A row's way to its body: decode the request's arguments into the body's struct, forget the
// raw body, run the body and answer. A synchronous row does it at once; an asynchronous one is
// the task that does it.
using SyncEntry = void (*)(App&, const CommandSpec&, CommandRequest&);
using AsyncEntry = core::Task<void> (*)(App&, const CommandSpec&, CommandRequest);

struct CommandSpec {
    std::string_view name;
    Mode mode;
    SyncEntry run_sync = nullptr;    // Mode::Sync
    AsyncEntry run_async = nullptr;  // Mode::Async
    // The arguments, key and kind, in decoding order.
    std::vector<ArgSpec> (*args)() = nullptr;
    // Input about one terminal session: runs in the order the page sent it, although as a
    // task (successive keystrokes or pasted chunks must never overtake each other).
    bool ordered = false;
    // The request carries a secret (a password, a stored secret): its body is wiped once decoded.
    bool sensitive = false;
};

std::span<const CommandSpec> all_commands();
const CommandSpec* find_command(std::string_view name);

// The table as the page's contract, in table order: {"commands": [{"name", "mode" ("sync" or
// "async"), "ordered", "sensitive", "args": [{"key", "kind"}]}]}, the kinds named by kind_name.
std::string command_table_json();

}  // namespace parlowen::app
