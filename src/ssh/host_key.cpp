/*
 * Decides whether a server's key may be accepted, by comparing it with the pins in the known_hosts
 * text, and pins keys met for the first time. check_server_key reads the file, has the pure text
 * function classify_host_key judge the key, and calls learn_host_key where a pin must be written
 * or upgraded. A separate path, pinned_algorithms into host_key_preference, orders the algorithms
 * so that a pinned key type is negotiated first.
 */
#include "ssh/host_key.hpp"

#include "config/config_file.hpp"
#include "core/unicode.hpp"
#include "ssh/known_hosts.hpp"

#include <algorithm>
#include <array>
#include <mutex>

namespace parlowen::ssh {

namespace {

// The older pin form without an algorithm: host "h" and port 22 give "h:22", while key_text gives
// "h:22:ssh-rsa".
std::string legacy_key(std::string_view host, std::uint16_t port) {
    std::string k(host);
    k.append(":").append(std::to_string(port));
    return k;
}

std::string key_text(std::string_view host, std::uint16_t port, std::string_view algorithm) {
    std::string k = legacy_key(host, port);
    k.append(":").append(algorithm);
    return k;
}

// libssh's default host-key algorithms, best first.
constexpr std::array<std::string_view, 8> default_host_key_algorithms{
    "ssh-ed25519",
    "ecdsa-sha2-nistp521",
    "ecdsa-sha2-nistp384",
    "ecdsa-sha2-nistp256",
    "sk-ssh-ed25519@openssh.com",
    "sk-ecdsa-sha2-nistp256@openssh.com",
    "rsa-sha2-512",
    "rsa-sha2-256",
};

// The signature algorithms of a key type: an RSA key signs as rsa-sha2-* (or the old ssh-rsa).
bool signs_for(std::string_view negotiated, std::string_view key_type) {
    if (key_type == "ssh-rsa") return negotiated == "rsa-sha2-512" || negotiated == "rsa-sha2-256" || negotiated == "ssh-rsa";
    return negotiated == key_type;
}

}  // namespace

// An exact pin for this algorithm decides at once, wherever it stands in the text. Failing that, a
// legacy pin decides, and failing that, a pin under another algorithm makes the key changed rather
// than unknown. So with only "h:22:ssh-rsa" pinned, an ssh-ed25519 key from h:22 is changed.
HostKeyStatus classify_host_key(std::string_view text, std::string_view host, std::uint16_t port,
                                std::string_view algorithm, std::string_view fingerprint, bool* legacy_match) {
    if (legacy_match != nullptr) *legacy_match = false;
    const std::string key = key_text(host, port, algorithm);
    const std::string legacy = legacy_key(host, port);
    // The closing colon keeps port 22 from matching pins of port 2222.
    const std::string pin_prefix = legacy + ":";
    std::optional<std::string_view> legacy_fingerprint;
    bool other_pins = false;
    for (std::string_view line : known_hosts_lines(text)) {
        const std::size_t space = line.find(' ');
        if (space == std::string_view::npos) continue;
        const std::string_view part = line.substr(0, space);
        const std::string_view rest = core::trim_white_space(line.substr(space + 1));
        if (part == key) return rest == fingerprint ? HostKeyStatus::known : HostKeyStatus::changed;
        if (part == legacy) {
            // Only remembered, because an exact pin further down takes precedence. Of several
            // legacy lines the last counts.
            legacy_fingerprint = rest;
        } else if (part.size() > pin_prefix.size() && part.starts_with(pin_prefix)) {
            other_pins = true;
        }
    }
    if (legacy_fingerprint) {
        if (*legacy_fingerprint != fingerprint) return HostKeyStatus::changed;
        if (legacy_match != nullptr) *legacy_match = true;
        return HostKeyStatus::known;
    }
    return other_pins ? HostKeyStatus::changed : HostKeyStatus::unknown;
}

// Legacy lines name no algorithm and so add nothing here.
std::vector<std::string> pinned_algorithms(std::string_view text, std::string_view host, std::uint16_t port) {
    const std::string pin_prefix = legacy_key(host, port) + ":";
    std::vector<std::string> found;
    for (std::string_view line : known_hosts_lines(text)) {
        const std::size_t space = line.find(' ');
        if (space == std::string_view::npos) continue;
        const std::string_view part = line.substr(0, space);
        if (part.size() <= pin_prefix.size() || !part.starts_with(pin_prefix)) continue;
        std::string algorithm(part.substr(pin_prefix.size()));
        if (std::find(found.begin(), found.end(), algorithm) == found.end()) found.push_back(std::move(algorithm));
    }
    return found;
}

// Pinned types come first, so that a server with several keys shows one that can be compared
// instead of one that would count as changed. A pinned "ssh-rsa" gives
// "rsa-sha2-512,rsa-sha2-256,ssh-ed25519,..." and both groups keep the default order. With no pins
// the default list comes out as it is.
std::string host_key_preference(const std::vector<std::string>& pinned) {
    std::vector<std::string_view> first;
    std::vector<std::string_view> rest;
    for (std::string_view a : default_host_key_algorithms) {
        const bool is_pinned = std::any_of(pinned.begin(), pinned.end(), [&](const std::string& p) { return signs_for(a, p); });
        (is_pinned ? first : rest).push_back(a);
    }
    std::string out;
    for (const auto* list : {&first, &rest}) {
        for (std::string_view a : *list) {
            if (!out.empty()) out.push_back(',');
            out.append(a);
        }
    }
    return out;
}

// Replaces the pin for this algorithm and any legacy pin of the host and port; pins for other
// algorithms stay.
std::string learn_host_key_text(std::string_view text, std::string_view host, std::uint16_t port,
                                std::string_view algorithm, std::string_view fingerprint) {
    // The trailing space makes the prefix test match the whole first field, so "h:22 " does not
    // also drop "h:22:ssh-rsa ...".
    const std::string key = key_text(host, port, algorithm) + " ";
    const std::string legacy = legacy_key(host, port) + " ";
    std::vector<std::string_view> lines;
    for (std::string_view line : known_hosts_lines(text)) {
        if (line.starts_with(key) || line.starts_with(legacy)) continue;
        lines.push_back(line);
    }
    std::string entry = key;
    entry.append(fingerprint);
    // The list holds views, so entry must live until the lines are joined.
    lines.push_back(entry);
    return join_known_hosts_lines(lines);
}

Result<std::string> read_known_hosts_for_check() {
    auto text = read_known_hosts(known_hosts_path());
    if (!text) return fail("known_hosts: " + text.error());
    return text;
}

Status learn_host_key(const std::string& host, std::uint16_t port, const std::string& algorithm,
                      const std::string& fingerprint) {
    // Held from the read to the write, so that another holder of this lock cannot change the file
    // in between and lose its change.
    std::lock_guard lock(config::config_lock());
    const auto path = known_hosts_path();
    auto text = read_known_hosts(path);
    // Stops before writing, since a file rebuilt without its old text would lose the other pins.
    if (!text) return std::move(text).take_error();
    return config::write_file_atomic(path, learn_host_key_text(*text, host, port, algorithm, fingerprint));
}

// An error means that known_hosts could not be read and nothing was decided; a refused key is
// instead a successful result with changed_key set.
Result<HostKeyCheck> check_server_key(const std::string& host, std::uint16_t port, const std::string& algorithm,
                                      const std::string& fingerprint, const std::optional<std::string>& approved) {
    auto text = read_known_hosts_for_check();
    if (!text) return std::move(text).take_error();
    bool legacy = false;
    HostKeyCheck check;
    switch (classify_host_key(*text, host, port, algorithm, fingerprint, &legacy)) {
        case HostKeyStatus::known:
            // The legacy line becomes a current one; if that write fails it simply stays legacy.
            if (legacy) (void)learn_host_key(host, port, algorithm, fingerprint);
            check.accepted = true;
            break;
        case HostKeyStatus::unknown:
            // The user forgot the old pin to trust one key they were shown; whatever else the
            // server offers now is as unknown to them as a changed key.
            if (approved && *approved != fingerprint) {
                check.changed_key = algorithm + " " + fingerprint;
                break;
            }
            // Reported as a first key only when it really is pinned now: otherwise the page
            // would tell the user about a key that the next connect meets as new again.
            if (learn_host_key(host, port, algorithm, fingerprint)) check.first_key = fingerprint;
            check.accepted = true;
            break;
        case HostKeyStatus::changed:
            check.changed_key = algorithm + " " + fingerprint;
            break;
    }
    return check;
}

}  // namespace parlowen::ssh
