// The usage rules as a table: each folder of tests/fixtures/usage holds a `projects` tree of
// logs and the totals that the local and the remote scan must give for it at one fixed time.
#include "run_task.hpp"
#include "support/paths.hpp"
#include "fake_remote.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "usage/log_line.hpp"
#include "usage/usage.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace parlowen::usage {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

const fs::path kFixtures = parlowen::testing::source_dir() / "tests/fixtures/usage";

WallTime at(const std::string& rfc3339) {
    const auto i = detail::parse_rfc3339(rfc3339);
    if (!i) std::abort();  // a fixture's own time stamp
    return WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::seconds(i->seconds) +
                                                                   std::chrono::nanoseconds(i->nanos)));
}

const WallTime kFixtureNow = at("2025-06-15T12:00:00Z");

using parlowen::testing::TempDir;

void set_mtime(const fs::path& file, WallTime t) {
    const auto i = detail::to_instant(t);
    const timespec times[2] = {{i.seconds, i.nanos}, {i.seconds, i.nanos}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// The mtime the case gives a file, else an hour before the fixed time.
WallTime mtime_for(const json& expected, const std::string& rel) {
    if (expected.contains("mtimes") && expected["mtimes"].contains(rel)) {
        return at(expected["mtimes"][rel].get<std::string>());
    }
    return kFixtureNow - std::chrono::hours(1);
}

std::vector<std::string> case_names() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(kFixtures)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// An exact text is compared as it is; totals compare the counts exactly and the cost within a
// rounding error (the sum's order over files is unspecified).
void expect_totals(const json& want, const UsageTotals& got, const std::string& what) {
    const std::string text = serialize_usage_totals(got);
    if (want.is_string()) {
        EXPECT_EQ(text, want.get<std::string>()) << what;
        return;
    }
    const json g = json::parse(text);
    for (const char* key : {"input", "output", "cacheRead", "cacheWrite", "messages", "found"}) {
        EXPECT_EQ(g[key], want[key]) << what << " " << key;
    }
    const double cost = want["costUsd"].get<double>();
    EXPECT_NEAR(g["costUsd"].get<double>(), cost, std::abs(cost) * 1e-12) << what;
}

class UsageFixture : public ::testing::TestWithParam<std::string> {};

TEST_P(UsageFixture, LocalScanGivesTheCaseTotals) {
    const fs::path dir = kFixtures / GetParam();
    const json expected = json::parse(testing::read_file(dir / "expected.json"));
    TempDir home("usage-test");
    const fs::path projects = home.path() / ".claude" / "projects";
    fs::create_directories(projects.parent_path());
    fs::copy(dir / "projects", projects, fs::copy_options::recursive);
    for (const auto& e : fs::recursive_directory_iterator(projects)) {
        if (e.is_regular_file()) set_mtime(e.path(), mtime_for(expected, fs::relative(e.path(), projects).string()));
    }
    reset_usage_cache();
    expect_totals(expected["local"], scan_local_usage(home.path(), kFixtureNow), GetParam() + " (first scan)");
    // A second scan reads nothing new and must give the same from the cache.
    expect_totals(expected["local"], scan_local_usage(home.path(), kFixtureNow), GetParam() + " (cached)");
}

TEST_P(UsageFixture, RemoteScanGivesTheCaseTotals) {
    const fs::path dir = kFixtures / GetParam();
    const json expected = json::parse(testing::read_file(dir / "expected.json"));
    auto tree = std::make_shared<testing::FakeTree>();
    const std::string logs = "/home/dev/.claude/projects";
    tree->add_dirs(logs);
    const fs::path projects = dir / "projects";
    for (const auto& e : fs::recursive_directory_iterator(projects)) {
        const std::string rel = fs::relative(e.path(), projects).string();
        if (e.is_directory()) {
            tree->add_dir(logs + "/" + rel);
        } else {
            const auto secs = std::chrono::floor<std::chrono::seconds>(mtime_for(expected, rel).time_since_epoch());
            tree->add_file(logs + "/" + rel, testing::read_file(e.path()), static_cast<std::uint32_t>(secs.count()));
        }
    }
    testing::FakeSftp sftp(tree);
    expect_totals(expected["remote"], testing::run_task(scan_remote_usage(sftp, kFixtureNow)), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, UsageFixture, ::testing::ValuesIn(case_names()));

}  // namespace
}  // namespace parlowen::usage
