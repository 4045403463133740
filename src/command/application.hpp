// The application object: what every command can reach (the runtime, the window host, the
// application-wide services). Start-up, at the top, builds the services; this layer only names
// them, so it needs none of the subsystems that define them.
#pragma once

#include "command/command.hpp"
#include "command/window_host.hpp"
#include "core/runtime.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace parlowen::core {
class SerialLane;
}
namespace parlowen::session {
class SessionManager;
}
namespace parlowen::sftp {
class SftpManager;
class DefaultAppOpener;
}  // namespace parlowen::sftp
namespace parlowen::usage {
class RemoteServers;
}
namespace parlowen::platform {
class ClipboardImageSource;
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

// The application-wide services. Start-up (`setup_app`) builds each of the first three that
// nobody provided before it, once, before the first command is served; they stay as they are
// for the life of the application, so a command never meets one that is missing. A host or a
// test may put its own in first.
struct Services {
    std::shared_ptr<session::SessionManager> sessions;
    std::shared_ptr<sftp::SftpManager> sftp_sessions;
    // The saved servers' files, for the remote usage scan and remote pastes.
    std::shared_ptr<usage::RemoteServers> remote_servers;
    // The host's clipboard image; none in a host without a clipboard, where a paste finds no image.
    std::shared_ptr<platform::ClipboardImageSource> clipboard_image;
    // Opens an edited remote file's local copy; none means the desktop's default application.
    std::shared_ptr<sftp::DefaultAppOpener> app_opener;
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

    // Filled in during start-up only; read-only once commands are served.
    Services& services() noexcept { return services_; }
    session::SessionManager& sessions() noexcept { return *services_.sessions; }
    sftp::SftpManager& sftp_sessions() noexcept { return *services_.sftp_sessions; }
    usage::RemoteServers& remote_servers() noexcept { return *services_.remote_servers; }

private:
    core::Runtime& runtime_;
    WindowHost& host_;
    InitialCwd initial_cwd_;
    std::unique_ptr<core::SerialLane> input_lane_;
    Services services_;
};

}  // namespace parlowen::app
