// Number forms of the reply, RFC 3339 time stamps and prices.
#include "usage/log_line.hpp"
#include "usage/usage.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace parlowen::usage {
namespace {

// Pins the exact text of numbers and totals, the instants read from time stamps, and the price
// chosen for a model name. The tests share no state: each calls the function directly with literal
// input and compares the result. Most comparisons are exact, doubles included, so a change in the
// last digit fails.
TEST(NumberForm, ShortestTextThatReadsBack) {
    // The rows sit on both sides of each switch to exponent form: 1e-5 is written out but 1e-6 is
    // not, and 1e15 is written out but 1e16 is not. Infinity becomes null because JSON has no
    // number for it.
    const std::pair<double, const char*> cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.0, "1.0"},
        {30.0, "30.0"},
        {3.75, "3.75"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1.5e-5, "0.000015"},
        {1e-5, "0.00001"},
        {8e-8, "8e-8"},
        {1.25e-7, "1.25e-7"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {1e-6, "1e-6"},
        {1e17, "1e17"},
        {1.5e17, "1.5e17"},
        {123456.789, "123456.789"},
        {std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(format_f64(value), text) << text;
}

TEST(NumberForm, TotalsKeepTheirKeyOrder) {
    // All values differ, so two swapped fields would show in the text.
    UsageTotals t{1, 2, 3, 4, 0.5, 6, true};
    EXPECT_EQ(serialize_usage_totals(t),
              R"({"input":1,"output":2,"cacheRead":3,"cacheWrite":4,"costUsd":0.5,"messages":6,"found":true})");
}

TEST(TimeStamp, Rfc3339Forms) {
    using detail::Instant;
    using detail::parse_rfc3339;
    EXPECT_EQ(parse_rfc3339("1970-01-01T00:00:00Z"), (Instant{0, 0}));
    EXPECT_EQ(parse_rfc3339("2025-06-15T12:00:00.123456789Z"), (Instant{1749988800, 123456789}));
    // A tenth fraction digit is dropped, not rounded.
    EXPECT_EQ(parse_rfc3339("2025-06-15T12:00:00.1234567891Z"), (Instant{1749988800, 123456789}));
    // The offset is subtracted: 14:00 at +02:00 is 12:00 UTC.
    EXPECT_EQ(parse_rfc3339("2025-06-15T14:00:00+02:00"), (Instant{1749988800, 0}));
    EXPECT_EQ(parse_rfc3339("2025-06-15 07:00:00-05:00"), (Instant{1749988800, 0}));
    EXPECT_EQ(parse_rfc3339("2024-02-29T00:00:00z"), (Instant{1709164800, 0}));
    // Only the order is pinned for a leap second: after 23:59:59.9 and before the next midnight.
    EXPECT_LT(*parse_rfc3339("2016-12-31T23:59:59.9Z"), *parse_rfc3339("2016-12-31T23:59:60Z"));
    EXPECT_LT(*parse_rfc3339("2016-12-31T23:59:60Z"), *parse_rfc3339("2017-01-01T00:00:00Z"));
    for (const char* bad : {"", "2025-06-15", "2025-06-15T12:00:00", "2025-06-15T12:00Z", "2025-06-15T12:00:00.Z",
                            "2025-13-01T00:00:00Z", "2023-02-29T00:00:00Z", "2025-06-15T24:00:00Z",
                            "2025-06-15T12:00:00+0200", "2025-06-15T12:00:00Z ", "2025-06-15X12:00:00Z",
                            "+2025-06-15T12:00:00Z"}) {
        EXPECT_FALSE(parse_rfc3339(bad).has_value()) << bad;
    }
}

TEST(Prices, ByLowerCasedModelName) {
    EXPECT_EQ(model_price("claude-OPUS-4").output, 75 / 1e6);
    EXPECT_EQ(model_price("Claude-3-5-Haiku").cache_read, 0.08 / 1e6);
    EXPECT_EQ(model_price("haiku-opus").input, 15 / 1e6);
    // A name of no listed family still gets a price.
    EXPECT_EQ(model_price("gpt").cache_write, 3.75 / 1e6);
}

}  // namespace
}  // namespace parlowen::usage
