// The bridge's frames from the page: {"id":N,"cmd":"NAME","args":{...}}. Replies and events
// use host::encode_reply and host::encode_event; a frame that cannot be read is answered
// with {"id":N|null,"err":"bad request: <why>"}.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace parlowen::host::web {

struct Call {
    std::uint64_t id = 0;
    std::string cmd;
    nlohmann::json args;  // as sent; {} when absent
};

struct BadRequest {
    std::optional<std::uint64_t> id;  // when it could be read
    std::string why;
};

std::variant<Call, BadRequest> parse_call(std::string_view text);

std::string bad_request_frame(const BadRequest& bad);

}  // namespace parlowen::host::web
