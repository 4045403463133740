/*
 * Prices a model by words in its name and renders usage totals as compact JSON text. The functions
 * share no state: serialize_usage_totals hands its one floating-point member to format_f64, and
 * model_price is called by neither.
 */
#include "usage/usage.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace parlowen::usage {

ModelPrice model_price(std::string_view model) {
    std::string lower(model);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    constexpr double M = 1'000'000.0;
    // The first match wins, so a name holding both words gets this rate, and a name with neither,
    // even an empty one, takes the last line. Rates are written per million tokens: 15 / M is
    // 0.000015 dollars for one token.
    if (lower.find("opus") != std::string::npos) return {15 / M, 75 / M, 18.75 / M, 1.5 / M};
    if (lower.find("haiku") != std::string::npos) return {0.8 / M, 4 / M, 1.0 / M, 0.08 / M};
    return {3 / M, 15 / M, 3.75 / M, 0.3 / M};
}

std::string format_f64(double value) {
    if (!std::isfinite(value)) return "null";
    // The shortest digits that read back as the value, with their decimal exponent.
    char sci[64];
    const auto [end, ec] = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
    if (ec != std::errc{}) return "null";
    std::string_view text(sci, static_cast<std::size_t>(end - sci));
    std::string out;
    if (text.front() == '-') {
        out += '-';
        text.remove_prefix(1);
    }
    const std::size_t e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e)) {
        if (c != '.') digits += c;
    }
    const int exp10 = std::atoi(std::string(text.substr(e + 1)).c_str());
    // Zero has no useful exponent, so it leaves early; negative zero keeps its sign as "-0.0".
    if (digits == "0") return out + "0.0";
    // value = 0.digits × 10^point
    const int length = static_cast<int>(digits.size());
    // For 1234.5 the digits are "12345", exp10 is 3 and point is 4, which gives "1234.5". 1500 has
    // digits "15" and point 4, so two zeros are appended: "1500.0". 0.00012 has point -3 and gets
    // three zeros after "0.".
    const int point = exp10 + 1;
    if (length <= point && point <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(point - length), '0');
        out += ".0";
    } else if (0 < point && point <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(point));
    } else if (-5 < point && point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else {
        out += digits[0];
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += std::to_string(point - 1);
    }
    return out;
}

std::string serialize_usage_totals(const UsageTotals& t) {
    std::string out = "{\"input\":" + std::to_string(t.input);
    out += ",\"output\":" + std::to_string(t.output);
    out += ",\"cacheRead\":" + std::to_string(t.cache_read);
    out += ",\"cacheWrite\":" + std::to_string(t.cache_write);
    out += ",\"costUsd\":" + format_f64(t.cost_usd);
    out += ",\"messages\":" + std::to_string(t.messages);
    out += t.found ? ",\"found\":true}" : ",\"found\":false}";
    return out;
}

}  // namespace parlowen::usage
