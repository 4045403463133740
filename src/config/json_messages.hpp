// The texts of the record readers' messages, shared by the readers of parsed command
// arguments and the readers of the export text: how a value that was met is described, and
// the invalid-type / invalid-value / length forms built around that description.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace parlowen::config {

// "floating point `{}`": the shortest digits that read back, with ".0" on whole values so the
// text still reads as a float.
std::string describe_float(double value);
// string "..." with the text escaped as in the written JSON.
std::string describe_string(std::string_view text);
// null, boolean `true`, integer `5`, floating point `2.5`, string "x", sequence, map.
std::string describe_json(const nlohmann::json& value);

std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);

inline constexpr std::string_view fewer_elements = "fewer elements in array";

}  // namespace parlowen::config
