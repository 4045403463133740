/*
 * Turns a report of a host's first key into an "ssh-first-key" event for "main".
 */
#include "command/window_host.hpp"
#include "ssh/connect.hpp"

#include <nlohmann/json.hpp>

namespace parlowen::ssh {

FirstKeyReport first_key_event(app::Emitter& emitter) {
    // The returned callback keeps a reference to the emitter, which must outlive it.
    return [&emitter](const std::string& host, std::uint16_t port, const std::string& fingerprint) {
        nlohmann::json payload = nlohmann::json::object();
        payload["host"] = host;
        payload["port"] = port;
        payload["fingerprint"] = fingerprint;
        emitter.emit_to("main", "ssh-first-key", payload);
    };
}

}  // namespace parlowen::ssh
