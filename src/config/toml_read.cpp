// The reader of servers.toml. toml++ parses the text; the records are then read value by value:
// a table by key, an array by position. toml++ keeps tables sorted, so the entries of a table
// are put back into document order from their source positions, which decides the error that
// a document with several faults reports.
#include "config/toml_library.hpp"

#include "config/json_messages.hpp"
#include "config/toml_form.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace parlowen::config {

namespace {

// A failed read: the message, the value it is about (for the place shown in front of the
// message) and, when that value has no known place, the keys leading to it.
struct ReadError {
    std::string message;
    // Points into the parsed tree and owns nothing, so the tree has to outlive the error.
    // parse_config_toml keeps `root` alive until `place` has turned the error into text.
    const toml::node* at = nullptr;
    // Outermost key first. The views refer either to the key constants of the field tables or to
    // key text inside the parsed tree, so they live no longer than that tree.
    std::vector<std::string_view> keys;
};
using Fail = std::optional<ReadError>;

// The error starts without keys; with_key adds them while the failure travels back up through the
// enclosing tables.
Fail error_at(const toml::node& n, std::string message) { return ReadError{std::move(message), &n, {}}; }

// Date, time and date-time values stand for a table without entries here: read_record and the
// Keybinds reader accept them where a map is expected, and `describe` calls them "map".
bool is_date_like(const toml::node& n) {
    return n.is_date() || n.is_time() || n.is_date_time();
}

// What was found, in the words of the reader's messages.
std::string describe(const toml::node& n) {
    switch (n.type()) {
        case toml::node_type::string: return describe_string(n.as_string()->get());
        case toml::node_type::integer: return "integer `" + std::to_string(n.as_integer()->get()) + "`";
        case toml::node_type::floating_point: return describe_float(n.as_floating_point()->get());
        case toml::node_type::boolean: return n.as_boolean()->get() ? "boolean `true`" : "boolean `false`";
        case toml::node_type::array: return "sequence";
        default: return "map";  // tables, and date-times, which read as tables
    }
}

Fail type_error(const toml::node& n, std::string_view expected) {
    return error_at(n, config::invalid_type(describe(n), expected));
}

// ---- plain values ----

Fail get(const toml::node& n, std::string& out) {
    // The `get` overloads share one contract: an empty Fail means success, and `out` is written
    // only then. A caller that sees a failure can return at once without undoing anything.
    if (!n.is_string()) return type_error(n, "a string");
    out = n.as_string()->get();
    return {};
}

// A key that is present always fills the optional, even with an empty string. Only an absent key
// leaves it as the record's default has it, so "absent" and "empty" stay distinct.
Fail get(const toml::node& n, std::optional<std::string>& out) {
    std::string s;
    if (auto f = get(n, s)) return f;
    out = std::move(s);
    return {};
}

Fail get(const toml::node& n, bool& out) {
    if (!n.is_boolean()) return type_error(n, "a boolean");
    out = n.as_boolean()->get();
    return {};
}

template <class U>
Fail get_unsigned(const toml::node& n, U& out, std::string_view name) {
    if (!n.is_integer()) return type_error(n, name);
    const std::int64_t v = n.as_integer()->get();
    // The sign is tested first so that the cast to unsigned only meets values it keeps. For u16,
    // 65535 passes, while 65536 and -1 are refused with the number in the message instead of
    // wrapping to 0 and 65535.
    if (v < 0 || static_cast<std::uint64_t>(v) > std::numeric_limits<U>::max())
        return error_at(n, invalid_value(describe(n), name));
    out = static_cast<U>(v);
    return {};
}

Fail get(const toml::node& n, std::uint16_t& out) { return get_unsigned(n, out, "u16"); }
Fail get(const toml::node& n, std::uint32_t& out) { return get_unsigned(n, out, "u32"); }

Fail get(const toml::node& n, float& out) {
    if (n.is_floating_point()) {
        // The bound tested below is the midpoint between the largest float, 0x1.fffffep+127, and
        // 2^128. Anything under it rounds down to the largest float; the midpoint itself is a tie
        // that rounds to 2^128, which is why the comparison is >= and not >.
        const double v = n.as_floating_point()->get();
        // A number that rounds beyond the largest float has no f32 value (converting it is
        // undefined), and the infinities and NaN size no terminal: all of them are refused.
        if (!std::isfinite(v) || std::fabs(v) >= 0x1.ffffffp+127) return error_at(n, invalid_value(describe(n), "f32"));
        out = static_cast<float>(v);
    } else if (n.is_integer()) {
        // A whole number written without a point is accepted, so 14 reads as 14.0. No range test
        // is needed, since 64-bit integers lie far inside the float range; beyond 2^24 the result
        // may be rounded.
        out = static_cast<float>(n.as_integer()->get());
    } else {
        return type_error(n, "f32");
    }
    return {};
}

Fail get(const toml::node& n, std::vector<std::string>& out) {
    const toml::array* arr = n.as_array();
    if (!arr) return type_error(n, "a sequence");
    // Collected aside, so that a bad element halfway leaves `out` as it was. The error is about
    // that element, not the list, which lets the message point at the exact item.
    std::vector<std::string> items;
    for (const toml::node& el : *arr) {
        std::string s;
        if (auto f = get(el, s)) return f;
        items.push_back(std::move(s));
    }
    out = std::move(items);
    return {};
}

// Entries of a table in document order.
std::vector<std::pair<const toml::key*, const toml::node*>> entries_in_order(const toml::table& t) {
    // Holds pointers to the keys and values of `t`, not copies; the result is usable only while
    // the table exists and is not changed.
    std::vector<std::pair<const toml::key*, const toml::node*>> out;
    for (auto&& [k, v] : t) out.emplace_back(&k, &v);
    auto where = [](const auto& e) {
        const toml::source_position p =
            e.first->source().begin.line != 0 ? e.first->source().begin : e.second->source().begin;
        return std::pair{p.line, p.column};
    };
    // Entries without any position compare equal and sort before the placed ones; the stable sort
    // keeps them in the table's own key order, so the reported error does not vary between runs.
    std::stable_sort(out.begin(), out.end(), [&](const auto& a, const auto& b) { return where(a) < where(b); });
    return out;
}

// Inserting at the front builds the path from the inside out: a fault under `c` in table `b` in
// table `a` grows from c to b, c to a, b, c. A success passes through unchanged. List and
// positional reads add nothing, so indexes do not appear in the path.
Fail with_key(Fail f, std::string_view key) {
    if (f) f->keys.insert(f->keys.begin(), key);
    return f;
}

// Unlike a record, this table has no fixed keys: any name is taken, but its value must be a
// string. The result replaces the map in `out` as a whole and is not merged with default entries
// already there.
Fail get(const toml::node& n, Keybinds& out) {
    Keybinds map;
    if (const toml::table* t = n.as_table()) {
        for (const auto& [k, v] : entries_in_order(*t)) {
            std::string combo;
            if (auto f = get(*v, combo)) return with_key(std::move(f), k->str());
            map[std::string(k->str())] = std::move(combo);
        }
    } else if (!is_date_like(n)) {
        return type_error(n, "a map");
    }
    out = std::move(map);
    return {};
}

// ---- records ----

template <class R>
struct Field {
    // One row of a record's description. `key` serves the table form, while the row's index in its
    // array serves the positional form, so the order of the rows is part of the file format.
    std::string_view key;
    bool required;
    Fail (*read)(const toml::node&, R&);
};

// The readers of nested records and lists, defined below; declared here so that `into` sees
// every overload.
Fail get(const toml::node& n, std::vector<Forward>& out);
Fail get(const toml::node& n, Settings& out);
Fail get(const toml::node& n, std::vector<Folder>& out);
Fail get(const toml::node& n, std::vector<Server>& out);
Fail get(const toml::node& n, std::vector<Snippet>& out);

template <class R, auto Member>
Fail into(const toml::node& n, R& r) {
    // The member's declared type selects the `get` overload. Changing that type in the record
    // therefore changes which TOML values are accepted and what the error says; a type without an
    // overload does not compile.
    return get(n, r.*Member);
}

template <class R, std::size_t N>
Fail read_keyed(const toml::table* table, const toml::node& at, const std::array<Field<R>, N>& fields, R& out) {
    // Starts from the record's defaults, which is what an absent optional key ends up with. `out`
    // receives the record only after the required fields have been checked.
    R rec{};
    std::array<bool, N> set{};
    if (table) {
        for (const auto& [k, v] : entries_in_order(*table)) {
            const std::string_view name = k->str();  // clang 14 cannot capture a structured binding
            const auto it = std::find_if(fields.begin(), fields.end(), [&](const Field<R>& f) { return f.key == name; });
            // An unknown key is skipped with its whole value, so a file with extra entries still
            // loads and nothing inside them is validated.
            if (it == fields.end()) continue;
            const auto i = static_cast<std::size_t>(it - fields.begin());
            if (set[i]) return error_at(*v, duplicate_field(it->key));
            if (auto f = it->read(*v, rec)) return with_key(std::move(f), it->key);
            set[i] = true;
        }
    }
    // Runs after the present entries are read, so a bad value wins over a missing field: a server
    // with no name and a wrong port reports the port. Several missing fields are reported by the
    // first in table order, placed at the record itself.
    for (std::size_t i = 0; i < N; ++i)
        if (fields[i].required && !set[i]) return error_at(at, missing_field(fields[i].key));
    out = std::move(rec);
    return {};
}

template <class R, std::size_t N>
Fail read_positional(const toml::array& arr, const std::array<Field<R>, N>& fields, std::string_view length_text,
                     R& out) {
    R rec{};
    // Elements beyond the N known fields are ignored, and missing optional ones keep their
    // defaults. A Snippet given as two valid elements fills id and name, then stops at i = 2
    // because body is required, reporting length 2. An optional field in front of a required one
    // cannot be left out in this form.
    for (std::size_t i = 0; i < N; ++i) {
        if (i < arr.size()) {
            if (auto f = fields[i].read(*arr.get(i), rec)) return f;
        } else if (fields[i].required) {
            return error_at(arr, invalid_length(i, length_text));
        }
    }
    out = std::move(rec);
    return {};
}

// One record from one value: a table by key, an array by position, a date-time as a table
// without entries; anything else is the wrong kind.
template <class R, std::size_t N>
Fail read_record(const toml::node& n, const std::array<Field<R>, N>& fields, std::string_view name,
                 std::string_view length_text, R& out) {
    // A date-like value goes through read_keyed with no table: a record with required fields then
    // fails with "missing field", while one without, such as Settings, comes out with its
    // defaults.
    if (const toml::table* t = n.as_table()) return read_keyed(t, n, fields, out);
    if (const toml::array* a = n.as_array()) return read_positional(*a, fields, length_text, out);
    if (is_date_like(n)) return read_keyed<R, N>(nullptr, n, fields, out);
    return type_error(n, name);
}

template <class R, class ReadOne>
Fail read_list(const toml::node& n, std::vector<R>& out, ReadOne read_one) {
    const toml::array* arr = n.as_array();
    if (!arr) return type_error(n, "a sequence");
    std::vector<R> items;
    items.reserve(arr->size());
    for (const toml::node& el : *arr) {
        // A fresh record for each element, so nothing carries over from the one before. One bad
        // element refuses the whole list, and through the callers the whole document.
        R rec;
        if (auto f = read_one(el, rec)) return f;
        items.push_back(std::move(rec));
    }
    out = std::move(items);
    return {};
}

const std::array<Field<Forward>, 3> forward_fields{{
    {keys::forward::local_port, true, into<Forward, &Forward::local_port>},
    {keys::forward::remote_host, true, into<Forward, &Forward::remote_host>},
    {keys::forward::remote_port, true, into<Forward, &Forward::remote_port>},
}};

Fail read_forward_toml_value(const toml::node& n, Forward& out) {
    // The count in the length text is written by hand and has to follow any change to the number
    // of rows; the same holds for the Folder, Server and Snippet readers.
    return read_record(n, forward_fields, record_names::forward, "struct Forward with 3 elements", out);
}

Fail get(const toml::node& n, std::vector<Forward>& out) { return read_list(n, out, read_forward_toml_value); }

// A folder is still a record: a bare string in the `folders` list is refused, and the name has to
// come in a table or a one-element array.
const std::array<Field<Folder>, 1> folder_fields{{
    {keys::folder::name, true, into<Folder, &Folder::name>},
}};

const std::array<Field<Snippet>, 4> snippet_fields{{
    {keys::snippet::id, false, into<Snippet, &Snippet::id>},
    {keys::snippet::name, true, into<Snippet, &Snippet::name>},
    {keys::snippet::body, true, into<Snippet, &Snippet::body>},
    {keys::snippet::send_enter, false, into<Snippet, &Snippet::send_enter>},
}};

// `id` must stay first, because id_edit takes element 0 of a positional entry as its id. New
// fields belong at the end, or existing positional entries would shift. The array size must match
// the rows: too many do not compile, too few leave trailing rows with a null `read`.
const std::array<Field<Server>, server_field_count> server_fields{{
    {keys::server::id, false, into<Server, &Server::id>},
    {keys::server::kind, false, into<Server, &Server::kind>},
    {keys::server::name, true, into<Server, &Server::name>},
    {keys::server::folder, false, into<Server, &Server::folder>},
    {keys::server::path, false, into<Server, &Server::path>},
    {keys::server::host, false, into<Server, &Server::host>},
    {keys::server::port, false, into<Server, &Server::port>},
    {keys::server::user, false, into<Server, &Server::user>},
    {keys::server::auth, false, into<Server, &Server::auth>},
    {keys::server::key_ref, false, into<Server, &Server::key_ref>},
    {keys::server::jump, false, into<Server, &Server::jump>},
    {keys::server::term, false, into<Server, &Server::term>},
    {keys::server::startup, false, into<Server, &Server::startup>},
    {keys::server::cwd, false, into<Server, &Server::cwd>},
    {keys::server::apply_quor_preset, false, into<Server, &Server::apply_quor_preset>},
    {keys::server::forwards, false, into<Server, &Server::forwards>},
    {keys::server::color, false, into<Server, &Server::color>},
    {keys::server::tags, false, into<Server, &Server::tags>},
}};

// With no required field, a partial or empty settings table is filled up from the defaults. A key
// that is present with the wrong type still fails the read and does not fall back to its default.
const std::array<Field<Settings>, settings_field_count> settings_fields{{
    {keys::settings::theme, false, into<Settings, &Settings::theme>},
    {keys::settings::font, false, into<Settings, &Settings::font>},
    {keys::settings::font_size, false, into<Settings, &Settings::font_size>},
    {keys::settings::scrollback, false, into<Settings, &Settings::scrollback>},
    {keys::settings::cursor_style, false, into<Settings, &Settings::cursor_style>},
    {keys::settings::cursor_blink, false, into<Settings, &Settings::cursor_blink>},
    {keys::settings::copy_on_select, false, into<Settings, &Settings::copy_on_select>},
    {keys::settings::line_height, false, into<Settings, &Settings::line_height>},
    {keys::settings::letter_spacing, false, into<Settings, &Settings::letter_spacing>},
    {keys::settings::link_click, false, into<Settings, &Settings::link_click>},
    {keys::settings::term_pad_bottom, false, into<Settings, &Settings::term_pad_bottom>},
    {keys::settings::right_click, false, into<Settings, &Settings::right_click>},
    {keys::settings::default_shell, false, into<Settings, &Settings::default_shell>},
    {keys::settings::restore_sessions, false, into<Settings, &Settings::restore_sessions>},
    {keys::settings::startup_mode, false, into<Settings, &Settings::startup_mode>},
    {keys::settings::pinned_servers, false, into<Settings, &Settings::pinned_servers>},
    {keys::settings::keybinds, false, into<Settings, &Settings::keybinds>},
    {keys::settings::auto_reconnect, false, into<Settings, &Settings::auto_reconnect>},
    {keys::settings::visual_bell, false, into<Settings, &Settings::visual_bell>},
    {keys::settings::agent_detect, false, into<Settings, &Settings::agent_detect>},
    {keys::settings::notify_enabled, false, into<Settings, &Settings::notify_enabled>},
    {keys::settings::notify_agents_only, false, into<Settings, &Settings::notify_agents_only>},
    {keys::settings::paste_upload, false, into<Settings, &Settings::paste_upload>},
    {keys::settings::webhook_url, false, into<Settings, &Settings::webhook_url>},
    {keys::settings::webhook_delay_min, false, into<Settings, &Settings::webhook_delay_min>},
    {keys::settings::webhook_repeat_min, false, into<Settings, &Settings::webhook_repeat_min>},
    {keys::settings::remote_usage, false, into<Settings, &Settings::remote_usage>},
    {keys::settings::quick_approve, false, into<Settings, &Settings::quick_approve>},
    {keys::settings::confirm_quit, false, into<Settings, &Settings::confirm_quit>},
    {keys::settings::paste_warn_multiline, false, into<Settings, &Settings::paste_warn_multiline>},
    {keys::settings::word_separator, false, into<Settings, &Settings::word_separator>},
}};

Fail get(const toml::node& n, Settings& out) {
    // Settings has no required field, so the length text is never used.
    return read_record(n, settings_fields, record_names::settings, "", out);
}

Fail get(const toml::node& n, std::vector<Folder>& out) {
    return read_list(n, out, [](const toml::node& el, Folder& f) {
        return read_record(el, folder_fields, record_names::folder, "struct Folder with 1 element", f);
    });
}

Fail get(const toml::node& n, std::vector<Server>& out) {
    return read_list(n, out, [](const toml::node& el, Server& s) {
        return read_record(el, server_fields, record_names::server, "struct Server with 18 elements", s);
    });
}

Fail get(const toml::node& n, std::vector<Snippet>& out) {
    return read_list(n, out, [](const toml::node& el, Snippet& s) {
        return read_record(el, snippet_fields, record_names::snippet, "struct Snippet with 4 elements", s);
    });
}

// Nothing is required at the top level, so an empty text reads as a default Config. `version` is
// read like any other value and not compared with anything here.
const std::array<Field<Config>, 5> config_fields{{
    {keys::config::version, false, into<Config, &Config::version>},
    {keys::config::settings, false, into<Config, &Config::settings>},
    {keys::config::folders, false, into<Config, &Config::folders>},
    {keys::config::servers, false, into<Config, &Config::servers>},
    {keys::config::snippets, false, into<Config, &Config::snippets>},
}};

// ---- the place of an error ----

std::string_view line_of(std::string_view text, std::uint32_t line) {
    std::size_t start = 0;
    // Lines count from 1, and a line past the end of the text gives an empty view.
    for (std::uint32_t l = 1; l < line; ++l) {
        const std::size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) return {};
        start = nl + 1;
    }
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view out = text.substr(start, end - start);
    // Drops the carriage return of a CRLF file so that it does not end up inside the message.
    if (!out.empty() && out.back() == '\r') out.remove_suffix(1);
    return out;
}

