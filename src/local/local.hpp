// Local shells: the local_connect command, which starts the user's shell (or the one the page
// names) on a pseudo-terminal of the pane's size and runs it as a terminal session like any
// other, driven by ssh_send, ssh_resize, ssh_ack and ssh_disconnect and ending with ssh-closed.
// This folder owns the pseudo-terminal (pty.hpp), the choice of program and its working-folder
// hook (shell_command.hpp), and the session's threads and writer task (io.hpp).
#pragma once

#include "command/commands.hpp"
#include "core/result.hpp"
#include "local/io.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace parlowen::local {

// The argument `params` of local_connect.
struct LocalParams {
    std::optional<std::string> shell;    // the program; none: the login shell
    std::optional<std::string> cwd;      // none or empty: the home folder
    std::uint32_t cols = 80;
    std::uint32_t rows = 24;
    std::optional<std::string> startup;  // typed into the shell first; none or empty: nothing
};

// An object (every key optional; null for shell, cwd and startup counts as absent; other keys
// are passed over) or an array of at most five values in the order above. The failure is the
// detail after "invalid args `params` for command `local_connect`: ", e.g.
// "invalid type: string \"x\", expected u32" or "invalid length 6, expected fewer elements in
// array"; neither an object nor an array: "invalid type: ..., expected struct LocalParams".
Result<LocalParams> read_local_params(const nlohmann::json& value);

// Makes the id, starts the shell on a new pseudo-terminal and the session's threads and writer
// task, and queues `startup` followed by CR (Enter) as its first input. Does not register the
// session. Failures: "openpty failed: {}", "spawn '{program}' failed: {}", "start session
// threads failed: {}".
Result<OpenedSession> open_local_session(app::App& app, LocalParams params);

struct LocalConnectArgs {
    app::json params;  // LocalParams, read in the body
    void describe(auto& arg) { arg("params", params); }
};
// -> the session id (a JSON string), once registered in the application's SessionManager.
core::Task<app::CommandResult> cmd_local_connect(app::CallContext ctx, LocalConnectArgs args);

}  // namespace parlowen::local
