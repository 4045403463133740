// Resident memory of idle SSH sessions (default 20) on a real sshd (127.0.0.1): this process
// before and after opening them, beside as many idle OpenSSH clients (`ssh -tt`, one process
// each) for scale. The server side is the same for both and is not counted. Prints numbers only.
//
//   bench_ssh_memory [--sessions N]
#include "client_host.hpp"
#include "local_driver.hpp"
#include "ssh_env.hpp"

#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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
    int sessions = 20;
};

// Arguments are read in flag and value pairs, so a flag at the end without a value is ignored, and
// so is an unknown pair. Text that is not a number becomes 0 in atoi and is then raised to 1, so
// "--sessions abc" runs with one session.
Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--sessions") == 0) o.sessions = std::atoi(argv[i + 1]);
    }
    if (o.sessions < 1) o.sessions = 1;
    return o;
}

double mib_of_kib(std::uint64_t kib) { return static_cast<double>(kib) / 1024.0; }

// An idle OpenSSH client on a pseudo-terminal of its own; its output is read and dropped.
struct PeerClient {
    pid_t pid = -1;
    // The parent's end of the pseudo-terminal. A drain thread in main reads it, and it stays open
    // until that thread has been joined.
    int master = -1;
};

PeerClient start_peer(const std::string& script) {
    PeerClient c;
    winsize ws{};
    ws.ws_col = 80;
    ws.ws_row = 24;
    // execv takes non-const char pointers, so the path is copied into a string whose buffer is
    // writable.
    std::string prog = script;
    char* argv[] = {prog.data(), nullptr};
    c.pid = ::forkpty(&c.master, nullptr, nullptr, &ws);
    // Only the child enters here and it never returns to the caller: either execv replaces it or
    // _exit ends it, without flushing the stdio buffers it inherited from the parent.
    if (c.pid == 0) {
        ::setenv("TERM", "xterm-256color", 1);
        ::execv(argv[0], argv);
        ::_exit(127);
    }
    return c;
}

}  // namespace

