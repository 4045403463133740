// The host-key decision: trust on first use per host, port and key algorithm, pinned in our own
// known_hosts. A key that differs from its pin is refused; so is a key of an algorithm we have
// never pinned for a host that has pins of other algorithms (a server that suddenly shows
// another kind of key is treated as a changed key, not as a new one). A known_hosts that exists
// but cannot be read fails the check rather than counting as empty, so nothing is learned or
// rewritten from a bad reading.
#pragma once

#include "core/result.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlowen::ssh {

enum class HostKeyStatus { known, unknown, changed };

// The status of an offered key in the text of known_hosts. `legacy_match` is set when a legacy
// line (no algorithm) decided `known`, so the caller rewrites it into the current form.
HostKeyStatus classify_host_key(std::string_view text, std::string_view host, std::uint16_t port,
                                std::string_view algorithm, std::string_view fingerprint,
                                bool* legacy_match = nullptr);

// The algorithms pinned (current-form lines) for host and port, in file order, each once.
std::vector<std::string> pinned_algorithms(std::string_view text, std::string_view host, std::uint16_t port);

// The host-key algorithms to offer in the key exchange: libssh's default list with the
// algorithms that sign for the pinned key types moved to the front, so that the server shows
// the key we know whenever it has one.
std::string host_key_preference(const std::vector<std::string>& pinned);

// The text with every line of host, port and algorithm (and the legacy line of host and port)
// replaced by one new entry at the end.
std::string learn_host_key_text(std::string_view text, std::string_view host, std::uint16_t port,
                                std::string_view algorithm, std::string_view fingerprint);

// Under config_lock: reads known_hosts (missing = empty; unreadable = its read error, nothing
// written) and writes the learned entry with write_file_atomic.
Status learn_host_key(const std::string& host, std::uint16_t port, const std::string& algorithm,
                      const std::string& fingerprint);

struct HostKeyCheck {
    bool accepted = false;
    std::optional<std::string> changed_key;  // "{algorithm} {fingerprint}" of a refused key
    std::optional<std::string> first_key;    // the fingerprint, when it was learned and stored
};

// The decision for an offered key, learning it when it is new. With `approved` (a fingerprint the
// user accepted after a changed-key warning), a host without a pin may pin that key only: any
// other key is refused as changed and nothing is written. Error: known_hosts exists but cannot
// be read ("known_hosts: read {path}: {cause}").
Result<HostKeyCheck> check_server_key(const std::string& host, std::uint16_t port, const std::string& algorithm,
                                      const std::string& fingerprint,
                                      const std::optional<std::string>& approved = std::nullopt);

// "known_hosts: " + the read error, for a file that exists but cannot be read.
Result<std::string> read_known_hosts_for_check();

}  // namespace parlowen::ssh
