// The page-facing half shared by both hosts: one call of the page is either one of the
// host's own operations (names beginning with "plugin:", see host_ops.hpp) or an application
// command.
// Events that hosts themselves send to a page:
//   "window-close-requested"  payload null
//   "drag-drop"               {type: "enter"|"over"|"drop"|"leave", paths: [..], position: {x, y}}
#pragma once

#include "app/app.hpp"
#include "command/command.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace parlowen::host {

using json = nlohmann::json;

inline constexpr std::string_view kProductName = "Parlowen";

// The largest call of the page either host reads, in bytes of JSON text. Pasted images travel
// as base64 inside one call; anything larger is refused before it is parsed.
inline constexpr std::size_t kMaxCallBytes = 64 * 1024 * 1024;

class HostOps;

// Routes one call of the page: host operations to `ops`, everything else to the dispatcher,
// and an unknown command name to its rejection.
void route_call(app::App& app, HostOps& ops, app::CommandRequest req);

// One message of the page's wire: {"id":N,"ok":VALUE} or {"id":N,"err":"TEXT"}. `value_json`
// is already JSON text; without an id the member is left out (the desktop host's replies).
std::string encode_reply(std::optional<std::uint64_t> id, bool ok, const std::string& body);
// {"event":"NAME","payload":VALUE}
std::string encode_event(std::string_view event, const json& payload);

}  // namespace parlowen::host
