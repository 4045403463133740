// The application's services, built once before the first command. They are built here, above
// every subsystem, because the application object only names them.
#include "app/app.hpp"
#include "session/session_manager.hpp"
#include "sftp/remote_files_adapter.hpp"
#include "sftp/sftp_manager.hpp"

namespace parlowen::app {

void setup_app(App& app) {
    Services& services = app.services();
    if (!services.sessions) services.sessions = std::make_shared<session::SessionManager>();
    if (!services.sftp_sessions) services.sftp_sessions = std::make_shared<sftp::SftpManager>();
    sftp::register_remote_servers(app);
}

}  // namespace parlowen::app