// "TOML parse error at line L, column C", the line with a gutter, carets under the place,
// then the message.
std::string positioned(std::string_view text, const toml::source_region& where, std::string_view message) {
    const auto& b = where.begin;
    const std::string num = std::to_string(b.line);
    const std::string pad(num.size(), ' ');
    std::size_t carets = 1;
    // The end column is exclusive: a value from column 8 to 11 gets three carets. A region that
    // spans lines gets one caret at its start, since only its first line is shown.
    if (where.end.line == b.line && where.end.column > b.column) carets = where.end.column - b.column;
    std::string out = "TOML parse error at line " + num + ", column " + std::to_string(b.column) + "\n";
    out += pad + " |\n";
    out += num + " | " + std::string(line_of(text, b.line)) + "\n";
    out += pad + " | " + std::string(b.column > 0 ? b.column - 1 : 0, ' ') + std::string(carets, '^') + "\n";
    out.append(message).append("\n");
    return out;
}

std::string place(std::string_view text, const ReadError& e) {
    // `text` has to be the very text that was parsed, as the line shown is looked up in it by
    // number. Without a position the key path is used instead, and without keys the bare message.
    if (e.at && e.at->source().begin.line != 0) return positioned(text, e.at->source(), e.message);
    if (e.keys.empty()) return e.message;
    std::string path;
    for (const auto k : e.keys) {
        if (!path.empty()) path += '.';
        path.append(k);
    }
    return e.message + " in `" + path + "`";
}

