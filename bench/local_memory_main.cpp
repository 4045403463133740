// Resident memory of idle local sessions: this process before and after opening them, and the
// shells they started, reported apart. Prints numbers only; nothing here passes or fails.
//
//   bench_local_memory [--sessions N] [--shell PROGRAM]   (default: the automatic choice)
#include "bench_env.hpp"
#include "client_host.hpp"
#include "local_driver.hpp"

#include "command/application.hpp"
#include "core/runtime.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace parlowen;
using namespace std::chrono_literals;

namespace {

struct Options {
    int sessions = 50;
    std::string shell;  // empty: the automatic choice (null `shell`)
};

// Arguments are read as pairs of flag and value, so a flag at the very end with no value is
// ignored, and one stray word shifts the pairs and hides the flags after it. Unknown pairs are
// skipped without a message. For "--sessions abc" atoi gives 0, which the check below raises to 1.
Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--sessions") == 0) o.sessions = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--shell") == 0) o.shell = argv[i + 1];
    }
    if (o.sessions < 1) o.sessions = 1;
    return o;
}

double mib_of_kib(std::uint64_t kib) { return static_cast<double>(kib) / 1024.0; }

}  // namespace

int main(int argc, char** argv) try {
    const Options opt = parse(argc, argv);
    bench::Scratch scratch;
    scratch.use_private_home();  // before any thread exists
    // Null when SHELL is not set; the header line then prints it as empty text.
    const char* login_shell = std::getenv("SHELL");

    bench::LocalBench b;
    auto& client = b.client;
    auto& driver = b.driver;

    std::printf("resident memory of %d idle local sessions\n", opt.sessions);
    // The temporary strings behind these c_str() calls live until the whole printf statement ends,
    // so the pointers are valid while it prints.
    std::printf("  shell: %s; HOME is a private folder with empty rc files\n",
                opt.shell.empty() ? ("automatic ($SHELL=" + std::string(login_shell ? login_shell : "") + ")").c_str()
                                  : opt.shell.c_str());

    // Both baselines are taken after the client and driver exist, so their own memory and threads
    // are not charged to the sessions.
    const bench::ProcMemory before = bench::self_memory();
    const bench::ChildMemory children_before = bench::children_memory();

    nlohmann::json params = {{"cols", 80}, {"rows", 24}};
    // With no --shell the key is left out altogether, rather than sent as an empty string.
    if (!opt.shell.empty()) params["shell"] = opt.shell;
    std::vector<std::string> ids;
    for (int i = 0; i < opt.sessions; ++i) {
        // The first failure ends the opening loop but not the run: everything below works with the
        // ids gathered so far, and the report shows how many that is.
        auto id = driver.connect(params);
        if (!id) {
            std::printf("  local_connect %d failed: %s\n", i + 1, id.error().c_str());
            break;
        }
        client.bind(*id);
        ids.push_back(*id);
    }
    // Idle: every shell has drawn its prompt and nothing has been emitted for a second.
    const bool quiet = client.wait_quiet(1s, 30s);
    std::size_t silent = 0;
    for (const auto& id : ids) {
        auto view = client.session(id);
        // Quiet alone cannot tell a shell that has drawn its prompt from one that never wrote
        // anything, so sessions without a single event are counted and reported.
        if (!view || view->events == 0) ++silent;
    }

    const bench::ProcMemory after = bench::self_memory();
    const bench::ChildMemory children = bench::children_memory();
    // The divisor of the per-session figures; 1 when no session opened, so that nothing divides by
    // zero.
    const double n = ids.empty() ? 1.0 : static_cast<double>(ids.size());
    // The counters are unsigned: if the process shrank, a plain subtraction would wrap to a huge
    // number, so a drop is reported as 0.
    const std::uint64_t delta = after.rss_kib > before.rss_kib ? after.rss_kib - before.rss_kib : 0;

    std::printf("  sessions open: %zu%s%s\n", ids.size(), quiet ? "" : "  (output had not gone quiet after 30 s)",
                silent ? ("  (" + std::to_string(silent) + " had emitted nothing)").c_str() : "");
    std::printf("\nthis process  VmRSS before %8.1f MiB   after %8.1f MiB   +%.1f MiB   per session %6.1f KiB\n",
                mib_of_kib(before.rss_kib), mib_of_kib(after.rss_kib), mib_of_kib(delta), static_cast<double>(delta) / n);
    std::printf("              threads before %llu   after %llu   (+%.1f per session)\n",
                static_cast<unsigned long long>(before.threads), static_cast<unsigned long long>(after.threads),
                static_cast<double>(after.threads - before.threads) / n);
    // The VmRSS sum counts a page shared by several shells once for each of them, while PSS splits
    // it among its users. That is why the total below adds PSS: 10000 KiB of growth and 40000 KiB
    // of PSS over 50 sessions make 1000 KiB per session.
    std::printf("child shells  processes %llu (before %llu)   VmRSS sum %8.1f MiB (%6.1f KiB per session)   "
                "PSS sum %8.1f MiB (%6.1f KiB per session)\n",
                static_cast<unsigned long long>(children.processes),
                static_cast<unsigned long long>(children_before.processes), mib_of_kib(children.rss_kib),
                static_cast<double>(children.rss_kib) / n, mib_of_kib(children.pss_kib),
                static_cast<double>(children.pss_kib) / n);
    std::printf("total         per session %.1f KiB (process VmRSS growth + child PSS)\n",
                static_cast<double>(delta + children.pss_kib) / n);

    // Close them all, as closing the panes would, and show what is left.
    for (const auto& id : ids) driver.disconnect(id);
    const std::size_t closed = client.wait_closed_count(ids.size(), 30s);
    std::map<std::string, int> reasons;
    for (const auto& id : ids) {
        auto view = client.session(id);
        // A session with no view or no recorded reason is tallied as "(none)", so the counts add
        // up to the number of ids.
        ++reasons[view && view->closed_reason ? *view->closed_reason : "(none)"];
    }
    // The shells are reaped and the session threads end shortly after ssh-closed: give them 5 s.
    bench::ChildMemory left = bench::children_memory();
    // At most 50 rounds of 100 ms, ended early once both the child processes and the threads are
    // back at their baselines. If either stays above, the figures are printed as they stand.
    for (int i = 0; i < 50 && (left.processes > children_before.processes || bench::self_memory().threads > before.threads); ++i) {
        std::this_thread::sleep_for(100ms);
        left = bench::children_memory();
    }
    std::printf("\nafter ssh_disconnect: %zu of %zu closed (", closed, ids.size());
    const char* sep = "";
    for (const auto& [reason, count] : reasons) {
        std::printf("%s%s %d", sep, reason.c_str(), count);
        sep = ", ";
    }
    std::printf("), child processes left %llu, VmRSS %.1f MiB, threads %llu\n",
                static_cast<unsigned long long>(left.processes), mib_of_kib(bench::self_memory().rss_kib),
                static_cast<unsigned long long>(bench::self_memory().threads));
    std::fflush(stdout);
    return 0;
} catch (const std::exception& e) {
    // This handler belongs to the whole function: the locals of main are already destroyed when it
    // runs, so it can use the exception but not the scratch folder or the client.
    std::fprintf(stderr, "bench_local_memory: %s\n", e.what());
    return 1;
}
