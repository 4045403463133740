#include "command/args.hpp"

#include "core/json.hpp"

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
            auto res = std::to_chars(buf, buf + sizeof buf, v.get<double>());
            std::string s(buf, res.ptr);
            if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
            return "floating point `" + s + "`";
        }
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

namespace {

// Unsigned kinds: a number without fraction or exponent, not negative, within range. The
// JSON reader keeps "22" and "22.0" apart, so a whole float is still the wrong kind.
Result<std::uint64_t> decode_unsigned(const json& v, std::uint64_t max, std::string_view name) {
    if (v.is_number_unsigned()) {
        std::uint64_t n = v.get<std::uint64_t>();
        if (n > max) return fail(invalid_value(v, name));
        return n;
    }
    if (v.is_number_integer()) {
        // The reader stores non-negative numbers as unsigned, but a value built in code may
        // hold a non-negative signed one.
        std::int64_t n = v.get<std::int64_t>();
        if (n < 0 || static_cast<std::uint64_t>(n) > max) return fail(invalid_value(v, name));
        return static_cast<std::uint64_t>(n);
    }
    return fail(invalid_type(v, name));
}

Result<ArgValue> decode_member(const json& v, ArgKind kind) {
    switch (kind) {
        case ArgKind::String:
            if (!v.is_string()) return fail(invalid_type(v, "a string"));
            return ArgValue{v.get<std::string>()};
        case ArgKind::OptString:
            if (v.is_null()) return ArgValue{std::optional<std::string>{}};
            if (!v.is_string()) return fail(invalid_type(v, "a string"));
            return ArgValue{std::optional<std::string>{v.get<std::string>()}};
        case ArgKind::Bool:
            if (!v.is_boolean()) return fail(invalid_type(v, "a boolean"));
            return ArgValue{v.get<bool>()};
        case ArgKind::U16:
        case ArgKind::U32:
        case ArgKind::U64: {
            std::uint64_t max = kind == ArgKind::U16   ? std::numeric_limits<std::uint16_t>::max()
                                : kind == ArgKind::U32 ? std::numeric_limits<std::uint32_t>::max()
                                                       : std::numeric_limits<std::uint64_t>::max();
            std::string_view name = kind == ArgKind::U16 ? "u16" : kind == ArgKind::U32 ? "u32" : "u64";
            auto n = decode_unsigned(v, max, name);
            if (!n) return std::move(n).take_error();
            return ArgValue{*n};
        }
        case ArgKind::StringList: {
            if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
            std::vector<std::string> out;
            out.reserve(v.size());
            for (const json& e : v) {
                if (!e.is_string()) return fail(invalid_type(e, "a string"));
                out.push_back(e.get<std::string>());
            }
            return ArgValue{std::move(out)};
        }
        case ArgKind::Record:
            if (core::json_nesting_exceeds(v, kMaxRecordNesting))
                return fail("nested more than " + std::to_string(kMaxRecordNesting) + " levels deep");
            return ArgValue{v};
    }
    return fail("unknown argument kind");
}

}  // namespace

Result<Args> decode_args(std::string_view command, std::span<const ArgSpec> specs, const RequestBody& body) {
    std::vector<ArgValue> out;
    out.reserve(specs.size());
    for (const ArgSpec& spec : specs) {
        if (std::holds_alternative<std::vector<std::uint8_t>>(body)) {
            std::string detail = "command " + std::string(command) + " expected a value for key " +
                                 std::string(spec.key) + " but the IPC call used a bytes payload";
            return fail(invalid_args(spec.key, command, detail));
        }
        const json& obj = std::get<json>(body);
        const json* member = nullptr;
        if (obj.is_object()) {
            auto it = obj.find(spec.key);
            if (it != obj.end()) member = &*it;
        }
        if (member == nullptr) {
            if (spec.kind == ArgKind::OptString) {
                out.emplace_back(std::optional<std::string>{});
                continue;
            }
            std::string detail = "command " + std::string(command) + " missing required key " + std::string(spec.key);
            return fail(invalid_args(spec.key, command, detail));
        }
        auto value = decode_member(*member, spec.kind);
        if (!value) return fail(invalid_args(spec.key, command, value.error()));
        out.push_back(std::move(value).value());
    }
    return Args(std::move(out));
}

}  // namespace parlowen::app
