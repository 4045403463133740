// usage_today over generated Claude Code project logs (500 MiB unless PARLOWEN_BENCH_USAGE_MIB
// says otherwise), against ccusage (bench/ccusage, installed from npm by `make bench`) on the same
// logs in the same run. Our first scan starts with an empty offset cache ("cold"); later scans of
// unchanged logs use it ("warm"); ccusage keeps no cache, so its second run is its warm one. Both
// read files that the generator has just written, so the page cache is warm for both. The token
// totals must agree: every generated line lies in the last 23 hours and carries both ids, so the
// two count the same lines; the costs agree where the price tables do (they do for these models).
#include "bench_env.hpp"
#include "usage/usage.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace parlowen;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Runs a shell command and gives its standard output; exit status in `status`.
std::string run(const std::string& command, int& status) {
    std::string out;
    std::FILE* p = ::popen(command.c_str(), "r");
    if (!p) {
        status = -1;
        return out;
    }
    std::array<char, 65536> buf{};
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    status = ::pclose(p);
    return out;
}

std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    const char* mib_env = std::getenv("PARLOWEN_BENCH_USAGE_MIB");
    const int mib = mib_env && *mib_env ? std::atoi(mib_env) : 500;
    const std::string source = PARLOWEN_SOURCE_DIR;

    bench::Scratch scratch;
    scratch.use_private_home();
    std::printf("usage_today: generating %d MiB of project logs...\n", mib);
    std::fflush(stdout);
    int status = 0;
    const std::string generated =
        run("node " + quote(source + "/bench/gen_usage_logs.mjs") + " " + quote(scratch.home()) + " " +
                std::to_string(mib),
            status);
    if (status != 0) {
        std::fprintf(stderr, "generator failed (%d)\n", status);
        return 1;
    }
    const auto gen = nlohmann::json::parse(generated);
    std::printf("  %.1f MiB, %llu lines, %llu distinct messages\n", bench::mib(gen["bytes"].get<std::uint64_t>()),
                static_cast<unsigned long long>(gen["lines"].get<std::uint64_t>()),
                static_cast<unsigned long long>(gen["messages"].get<std::uint64_t>()));

    // Ours: the command's scan, first with an empty cache, then warm.
    usage::reset_usage_cache();
    auto start = Clock::now();
    auto cold = usage::scan_local_usage(std::chrono::system_clock::now());
    const double ours_cold = seconds_since(start);
    if (!cold) {
        std::fprintf(stderr, "scan failed: %s\n", cold.error().c_str());
        return 1;
    }
    std::vector<double> warm_runs;
    for (int i = 0; i < 7; ++i) {
        start = Clock::now();
        auto again = usage::scan_local_usage(std::chrono::system_clock::now());
        warm_runs.push_back(seconds_since(start));
        if (!again || !(*again == *cold)) {
            std::fprintf(stderr, "a warm scan changed the totals\n");
            return 1;
        }
    }
    const double ours_warm = median(warm_runs);
    std::printf("  parlowen  cold %8.3f s   warm %8.4f s (median of 7)   %s\n", ours_cold, ours_warm,
                usage::serialize_usage_totals(*cold).c_str());

    const std::string ccusage = source + "/bench/ccusage/node_modules/.bin/ccusage";
    if (!fs::exists(ccusage)) {
        std::printf("  ccusage not installed (npm ci --prefix bench/ccusage): no comparison\n");
        return 0;
    }
    // Since yesterday (UTC) covers every generated line.
    const std::time_t yesterday = std::time(nullptr) - 86'400;
    std::tm utc{};
    ::gmtime_r(&yesterday, &utc);
    char since[16];
    std::strftime(since, sizeof since, "%Y%m%d", &utc);
    const std::string command = "HOME=" + quote(scratch.home()) + " CLAUDE_CONFIG_DIR=" +
                                quote(scratch.home() + "/.claude") + " TZ=UTC node " + quote(ccusage) +
                                " daily --json --offline --mode calculate --timezone UTC --since " + since;
    double cc_times[2] = {0, 0};
    std::string cc_out;
    for (double& t : cc_times) {
        start = Clock::now();
        cc_out = run(command, status);
        t = seconds_since(start);
        if (status != 0) {
            std::fprintf(stderr, "ccusage failed (%d)\n", status);
            return 1;
        }
    }
    const auto totals = nlohmann::json::parse(cc_out)["totals"];
    std::printf("  ccusage   cold %8.3f s   warm %8.3f s              input %llu output %llu cacheRead %llu "
                "cacheWrite %llu cost %.6f\n",
                cc_times[0], cc_times[1], static_cast<unsigned long long>(totals["inputTokens"].get<std::uint64_t>()),
                static_cast<unsigned long long>(totals["outputTokens"].get<std::uint64_t>()),
                static_cast<unsigned long long>(totals["cacheReadTokens"].get<std::uint64_t>()),
                static_cast<unsigned long long>(totals["cacheCreationTokens"].get<std::uint64_t>()),
                totals["totalCost"].get<double>());
    const bool tokens_agree = totals["inputTokens"] == cold->input && totals["outputTokens"] == cold->output &&
                              totals["cacheReadTokens"] == cold->cache_read &&
                              totals["cacheCreationTokens"] == cold->cache_write;
    const double cost = totals["totalCost"].get<double>();
    const bool cost_agrees = std::abs(cost - cold->cost_usd) <= 1e-9 * std::max(1.0, std::abs(cost));
    std::printf("  totals: tokens %s, cost %s\n", tokens_agree ? "agree" : "DIFFER",
                cost_agrees ? "agrees" : "differs");
    std::printf("  ratio (ccusage time / ours): cold %.1fx, warm %.0fx\n", cc_times[0] / ours_cold,
                cc_times[1] / ours_warm);
    return tokens_agree ? 0 : 1;
}
