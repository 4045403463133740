// Token-usage statistics of the Claude Code agent: totals of the tokens and the cost that its
// project logs (~/.claude/projects/**/*.jsonl) record for the last 24 hours, on this machine
// (with a process-wide cache so a log is never read twice from the start) and on a saved server
// over SFTP (the tail of each recent log, no cache). The logs are only ever read.
#pragma once

#include "command/commands.hpp"
#include "core/clock.hpp"
#include "core/result.hpp"
#include "usage/remote_files.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace parlowen::usage {

using WallTime = std::chrono::system_clock::time_point;

struct UsageTotals {
    std::uint64_t input = 0;
    std::uint64_t output = 0;
    std::uint64_t cache_read = 0;
    std::uint64_t cache_write = 0;
    double cost_usd = 0.0;
    std::uint64_t messages = 0;
    bool found = false;

    bool operator==(const UsageTotals&) const = default;
};

// Dollars per token.
struct ModelPrice {
    double input;
    double output;
    double cache_write;
    double cache_read;
};

ModelPrice model_price(std::string_view model);

// {"input":..,"output":..,"cacheRead":..,"cacheWrite":..,"costUsd":..,"messages":..,"found":..}
std::string serialize_usage_totals(const UsageTotals& totals);

// The shortest text that reads back as `value`, with ".0" on whole numbers and an exponent
// outside 1e-5..1e16 ("3e-6", "1.5e17"); non-finite values are "null".
std::string format_f64(double value);

// Appends every *.jsonl file under `folder` (links to folders followed, each folder entered
// once).
void find_usage_logs(const std::filesystem::path& folder, std::vector<std::filesystem::path>& out);

// The local scan of `<home>/.claude/projects` for the 24 hours before `now`. Blocking.
UsageTotals scan_local_usage(const std::filesystem::path& home, WallTime now);
// The same for the user's home folder; fails with "no home dir".
Result<UsageTotals> scan_local_usage(WallTime now);
// Forgets the process-wide cache (tests and benchmarks measure a first scan with it).
void reset_usage_cache();

// The remote rule for one file's text: adds its countable lines after `cutoff` to `totals`,
// de-duplicating through `keys`.
void parse_usage_log(std::string_view text, WallTime cutoff, std::unordered_set<std::string>& keys,
                     UsageTotals& totals);

// Over an open SFTP session; never fails.
core::Task<UsageTotals> scan_remote_usage(RemoteFiles& sftp, WallTime now);

// usage_remote's work: the server's live connection first, then a connection of its own; each
// bounded by `kScanLimit` on `clock`.
inline constexpr std::chrono::seconds kScanLimit{30};
core::Task<Result<UsageTotals>> usage_remote(RemoteServers& servers, core::Clock& clock, std::string server_id,
                                             WallTime now);

// Command bodies (asynchronous).
core::Task<app::CommandResult> cmd_usage_today(app::CallContext ctx);

struct UsageRemoteArgs {
    std::string server_id;
    void describe(auto& arg) { arg("serverId", server_id); }
};
core::Task<app::CommandResult> cmd_usage_remote(app::CallContext ctx, UsageRemoteArgs args);

}  // namespace parlowen::usage
