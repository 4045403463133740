// JSON forms of the configuration records as the page sees them: the readers of the record
// arguments (`server` of save_server, `settings` of save_settings, `snippets` of
// save_snippets, the `forwards` of connect parameters) and the writers of the load_config
// reply, the save_server reply and the lists of the export document.
//
// Readers take the parsed argument and answer the record or the detail text that the
// dispatcher places after "invalid args `{key}` for command `{command}`: ". Object members
// are visited in ascending byte order of their keys, so of two bad members the one whose key
// sorts first is reported; unknown keys are passed over without looking at their values.
//
// Writers append to a std::string in the fixed byte form of json_text.hpp: compact, members in
// declaration order, null for an absent optional text. They never fail.
#pragma once

#include "config/json_text.hpp"
#include "config/records.hpp"
#include "core/result.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace parlowen::config {

// ---- readers of command arguments ----

// An object (any subset of the 31 keys; absent keys take their defaults) or an array of up to
// 31 values in declaration order. More than 31 elements: "invalid length {n}, expected fewer
// elements in array".
Result<Settings> read_settings_json_value(const nlohmann::json& value);

// An object (only `name` required) or an array of 3 to 18 values in declaration order.
Result<Server> read_server_json_value(const nlohmann::json& value);

// A whole forwards list: an array whose elements are objects or [localPort, remoteHost,
// remotePort] arrays.
Result<std::vector<Forward>> read_forward_json_value(const nlohmann::json& value);

// The `snippets` argument: an array whose elements are objects (`name` and `body` required)
// or arrays of 3 or 4 values.
Result<std::vector<Snippet>> read_snippets_json_value(const nlohmann::json& value);

// ---- writers ----

// The whole load_config reply: {"version":..,"settings":{..},"folders":[..],"servers":[..],
// "snippets":[..]}.
std::string write_config_json(const Config& config);

// The Settings object, 31 members; keybinds in the map's own order.
void write_settings_json(std::string& out, const Settings& settings);

// Appends one Server object (18 members) to `out`.
void serialize_server_json(const Server& server, std::string& out);
// The save_server reply: one Server object as text.
std::string write_server_json(const Server& server);

// Each appends one member ("forwards", "servers", "folders", "snippets") to an object under
// construction, with a leading "," unless it is the object's first member.
void write_forwards_json(JsonObjectWriter& server_object, const std::vector<Forward>& forwards);
void write_servers_json(JsonObjectWriter& object, const std::vector<Server>& servers);
void write_folders_json(JsonObjectWriter& object, const std::vector<Folder>& folders);
void write_snippets_json(JsonObjectWriter& object, const std::vector<Snippet>& snippets);

}  // namespace parlowen::config
