// Output throughput of a local session against the same program read straight from a
// pseudo-terminal, measured in one run. Prints numbers only; nothing here passes or fails.
//
//   bench_local_throughput [--mib N] [--runs N]
#include "bench_env.hpp"
#include "client_host.hpp"
#include "direct_pty.hpp"
#include "local_driver.hpp"

#include "command/application.hpp"
#include "core/runtime.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

using namespace parlowen;
using namespace std::chrono_literals;

namespace {

// Both sides get this same size, the session through its parameters and the direct reader through
// its arguments, so they run under equal terminals.
constexpr unsigned short kCols = 80;
constexpr unsigned short kRows = 24;

struct Options {
    std::uint64_t mib = 128;
    // The terminal's own rate varies from run to run, and more so on a busy machine: the
    // median of many paired runs is what stays put.
    int runs = 11;
};

// Takes flag and value in pairs, like the memory benchmark. A value without digits reads as 0, and
// the checks below raise it to 1, so there is always a file to write and at least one run.
Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--mib") == 0) o.mib = std::strtoull(argv[i + 1], nullptr, 10);
        if (std::strcmp(argv[i], "--runs") == 0) o.runs = std::atoi(argv[i + 1]);
    }
    if (o.mib == 0) o.mib = 1;
    if (o.runs < 1) o.runs = 1;
    return o;
}

// The result of one session run. If connecting fails, the counters keep their zeros, which cannot
// match the expected byte count, so the run drops out of the statistics while its note is still
// printed.
struct SessionRun {
    bench::Run run;
    double longest_gap_s = 0;
    std::string note;  // anything that makes this run not like the others
};

// Mean size of one read, or of one event for a session: 1048576 bytes in 64 reads give 16 KiB.
// With no reads it is 0 instead of a division by zero.
double average_kib(const bench::Run& r) { return r.reads ? static_cast<double>(r.bytes) / 1024.0 / static_cast<double>(r.reads) : 0; }

// Runs the program in place of a shell, so the session closes when the program's output is over,
// and waits for that before collecting the counters. It reports trouble in the note rather than by
// throwing, so the remaining runs still take place.
SessionRun run_session(bench::LocalDriver& driver, bench::ClientHost& client, const std::string& program) {
    SessionRun out;
    const nlohmann::json params = {{"shell", program}, {"cols", kCols}, {"rows", kRows}};
    auto id = driver.connect(params);
    if (!id) {
        out.note = "local_connect failed: " + id.error();
        return out;
    }
    client.bind(*id);
    const auto reason = client.wait_closed(*id, 600s);
    if (!reason) {
        // On a timeout the session is disconnected and given 10 s more to close, so that it does
        // not go on running beside the next measurement. Whatever it delivered is still collected
        // below.
        out.note = "no ssh-closed within 600 s";
        driver.disconnect(*id);
        (void)client.wait_closed(*id, 10s);
    } else if (*reason != "eof") {
        // A different reason is only noted. Whether the run counts is decided in main by its byte
        // count.
        out.note = "closed with \"" + *reason + "\"";
    }
    if (auto view = client.session(*id)) {
        // The event count goes into the field that holds reads for the direct side, so average_kib
        // and the report treat both alike. All of this is copied before the id is forgotten.
        out.run = {view->bytes, view->first_to_last_s(), view->events};
        out.longest_gap_s = view->longest_gap_s;
        if (view->bad_events) out.note.append(" ").append(std::to_string(view->bad_events)).append(" undecodable events");
    }
    client.forget(*id);
    return out;
}

}  // namespace

