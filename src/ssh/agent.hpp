// The user's SSH agent at $SSH_AUTH_SOCK: a small client of the agent protocol
// (draft-miller-ssh-agent) and the agent login that offers its identities one by one.
#pragma once

#include "core/result.hpp"
#include "ssh/auth.hpp"
#include "ssh/keys/wire.hpp"

#include <libssh/libssh.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace parlowen::ssh {

inline constexpr std::uint8_t agent_failure = 5;
inline constexpr std::uint8_t agent_request_identities = 11;
inline constexpr std::uint8_t agent_identities_answer = 12;
inline constexpr std::uint8_t agent_sign_request = 13;
inline constexpr std::uint8_t agent_sign_response = 14;

// Agents refuse longer messages too; this keeps a broken peer from making us allocate freely.
inline constexpr std::uint32_t agent_max_message = 256 * 1024;

struct AgentIdentity {
    std::vector<std::uint8_t> blob;  // the public key blob
    std::string comment;

    // The key type named at the start of the blob ("ssh-ed25519", "ssh-rsa-cert-v01@openssh.com").
    std::string type() const;
    // OpenSSH certificates ("…-cert-v01@openssh.com") are not offered.
    bool is_certificate() const;
};

// Asked between waits; true gives up the wait with "authentication abandoned".
using StopCheck = std::function<bool()>;

// One connection to the agent; closed on destruction.
class AgentClient {
public:
    // Connects to $SSH_AUTH_SOCK. The error is the system's text, or "SSH_AUTH_SOCK is not set".
    static Result<AgentClient> connect();

    AgentClient(AgentClient&& other) noexcept;
    AgentClient& operator=(AgentClient&&) = delete;
    AgentClient(const AgentClient&) = delete;
    AgentClient& operator=(const AgentClient&) = delete;
    ~AgentClient();

    // An answer of another type than the identities answer counts as no identities.
    Result<std::vector<AgentIdentity>> list_identities(const StopCheck& stop);

    // Sends one message (its type byte first, no length) and returns the reply the same way.
    Result<std::vector<std::uint8_t>> exchange(Bytes message, const StopCheck& stop);

private:
    explicit AgentClient(int fd) : fd_(fd) {}

    int fd_ = -1;
};

// Reads and writes whole agent messages (a 4-byte length, then the message) on a socket,
// asking `stop` between waits. Errors: the system's text, "the agent closed the connection",
// "malformed agent message", "authentication abandoned".
Status write_agent_message(int fd, Bytes message, const StopCheck& stop);
Result<std::vector<std::uint8_t>> read_agent_message(int fd, const StopCheck& stop);

// Tries the agent's identities in its order as `user`; see authenticate for the texts.
Status agent_authenticate(ssh_session session, const std::string& user, const AuthControl& control);

}  // namespace parlowen::ssh
