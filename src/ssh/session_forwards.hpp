// Local port forwards of an SSH session: a listener on 127.0.0.1 per forward, each accepted
// TCP connection bridged to a direct-tcpip channel of the session's connection. They report
// only through grey status lines in the session's own output, outside flow control.
#pragma once

#include "config/records.hpp"
#include "ssh/connection.hpp"
#include "ssh/session_io.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace parlowen::ssh {

// Bytes one direction of a bridged connection reads at once.
inline constexpr std::size_t forward_buffer_size = 8192;
// Pending connections a listener keeps.
inline constexpr int forward_backlog = 128;

// A status line as the terminal gets it: SGR 90 (grey), the text, SGR 0, CR LF.
std::string forward_status_line(std::string_view text);
// "[forward] localhost:{} → {}:{}"
std::string forward_listening_text(std::uint16_t local_port, std::string_view remote_host, std::uint16_t remote_port);
// "[forward] localhost:{} FAILED: {}"
std::string forward_failed_text(std::uint16_t local_port, std::string_view cause);
// "[forward] localhost:{} closed: {}"
std::string forward_closed_text(std::uint16_t local_port, std::string_view cause);

// One listener task per forward, in list order; their handles (the session's reader stops them
// when the session ends). Never fails: a forward that cannot listen says so in the session's
// output and ends alone.
std::vector<TaskHandle> spawn_forwards(session::SessionServices services, const std::string& session_id,
                                       const ConnectionPtr& connection, const std::vector<config::Forward>& forwards);

// The listener: binds 127.0.0.1:local_port (no address reuse), then bridges every accepted
// connection to remote_host:remote_port as the server sees it. Its end (an accept error, or
// being stopped) cuts every connection it bridges.
core::Task<void> forward_listener(session::SessionServices services, std::string session_id, ConnectionPtr connection,
                                  std::string remote_host, std::uint16_t local_port, std::uint16_t remote_port);

}  // namespace parlowen::ssh
