// Output throughput of an SSH session against OpenSSH's client, measured in one run: `cat` of a
// large text file on the server (a real sshd on 127.0.0.1), same cipher for both. The session
// is read by a stand-in page that decodes every "ssh-data" and acknowledges it at once; the
// peer is `ssh -tt` on a pseudo-terminal read by a 64 KiB read loop. Beside the rates it prints
// the CPU time each client spends per 100 MiB: the ssh process, and this process less the
// stand-in page and the benchmark's own thread (both clients sign in within their figure).
// Prints numbers only.
//
// Both sides have the server do the same: a login shell on a pseudo-terminal that is given
// "exec cat FILE" as typed input, which is how a session runs its start-up command. `--peer
// command` gives ssh the command to run instead (`ssh -tt host 'exec cat FILE'`): sshd then
// runs it without a login shell, and on an idle machine the server side alone went about a
// quarter faster that way, whichever client reads it.
//
//   bench_ssh_throughput [--mib N] [--runs N] [--peer typed|command]
#include "client_host.hpp"
#include "direct_pty.hpp"
#include "local_driver.hpp"
#include "ssh_env.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

using namespace parlowen;
using namespace std::chrono_literals;

namespace {

constexpr unsigned short kCols = 80;
constexpr unsigned short kRows = 24;

struct Options {
    std::uint64_t mib = 128;
    // An earlier single run gave 1.40 and a later 0.76: only the median of many paired runs
    // says anything on a shared machine.
    int runs = 9;
    bool peer_command = false;
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--mib") == 0) o.mib = std::strtoull(argv[i + 1], nullptr, 10);
        if (std::strcmp(argv[i], "--runs") == 0) o.runs = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--peer") == 0) o.peer_command = std::strcmp(argv[i + 1], "command") == 0;
    }
    if (o.mib == 0) o.mib = 1;
    if (o.runs < 1) o.runs = 1;
    return o;
}

struct SessionRun {
    bench::Run run;
    double longest_gap_s = 0;
    std::string note;
};

SessionRun run_session(bench::SshEnv& env, bench::LocalBench& b, const std::string& file) {
    SessionRun out;
    const bench::BackEndCpu cpu(b.client);
    auto params = env.params(kCols, kRows);
    // The shell becomes `cat`: its end of output ends the session ("eof").
    params["startup"] = "exec cat " + file;
    auto id = bench::ssh_connect(b.app, params);
    if (!id) {
        out.note = "ssh_connect failed: " + id.error();
        return out;
    }
    b.client.bind(*id);
    const auto reason = b.client.wait_closed(*id, 600s);
    if (!reason) {
        out.note = "no ssh-closed within 600 s";
        b.driver.disconnect(*id);
        (void)b.client.wait_closed(*id, 10s);
    } else if (*reason != "eof") {
        out.note = "closed with \"" + *reason + "\"";
    }
    if (auto view = b.client.session(*id)) {
        out.run = {view->bytes, view->first_to_last_s(), view->events, cpu.seconds()};
        out.longest_gap_s = view->longest_gap_s;
    }
    b.client.forget(*id);
    return out;
}

}  // namespace

