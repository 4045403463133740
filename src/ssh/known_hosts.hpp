// ssh/ owns the SSH connections: transport, jump chains, authentication, host keys and the
// program's own known_hosts file, interactive sessions and forwards. This header: the
// known_hosts file as text and its line rules.
#pragma once

#include "core/result.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace parlowen::ssh {

// known_hosts in the folder of servers.toml, worked out anew on every call.
std::filesystem::path known_hosts_path();

// The whole file as UTF-8 text; a missing file reads as "". A file that exists but cannot be
// read, or is not UTF-8, gives "read {path}: {cause}", so a caller never rewrites it from an
// empty reading.
Result<std::string> read_known_hosts(const std::filesystem::path& path);

// The lines of the text: split at LF, a CR right before the LF dropped, text after the last LF
// one more line when not empty (a CR at its very end then stays).
std::vector<std::string_view> known_hosts_lines(std::string_view text);

// The lines of the text in order, except those of `host` and `port`: lines that begin with
// "{host}:{port}" followed by ':' (current form, the algorithm follows) or ' ' (older form).
// Byte for byte and case-sensitive; "h:220 …" is not a line of "h:22".
std::vector<std::string_view> drop_host_lines(std::string_view text, std::string_view host, std::uint16_t port);

// The lines joined by LF with one final LF; no line at all gives "\n".
std::string join_known_hosts_lines(std::span<const std::string_view> lines);

}  // namespace parlowen::ssh
