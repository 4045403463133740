/*
 * Turns one text frame into a call or a refusal, and a refusal into its reply. The checks run in
 * order, JSON, object, id, cmd, so only a refusal over cmd carries the id; earlier ones answer
 * with null.
 */
#include "host/web/wire.hpp"

#include "core/json.hpp"

namespace parlowen::host::web {

using json = nlohmann::json;

std::variant<Call, BadRequest> parse_call(std::string_view text) {
    json msg;
    try {
        msg = json::parse(text);
    } catch (const json::exception& e) {
        return BadRequest{std::nullopt, std::string("not JSON: ") + e.what()};
    }
    if (!msg.is_object()) return BadRequest{std::nullopt, "a request is a JSON object"};

    const auto id = msg.find("id");
    // The parser marks 7 as unsigned but not -1, 7.0 or "7", so those are refused.
    if (id == msg.end() || !id->is_number_unsigned()) {
        return BadRequest{std::nullopt, "id must be a non-negative integer"};
    }
    Call call;
    call.id = id->get<std::uint64_t>();
    const auto cmd = msg.find("cmd");
    if (cmd == msg.end() || !cmd->is_string()) return BadRequest{call.id, "cmd must be a string"};
    call.cmd = cmd->get<std::string>();
    const auto args = msg.find("args");
    // Anything present is handed on as it is: the argument rules say what a non-object means.
    call.args = args == msg.end() ? json::object() : std::move(*args);
    return call;
}

std::string bad_request_frame(const BadRequest& bad) {
    std::string out = "{\"id\":";
    out += bad.id ? std::to_string(*bad.id) : "null";
    out += ",\"err\":";
    // Encoded as JSON because the parser's message in why can contain quotes, which would break
    // the frame.
    out += core::to_json_text("bad request: " + bad.why);
    out += "}";
    return out;
}

}  // namespace parlowen::host::web
