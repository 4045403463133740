/*
 * Sends each call of the page to the host's operations or the application's commands, and builds
 * by hand the JSON text of replies and events.
 */
#include "host/bridge.hpp"

#include "core/json.hpp"
#include "host/host_ops.hpp"


namespace parlowen::host {

void route_call(app::App& app, HostOps& ops, app::CommandRequest req) {
    constexpr std::string_view plugin = "plugin:";
    if (req.name.starts_with(plugin)) {
        // `op` points into req.name, which therefore stays unmoved while the other members are
        // moved out.
        const std::string_view op = std::string_view(req.name).substr(plugin.size());
        call_host_op(ops, op, std::move(req.args), std::move(req.caller), std::move(req.reply));
        return;
    }
    if (!app::dispatch_command(app, req)) req.reply.err(app::command_not_found(req.name));
}

std::string encode_reply(std::optional<std::uint64_t> id, bool ok, const std::string& body) {
    std::string out = "{";
    if (id) out += "\"id\":" + std::to_string(*id) + ",";
    if (ok) {
        out += "\"ok\":";
        // A success body goes in verbatim and must already be JSON, while an error is quoted as a
        // string: id 7 with an empty body gives {"id":7,"ok":null}.
        out += body.empty() ? "null" : body;
    } else {
        out += "\"err\":";
        out += core::to_json_text(body);
    }
    out += "}";
    return out;
}

std::string encode_event(std::string_view event, const json& payload) {
    std::string out = "{\"event\":";
    out += core::to_json_text(std::string(event));
    out += ",\"payload\":";
    out += core::to_json_text(payload);
    out += "}";
    return out;
}

}  // namespace parlowen::host
