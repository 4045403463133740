// Keystroke round trip of an SSH session against OpenSSH's client, measured in one run: one
// byte typed at an idle bash prompt on a real sshd (127.0.0.1) until its echo is back. The
// session side times ssh_send of the byte until the "ssh-data" event that carries the echo is
// emitted; the peer times a write of the byte into the pseudo-terminal of `ssh -tt` until the
// echo can be read from it. Each typed byte is erased again (DEL) before the next one, untimed.
// Prints numbers only.
//
//   bench_ssh_keystroke [--samples N]
#include "local_driver.hpp"
#include "ssh_env.hpp"

#include "command/application.hpp"
#include "command/window_host.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "session/session_manager.hpp"

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

using namespace parlowen;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    int samples = 300;
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--samples") == 0) o.samples = std::atoi(argv[i + 1]);
    }
    if (o.samples < 10) o.samples = 10;
    return o;
}

// The stand-in page: it notes the moment each "ssh-data" is emitted, with its bytes.
class EchoHost final : public app::WindowHost {
public:
    void emit_to(std::string_view, std::string_view event, const nlohmann::json& payload) override {
        if (event != "ssh-data") return;
        const auto now = Clock::now();
        auto bytes = core::base64_decode_strict(payload["b64"].get<std::string>());
        std::lock_guard lk(mu_);
        if (bytes) text_.append(bytes->begin(), bytes->end());
        last_ = now;
        cv_.notify_all();
    }
    void emit_all(std::string_view, const nlohmann::json&) override {}
    std::vector<std::string> window_labels() override { return {"main"}; }
    bool has_window(std::string_view label) override { return label == "main"; }
    Status create_window(const app::WindowSpec&) override { return fail("window exists"); }
    Status unminimize(std::string_view) override { return {}; }
    Status focus(std::string_view) override { return {}; }
    Status destroy(std::string_view) override { return {}; }

    // Output so far is forgotten; what comes next is waited for.
    void clear() {
        std::lock_guard lk(mu_);
        text_.clear();
    }
    // When output containing `needle` had arrived, or nothing after `limit`.
    std::optional<Clock::time_point> wait_for(const std::string& needle, std::chrono::milliseconds limit) {
        std::unique_lock lk(mu_);
        if (!cv_.wait_for(lk, limit, [&] { return text_.find(needle) != std::string::npos; })) return std::nullopt;
        return last_;
    }
    // Until no output came for `quiet`.
    void settle(std::chrono::milliseconds quiet) {
        std::unique_lock lk(mu_);
        while (cv_.wait_for(lk, quiet) != std::cv_status::timeout) {
        }
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::string text_;
    Clock::time_point last_{};
};

// OpenSSH's client on a pseudo-terminal of its own, typed at through the master side.
class OpenSshTerminal {
public:
    explicit OpenSshTerminal(const std::string& script) {
        winsize ws{};
        ws.ws_col = 80;
        ws.ws_row = 24;
        std::string prog = script;
        char* argv[] = {prog.data(), nullptr};
        pid_ = ::forkpty(&master_, nullptr, nullptr, &ws);
        if (pid_ < 0) throw std::runtime_error("forkpty failed");
        if (pid_ == 0) {
            ::setenv("TERM", "xterm-256color", 1);
            ::execv(argv[0], argv);
            ::_exit(127);
        }
    }
    ~OpenSshTerminal() {
        ::kill(pid_, SIGTERM);
        ::close(master_);
        ::waitpid(pid_, nullptr, 0);
    }
    void type(const std::string& bytes) { (void)!::write(master_, bytes.data(), bytes.size()); }
    // Reads until `needle` has come (true) or `limit` passed with nothing new.
    bool read_until(const std::string& needle, std::chrono::milliseconds limit) {
        std::string seen;
        char buf[4096];
        for (;;) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) return false;
            seen.append(buf, static_cast<std::size_t>(n));
            if (seen.find(needle) != std::string::npos) return true;
        }
    }
    void drain(std::chrono::milliseconds quiet) {
        while (read_until("\x01never\x02", quiet)) {
        }
    }

private:
    int master_ = -1;
    pid_t pid_ = -1;
};

