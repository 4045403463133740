// JSON helpers shared by commands and hosts. nlohmann/json keeps integer and float kinds
// apart, which the argument rules depend on.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>

namespace parlowen::core {

using json = nlohmann::json;

// Compact JSON text. Text that is not valid UTF-8 (a file name from a foreign system, say)
// is written with U+FFFD in place of the bad bytes instead of failing the whole reply.
inline std::string to_json_text(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Whether arrays and objects inside `value` nest more than `limit` levels deep (a scalar is at
// level 0, `[]` at 1). Walks the value without recursion, so it is safe on any parsed text,
// unlike the library's own copy, comparison and dump, which recurse once per level.
bool json_nesting_exceeds(const json& value, std::size_t limit) noexcept;

// Overwrites every string inside `value` with zeros, in place: for request bodies that carried
// a secret, so no copy of it outlives the call in the heap once the value is released.
void wipe_json_strings(json& value) noexcept;

}  // namespace parlowen::core
