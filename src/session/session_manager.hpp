// The application-wide table of running terminal sessions. The table, flow control and the
// session commands arrive with the terminal sessions; for now the state exists so that the
// start-up order (registered before the first command) holds from the beginning.
#pragma once

namespace parlowen::session {

class SessionManager {
public:
    SessionManager() = default;
};

}  // namespace parlowen::session