struct Summary {
    double median_ms = 0;
    double p99_ms = 0;
    std::size_t count = 0;
};

Summary summarize(std::vector<double> ms) {
    Summary s;
    s.count = ms.size();
    if (ms.empty()) return s;
    std::sort(ms.begin(), ms.end());
    s.median_ms = ms[ms.size() / 2];
    s.p99_ms = ms[std::min(ms.size() - 1, (ms.size() * 99) / 100)];
    return s;
}

const std::string kErase = "\x7f";
const std::string kErased = "\b \b";  // readline's answer to DEL at the end of the line

}  // namespace

int main(int argc, char** argv) try {
    const Options opt = parse(argc, argv);
    if (!bench::SshEnv::ready()) return 0;
    bench::SshEnv env;  // before any thread exists
    const std::string peer_script = env.openssh_script("openssh-shell");

    core::Runtime runtime;
    EchoHost host;
    app::App app(runtime, host);
    app.services().sessions = std::make_shared<session::SessionManager>();

    std::printf("SSH keystroke round trip (one byte typed at an idle bash prompt until its echo is back)\n");
    std::printf("  sshd on 127.0.0.1, cipher %s, %d samples each, taken in turns\n", bench::bench_cipher, opt.samples);
    std::printf("  session: ssh_send of the byte until the ssh-data event carrying its echo is emitted\n");
    std::printf("  openssh: write into the pseudo-terminal of ssh -tt until the echo is read from it\n\n");

    auto id = bench::ssh_connect(app, env.params());
    if (!id) {
        std::printf("ssh_connect failed: %s\n", id.error().c_str());
        return 1;
    }
    host.settle(500ms);  // the prompt has been drawn
    OpenSshTerminal peer(peer_script);
    peer.drain(500ms);

    std::vector<double> session_ms, peer_ms;
    int lost = 0;
    for (int i = 0; i < opt.samples && lost < 5; ++i) {
        const std::string key(1, static_cast<char>('a' + i % 26));

        host.clear();
        const auto t0 = Clock::now();
        if (!bench::ssh_send(app, *id, key)) break;
        const auto echoed = host.wait_for(key, 2s);
        if (echoed) {
            session_ms.push_back(std::chrono::duration<double, std::milli>(*echoed - t0).count());
        } else {
            ++lost;
        }
        host.clear();
        (void)bench::ssh_send(app, *id, kErase);
        (void)host.wait_for(kErased, 2s);

        const auto p0 = Clock::now();
        peer.type(key);
        if (peer.read_until(key, 2000ms)) {
            peer_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - p0).count());
        } else {
            ++lost;
        }
        peer.type(kErase);
        (void)peer.read_until(kErased, 2000ms);
    }

    const Summary s = summarize(session_ms);
    const Summary p = summarize(peer_ms);
    std::printf("session  median %6.3f ms   p99 %6.3f ms   (%zu samples)\n", s.median_ms, s.p99_ms, s.count);
    std::printf("openssh  median %6.3f ms   p99 %6.3f ms   (%zu samples)\n", p.median_ms, p.p99_ms, p.count);
    std::printf("session - openssh: median %+.3f ms, p99 %+.3f ms  (target: at most +1 ms)\n", s.median_ms - p.median_ms,
                s.p99_ms - p.p99_ms);
    // The reader sends a lone echo once 5 ms have passed without further output (its batching
    // rule), so that much of the difference is by design.
    std::printf("session less the 5 ms idle flush: median %6.3f ms, p99 %6.3f ms\n", s.median_ms - 5.0, s.p99_ms - 5.0);
    if (p.median_ms > 0) std::printf("ratio session/openssh: median %.2f, p99 %.2f\n", s.median_ms / p.median_ms, s.p99_ms / p.p99_ms);
    if (lost > 0) std::printf("(%d echoes did not come back within 2 s)\n", lost);

    bench::LocalDriver closer(app);  // the session table is already there; this only closes
    closer.disconnect(*id);
    host.settle(200ms);
    runtime.shutdown();
    std::fflush(stdout);
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "bench_ssh_keystroke: %s\n", e.what());
    return 1;
}
