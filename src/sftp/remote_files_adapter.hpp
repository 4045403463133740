// The real servers behind the agent support services (usage scans, image pastes): saved servers
// reached over SSH (a terminal session's live connection, or a connection of their own) and our
// SFTP client on them, seen through the narrow interfaces of usage/remote_files.hpp. Time limits
// are the callers': nothing here bounds a step beyond the SFTP client's own request limit.
#pragma once

#include "command/application.hpp"
#include "core/runtime.hpp"
#include "ssh/connect.hpp"
#include "usage/remote_files.hpp"

#include <memory>

namespace parlowen::sftp {

// Saved servers over SSH: find_live is ssh::find_live_connection; connect is
// ssh::params_from_server (on the runtime's blocking threads) and then ssh::connect_with_timeout,
// their error texts unchanged, telling `report` of every key it pins.
std::shared_ptr<usage::RemoteServers> make_remote_servers(core::Runtime& runtime, ssh::FirstKeyReport report);

// Makes make_remote_servers() the application's remote_servers service unless one is there
// already, reporting new keys as "ssh-first-key" to the main window.
void register_remote_servers(app::App& app);

}  // namespace parlowen::sftp
