// The text form of servers.toml: a pretty writer with one fixed layout (so saved files can be
// compared byte for byte) and a reader that accepts each record keyed or positional.
#pragma once

#include <string>
#include <string_view>

#include "config/records.hpp"
#include "core/result.hpp"

namespace parlowen::config {

// The whole text of servers.toml. Fails only on text that is not valid UTF-8, which no
// TOML reader would read back.
Result<std::string> render_config_toml(const Config& config);

// Parses the text and reads the Config. The error is the reader's description, led by
// "TOML parse error at line {}, column {}" and the offending line when the place is known.
Result<Config> parse_config_toml(std::string_view text);

// Value forms of the writer, exposed for their tests.
std::string toml_string(std::string_view value);
std::string toml_key(std::string_view key);
std::string toml_float(float value);

}  // namespace parlowen::config