// The byte offset of a source position (1-based line, column counted in code points), or npos
// when the text has no such place.
std::size_t offset_of(std::string_view text, const toml::source_position& at) {
    // The reader skips a byte-order mark without counting it as a column.
    std::size_t i = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    // For a first line `n = "é"`, column 8 lies just past the closing quote and gives byte 8:
    // seven code points, one of them two bytes long. The result may equal the text's size, which
    // makes an end position usable as an exclusive bound.
    for (std::uint32_t line = 1; line < at.line; ++line) {
        i = text.find('\n', i);
        if (i == std::string_view::npos) return i;
        ++i;
    }
    for (std::uint32_t column = 1; column < at.column; ++column) {
        // Stepping over a line end means that the column does not exist on this line, so the
        // search gives up instead of running on into the next one.
        if (i >= text.size() || text[i] == '\n') return std::string_view::npos;
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;  // continuation bytes
    }
    return i;
}

// One replacement in the original text: `erase` bytes from offset `at` give way to `insert`. With
// `erase` 0 it is a pure insertion.
struct Edit {
    std::size_t at;
    std::size_t erase;
    std::string insert;
};

// Where one entry's id goes, as an edit of the text.
std::optional<Edit> id_edit(std::string_view text, const toml::node& entry, const std::string& id) {
    const std::string value = toml_string(id);
    const toml::node* old = nullptr;
    if (const toml::table* t = entry.as_table()) {
        old = t->get(keys::server::id);
        if (!old) {
            const std::size_t start = offset_of(text, entry.source().begin);
            if (start == std::string_view::npos) return std::nullopt;
            if (t->is_inline()) {
                // Confirms that the position really is the opening brace before anything is
                // inserted. `{ name = "a" }` becomes `{ id = "x", name = "a" }`; an empty table
                // gets a space instead of the comma, as `{ id = "x" }`.
                if (text.substr(start, 1) != "{") return std::nullopt;
                return Edit{start + 1, 0, " id = " + value + (t->empty() ? " " : ",")};
            }
            // A section: its header line is followed by the new line, with the file's own line end.
            if (text.substr(start, 2) != "[[") return std::nullopt;
            // The line must go directly under the header. Further down it could land after a
            // sub-table header such as `[[servers.forwards]]` and would then belong to that table.
            // Searching for the line end also steps over a comment behind the header.
            const std::size_t eol = text.find('\n', start);
            // The header is the last line and has no line end, so the break goes in front of the
            // new line.
            if (eol == std::string_view::npos) return Edit{text.size(), 0, "\nid = " + value};
            const bool crlf = eol > start && text[eol - 1] == '\r';
            return Edit{eol + 1, 0, "id = " + value + (crlf ? "\r\n" : "\n")};
        }
    } else if (const toml::array* a = entry.as_array()) {
        old = a->get(0);
    }
    // Also catches an entry that is neither table nor array, an empty array, and an id that is not
    // a string; none of these is rewritten.
    if (!old || !old->is_string()) return std::nullopt;
    const std::size_t from = offset_of(text, old->source().begin);
    const std::size_t to = offset_of(text, old->source().end);
    if (from == std::string_view::npos || to == std::string_view::npos || to <= from) return std::nullopt;
    // `value` brings its own quotes, so it replaces the old string together with the quotes it
    // had.
    return Edit{from, to - from, value};
}

}  // namespace

