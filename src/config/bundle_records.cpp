/*
 * Reads each record list by wrapping the caller's stream in a StreamSource and returning the
 * detail reader's result or error unchanged; the one writer appends its array straight to the
 * bundle's text.
 */
#include "config/bundle_records.hpp"

#include "config/json_fields.hpp"

namespace parlowen::config {

Result<Server> read_server_json(JsonStream& in) {
    detail::StreamSource src(in);
    return detail::read_server(src);
}

Result<std::vector<Server>> read_servers_json(JsonStream& in) {
    detail::StreamSource src(in);
    return detail::read_servers(src);
}

Result<std::vector<Forward>> read_forward_json(JsonStream& in) {
    detail::StreamSource src(in);
    return detail::read_forwards(src);
}

Result<std::vector<Folder>> read_folder_json(JsonStream& in) {
    detail::StreamSource src(in);
    return detail::read_folders(src);
}

Result<std::vector<Snippet>> read_snippet_json(JsonStream& in) {
    detail::StreamSource src(in);
    return detail::read_snippets(src);
}

Result<std::vector<KeyFile>> read_key_file_json(JsonStream& in) {
    detail::StreamSource src(in);
    return detail::read_key_files(src);
}

void write_key_files_json(JsonObjectWriter& bundle, const std::vector<KeyFile>& key_files) {
    namespace k = keys::key_file;
    // The array is built by hand in the buffer returned here, so it must be complete before the
    // bundle is given another member.
    std::string& out = bundle.member("keys");
    out.push_back('[');
    for (std::size_t i = 0; i < key_files.size(); ++i) {
        // The comma precedes every element but the first: two key files give [{..},{..}], none
        // gives [].
        if (i > 0) out.push_back(',');
        JsonObjectWriter o(out);
        append_json_string_array(o.member(k::refs), key_files[i].refs);
        append_json_string(o.member(k::name), key_files[i].name);
        append_json_string(o.member(k::data_b64), key_files[i].data_b64);
        // Closed before the next pass, which appends its comma and object to the same buffer.
        o.close();
    }
    out.push_back(']');
}

}  // namespace parlowen::config
