/*
 * Decodes a call's JSON body into typed arguments and words the error when one does not fit.
 * member finds the value for a key and separates an absent optional argument from a missing
 * required one, and the decode overloads check the value's kind before they fill the output.
 * finish works through the paths noted in paths_, so it belongs after they have been collected,
 * and replaces a path's bytes when the body carries a raw form of it. Failures are recorded in
 * error_, which finish checks so that an earlier message is not overwritten.
 */
#include "command/args.hpp"

#include "core/json.hpp"
#include "core/text.hpp"

#include <charconv>
#include <limits>

namespace parlowen::app {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail) {
    std::string out = "invalid args `";
    out.append(key).append("` for command `").append(command).append("`: ").append(detail);
    return out;
}

std::string describe_unexpected(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
        case json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
        case json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
        case json::value_t::number_float: {
            // Shortest text that reads back, with ".0" on whole numbers so 22.0 reads as a float.
            char buf[64];
            // 22.0 prints as "22" and gets ".0" added, while 1e+30 has an "e" and stays as it is.
            // The "n" in the search set leaves "inf" and "nan" alone.
            auto res = std::to_chars(buf, buf + sizeof buf, v.get<double>());
            std::string s(buf, res.ptr);
            if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
            return "floating point `" + s + "`";
        }
        // dump adds the quotes and escapes. Its default is to throw on text that is not UTF-8; the
        // replace handler puts U+FFFD there instead, so building an error message does not itself
        // fail.
        case json::value_t::string: return "string " + json(v.get<std::string>()).dump(-1, ' ', false, json::error_handler_t::replace);
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        default: return "value";
    }
}

std::string invalid_type(const json& found, std::string_view expected) {
    return "invalid type: " + describe_unexpected(found) + ", expected " + std::string(expected);
}

std::string invalid_value(const json& found, std::string_view expected) {
    return "invalid value: " + describe_unexpected(found) + ", expected " + std::string(expected);
}

std::string_view kind_name(ArgKind kind) {
    switch (kind) {
        case ArgKind::String: return "string";
        case ArgKind::OptString: return "optional string";
        case ArgKind::Bool: return "bool";
        case ArgKind::OptBool: return "optional bool";
        case ArgKind::U16: return "u16";
        case ArgKind::U32: return "u32";
        case ArgKind::U64: return "u64";
        case ArgKind::StringList: return "string list";
        case ArgKind::OptStringList: return "optional string list";
        case ArgKind::Record: return "record";
        case ArgKind::OptRecord: return "optional record";
    }
    return "unknown";
}

namespace {

// Unsigned kinds: a number without fraction or exponent, not negative, within range. The
// JSON reader keeps "22" and "22.0" apart, so a whole float is still the wrong kind.
template <class U>
Status decode_unsigned(const json& v, U& out, std::string_view name) {
    constexpr std::uint64_t max = std::numeric_limits<U>::max();
    if (v.is_number_unsigned()) {
        std::uint64_t n = v.get<std::uint64_t>();
        // For u16, 65535 passes and 65536 is an invalid value rather than an invalid type. For u64
        // the test cannot be true.
        if (n > max) return fail(invalid_value(v, name));
        out = static_cast<U>(n);
        return {};
    }
    if (v.is_number_integer()) {
        // The reader stores non-negative numbers as unsigned, but a value built in code may
        // hold a non-negative signed one.
        std::int64_t n = v.get<std::int64_t>();
        // The sign is tested before the cast: -1 would become the largest 64-bit number and pass
        // as a u64.
        if (n < 0 || static_cast<std::uint64_t>(n) > max) return fail(invalid_value(v, name));
        out = static_cast<U>(n);
        return {};
    }
    // A float ends here, so 22.0 for a u16 reads "invalid type: floating point `22.0`, expected
    // u16".
    return fail(invalid_type(v, name));
}

}  // namespace

// The key "path" has its exact bytes under "pathRaw".
std::string raw_key(std::string_view path_key) { return std::string(path_key) + "Raw"; }

void ArgReader::finish() {
    for (const PendingPath& path : paths_) {
        if (error_) return;
        const std::string key = raw_key(path.key);
        std::optional<std::string> raw;
        (*this)(key, raw);
        // Without a raw value the path keeps what it already holds.
        if (error_ || !raw) continue;
        auto bytes = core::base64_decode_strict(*raw);
        if (!bytes) {
            error_ = invalid_args(key, command_, "not the base64 form of a path: " + bytes.error());
            return;
        }
        // The decoded bytes replace the path's text form, because a JSON string must be Unicode
        // while a Linux file name may hold bytes that are not valid UTF-8.
        path.out->bytes.assign(bytes->begin(), bytes->end());
    }
}

