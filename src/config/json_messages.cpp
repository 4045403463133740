/*
 * Builds the wording of the record readers' errors. The describe functions turn a found value into
 * a phrase that can be passed as `found` to invalid_type or invalid_value; the remaining functions
 * make a whole message from a key or a count. They return new strings and keep no state.
 */
#include "config/json_messages.hpp"

#include "config/json_text.hpp"

#include <charconv>
#include <cstdint>

namespace parlowen::config {

std::string describe_float(double value) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    std::string digits(buf, res.ptr);
    // Whole values can come out of to_chars as bare digits, so 5.0 gives `5` and becomes `5.0`,
    // while 2.5 and 1e+30 already read as floats. The `n` in the set keeps `nan` and `inf` from
    // getting a suffix.
    if (digits.find_first_of(".eEn") == std::string::npos) digits += ".0";
    return "floating point `" + digits + "`";
}

std::string describe_string(std::string_view text) {
    std::string out = "string ";
    append_json_string(out, text);
    return out;
}

std::string describe_json(const nlohmann::json& v) {
    using value_t = nlohmann::json::value_t;
    switch (v.type()) {
        case value_t::null: return "null";
        case value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
        // The parser stores non-negative integers as unsigned and negative ones as signed. Both
        // cases are needed, since 18446744073709551615 does not fit an int64.
        case value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
        case value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
        case value_t::number_float: return describe_float(v.get<double>());
        case value_t::string: return describe_string(v.get_ref<const std::string&>());
        case value_t::array: return "sequence";
        case value_t::object: return "map";
        default: return "bytes";  // binary values never come from parsed text
    }
}

std::string invalid_type(std::string_view found, std::string_view expected) {
    std::string out = "invalid type: ";
    out.append(found).append(", expected ").append(expected);
    return out;
}

std::string invalid_value(std::string_view found, std::string_view expected) {
    std::string out = "invalid value: ";
    out.append(found).append(", expected ").append(expected);
    return out;
}

std::string invalid_length(std::size_t length, std::string_view expected) {
    std::string out = "invalid length ";
    out.append(std::to_string(length)).append(", expected ").append(expected);
    return out;
}

std::string missing_field(std::string_view key) {
    std::string out = "missing field `";
    out.append(key).append("`");
    return out;
}

std::string duplicate_field(std::string_view key) {
    std::string out = "duplicate field `";
    out.append(key).append("`");
    return out;
}

}  // namespace parlowen::config
