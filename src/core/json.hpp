// JSON helpers shared by commands and hosts. nlohmann/json keeps integer and float kinds
// apart, which the argument rules depend on.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace parlowen::core {

using json = nlohmann::json;

// Compact JSON text. Text that is not valid UTF-8 (a file name from a foreign system, say)
// is written with U+FFFD in place of the bad bytes instead of failing the whole reply.
inline std::string to_json_text(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Overwrites every string inside `value` with zeros, in place: for request bodies that carried
// a secret, so no copy of it outlives the call in the heap once the value is released.
void wipe_json_strings(json& value) noexcept;

}  // namespace parlowen::core
