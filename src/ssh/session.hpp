// Interactive SSH sessions: the ssh_connect command, which connects (directly or through jump
// servers), opens a shell on a pseudo-terminal of the pane's size, sends the start-up input and
// runs the session through the same session table and events as a local shell. Its reader and
// writer tasks are in session_io.hpp, its local port forwards in session_forwards.hpp.
#pragma once

#include "command/application.hpp"
#include "command/commands.hpp"
#include "core/clock.hpp"
#include "core/result.hpp"
#include "session/session_manager.hpp"
#include "ssh/connect_params.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlowen::ssh {

// Opening the channel, the pseudo-terminal and the shell, all together.
inline constexpr std::chrono::seconds shell_setup_limit{20};


// A start-up command with the tmux preset: "tmux" or "tmux ..." (trimmed) gets the tail that
// turns on the mouse, sets the escape delay to 0 and adds true colour; anything else is only
// trimmed. Leading and trailing Unicode white space goes in every case.
std::string apply_tmux_preset(std::string_view startup, bool preset);

// The folder part of the start-up input: "cd '{folder}'\n" with the trimmed folder as one
// single-quoted word ("'" written as '\''), or nothing for a blank folder.
std::string cd_line(std::string_view cwd);

// Everything typed into a new shell, in one piece: the cd line, then the start-up command (with
// the preset) and a line feed when it is not blank. Empty when there is nothing to send.
std::string startup_input(const std::optional<std::string>& cwd, const std::optional<std::string>& startup,
                          bool preset);

// Makes the session id, connects, reports a newly learned host key ("ssh-first-key"), opens the
// shell, sends the start-up input, records the live connection, starts the forwards and the
// session's tasks. Does not register the session. Errors: the connect's text unchanged, "open
// channel failed: {}", "request_pty failed: {}", "request_shell failed: {}", "shell setup timed
// out (20s)". `clock` bounds the shell set-up and times the output batches and the waits for
// acknowledgements (the connect keeps its own limits on the system clock).
core::Task<Result<session::OpenedSession>> open_ssh_session(app::App& app, ConnectParams params,
                                                      core::Clock& clock = core::system_clock());

struct SshConnectArgs {
    app::json params;  // ConnectParams, read in the body
    void describe(auto& arg) { arg("params", params); }
};
// -> the session id (a JSON string), once registered in the application's SessionManager. A
// stored secret is filled in only for the saved server it belongs to (same host, port and
// user); its store's error fails the call before anything is connected.
core::Task<app::CommandResult> cmd_ssh_connect(app::CallContext ctx, SshConnectArgs args);

}  // namespace parlowen::ssh
