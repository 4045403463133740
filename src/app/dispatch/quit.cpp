// Quitting's own work, above every subsystem like the services it reaches.
#include "app/app.hpp"
#include "sftp/edit.hpp"
#include "sftp/sftp_manager.hpp"
#include "ssh/connection.hpp"

namespace parlowen::app {

std::vector<std::string> finish_before_quit(App& app, std::chrono::milliseconds limit) {
    return sftp::finish_edits_before_quit(app.sftp_sessions().edits(), app.runtime(), limit);
}

bool end_connections_before_exit(std::chrono::milliseconds limit) { return ssh::end_connections(limit); }

}  // namespace parlowen::app
