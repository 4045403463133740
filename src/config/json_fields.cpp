/*
 * Turns JSON into settings, servers, forwards, folders, snippets and key files, with one set of
 * record rules for two sources: a parsed tree and a text stream. Each record has a table of keys,
 * required flags and reader functions; read_record asks the source for its shape, then lets
 * members or elements call back into that table, and nested lists go through the same path. The
 * tree source keeps its place in cur_, which it moves to each child and puts back, while the
 * stream source advances through its input, so a callback must take the current value before the
 * next one is asked for. The first error ends the whole read, and the partly filled record is
 * dropped.
 */
#include "config/json_fields.hpp"

#include "config/json_messages.hpp"

#include <array>
#include <bitset>
#include <cmath>
#include <limits>

namespace parlowen::config::detail {

namespace ks = keys;

// ---- the two sources -------------------------------------------------------------------

std::optional<float> to_f32(double value) {
    // Halfway between the largest float and 2^128: from here on a float rounds to infinity
    // (converting such a double directly would be undefined), which servers.toml cannot hold.
    constexpr double limit = 0x1.ffffffp+127;
    // NaN and both infinities are refused here too. The test is >= because the halfway value
    // itself would round up to infinity. For example, 3.4028235e38 lies just above the largest
    // float but below the limit, so it passes and rounds down, while 3.5e38 gives nullopt.
    if (!std::isfinite(value) || std::fabs(value) >= limit) return std::nullopt;
    return static_cast<float>(value);
}

// Cannot fail for a tree: null, strings, numbers and booleans are all Other, which record and list
// readers then answer with a wrong-type error.
Result<Shape> ValueSource::shape() {
    if (cur_->is_object()) return Shape::Object;
    if (cur_->is_array()) return Shape::Array;
    return Shape::Other;
}

Error ValueSource::wrong_type(std::string_view expected) { return fail(invalid_type(describe_json(*cur_), expected)); }

Result<std::string> ValueSource::string() {
    if (!cur_->is_string()) return wrong_type("a string");
    return cur_->get<std::string>();
}

// Null is a successful read of an empty optional, not an error, so a key given as null overwrites
// the field's default, whereas an absent key leaves the default in place.
Result<std::optional<std::string>> ValueSource::optional_string() {
    if (cur_->is_null()) return std::optional<std::string>{};
    if (!cur_->is_string()) return wrong_type("a string");
    return std::optional<std::string>{cur_->get<std::string>()};
}

Result<bool> ValueSource::boolean() {
    if (!cur_->is_boolean()) return wrong_type("a boolean");
    return cur_->get<bool>();
}

// A number outside the range is an invalid value, any other kind an invalid type: with a max of
// 65535, 70000 gives the first and the text "22" the second.
Result<std::uint64_t> ValueSource::unsigned_int(std::uint64_t max, std::string_view expected) {
    // This test has to come first, since is_number_integer is also true for unsigned numbers, and
    // reading one above the int64 range as signed would change its value.
    if (cur_->is_number_unsigned()) {
        const auto n = cur_->get<std::uint64_t>();
        if (n > max) return fail(invalid_value(describe_json(*cur_), expected));
        return n;
    }
    if (cur_->is_number_integer()) {
        // Parsed text keeps non-negative numbers unsigned; a tree built in code may not.
        const auto n = cur_->get<std::int64_t>();
        // The sign is checked before the cast, because -1 cast to uint64 would become the largest
        // value there is.
        if (n < 0 || static_cast<std::uint64_t>(n) > max) return fail(invalid_value(describe_json(*cur_), expected));
        return static_cast<std::uint64_t>(n);
    }
    return wrong_type(expected);  // floats (22.0 too) and every other kind
}

Result<float> ValueSource::f32() {
    // Integers need no range check, as even the largest uint64, about 1.8e19, is far within a
    // float's range. Precision may still go: 16777217 is read as 16777216.
    if (cur_->is_number_unsigned()) return static_cast<float>(cur_->get<std::uint64_t>());
    if (cur_->is_number_integer()) return static_cast<float>(cur_->get<std::int64_t>());
    if (cur_->is_number_float()) {
        if (const auto f = to_f32(cur_->get<double>())) return *f;
        return fail(invalid_value(describe_json(*cur_), "f32"));
    }
    return wrong_type("f32");
}

// cur_ must already be an object, which callers establish through shape(). While the callback runs
// cur_ is the member's value, so the field readers work on it without being handed it.
Status ValueSource::members(const MemberFn& member) {
    const nlohmann::json* object = cur_;
    for (auto it = object->begin(); it != object->end(); ++it) {
        cur_ = &it.value();
        auto read = member(it.key());
        // Put back before the result is looked at, so that cur_ is the object again on failure as
        // well as on success; nested records and lists depend on this. A false result, meaning an
        // unknown key, needs no action, since a tree has nothing to skip.
        cur_ = object;
        if (!read) return std::move(read).take_error();
    }
    return {};
}

// Reads at most limit elements and returns how many were read. An array that is too long is
// refused only after the allowed ones were read, so a bad element among them is reported ahead of
// the length: with limit 3 and four elements, three are read and then the length 4 is refused.
Result<std::size_t> ValueSource::elements(std::size_t limit, const ElementFn& element) {
    const nlohmann::json* array = cur_;
    const std::size_t count = array->size();
    const std::size_t n = std::min(count, limit);
    for (std::size_t i = 0; i < n; ++i) {
        cur_ = &(*array)[i];
        auto st = element(i);
        cur_ = array;
        if (!st) return std::move(st).take_error();
    }
    if (count > limit) return fail(invalid_length(count, fewer_elements));
    return n;
}

// Only peeks, so the opening bracket is still there for begin_object or begin_array to consume.
Result<Shape> StreamSource::shape() {
    const auto c = in_.peek();
    if (!c) return in_.error_at(in_.position(), "EOF while parsing a value");
    if (*c == '{') return Shape::Object;
    if (*c == '[') return Shape::Array;
    return Shape::Other;
}

// Range is checked after the number was consumed, so the position in the error is where the stream
// stands behind it.
Result<float> StreamSource::f32() {
    auto v = in_.read_number("f32");
    if (!v) return std::move(v).take_error();
    if (const auto f = to_f32(*v)) return *f;
    return in_.error_at(in_.position(), invalid_value(describe_float(*v), "f32"));
}

// The view passed to the callback points into key, which is reused for the next member; a callback
// that keeps the name has to copy it, as keybinds does.
Status StreamSource::members(const MemberFn& member) {
    if (auto st = in_.begin_object("a map"); !st) return st;
    std::string key;
    for (std::size_t i = 0;; ++i) {
        auto more = in_.next_member(i, key);
        if (!more) return std::move(more).take_error();
        if (!*more) return {};
        auto read = member(key);
        if (!read) return std::move(read).take_error();
        // False means the callback did not know the key and left its value unread. It must be
        // skipped, or the next call would find that value where a comma or the closing brace
        // belongs.
        if (!*read) {
            if (auto st = in_.skip_value(); !st) return st;
        }
    }
}

Result<std::size_t> StreamSource::elements(std::size_t limit, const ElementFn& element) {
    if (auto st = in_.begin_array("a sequence"); !st) return std::move(st).take_error();
    for (std::size_t i = 0;; ++i) {
        auto more = in_.next_element(i);
        if (!more) return std::move(more).take_error();
        if (!*more) return i;
        // Reached only when another element follows the last allowed one. That element is not
        // read, so unlike the tree source this one cannot report the total length.
        if (i == limit) return in_.error_at(in_.position(), "trailing characters");
        if (auto st = element(i); !st) return std::move(st).take_error();
    }
}

// ---- the record rules, once for both sources -----------------------------------------

namespace {

// One row of a record's table. The row's index is also the field's place in the positional form.
template <class R>
struct Field {
    std::string_view key;
    // Matters only when the field is absent; a field that is present is always read by its reader,
    // which decides whether null is allowed.
    bool required;
    // A plain function pointer, so the member to fill is a template argument of the reader instead
    // of captured state.
    Status (*read)(FieldSource&, R&);
};

// "struct Server with 18 elements", "struct Folder with 1 element".
std::string length_text(std::string_view name, std::size_t fields) {
    std::string out(name);
    out.append(" with ").append(std::to_string(fields)).append(fields == 1 ? " element" : " elements");
    return out;
}

// Keyed or positional form of one record (see the record table in records.hpp for keys,
// order and defaults). Fields start at the record's defaults; a set field is remembered so
// a second occurrence of its key is a duplicate.
template <class R, std::size_t N>
Result<R> read_record(FieldSource& src, const std::array<Field<R>, N>& fields, std::string_view name) {
    auto shape = src.shape();
    if (!shape) return std::move(shape).take_error();
    R record{};
    if (*shape == Shape::Object) {
        // One bit per table row, set before the value is read; it serves both the duplicate check
        // and the search for missing required fields.
        std::bitset<N> seen;
        auto st = src.members([&](std::string_view key) -> Result<bool> {
            for (std::size_t i = 0; i < N; ++i) {
                if (fields[i].key != key) continue;
                // Checked before reading, so the second value is not looked at and cannot replace
                // the first.
                if (seen[i]) return src.at_key(duplicate_field(key));
                seen[i] = true;
                if (auto r = fields[i].read(src, record); !r) return std::move(r).take_error();
                return true;
            }
            // Unknown keys are not errors: the source passes over the value and the record is read
            // without it.
            return false;
        });
        if (!st) return std::move(st).take_error();
        // Runs in table order, so with several required fields missing the error names the first
        // in the table, whatever order the input used.
        for (std::size_t i = 0; i < N; ++i) {
            if (fields[i].required && !seen[i]) return src.at_close(missing_field(fields[i].key));
        }
        return record;
    }
    if (*shape == Shape::Array) {
        // N is the limit, so i stays within the table. Positions cannot be left out: to give a
        // later field, the input has to give all those before it.
        auto count = src.elements(N, [&](std::size_t i) { return fields[i].read(src, record); });
        if (!count) return std::move(count).take_error();
        // A short array is fine while the rest is optional. The number reported is the index of
        // the first required field not reached, not the count: a server array of one element
        // passes the optional kind at 1, fails at name and reports 2.
        for (std::size_t i = *count; i < N; ++i) {
            if (fields[i].required) return src.at_close(invalid_length(i, length_text(name, N)));
        }
        return record;
    }
    return src.wrong_type(name);
}

// Reads a list of any length. T is named by the caller and the element reader is deduced. One bad
// element fails the whole list, and null is a wrong type, not an empty list.
template <class T, class ReadOne>
Result<std::vector<T>> read_list(FieldSource& src, ReadOne read_one) {
    auto shape = src.shape();
    if (!shape) return std::move(shape).take_error();
    if (*shape != Shape::Array) return src.wrong_type("a sequence");
    std::vector<T> out;
    auto count = src.elements(std::numeric_limits<std::size_t>::max(), [&](std::size_t) -> Status {
        auto item = read_one(src);
        if (!item) return std::move(item).take_error();
        out.push_back(std::move(*item));
        return {};
    });
    if (!count) return std::move(count).take_error();
    return out;
}

Result<std::vector<std::string>> read_strings(FieldSource& src) {
    return read_list<std::string>(src, [](FieldSource& s) { return s.string(); });
}

// Field readers, one per field type, bound to a member.
template <class R, std::string R::*M>
Status text(FieldSource& s, R& r) {
    // The pattern of all these readers: on failure the error is passed on and the member is left
    // untouched; on success the value replaces the record's default.
    auto v = s.string();
    if (!v) return std::move(v).take_error();
    r.*M = std::move(*v);
    return {};
}

template <class R, std::optional<std::string> R::*M>
Status optional_text(FieldSource& s, R& r) {
    auto v = s.optional_string();
    if (!v) return std::move(v).take_error();
    r.*M = std::move(*v);
    return {};
}

template <class R, bool R::*M>
Status flag(FieldSource& s, R& r) {
    auto v = s.boolean();
    if (!v) return std::move(v).take_error();
    r.*M = *v;
    return {};
}

template <class R, std::uint16_t R::*M>
Status u16(FieldSource& s, R& r) {
    // The bound makes the narrowing cast below exact: 70000 is refused instead of wrapping to
    // 4464. Zero is accepted.
    auto v = s.unsigned_int(std::numeric_limits<std::uint16_t>::max(), "u16");
    if (!v) return std::move(v).take_error();
    r.*M = static_cast<std::uint16_t>(*v);
    return {};
}

template <class R, std::uint32_t R::*M>
Status u32(FieldSource& s, R& r) {
    auto v = s.unsigned_int(std::numeric_limits<std::uint32_t>::max(), "u32");
    if (!v) return std::move(v).take_error();
    r.*M = static_cast<std::uint32_t>(*v);
    return {};
}

template <class R, float R::*M>
Status f32(FieldSource& s, R& r) {
    auto v = s.f32();
    if (!v) return std::move(v).take_error();
    r.*M = *v;
    return {};
}

// The list read replaces the default list as a whole; nothing is merged, and an empty array
// empties it.
template <class R, std::vector<std::string> R::*M>
Status strings(FieldSource& s, R& r) {
    auto v = read_strings(s);
    if (!v) return std::move(v).take_error();
    r.*M = std::move(*v);
    return {};
}

// Here the keys are data, not table rows: every name is accepted and only the values must be
// strings. The positional form is refused, since an array has no names to bind.
Status keybinds(FieldSource& s, Settings& r) {
    auto shape = s.shape();
    if (!shape) return std::move(shape).take_error();
    if (*shape != Shape::Object) return s.wrong_type("a map");
    Keybinds map;
    auto st = s.members([&](std::string_view key) -> Result<bool> {
        auto v = s.string();
        if (!v) return std::move(v).take_error();
        // Assignment lets a repeated name take its last value, unlike a repeated key of a record,
        // which is an error.
        map[std::string(key)] = std::move(*v);
        return true;
    });
    if (!st) return st;
    r.keybinds = std::move(map);
    return {};
}

// Nests a list of records inside a server, so an error in one forward fails the server that holds
// it.
Status forwards(FieldSource& s, Server& r) {
    auto v = read_forwards(s);
    if (!v) return std::move(v).take_error();
    r.forwards = std::move(*v);
    return {};
}

using S = Settings;
// Row order is the positional form, so moving or inserting a row changes what existing arrays
// mean. The row count has to equal settings_field_count: too many rows do not compile, but too few
// leave rows with a null reader at the end. Nothing is required, so an empty object or array gives
// the default settings.
const std::array<Field<S>, settings_field_count> settings_fields{{
    {ks::settings::theme, false, &text<S, &S::theme>},
    {ks::settings::font, false, &text<S, &S::font>},
    {ks::settings::font_size, false, &u32<S, &S::font_size>},
    {ks::settings::scrollback, false, &u32<S, &S::scrollback>},
    {ks::settings::cursor_style, false, &text<S, &S::cursor_style>},
    {ks::settings::cursor_blink, false, &flag<S, &S::cursor_blink>},
    {ks::settings::copy_on_select, false, &flag<S, &S::copy_on_select>},
    {ks::settings::line_height, false, &f32<S, &S::line_height>},
    {ks::settings::letter_spacing, false, &f32<S, &S::letter_spacing>},
    {ks::settings::link_click, false, &text<S, &S::link_click>},
    {ks::settings::term_pad_bottom, false, &u32<S, &S::term_pad_bottom>},
    {ks::settings::right_click, false, &text<S, &S::right_click>},
    {ks::settings::default_shell, false, &text<S, &S::default_shell>},
    {ks::settings::restore_sessions, false, &flag<S, &S::restore_sessions>},
    {ks::settings::startup_mode, false, &text<S, &S::startup_mode>},
    {ks::settings::pinned_servers, false, &strings<S, &S::pinned_servers>},
    {ks::settings::keybinds, false, &keybinds},
    {ks::settings::auto_reconnect, false, &flag<S, &S::auto_reconnect>},
    {ks::settings::visual_bell, false, &flag<S, &S::visual_bell>},
    {ks::settings::agent_detect, false, &flag<S, &S::agent_detect>},
    {ks::settings::notify_enabled, false, &flag<S, &S::notify_enabled>},
    {ks::settings::notify_agents_only, false, &flag<S, &S::notify_agents_only>},
    {ks::settings::paste_upload, false, &flag<S, &S::paste_upload>},
    {ks::settings::webhook_url, false, &text<S, &S::webhook_url>},
    {ks::settings::webhook_delay_min, false, &u32<S, &S::webhook_delay_min>},
    {ks::settings::webhook_repeat_min, false, &u32<S, &S::webhook_repeat_min>},
    {ks::settings::remote_usage, false, &flag<S, &S::remote_usage>},
    {ks::settings::quick_approve, false, &flag<S, &S::quick_approve>},
    {ks::settings::confirm_quit, false, &flag<S, &S::confirm_quit>},
    {ks::settings::paste_warn_multiline, false, &flag<S, &S::paste_warn_multiline>},
    {ks::settings::word_separator, false, &text<S, &S::word_separator>},
}};

using V = Server;
// Only name is required, for every kind of server; the checks here are of type and range, so an
// empty host passes.
const std::array<Field<V>, server_field_count> server_fields{{
    {ks::server::id, false, &text<V, &V::id>},
    {ks::server::kind, false, &text<V, &V::kind>},
    {ks::server::name, true, &text<V, &V::name>},
    {ks::server::folder, false, &optional_text<V, &V::folder>},
    {ks::server::path, false, &optional_text<V, &V::path>},
    {ks::server::host, false, &text<V, &V::host>},
    {ks::server::port, false, &u16<V, &V::port>},
    {ks::server::user, false, &text<V, &V::user>},
    {ks::server::auth, false, &text<V, &V::auth>},
    {ks::server::key_ref, false, &optional_text<V, &V::key_ref>},
    {ks::server::jump, false, &optional_text<V, &V::jump>},
    {ks::server::term, false, &text<V, &V::term>},
    {ks::server::startup, false, &optional_text<V, &V::startup>},
    {ks::server::cwd, false, &optional_text<V, &V::cwd>},
    {ks::server::apply_quor_preset, false, &flag<V, &V::apply_quor_preset>},
    {ks::server::forwards, false, &forwards},
    {ks::server::color, false, &optional_text<V, &V::color>},
    {ks::server::tags, false, &strings<V, &V::tags>},
}};

using F = Forward;
// All three are required, so a forward has no partial form: an array holding just 8080 fails at
// index 1.
const std::array<Field<F>, forward_field_count> forward_fields{{
    {ks::forward::local_port, true, &u16<F, &F::local_port>},
    {ks::forward::remote_host, true, &text<F, &F::remote_host>},
    {ks::forward::remote_port, true, &u16<F, &F::remote_port>},
}};

using D = Folder;
const std::array<Field<D>, folder_field_count> folder_fields{{
    {ks::folder::name, true, &text<D, &D::name>},
}};

using Sn = Snippet;
// The id may be missing in the keyed form, but it still holds the first place in an array: two
// strings meant as name and body are read as id and name, and the body is then missing.
const std::array<Field<Sn>, snippet_field_count> snippet_fields{{
    {ks::snippet::id, false, &text<Sn, &Sn::id>},
    {ks::snippet::name, true, &text<Sn, &Sn::name>},
    {ks::snippet::body, true, &text<Sn, &Sn::body>},
    {ks::snippet::send_enter, false, &flag<Sn, &Sn::send_enter>},
}};

using K = KeyFile;
// data_b64 is kept as the text it came as; nothing is decoded or checked here.
const std::array<Field<K>, key_file_field_count> key_file_fields{{
    {ks::key_file::refs, true, &strings<K, &K::refs>},
    {ks::key_file::name, true, &text<K, &K::name>},
    {ks::key_file::data_b64, true, &text<K, &K::data_b64>},
}};

}  // namespace

Result<Settings> read_settings(FieldSource& src) { return read_record(src, settings_fields, record_names::settings); }

Result<Server> read_server(FieldSource& src) { return read_record(src, server_fields, record_names::server); }

Result<std::vector<Server>> read_servers(FieldSource& src) { return read_list<Server>(src, read_server); }

// The lambda supplies the table and record name that read_record needs beyond the source; servers
// pass read_server itself because it already binds them.
Result<std::vector<Forward>> read_forwards(FieldSource& src) {
    return read_list<Forward>(src, [](FieldSource& s) { return read_record(s, forward_fields, record_names::forward); });
}

Result<std::vector<Folder>> read_folders(FieldSource& src) {
    return read_list<Folder>(src, [](FieldSource& s) { return read_record(s, folder_fields, record_names::folder); });
}

Result<std::vector<Snippet>> read_snippets(FieldSource& src) {
    return read_list<Snippet>(src, [](FieldSource& s) { return read_record(s, snippet_fields, record_names::snippet); });
}

Result<std::vector<KeyFile>> read_key_files(FieldSource& src) {
    return read_list<KeyFile>(src, [](FieldSource& s) { return read_record(s, key_file_fields, record_names::key_file); });
}

}  // namespace parlowen::config::detail
