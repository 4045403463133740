// The text form of servers.toml: a pretty writer with one fixed layout (so saved files can be
// compared byte for byte) and a reader that accepts each record keyed or positional.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/records.hpp"
#include "core/result.hpp"

namespace parlowen::config {

// The whole text of servers.toml. Fails only on text that is not valid UTF-8, which no
// TOML reader would read back.
Result<std::string> render_config_toml(const Config& config);

// Parses the text and reads the Config. The error is the reader's description, led by
// "TOML parse error at line {}, column {}" and the offending line when the place is known.
Result<Config> parse_config_toml(std::string_view text);

// The text with an id written into some server entries and every other byte left as it was:
// `ids` pairs an entry's place in the `servers` list with its id. An entry that has an `id`
// value (empty, or one an earlier entry has) gets it replaced; a `[[servers]]` section without
// one gets an `id` line right under its header; an inline table gets the key after its `{`.
// Fails when the text does not parse or an entry has none of these forms; the caller reads the
// result back before it trusts it.
Result<std::string> write_server_ids_into(std::string_view text,
                                          const std::vector<std::pair<std::size_t, std::string>>& ids);

// Value forms of the writer, exposed for their tests.
std::string toml_string(std::string_view value);
std::string toml_key(std::string_view key);
std::string toml_float(float value);

}  // namespace parlowen::config