int main(int argc, char** argv) try {
    const Options opt = parse(argc, argv);
    if (!bench::SshEnv::ready()) return 0;
    bench::SshEnv env;  // before any thread exists
    const bench::TextFile file = bench::write_text_file(env.shared_dir() + "/output.txt", opt.mib << 20);
    const std::string startup = "exec cat " + file.path;
    const std::string peer = opt.peer_command ? env.openssh_script("openssh-cat", startup) : env.openssh_script("openssh-shell");
    // Typed as a session types its start-up input: the command and a line feed.
    const std::string peer_typed = opt.peer_command ? std::string() : startup + "\n";
    const std::uint64_t expected = file.terminal_bytes();

    bench::LocalBench b;

    std::printf("SSH session output throughput\n");
    std::printf("  `cat` of a %llu MiB text file (%llu lines) on an %ux%u pseudo-terminal, sshd on 127.0.0.1, cipher %s\n",
                static_cast<unsigned long long>(opt.mib), static_cast<unsigned long long>(file.lines), kCols, kRows,
                bench::bench_cipher);
    std::printf("  file bytes as a terminal delivers them: %llu (one CR per line added)\n",
                static_cast<unsigned long long>(expected));
    if (opt.peer_command) {
        std::printf("  openssh: ssh -tt with the command, on a pseudo-terminal, 64 KiB read loop in this process\n");
    } else {
        std::printf("  openssh: ssh -tt to a login shell on a pseudo-terminal, the command typed, 64 KiB read loop in this\n");
        std::printf("           process (the count includes the prompt and the echoed command)\n");
    }
    std::printf("  session: ssh_connect with the start-up command, ssh-data decoded by a client thread that\n");
    std::printf("           acknowledges each event at once (the count includes the prompt and the echoed command)\n");
    std::printf("  rates count first byte to last byte delivered; the two sides take turns going first\n");
    std::printf("  cpu: CPU seconds per 100 MiB of the ssh process, and of this process less the stand-in page\n\n");

    std::vector<double> peer_rates, session_rates, paired, peer_cpu, session_cpu;
    for (int i = 1; i <= opt.runs; ++i) {
        // The two sides take turns going first (the server's page cache, the machine's load).
        const bool peer_first = i % 2 == 1;
        bench::Run d;
        SessionRun s;
        if (peer_first) {
            d = bench::read_direct(peer, kCols, kRows, peer_typed);
            s = run_session(env, b, file.path);
        } else {
            s = run_session(env, b, file.path);
            d = bench::read_direct(peer, kCols, kRows, peer_typed);
        }
        // A login shell's prompt and the echoed command come first: a few hundred bytes at most.
        const bool d_ok = opt.peer_command ? d.bytes == expected : d.bytes >= expected && d.bytes < expected + 4096;
        std::printf("run %2d  openssh %8.1f MiB/s  %6.3f s  cpu %5.2f s/100 MiB  %7llu reads%s%s\n", i, d.mib_per_s(),
                    d.seconds, d.cpu_per_100mib(), static_cast<unsigned long long>(d.reads), peer_first ? "  (first)" : "",
                    d_ok ? "" : "  (byte count differs)");
        if (d_ok) {
            peer_rates.push_back(d.mib_per_s());
            peer_cpu.push_back(d.cpu_per_100mib());
        }

        // The prompt and the echoed start-up line come first: a few hundred bytes at most.
        const bool s_ok = s.run.bytes >= expected && s.run.bytes < expected + 4096 && s.note.empty();
        std::printf("run %2d  session %8.1f MiB/s  %6.3f s  cpu %5.2f s/100 MiB  %7llu events, longest gap %.1f ms%s%s%s\n", i,
                    s.run.mib_per_s(), s.run.seconds, s.run.cpu_per_100mib(), static_cast<unsigned long long>(s.run.reads),
                    s.longest_gap_s * 1000, peer_first ? "" : "  (first)", s_ok ? "" : "  (byte count differs)",
                    s.note.empty() ? "" : ("  " + s.note).c_str());
        if (s_ok) {
            session_rates.push_back(s.run.mib_per_s());
            session_cpu.push_back(s.run.cpu_per_100mib());
        }
        if (s_ok && d_ok && d.mib_per_s() > 0) {
            paired.push_back(s.run.mib_per_s() / d.mib_per_s());
            std::printf("run %2d  ratio   %8.2f\n", i, paired.back());
        }
        if (!s_ok || !d_ok) {
            std::printf("        bytes: openssh %llu, session %llu, expected %llu\n", static_cast<unsigned long long>(d.bytes),
                        static_cast<unsigned long long>(s.run.bytes), static_cast<unsigned long long>(expected));
        }
    }

    const bench::Stats ps = bench::rate_stats(peer_rates);
    const bench::Stats ss = bench::rate_stats(session_rates);
    std::printf("\n%-8s best %8.1f MiB/s  median %8.1f MiB/s  (%zu of %d runs complete)\n", "openssh", ps.best, ps.median,
                peer_rates.size(), opt.runs);
    std::printf("%-8s best %8.1f MiB/s  median %8.1f MiB/s  (%zu of %d runs complete)\n", "session", ss.best, ss.median,
                session_rates.size(), opt.runs);
    if (ps.best > 0 && ps.median > 0) {
        std::printf("ratio of the medians %.2f, of the bests %.2f\n", ss.median / ps.median, ss.best / ps.best);
    }
    std::printf("ratio session/openssh per run: %s  (target: at least 0.90)\n", bench::describe(bench::ratio_stats(paired)).c_str());
    const bench::RatioStats pc = bench::ratio_stats(peer_cpu), sc = bench::ratio_stats(session_cpu);
    std::printf("cpu s per 100 MiB, median (lowest-highest): openssh %.2f (%.2f-%.2f), session %.2f (%.2f-%.2f)\n", pc.median,
                pc.low, pc.high, sc.median, sc.low, sc.high);
    std::fflush(stdout);
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "bench_ssh_throughput: %s\n", e.what());
    return 1;
}
