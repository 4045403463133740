// Quitting's own work, above every subsystem like the states it reaches.
#include "app/app.hpp"
#include "sftp/edit.hpp"
#include "sftp/sftp_manager.hpp"

namespace parlowen::app {

std::vector<std::string> finish_before_quit(App& app, std::chrono::milliseconds limit) {
    auto manager = app.state<sftp::SftpManager>();
    if (!manager) return {};
    return sftp::finish_edits_before_quit(manager->edits(), app.runtime(), limit);
}

}  // namespace parlowen::app
