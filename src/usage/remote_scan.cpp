// The remote scan: no cache, every call lists the server's project folders and reads the tail of
// each recent log again.
#include "core/text.hpp"
#include "core/unicode.hpp"
#include "usage/log_line.hpp"
#include "usage/usage.hpp"

#include <optional>
#include <utility>

namespace parlowen::usage {

namespace {

using detail::Instant;

constexpr std::uint64_t kTailBytes = 8 * 1024 * 1024;

// A name a server sends is used only when it stays inside the folder it was listed in.
bool plain_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

std::string without_trailing_slashes(std::string path) {
    while (!path.empty() && path.back() == '/') path.pop_back();
    return path;
}

// The text of one log: the whole file up to 8 MiB, else its last 8 MiB less the partial line
// they begin with. Nothing when it cannot be read or is not UTF-8.
core::Task<std::optional<std::string>> read_log_text(RemoteFiles& sftp, std::string path, std::uint64_t size) {
    const bool tail = size > kTailBytes;
    const std::uint64_t offset = tail ? size - kTailBytes : 0;
    auto read = co_await sftp.read_file(std::move(path), offset, kTailBytes);
    if (!read) co_return std::nullopt;
    std::string text = std::move(*read);
    if (tail) {
        const std::size_t lf = text.find('\n');
        text.erase(0, lf == std::string::npos ? text.size() : lf + 1);
    }
    if (!core::is_valid_utf8(text)) co_return std::nullopt;
    co_return std::optional<std::string>(std::move(text));
}

core::Task<std::optional<UsageTotals>> scan_on(RemoteConnection& connection, WallTime now) {
    auto sftp = co_await connection.open_sftp();
    if (!sftp) co_return std::nullopt;
    auto totals = co_await scan_remote_usage(**sftp, now);
    co_return std::optional<UsageTotals>(totals);
}

// The fresh connection's SFTP set-up and scan: its open failure is the command's.
core::Task<Result<UsageTotals>> scan_on_fresh(RemoteConnection& connection, WallTime now) {
    auto sftp = co_await connection.open_sftp();
    if (!sftp) co_return std::move(sftp).take_error();
    auto totals = co_await scan_remote_usage(**sftp, now);
    co_return totals;
}

}  // namespace

void parse_usage_log(std::string_view text, WallTime cutoff_time, std::unordered_set<std::string>& keys,
                     UsageTotals& totals) {
    const Instant cutoff = detail::to_instant(cutoff_time);
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t lf = text.find('\n', pos);
        if (lf == std::string_view::npos) lf = text.size();
        const auto line = detail::read_log_line(text.substr(pos, lf - pos));
        pos = lf + 1;
        if (!line || line->time < cutoff) continue;
        // The key is taken before the counts are looked at: a line that counts nothing still
        // hides a later one with its key.
        if (!line->key.empty() && !keys.insert(line->key).second) continue;
        if (!line->counts_something()) continue;
        totals.input += line->input;
        totals.output += line->output;
        totals.cache_write += line->cache_write;
        totals.cache_read += line->cache_read;
        totals.cost_usd += line->cost;
        totals.messages += 1;
    }
}

core::Task<UsageTotals> scan_remote_usage(RemoteFiles& sftp, WallTime now) {
    auto home = co_await sftp.canonical(".");
    const std::string base = without_trailing_slashes(home ? std::move(*home) : std::string("/"));
    const std::string logs = base + "/.claude/projects";

    UsageTotals totals;
    auto projects = co_await sftp.list_dir(logs);
    if (!projects) co_return totals;
    totals.found = true;
    const WallTime cutoff = now - std::chrono::hours(24);
    const std::int64_t cutoff_secs = std::max<std::int64_t>(0, detail::cutoff_of(now).seconds);
    const auto min_mtime = static_cast<std::uint32_t>(cutoff_secs);
    std::unordered_set<std::string> keys;

    for (const RemoteEntry& project : *projects) {
        if (!project.attrs.is_dir() || !plain_name(project.name)) continue;
        const std::string folder = core::join_path(logs, project.name);
        auto files = co_await sftp.list_dir(folder);
        if (!files) continue;
        for (const RemoteEntry& file : *files) {
            const std::string& name = file.name;
            if (name.size() < 6 || !name.ends_with(".jsonl") || !plain_name(name)) continue;
            if (file.attrs.mtime.value_or(0) < min_mtime) continue;
            auto text = co_await read_log_text(sftp, core::join_path(folder, name), file.attrs.size.value_or(0));
            if (text) parse_usage_log(*text, cutoff, keys, totals);
        }
    }
    co_return totals;
}

core::Task<Result<UsageTotals>> usage_remote(RemoteServers& servers, core::Clock& clock, std::string server_id,
                                             WallTime now) {
    // A terminal session's connection first: no new login, and it is there already.
    if (auto live = servers.find_live(server_id)) {
        auto scan = scan_on(*live, now);
        auto done = co_await core::with_timeout(clock, kScanLimit, std::move(scan));
        if (done && *done) co_return **done;
        // Its failures are never shown: a connection of our own may still work.
    }
    auto connection = co_await servers.connect(std::move(server_id));
    if (!connection) co_return std::move(connection).take_error();
    auto scan = scan_on_fresh(**connection, now);
    auto done = co_await core::with_timeout(clock, kScanLimit, std::move(scan));
    if (!done) co_return fail("usage scan timed out (30s)");
    co_return std::move(*done);
}

}  // namespace parlowen::usage
