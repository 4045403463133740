// A server's refusal to open a channel (RFC 4254, section 5.1) in words for the user. libssh
// 0.10 keeps the refusal's reason code only in the text of its error, "Channel opening failure:
// channel {our channel number} error ({reason}) {the server's description}", and marks that
// error SSH_REQUEST_DENIED; the channel number means nothing to the user, and the bare code
// leaves them to guess why.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace parlowen::ssh {

struct ChannelRefusal {
    std::uint32_t reason = 0;  // 1 prohibited, 2 connect failed, 3 unknown channel type, 4 resource shortage
    std::string description;   // the server's own words, trimmed; may be empty
};

// The refusal in libssh's error text, or none when the text is not one.
std::optional<ChannelRefusal> channel_refusal(std::string_view libssh_error);

// Why a jump host did not open a tunnel to host:port, naming the jump host:
//   "jump host {jump} refused to forward to {host}:{port} (forwarding not allowed)"   1
//   "jump host {jump} could not connect to {host}:{port} ({description})"             2
//   "jump host {jump} refused to forward to {host}:{port} (it offers no forwarding)"  3
//   "jump host {jump} refused to forward to {host}:{port} (out of resources)"         4
//   "jump host {jump} refused to forward to {host}:{port} (reason {n}: {description})"
// The server's description stands only where the code does not say it all, made printable
// (core::printable_text), so that a server's text cannot act on the user's terminal.
std::string jump_refusal_text(const ChannelRefusal& refusal, std::string_view jump_host, std::string_view host,
                              std::uint16_t port);

// Why a server did not open a session channel (a shell's, or the one SFTP runs on):
//   "the server refused to open a session (not allowed, or too many sessions)"   1 and 2
//   "the server refused to open a session (it offers no sessions)"               3
//   "the server refused to open a session (out of resources)"                    4
//   "the server refused to open a session (reason {n}: {description})"
// The first covers both codes since servers use them alike: OpenSSH answers a session over
// its MaxSessions with 2 ("open failed"), where others refuse with 1.
std::string session_refusal_text(const ChannelRefusal& refusal);

}  // namespace parlowen::ssh
