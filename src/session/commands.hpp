// The terminal input commands: input, acknowledgement, size change and close of a running
// session by its id, SSH and local alike. They reach the table as the application's sessions
// service. Their order per session is kept by the dispatcher, not here.
#pragma once

#include "command/commands.hpp"
#include "session/session_manager.hpp"

#include <cstdint>
#include <string>

namespace parlowen::session {

// The application's services for the I/O of a session that a command opens.
inline SessionServices session_services(app::App& app) { return {app.emitter(), app.runtime(), app.sessions()}; }

struct SshSendArgs {
    std::string session_id;
    std::string b64;  // the bytes to send, standard base64
    void describe(auto& arg) { arg("sessionId", session_id); arg("b64", b64); }
};
// -> null | "bad base64: {}" | "no such session" | "session closed"
core::Task<app::CommandResult> cmd_ssh_send(app::CallContext ctx, SshSendArgs args);

struct SshAckArgs {
    std::string session_id;
    std::uint64_t bytes = 0;  // output bytes the page has consumed
    void describe(auto& arg) { arg("sessionId", session_id); arg("bytes", bytes); }
};
// -> null (an unknown id is ignored)
core::Task<app::CommandResult> cmd_ssh_ack(app::CallContext ctx, SshAckArgs args);

struct SshResizeArgs {
    std::string session_id;
    std::uint32_t cols = 0;
    std::uint32_t rows = 0;
    void describe(auto& arg) { arg("sessionId", session_id); arg("cols", cols); arg("rows", rows); }
};
// -> null | "no such session" | "session closed"
core::Task<app::CommandResult> cmd_ssh_resize(app::CallContext ctx, SshResizeArgs args);

struct SshDisconnectArgs {
    std::string session_id;
    void describe(auto& arg) { arg("sessionId", session_id); }
};
// -> null (an unknown id is ignored)
core::Task<app::CommandResult> cmd_ssh_disconnect(app::CallContext ctx, SshDisconnectArgs args);

}  // namespace parlowen::session
