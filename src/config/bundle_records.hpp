// The record lists of the export document (folders, servers, snippets, keys, and each
// server's forwards), read straight from the decrypted text in one pass and written in the
// fixed byte form of json_text.hpp.
//
// Reading differs from the command arguments in three ways: members come in text order (the
// first error in the text is the one reported), a key of the record given twice in one object
// is "duplicate field `{}`", and a positional array longer than its record is "trailing
// characters". Every message ends with " at line {} column {}". Values of keys a record does
// not have are skipped however deep they nest.
//
// Each reader starts at the stream's position (whitespace first) and leaves it just after
// the value it read; the caller walks the document around them.
#pragma once

#include "config/json_stream.hpp"
#include "config/json_text.hpp"
#include "config/records.hpp"
#include "core/result.hpp"

#include <vector>

namespace parlowen::config {

// One Server (object or positional array).
Result<Server> read_server_json(JsonStream& in);
// The `servers` list, each element by read_server_json.
Result<std::vector<Server>> read_servers_json(JsonStream& in);
// A server's `forwards` list.
Result<std::vector<Forward>> read_forward_json(JsonStream& in);
// The values of the bundle's `folders`, `snippets` and `keys` members.
Result<std::vector<Folder>> read_folder_json(JsonStream& in);
Result<std::vector<Snippet>> read_snippet_json(JsonStream& in);
Result<std::vector<KeyFile>> read_key_file_json(JsonStream& in);

// Appends the member "keys": one {"refs":[..],"name":..,"data_b64":..} per key file.
void write_key_files_json(JsonObjectWriter& bundle, const std::vector<KeyFile>& key_files);

}  // namespace parlowen::config
