// The parameters of one SSH connection: decoded from the page's ssh_connect call, or built for a
// saved server by params_from_server (jump legs, SFTP, usage scans, image uploads).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/records.hpp"

namespace parlowen::ssh {

struct ConnectParams {
    std::string host;                           // required
    std::uint16_t port = 22;
    std::string user;                           // required
    std::string auth;                           // required: "password", "key" or "agent"
    std::optional<std::string> server_id;       // "serverId"
    std::optional<std::string> password;        // secret: wiped by the holder's destructor
    std::optional<std::string> key_path;        // "keyPath", as stored (not resolved)
    std::optional<std::string> passphrase;      // secret
    std::string term = "xterm-256color";
    std::uint32_t cols = 80;
    std::uint32_t rows = 24;
    std::optional<std::string> startup;
    std::optional<std::string> cwd;
    bool apply_quor_preset = false;             // "applyQuorPreset": the tmux preset
    std::optional<std::string> jump_server_id;  // "jumpServerId"
    std::vector<config::Forward> forwards;
    // "hostKeyFingerprint": a key the user approved after a changed-key warning ("SHA256:...").
    // The leg that the warning named may then pin that key only, when it meets its host with
    // no pin; any other key fails the connect as changed, before a credential is sent. Every
    // other leg of the chain keeps to its own pin.
    std::optional<std::string> host_key_fingerprint;
    // "hostKeyHost", "hostKeyPort": that leg, by the host and port the warning named; each
    // defaults to this connection's own. Keyed only, as is the fingerprint: the positional form
    // keeps its 16 values.
    std::optional<std::string> host_key_host;
    std::optional<std::uint16_t> host_key_port;

    ConnectParams() = default;
    ConnectParams(const ConnectParams&) = default;
    ConnectParams(ConnectParams&&) noexcept = default;
    ConnectParams& operator=(const ConnectParams&) = default;
    ConnectParams& operator=(ConnectParams&&) noexcept = default;
    ~ConnectParams();  // wipes password and passphrase
};

// "xterm-256color".
const char* default_term();

}  // namespace parlowen::ssh
