// Making authenticated SSH connections: directly or through a chain of saved jump servers, under
// the 15 s limit of a direct transport and the 60 s limit of the whole connect, with the error
// heads the page parses ("HOST_KEY_CHANGED:", "JUMP_FAIL:"); the parameters of a saved server;
// and the registry of live connections of saved servers.
#pragma once

#include "core/clock.hpp"
#include "core/result.hpp"
#include "ssh/connect_params.hpp"
#include "ssh/connection.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace parlowen::app {
class Emitter;
}

namespace parlowen::ssh {

inline constexpr std::chrono::seconds direct_connect_limit{15};
inline constexpr std::chrono::seconds connect_limit{60};
// Jump servers a chain may go through.
inline constexpr std::size_t max_jump_depth = 16;

struct SshConnection {
    ConnectionPtr handle;               // the target
    std::vector<ConnectionPtr> jumps;   // first the host reached over TCP, last the target's neighbour
    std::optional<std::string> first_key;  // the target's fingerprint when this connect learned it

    SshConnection() = default;
    SshConnection(SshConnection&&) noexcept = default;
    SshConnection& operator=(SshConnection&&) noexcept = default;
    // Releases the target before the jumps it runs through.
    ~SshConnection();
};

// Told of every host key a connect pins as new: on any leg (a jump host's too), as soon as the
// pin is written, also when the connect fails later (the key stays pinned all the same). The
// host and port are the leg's.
using FirstKeyReport = std::function<void(const std::string& host, std::uint16_t port, const std::string& fingerprint)>;

// Emits "ssh-first-key" {host, port, fingerprint} to the window `main`. The emitter must outlive
// every connect it is given to.
FirstKeyReport first_key_event(app::Emitter& emitter);

// One leg and, through params.jump_server_id, the legs before it; `visited` is the chain's list
// of jump server ids so far and grows. The clock bounds the direct transport (15 s). A
// params.host_key_fingerprint holds on the one leg of the chain whose host and port
// params.host_key_host and host_key_port name (by default the target): it names the one key
// that this leg's host may get pinned when it has no pin. Every other leg keeps to its own pin.
core::Task<Result<SshConnection>> connect(ConnectParams params, std::vector<std::string>& visited,
                                          core::Clock& clock, FirstKeyReport report = {});

// The only entry other parts use: the whole connect within 60 s ("connection timed out (60s)"),
// everything made so far released when it gives up. Every connection that can pin a key passes
// a report, so that no key is trusted without the user being told.
core::Task<Result<SshConnection>> connect_with_timeout(ConnectParams params,
                                                       core::Clock& clock = core::system_clock(),
                                                       FirstKeyReport report = {});

// "HOST_KEY_CHANGED:{host}:{port}:{algorithm} {fingerprint}".
std::string host_key_changed_error(const ConnectParams& leg, const std::string& offered_key);

// The live-connection registry of saved servers: weak references only.
void register_live_connection(const std::string& server_id, const ConnectionPtr& handle);
ConnectionPtr find_live_connection(const std::string& server_id);

// The parameters of a saved server, its stored secret included: "server not found", or the
// configuration's or the credential store's error unchanged.
Result<ConnectParams> params_from_server(const std::string& server_id);

// For ssh_connect: fills a missing password (auth "password") or passphrase (auth "key") from
// the credential store, only when params.server_id names a saved server whose host, port and
// user equal the params' own; a secret never goes to another host. No server id, a server that
// is not saved, or one that differs: nothing is filled in and the store is not read. Errors:
// the configuration's or the credential store's text unchanged.
Status fill_stored_secret(ConnectParams& params);

}  // namespace parlowen::ssh
