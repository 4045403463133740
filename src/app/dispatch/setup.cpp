// The application-wide states, registered once before the first command. They live here,
// above every subsystem, because the application object itself knows none of them.
#include "app/app.hpp"
#include "session/session_manager.hpp"
#include "sftp/remote_files_adapter.hpp"
#include "sftp/sftp_manager.hpp"

namespace parlowen::app {

void setup_app(App& app) {
    app.manage(std::make_shared<session::SessionManager>());
    app.manage(std::make_shared<sftp::SftpManager>());
    sftp::register_remote_servers(app);
}

}  // namespace parlowen::app
