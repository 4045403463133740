// The application object: what every command can reach (the runtime, the window host, the
// application-wide states) and the start-up callbacks that a host calls.
#pragma once

#include "app/command.hpp"
#include "app/window_host.hpp"
#include "core/runtime.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace parlowen::core {
class SerialLane;
}

namespace parlowen::app {

// The folder given with --cwd at start-up, handed to the page once.
class InitialCwd {
public:
    void store(std::string value);
    std::optional<std::string> take();

private:
    std::mutex mu_;
    std::optional<std::string> value_;
};

class App {
public:
    App(core::Runtime& runtime, WindowHost& host);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    core::Runtime& runtime() noexcept { return runtime_; }
    WindowHost& host() noexcept { return host_; }
    Emitter& emitter() noexcept { return host_; }
    InitialCwd& initial_cwd() noexcept { return initial_cwd_; }
    // Where input about terminal sessions runs, one command after another in arrival order.
    core::SerialLane& input_lane() noexcept { return *input_lane_; }

    // Registers an application-wide state of type T. When one of that type is registered
    // already, it stays and `value` is discarded; returns whether `value` was added.
    template <class T>
    bool manage(std::shared_ptr<T> value) {
        std::lock_guard lock(states_mu_);
        return states_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
    }

    // The registered state of type T, or null before `setup_app`.
    template <class T>
    std::shared_ptr<T> state() {
        std::lock_guard lock(states_mu_);
        auto it = states_.find(std::type_index(typeid(T)));
        if (it == states_.end()) return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

private:
    core::Runtime& runtime_;
    WindowHost& host_;
    InitialCwd initial_cwd_;
    std::unique_ptr<core::SerialLane> input_lane_;
    std::mutex states_mu_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

// --cwd scan over an argument list whose first entry is the program path.
std::optional<std::string> find_cwd_arg(const std::vector<std::string>& args);
std::string normalize_cwd_arg(std::string_view value);

// Registers SessionManager, then SftpManager. Called once by the host when its loop is ready,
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