Result<std::string> write_server_ids_into(std::string_view text,
                                          const std::vector<std::pair<std::size_t, std::string>>& ids) {
    // The edits are computed from nodes of this tree and their positions in `text`, so all of them
    // are collected before a byte changes. A failure at any entry returns an error and no
    // half-edited text.
    toml::table root;
    try {
        root = toml::parse(text);
    } catch (const toml::parse_error& e) {
        return fail(positioned(text, e.source(), e.description()));
    }
    const toml::array* servers = root[keys::config::servers].as_array();
    if (!servers) return fail("no servers list");
    std::vector<Edit> edits;
    // Each index should occur once: two pairs for the same entry would produce two edits at the
    // same place, and both would be applied.
    for (const auto& [index, id] : ids) {
        const toml::node* entry = servers->get(index);
        if (!entry) return fail("no server entry " + std::to_string(index));
        auto edit = id_edit(text, *entry, id);
        if (!edit) return fail("server entry " + std::to_string(index) + " has no place for an id");
        edits.push_back(std::move(*edit));
    }
    // From the end backwards, so that every offset still points where it was taken.
    std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.at > b.at; });
    // With edits at 40 and 12, the one at 40 goes first; it moves only the bytes behind it, and
    // offset 12 stays valid.
    std::string out(text);
    for (const Edit& e : edits) out.replace(e.at, e.erase, e.insert);
    return out;
}

Result<Config> parse_config_toml(std::string_view text) {
    toml::table root;
    try {
        root = toml::parse(text);
    } catch (const toml::parse_error& e) {
        return fail(positioned(text, e.source(), e.description()));
    }
    Config config;
    // The root is passed twice: as the table to read and as the node a missing field would be
    // reported at. The error is turned into text here, while the tree it points into still exists.
    if (auto f = read_keyed(&root, root, config_fields, config)) return fail(place(text, *f));
    return config;
}

}  // namespace parlowen::config