// A null return has two meanings: error_ is set, or an optional argument is absent. The caller has
// to look at error_ to tell them apart. A pointer that is returned points into body_ and lasts no
// longer than that value.
const json* ArgReader::member(std::string_view key, ArgKind kind) {
    // A bytes payload has no keys, so even an optional argument is an error here instead of none.
    if (std::holds_alternative<std::vector<std::uint8_t>>(body_)) {
        std::string detail = "command " + std::string(command_) + " expected a value for key " + std::string(key) +
                             " but the IPC call used a bytes payload";
        error_ = invalid_args(key, command_, detail);
        return nullptr;
    }
    const json& obj = std::get<json>(body_);
    if (obj.is_object()) {
        // An explicit null counts as found and is passed on; the optional decoders turn it into
        // none, the required ones refuse it as the wrong type.
        if (auto it = obj.find(key); it != obj.end()) return &*it;
    }
    // Absent, or the body is not an object: an optional argument is none, anything else is missing.
    if (kind != ArgKind::OptString && kind != ArgKind::OptBool && kind != ArgKind::OptStringList &&
        kind != ArgKind::OptRecord) {
        std::string detail = "command " + std::string(command_) + " missing required key " + std::string(key);
        error_ = invalid_args(key, command_, detail);
    }
    return nullptr;
}

Status ArgReader::decode(const json& v, std::string& out) {
    if (!v.is_string()) return fail(invalid_type(v, "a string"));
    out = v.get<std::string>();
    return {};
}

Status ArgReader::decode(const json& v, std::optional<std::string>& out) {
    // Null returns without touching `out`, so the caller must pass it in empty for null to mean
    // none. The other optional overloads work the same way.
    if (v.is_null()) return {};
    if (!v.is_string()) return fail(invalid_type(v, "a string"));
    out = v.get<std::string>();
    return {};
}

Status ArgReader::decode(const json& v, bool& out) {
    if (!v.is_boolean()) return fail(invalid_type(v, "a boolean"));
    out = v.get<bool>();
    return {};
}

Status ArgReader::decode(const json& v, std::optional<bool>& out) {
    if (v.is_null()) return {};
    if (!v.is_boolean()) return fail(invalid_type(v, "a boolean"));
    out = v.get<bool>();
    return {};
}

Status ArgReader::decode(const json& v, std::uint16_t& out) { return decode_unsigned(v, out, "u16"); }
Status ArgReader::decode(const json& v, std::uint32_t& out) { return decode_unsigned(v, out, "u32"); }
Status ArgReader::decode(const json& v, std::uint64_t& out) { return decode_unsigned(v, out, "u64"); }

Status ArgReader::decode(const json& v, std::vector<std::string>& out) {
    if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
    out.reserve(v.size());
    for (const json& e : v) {
        // The error names the element, not the list: ["a", 5] reports integer `5`. By then "a" is
        // already in `out`, so its contents count only on success.
        if (!e.is_string()) return fail(invalid_type(e, "a string"));
        out.push_back(e.get<std::string>());
    }
    return {};
}

Status ArgReader::decode(const json& v, std::optional<std::vector<std::string>>& out) {
    if (v.is_null()) return {};
    // Decoding into a local list keeps a half-read one out of `out` when an element is refused.
    std::vector<std::string> list;
    if (Status read = decode(v, list); !read) return read;
    out = std::move(list);
    return {};
}

Status ArgReader::decode(const json& v, json& out) {
    // The depth is checked before the copy, since copying a JSON value goes down through its
    // nested levels. A record at exactly kMaxRecordNesting is still accepted, going by the
    // message's "more than".
    if (core::json_nesting_exceeds(v, kMaxRecordNesting))
        return fail("nested more than " + std::to_string(kMaxRecordNesting) + " levels deep");
    out = v;
    return {};
}

Status ArgReader::decode(const json& v, std::optional<json>& out) {
    if (v.is_null()) return {};
    json record;
    // The nesting limit applies here too, through the overload for required records.
    if (Status read = decode(v, record); !read) return read;
    out = std::move(record);
    return {};
}

}  // namespace parlowen::app
