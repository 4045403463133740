// The top of the application: what a host calls to start it, to hand it the page's commands and
// the windows' events, and to quit. The application object itself is the command layer's.
#pragma once

#include "command/application.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlowen::app {

// --cwd scan over an argument list whose first entry is the program path.
std::optional<std::string> find_cwd_arg(const std::vector<std::string>& args);
std::string normalize_cwd_arg(std::string_view value);

// Builds the application's services (the session table, the SFTP session table, the saved
// servers' files) that nobody has provided yet. Called once by the host when its loop is ready,
// after the window `main` exists and before the first command is served.
void setup_app(App& app);

// Quitting, from the moment it begins (the last window gone, or a signal) to the process's end,
// takes at most quit_limit: hosts arm a core::QuitWatchdog with it. Of that, quit_upload_limit
// goes to the saves of open remote edits.
inline constexpr std::chrono::milliseconds quit_limit{1900};
inline constexpr std::chrono::milliseconds quit_upload_limit{1200};

// What quitting does before the runtime stops: uploads the saves of open remote edits that have
// not reached their servers yet, within `limit`. One text per save that did not arrive, each
// naming where its local copy is kept. Blocks the calling thread (never a runtime worker).
std::vector<std::string> finish_before_quit(App& app, std::chrono::milliseconds limit = quit_upload_limit);

// After the runtime's shutdown: ends the connections still running, waiting at most `limit` for
// their threads. When one outlasts it (blocked in a call that quitting does not wait for), it
// may still hand an answer to the runtime, and false tells the host to keep the runtime's
// memory until the process ends (core::keep_until_exit) rather than free it under that thread.
inline constexpr std::chrono::milliseconds quit_connections_limit{200};
bool end_connections_before_exit(std::chrono::milliseconds limit = quit_connections_limit);

enum class WindowEvent { Destroyed, Other };
// When `main` is destroyed, every "sftp-" window goes with it.
void handle_window_event(App& app, std::string_view label, WindowEvent event);

// A later launch handed over its arguments (program path first) and working folder.
void on_second_instance(App& app, const std::vector<std::string>& args, const std::string& cwd);

// Answers a command of the page. Returns false, leaving `req` untouched, when the name is
// none of the application's commands; the host then rejects the call.
bool dispatch_command(App& app, CommandRequest& req);

// The text a host rejects an unknown command with.
std::string command_not_found(std::string_view name);

}  // namespace parlowen::app
