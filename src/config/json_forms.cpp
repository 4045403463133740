/*
 * Writes configuration records as JSON text and reads parsed JSON arguments back into records. The
 * readers only wrap the argument in a ValueSource and hand it to the shared record readers, where
 * the rules for keys and defaults are applied. The writers append to one std::string: a
 * JsonObjectWriter's member() puts down the key and hands back the buffer, and the value is
 * appended behind it. Nested objects and arrays grow in that same buffer, so an inner one must be
 * finished before the outer object takes its next member.
 */
#include "config/json_forms.hpp"

#include "config/json_fields.hpp"

namespace parlowen::config {

namespace ks = keys;

// The source keeps a pointer to `value`, not a copy, which holds because the read ends before this
// function returns. The three readers below work the same way.
Result<Settings> read_settings_json_value(const nlohmann::json& value) {
    detail::ValueSource src(value);
    return detail::read_settings(src);
}

Result<Server> read_server_json_value(const nlohmann::json& value) {
    detail::ValueSource src(value);
    return detail::read_server(src);
}

Result<std::vector<Forward>> read_forward_json_value(const nlohmann::json& value) {
    detail::ValueSource src(value);
    return detail::read_forwards(src);
}

Result<std::vector<Snippet>> read_snippets_json_value(const nlohmann::json& value) {
    detail::ValueSource src(value);
    return detail::read_snippets(src);
}

// The calls run in declaration order, which is also the order of the positional array form on
// reading, so a new setting needs the same place in both.
void write_settings_json(std::string& out, const Settings& s) {
    namespace k = ks::settings;
    JsonObjectWriter o(out);
    // member() is evaluated as an argument, so the key is in the buffer before the value is
    // appended.
    append_json_string(o.member(k::theme), s.theme);
    append_json_string(o.member(k::font), s.font);
    append_json_uint(o.member(k::font_size), s.font_size);
    append_json_uint(o.member(k::scrollback), s.scrollback);
    append_json_string(o.member(k::cursor_style), s.cursor_style);
    append_json_bool(o.member(k::cursor_blink), s.cursor_blink);
    append_json_bool(o.member(k::copy_on_select), s.copy_on_select);
    append_json_f32(o.member(k::line_height), s.line_height);
    append_json_f32(o.member(k::letter_spacing), s.letter_spacing);
    append_json_string(o.member(k::link_click), s.link_click);
    append_json_uint(o.member(k::term_pad_bottom), s.term_pad_bottom);
    append_json_string(o.member(k::right_click), s.right_click);
    append_json_string(o.member(k::default_shell), s.default_shell);
    append_json_bool(o.member(k::restore_sessions), s.restore_sessions);
    append_json_string(o.member(k::startup_mode), s.startup_mode);
    append_json_string_array(o.member(k::pinned_servers), s.pinned_servers);
    {
        // This object grows in the same string as `o`. Its close() must run before `o` takes the
        // next member, or that key would land inside the keybinds.
        JsonObjectWriter binds(o.member(k::keybinds));
        for (const auto& [action, combo] : s.keybinds) append_json_string(binds.member(action), combo);
        binds.close();
    }
    append_json_bool(o.member(k::auto_reconnect), s.auto_reconnect);
    append_json_bool(o.member(k::visual_bell), s.visual_bell);
    append_json_bool(o.member(k::agent_detect), s.agent_detect);
    append_json_bool(o.member(k::notify_enabled), s.notify_enabled);
    append_json_bool(o.member(k::notify_agents_only), s.notify_agents_only);
    append_json_bool(o.member(k::paste_upload), s.paste_upload);
    append_json_string(o.member(k::webhook_url), s.webhook_url);
    append_json_uint(o.member(k::webhook_delay_min), s.webhook_delay_min);
    append_json_uint(o.member(k::webhook_repeat_min), s.webhook_repeat_min);
    append_json_bool(o.member(k::remote_usage), s.remote_usage);
    append_json_bool(o.member(k::quick_approve), s.quick_approve);
    append_json_bool(o.member(k::confirm_quit), s.confirm_quit);
    append_json_bool(o.member(k::paste_warn_multiline), s.paste_warn_multiline);
    append_json_string(o.member(k::word_separator), s.word_separator);
    o.close();
}

// The brackets are written even when there are no forwards, so the member is then an empty array,
// not null and not left out.
void write_forwards_json(JsonObjectWriter& server_object, const std::vector<Forward>& forwards) {
    namespace k = ks::forward;
    std::string& out = server_object.member(ks::server::forwards);
    out.push_back('[');
    for (std::size_t i = 0; i < forwards.size(); ++i) {
        // The comma goes in front of an element from the second on: two forwards give
        // `[{..},{..}]`, one gives `[{..}]`.
        if (i > 0) out.push_back(',');
        JsonObjectWriter o(out);
        append_json_uint(o.member(k::local_port), forwards[i].local_port);
        append_json_string(o.member(k::remote_host), forwards[i].remote_host);
        append_json_uint(o.member(k::remote_port), forwards[i].remote_port);
        o.close();
    }
    out.push_back(']');
}

// Appends without clearing `out`, which lets write_servers_json build a whole list in one buffer.
// An absent optional text still gets its member, as null, so the set of members does not depend on
// the values.
void serialize_server_json(const Server& s, std::string& out) {
    namespace k = ks::server;
    JsonObjectWriter o(out);
    append_json_string(o.member(k::id), s.id);
    append_json_string(o.member(k::kind), s.kind);
    append_json_string(o.member(k::name), s.name);
    append_json_optional_string(o.member(k::folder), s.folder);
    append_json_optional_string(o.member(k::path), s.path);
    append_json_string(o.member(k::host), s.host);
    append_json_uint(o.member(k::port), s.port);
    append_json_string(o.member(k::user), s.user);
    append_json_string(o.member(k::auth), s.auth);
    append_json_optional_string(o.member(k::key_ref), s.key_ref);
    append_json_optional_string(o.member(k::jump), s.jump);
    append_json_string(o.member(k::term), s.term);
    append_json_optional_string(o.member(k::startup), s.startup);
    append_json_optional_string(o.member(k::cwd), s.cwd);
    append_json_bool(o.member(k::apply_quor_preset), s.apply_quor_preset);
    // This helper writes its own key, so it takes the writer `o`, unlike the append calls around
    // it, which take the buffer that member() hands back.
    write_forwards_json(o, s.forwards);
    append_json_optional_string(o.member(k::color), s.color);
    append_json_string_array(o.member(k::tags), s.tags);
    o.close();
}

std::string write_server_json(const Server& server) {
    std::string out;
    serialize_server_json(server, out);
    return out;
}

void write_servers_json(JsonObjectWriter& object, const std::vector<Server>& servers) {
    std::string& out = object.member(ks::config::servers);
    out.push_back('[');
    for (std::size_t i = 0; i < servers.size(); ++i) {
        if (i > 0) out.push_back(',');
        serialize_server_json(servers[i], out);
    }
    out.push_back(']');
}

void write_folders_json(JsonObjectWriter& object, const std::vector<Folder>& folders) {
    std::string& out = object.member(ks::config::folders);
    out.push_back('[');
    for (std::size_t i = 0; i < folders.size(); ++i) {
        if (i > 0) out.push_back(',');
        JsonObjectWriter o(out);
        append_json_string(o.member(ks::folder::name), folders[i].name);
        o.close();
    }
    out.push_back(']');
}

void write_snippets_json(JsonObjectWriter& object, const std::vector<Snippet>& snippets) {
    namespace k = ks::snippet;
    std::string& out = object.member(ks::config::snippets);
    out.push_back('[');
    for (std::size_t i = 0; i < snippets.size(); ++i) {
        if (i > 0) out.push_back(',');
        JsonObjectWriter o(out);
        append_json_string(o.member(k::id), snippets[i].id);
        append_json_string(o.member(k::name), snippets[i].name);
        append_json_string(o.member(k::body), snippets[i].body);
        append_json_bool(o.member(k::send_enter), snippets[i].send_enter);
        o.close();
    }
    out.push_back(']');
}

// Settings go through o.member() because write_settings_json writes a bare object, while the three
// list writers are given `o` and add their own keys. `o` has to be closed before `out` is
// returned, or the text would lack its last brace.
std::string write_config_json(const Config& config) {
    std::string out;
    JsonObjectWriter o(out);
    append_json_uint(o.member(ks::config::version), config.version);
    write_settings_json(o.member(ks::config::settings), config.settings);
    write_folders_json(o, config.folders);
    write_servers_json(o, config.servers);
    write_snippets_json(o, config.snippets);
    o.close();
    return out;
}

}  // namespace parlowen::config