int main(int argc, char** argv) try {
    const Options opt = parse(argc, argv);
    if (!bench::SshEnv::ready()) return 0;
    bench::SshEnv env;  // before any thread exists
    const std::string peer_script = env.openssh_script("openssh-idle");

    bench::LocalBench b;
    std::printf("resident memory of %d idle SSH sessions (bash at its prompt, sshd on 127.0.0.1)\n", opt.sessions);

    // Taken once the bench object exists, so its own cost stays out of the growth laid to the
    // sessions.
    const bench::ProcMemory before = bench::self_memory();
    std::vector<std::string> ids;
    for (int i = 0; i < opt.sessions; ++i) {
        auto id = bench::ssh_connect(b.app, env.params());
        if (!id) {
            std::printf("  ssh_connect %d failed: %s\n", i + 1, id.error().c_str());
            break;
        }
        b.client.bind(*id);
        ids.push_back(*id);
    }
    const bool quiet = b.client.wait_quiet(1s, 30s);
    const bench::ProcMemory after = bench::self_memory();
    // With no session open the divisor is 1, which keeps the per-session figures finite.
    const double n = ids.empty() ? 1.0 : static_cast<double>(ids.size());
    // The counts are unsigned, so a shrunken process is reported as 0 instead of wrapping. Growth
    // from 51200 to 92160 KiB gives 40960, which is 40.0 MiB, or 2048.0 KiB each for 20 sessions.
    const std::uint64_t delta = after.rss_kib > before.rss_kib ? after.rss_kib - before.rss_kib : 0;

    // The peer: the same number of OpenSSH clients, idle at their prompts.
    std::vector<PeerClient> peers;
    // Started after the second measurement, so the drain threads below do not count towards the
    // sessions. Sized by the sessions that really opened, so that n divides both sides.
    for (std::size_t i = 0; i < ids.size(); ++i) peers.push_back(start_peer(peer_script));
    std::vector<std::thread> drains;
    for (const auto& p : peers) {
        // Without a reader the pseudo-terminal's buffer could fill and block the client. The
        // descriptor is captured by value, so the thread does not depend on the loop variable.
        drains.emplace_back([fd = p.master] {
            char buf[4096];
            while (::read(fd, buf, sizeof buf) > 0) {
            }
        });
    }
    std::this_thread::sleep_for(2s);  // logged in and idle
    std::uint64_t peer_pss = 0, peer_rss = 0;
    for (const auto& p : peers) {
        // PSS divides each shared page among the processes that map it, while VmRSS counts it in
        // full for every client, so the VmRSS sum counts shared library pages repeatedly.
        peer_pss += bench::pss_kib(p.pid);
        std::FILE* f = std::fopen(("/proc/" + std::to_string(p.pid) + "/status").c_str(), "r");
        if (f) {
            char line[256];
            while (std::fgets(line, sizeof line, f)) {
                // strtoull skips the padding and stops at the unit: "VmRSS:   9216 kB" adds 9216.
                if (std::strncmp(line, "VmRSS:", 6) == 0) peer_rss += std::strtoull(line + 6, nullptr, 10);
            }
            std::fclose(f);
        }
    }

    std::printf("  sessions open: %zu%s\n", ids.size(), quiet ? "" : "  (output had not gone quiet after 30 s)");
    std::printf("\nsession  this process VmRSS before %7.1f MiB  after %7.1f MiB  +%.1f MiB  per session %7.1f KiB\n",
                mib_of_kib(before.rss_kib), mib_of_kib(after.rss_kib), mib_of_kib(delta), static_cast<double>(delta) / n);
    std::printf("         threads before %llu  after %llu  (+%.1f per session)\n",
                static_cast<unsigned long long>(before.threads), static_cast<unsigned long long>(after.threads),
                static_cast<double>(after.threads - before.threads) / n);
    std::printf("openssh  %zu client processes  VmRSS sum %7.1f MiB (%7.1f KiB each)  PSS sum %7.1f MiB (%7.1f KiB each)\n",
                peers.size(), mib_of_kib(peer_rss), static_cast<double>(peer_rss) / n, mib_of_kib(peer_pss),
                static_cast<double>(peer_pss) / n);
    if (peer_pss > 0) {
        std::printf("ratio session growth / openssh PSS: %.2f   / openssh VmRSS: %.2f\n",
                    static_cast<double>(delta) / static_cast<double>(peer_pss),
                    static_cast<double>(delta) / static_cast<double>(peer_rss));
    }

    // All clients are signalled before the first is waited for, so they shut down side by side.
    // The masters are closed last, because a descriptor number freed earlier could be reused while
    // a thread still reads from it.
    for (const auto& p : peers) ::kill(p.pid, SIGTERM);
    for (const auto& p : peers) ::waitpid(p.pid, nullptr, 0);
    for (auto& t : drains) t.join();  // each read ends once its client is gone
    for (const auto& p : peers) ::close(p.master);

    for (const auto& id : ids) b.driver.disconnect(id);
    const std::size_t closed = b.client.wait_closed_count(ids.size(), 30s);
    std::map<std::string, int> reasons;
    for (const auto& id : ids) {
        auto view = b.client.session(id);
        // A session without a view or a recorded reason is counted as "(none)", so the counts add
        // up to the number of ids.
        ++reasons[view && view->closed_reason ? *view->closed_reason : "(none)"];
    }
    std::printf("\nafter ssh_disconnect: %zu of %zu closed (", closed, ids.size());
    const char* sep = "";
    for (const auto& [reason, count] : reasons) {
        std::printf("%s%d %s", sep, count, reason.c_str());
        sep = ", ";
    }
    // Gives threads that are still ending half a second before they are counted. The drain threads
    // were joined above and are no longer in the figure.
    std::this_thread::sleep_for(500ms);
    std::printf("); threads now %llu\n", static_cast<unsigned long long>(bench::self_memory().threads));
    std::fflush(stdout);
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "bench_ssh_memory: %s\n", e.what());
    return 1;
}
