// Reading one line of an agent log: a strict JSON reader that keeps only the members the usage
// totals need (the logs are mostly long message texts, which are checked and skipped), and the
// RFC 3339 time stamps of those lines.
#pragma once

#include "usage/usage.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace parlowen::usage::detail {

// A UTC instant; `nanos` may exceed 999,999,999 only for a leap second (":60").
struct Instant {
    std::int64_t seconds = 0;
    std::int64_t nanos = 0;
    auto operator<=>(const Instant&) const = default;
};

Instant to_instant(WallTime t);
// The cutoff of a scan at `now`: exactly one day before.
Instant cutoff_of(WallTime now);
// "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)", "t"/"z" and a space separator accepted.
std::optional<Instant> parse_rfc3339(std::string_view text);

struct LogLine {
    Instant time;
    std::uint64_t input = 0;
    std::uint64_t output = 0;
    std::uint64_t cache_write = 0;
    std::uint64_t cache_read = 0;
    double cost = 0.0;
    std::string key;  // "{message id}:{request id}", or empty when both are empty

    bool counts_something() const noexcept { return (input | output | cache_write | cache_read) != 0; }
};

// One line (its line feed already removed). Nothing when the trimmed line is empty, is not a JSON
// object, has no valid `timestamp`, or its message object has no `usage`.
std::optional<LogLine> read_log_line(std::string_view line);

}  // namespace parlowen::usage::detail
