// The page's form of ConnectParams: the `params` argument of ssh_connect.
#pragma once

#include "core/result.hpp"
#include "ssh/connect_params.hpp"

#include <nlohmann/json.hpp>

namespace parlowen::ssh {

// An object (keys exact and case-sensitive, unknown keys ignored; host, user and auth
// required; null only for the optional texts) or an array of up to 16 values in declaration
// order (hostKeyFingerprint, hostKeyHost and hostKeyPort, the fields after those, only by their
// keys; the fingerprint must be a "SHA256:" fingerprint). The error is the detail that the dispatcher puts after "invalid args `params`
// ...": "missing field `host`", "invalid type: string \"x\", expected u16", "invalid value: integer
// `70000`, expected u16", "invalid type: ..., expected struct ConnectParams", ...
// A key given twice cannot be told here: the parsed tree keeps one of them.
Result<ConnectParams> read_connect_params(const nlohmann::json& value);

}  // namespace parlowen::ssh
