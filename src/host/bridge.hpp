// The page-facing half shared by both hosts: one call of the page is either one of the
// host's own operations (names beginning with "plugin:") or an application command.
//
// The host operations the page may call, with their arguments and replies:
//   plugin:app|version                        -> "2.2.1"
//   plugin:window|set_title     {title}       -> null   (the calling window)
//   plugin:window|destroy                     -> null   (the calling window, at once)
//   plugin:window|intercept_close {enabled}   -> null   while enabled, a close request of the
//                                                       calling window is not carried out; the
//                                                       window gets "window-close-requested"
//   plugin:dialog|message  {title?, message, kind?}                     -> null
//   plugin:dialog|confirm  {title?, message, kind?, okLabel?, cancelLabel?} -> bool
//   plugin:dialog|open     {title?, defaultPath?, directory?, multiple?,
//                           filters?: [{name, extensions: [..]}]}        -> path | [path] | null
//   plugin:dialog|save     {title?, defaultPath?, filters?}             -> path | null
//   plugin:clipboard|read_text                 -> string | null
//   plugin:clipboard|write_text {text}         -> null
//   plugin:notification|permission             -> "granted" | "denied" | "default"
//   plugin:notification|request_permission     -> the same
//   plugin:notification|notify {title, body?}  -> null
//   plugin:opener|open_url {url}               -> null; only http, https, mailto and tel
// Events that hosts themselves send to a page:
//   "window-close-requested"  payload null
//   "drag-drop"               {type: "enter"|"over"|"drop"|"leave", paths: [..], position: {x, y}}
#pragma once

#include "app/app.hpp"
#include "command/command.hpp"
#include "core/version.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace parlowen::host {

using json = nlohmann::json;

inline constexpr std::string_view kAppVersion = core::version;
inline constexpr std::string_view kProductName = "Parlowen";

// The largest call of the page either host reads, in bytes of JSON text. Pasted images travel
// as base64 inside one call; anything larger is refused before it is parsed.
inline constexpr std::size_t kMaxCallBytes = 64 * 1024 * 1024;

// A host's own operations. Called on the thread that received the call.
class HostOps {
public:
    virtual ~HostOps() = default;
    // `op` is the name without the "plugin:" prefix, e.g. "dialog|open".
    virtual void call(std::string_view op, const json& args, const std::string& caller, app::Reply reply) = 0;
};

// Routes one call of the page: host operations to `ops`, everything else to the dispatcher,
// and an unknown command name to its rejection.
void route_call(app::App& app, HostOps& ops, app::CommandRequest req);

// Whether the opener may hand this URL to the default application.
bool opener_allows(std::string_view url);

// One message of the page's wire: {"id":N,"ok":VALUE} or {"id":N,"err":"TEXT"}. `value_json`
// is already JSON text; without an id the member is left out (the desktop host's replies).
std::string encode_reply(std::optional<std::uint64_t> id, bool ok, const std::string& body);
// {"event":"NAME","payload":VALUE}
std::string encode_event(std::string_view event, const json& payload);

}  // namespace parlowen::host