int main(int argc, char** argv) try {
    const Options opt = parse(argc, argv);
    bench::Scratch scratch;
    scratch.use_private_home();  // before any thread exists
    // The shift turns MiB into bytes: 128 becomes 134217728.
    const bench::TextFile file = bench::write_text_file(scratch.path() + "/output.txt", opt.mib << 20);
    const std::string program = bench::write_cat_script(scratch.path(), file.path);
    // The yardstick for both sides: a run whose byte count differs from it is printed but kept out
    // of the rates.
    const std::uint64_t expected = file.terminal_bytes();

    bench::LocalBench b;
    auto& client = b.client;
    auto& driver = b.driver;

    std::printf("local session output throughput\n");
    std::printf("  %s: `cat` of a %llu MiB text file (%llu lines) on an %ux%u pseudo-terminal\n", program.c_str(),
                static_cast<unsigned long long>(opt.mib), static_cast<unsigned long long>(file.lines), kCols, kRows);
    std::printf("  bytes a reader sees: %llu (the file, plus one CR per line)\n", static_cast<unsigned long long>(expected));
    std::printf("  direct:  forkpty + 64 KiB read loop in this process\n");
    std::printf("  session: local_connect, ssh-data decoded by a client thread that acknowledges each event at once\n");
    std::printf("  rates count first byte to last byte delivered; the two sides take turns going first\n\n");

    // These fill independently. If the direct side is complete and the session falls short, the
    // run adds to direct_rates but not to session_rates or paired, so the three may end with
    // different sizes.
    std::vector<double> direct_rates, session_rates, paired;
    for (int i = 1; i <= opt.runs; ++i) {
        // The two sides take turns going first, so that neither always meets the machine
        // warmed up (or slowed down) by the other.
        const bool direct_first = i % 2 == 1;
        bench::Run d;
        SessionRun s;
        // The two sides are wrapped so that their order can change while the results land in the
        // same variables; the report below prints direct first whichever ran first.
        auto run_direct = [&] { d = bench::read_direct(program, kCols, kRows); };
        auto run_session_side = [&] { s = run_session(driver, client, program); };
        if (direct_first) {
            run_direct();
            run_session_side();
        } else {
            run_session_side();
            run_direct();
        }
        std::printf("run %2d  direct  %8.1f MiB/s  %6.3f s  %7llu reads, %5.1f KiB each%s%s\n", i, d.mib_per_s(), d.seconds,
                    static_cast<unsigned long long>(d.reads), average_kib(d), direct_first ? "  (first)" : "",
                    d.bytes == expected ? "" : "  (byte count differs)");
        if (d.bytes == expected) direct_rates.push_back(d.mib_per_s());

        std::printf("run %2d  session %8.1f MiB/s  %6.3f s  %7llu events, %5.1f KiB each, longest gap %.1f ms%s%s%s\n", i,
                    s.run.mib_per_s(), s.run.seconds, static_cast<unsigned long long>(s.run.reads), average_kib(s.run),
                    s.longest_gap_s * 1000, direct_first ? "" : "  (first)",
                    s.run.bytes == expected ? "" : "  (byte count differs)", s.note.empty() ? "" : ("  " + s.note).c_str());
        if (s.run.bytes == expected) session_rates.push_back(s.run.mib_per_s());
        // A ratio needs both sides of the same run complete, and a direct rate above zero to
        // divide by. A session at 450 MiB/s against 500 direct gives 0.90.
        if (s.run.bytes == expected && d.bytes == expected && d.mib_per_s() > 0) {
            paired.push_back(s.run.mib_per_s() / d.mib_per_s());
            std::printf("run %2d  ratio   %8.2f\n", i, paired.back());
        }
        if (s.run.bytes != expected || d.bytes != expected) {
            std::printf("        bytes: direct %llu, session %llu, expected %llu\n", static_cast<unsigned long long>(d.bytes),
                        static_cast<unsigned long long>(s.run.bytes), static_cast<unsigned long long>(expected));
        }
    }

    const bench::Stats ds = bench::rate_stats(direct_rates);
    const bench::Stats ss = bench::rate_stats(session_rates);
    std::printf("\n%-8s best %8.1f MiB/s  median %8.1f MiB/s  (%zu of %d runs complete)\n", "direct", ds.best, ds.median,
                direct_rates.size(), opt.runs);
    std::printf("%-8s best %8.1f MiB/s  median %8.1f MiB/s  (%zu of %d runs complete)\n", "session", ss.best, ss.median,
                session_rates.size(), opt.runs);
    // Both direct figures are divisors here, so the line is left out when either is zero.
    if (ds.best > 0 && ds.median > 0) {
        // These ratios may set figures from different runs against each other, unlike the paired
        // ratios printed next.
        std::printf("ratio of the medians %.2f, of the bests %.2f\n", ss.median / ds.median, ss.best / ds.best);
    }
    // Each run's two sides ran back to back and shared the machine's load of that moment.
    std::printf("ratio session/direct per run: %s  (target: at least 0.90)\n", bench::describe(bench::ratio_stats(paired)).c_str());
    std::fflush(stdout);
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "bench_local_throughput: %s\n", e.what());
    return 1;
}
