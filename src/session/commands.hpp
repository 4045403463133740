// The terminal input commands: input, acknowledgement, size change and close of a running
// session by its id, SSH and local alike. They reach the table as the application's sessions
// service. Their order per session is kept by the dispatcher, not here.
#pragma once

#include "command/commands.hpp"
#include "session/session_manager.hpp"

namespace parlowen::session {

// The application's services for the I/O of a session that a command opens.
inline SessionServices session_services(app::App& app) { return {app.emitter(), app.runtime(), app.sessions()}; }

// sessionId, b64 -> null | "bad base64: {}" | "no such session" | "session closed"
core::Task<app::CommandResult> cmd_ssh_send(app::CallContext ctx, app::Args args);
// sessionId, bytes -> null (an unknown id is ignored)
core::Task<app::CommandResult> cmd_ssh_ack(app::CallContext ctx, app::Args args);
// sessionId, cols, rows -> null | "no such session" | "session closed"
core::Task<app::CommandResult> cmd_ssh_resize(app::CallContext ctx, app::Args args);
// sessionId -> null (an unknown id is ignored)
core::Task<app::CommandResult> cmd_ssh_disconnect(app::CallContext ctx, app::Args args);

}  // namespace parlowen::session
