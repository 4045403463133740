// The executable as scripts meet it: its first line, its token, and a clean exit on a signal,
// also while connections hang.
#include "client.hpp"
#include "config/config_file.hpp"
#include "support/env_var.hpp"
#include "support/files.hpp"
#include "support/paths.hpp"
#include "support/silent_listener.hpp"
#include "support/ssh_agent.hpp"
#include "support/temp_dir.hpp"
#include "support/sshd.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace parlowen::testing;

struct Child {
    pid_t pid = -1;
    FILE* out = nullptr;

    ~Child() {
        if (out != nullptr) std::fclose(out);
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    // Standard error goes to `stderr_file` when one is given.
    static Child spawn(std::vector<std::string> args, const std::string& stderr_file = {}) {
        const std::string exe = (parlowen::testing::build_dir() / "parlowen-testhost").string();
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        if (!stderr_file.empty()) {
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        }
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        args.insert(args.begin(), exe);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        Child c;
        const int rc = posix_spawn(&c.pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            c.pid = -1;
            throw std::runtime_error("cannot start " + exe);
        }
        c.out = fdopen(fds[0], "r");
        return c;
    }

    std::string read_line() {
        char buf[512];
        if (std::fgets(buf, sizeof buf, out) == nullptr) return {};
        return buf;
    }

    // The exit status, or -signal.
    int terminate(int sig) {
        kill(pid, sig);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }

    // Like terminate, but gives the process only `guard` to end (then it is killed and the
    // result is none); `took` is how long it ran after the signal.
    std::optional<int> terminate_within(int sig, std::chrono::milliseconds guard, std::chrono::milliseconds& took) {
        const auto sent = std::chrono::steady_clock::now();
        kill(pid, sig);
        int status = 0;
        const bool ended = eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; },
                                      std::chrono::duration_cast<std::chrono::seconds>(guard));
        took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
        if (!ended) return std::nullopt;
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }
};

TEST(TestHostExecutable, PrintsItsAddressAndEndsCleanlyOnSignals) {
    for (int sig : {SIGTERM, SIGINT}) {
        Child child = Child::spawn({"--port", "0", "--cwd", "/srv/x"});
        const std::string line = child.read_line();
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, std::regex(R"(PARLOWEN_TESTHOST http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64})\n)")))
            << line;
        const auto port = static_cast<std::uint16_t>(std::stoi(m[1]));
        const std::string token = m[2];

        EXPECT_EQ(http_get(port, "/").result_int(), 403);
        EXPECT_EQ(http_get(port, "/?token=" + token).result_int(), 200);
        {
            BridgeClient main(port, "/bridge?label=main&token=" + token);
            ASSERT_FALSE(main.refused_status);
            EXPECT_EQ(main.ok("take_initial_cwd"), "/srv/x");
        }
        EXPECT_EQ(child.terminate(sig), 0);
    }
}

// A bridge connection to the child's window `main`, from its first line.
std::unique_ptr<BridgeClient> connect_main(Child& child) {
    std::smatch m;
    const std::string line = child.read_line();
    if (!std::regex_match(line, m, std::regex(R"(PARLOWEN_TESTHOST http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64})\n)"))) {
        throw std::runtime_error("no address: " + line);
    }
    return std::make_unique<BridgeClient>(static_cast<std::uint16_t>(std::stoi(m[1])),
                                          "/bridge?label=main&token=" + std::string(m[2]));
}

// A folder of the test account, where its SFTP server may write.
std::filesystem::path remote_folder(const std::filesystem::path& path) {
    std::filesystem::create_directory(path);
    const passwd* pw = getpwnam(test_user);
    if (pw == nullptr || chown(path.c_str(), pw->pw_uid, pw->pw_gid) != 0) throw std::runtime_error("chown failed");
    return path;
}

// A server that hangs up during sign-in gets its answer at once, and a signal ends the process
// at once while an SSH connect waits in its handshake (a server that never answers) and an SFTP
// connect waits in its sign-in (an agent that never signs): quitting waits for neither. The
// guard only keeps a hang from stalling the suite; it lies well below the connects' own limits
// (15 s and 60 s), which the process must not sit out.
TEST(TestHostExecutable, EndsAtOnceOnASignalWhileConnectsHang) {
    if (!test_user_exists()) GTEST_SKIP() << "no test account (scripts/test-users.sh)";
    TempDir dir;
    EnvVar config_home("XDG_CONFIG_HOME", (dir.path() / "config").c_str());
    Sshd sshd;
    sshd.set_extra_config("MaxAuthTries 1\n");
    sshd.restart({HostKeyType::ed25519});
    const auto asked = dir.path() / "asked";
    const auto askpass = dir.path() / "askpass";
    write_file(askpass, "#!/bin/sh\ntouch " + asked.string() + "\nexec sleep 600\n");
    std::filesystem::permissions(askpass, std::filesystem::perms::owner_all);
    sshd.authorize_key(make_key_pair(dir.path() / "key"));
    parlowen::config::Config cfg;
    parlowen::config::Server stuck;
    stuck.id = "stuck";
    stuck.name = "stuck";
    stuck.host = Sshd::host();
    stuck.port = sshd.port();
    stuck.user = test_user;
    stuck.auth = "agent";
    cfg.servers.push_back(stuck);
    ASSERT_TRUE(parlowen::config::write_config_file(cfg).ok());
    SilentListener silent;

    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        // The agent waits on its first confirmation for good: a new one each time.
        std::filesystem::remove(asked);
        TempDir agent_dir;
        TestAgent agent(agent_dir.path(), askpass.string());
        agent.add(dir.path() / "key", /*confirm=*/true);
        EnvVar agent_env("SSH_AUTH_SOCK", agent.socket().c_str());
        Child child = Child::spawn({"--port", "0"});
        auto main = connect_main(child);
        const json strict = {{"host", "127.0.0.1"}, {"port", sshd.port()}, {"user", test_user}, {"auth", "password"},
                             {"password", "wrong"}};
        EXPECT_EQ(main->call("ssh_connect", {{"params", strict}}).value("err", ""),
                  "authentication failed (password): the server closed the connection: Too many authentication failures");
        const int accepted = silent.accepted();
        const json hung = {{"host", "127.0.0.1"}, {"port", silent.port()}, {"user", "nobody"}, {"auth", "agent"}};
        main->send_text(json{{"id", 1}, {"cmd", "ssh_connect"}, {"args", {{"params", hung}}}}.dump());
        main->send_text(json{{"id", 2}, {"cmd", "sftp_connect"}, {"args", {{"serverId", "stuck"}}}}.dump());
        ASSERT_TRUE(eventually([&] { return silent.accepted() > accepted && std::filesystem::exists(asked); }));

        // The page answers the host's close, as a live page does.
        std::thread page([&] {
            try {
                main->read_until_closed();
            } catch (const std::exception&) {
            }
        });
        std::chrono::milliseconds took{};
        const auto status = child.terminate_within(sig, std::chrono::seconds(10), took);
        page.join();
        ASSERT_TRUE(status.has_value()) << "still running " << took.count() << " ms after the signal";
        EXPECT_EQ(*status, 0);
        std::printf("parlowen-testhost ended %lld ms after signal %d with two connects hanging\n",
                    static_cast<long long>(took.count()), sig);
    }
}

// Quitting uploads the saves of open remote edits that the watcher has not uploaded yet; one the
// server refuses is reported on the standard error and keeps its copy.
TEST(TestHostExecutable, QuittingUploadsTheSavesOfOpenEdits) {
    if (!test_user_exists()) GTEST_SKIP() << "no test account (scripts/test-users.sh)";
    TempDir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    EnvVar config_home("XDG_CONFIG_HOME", (dir.path() / "config").c_str());
    std::filesystem::create_directory(dir.path() / "run");
    std::filesystem::permissions(dir.path() / "run", std::filesystem::perms::owner_all);
    EnvVar runtime_dir("XDG_RUNTIME_DIR", (dir.path() / "run").c_str());
    Sshd sshd;
    sshd.authorize_key(make_key_pair(dir.path() / "key"));
    parlowen::config::Config cfg;
    parlowen::config::Server server;
    server.id = "edit";
    server.name = "edit";
    server.host = Sshd::host();
    server.port = sshd.port();
    server.user = test_user;
    server.auth = "key";
    server.key_ref = (dir.path() / "key").string();
    cfg.servers.push_back(server);
    ASSERT_TRUE(parlowen::config::write_config_file(cfg).ok());
    const auto remote = remote_folder(dir.path() / "remote");
    const auto locked = remote_folder(remote / "locked");
    write_file(remote / "saved.txt", "old");
    write_file(locked / "refused.txt", "old");

    const std::string errors = (dir.path() / "stderr").string();
    Child child = Child::spawn({"--port", "0"}, errors);
    auto main = connect_main(child);
    const std::string id = main->ok("sftp_connect", {{"serverId", "edit"}})["id"];
    const std::string saved_copy = main->ok("sftp_edit_open", {{"id", id}, {"path", (remote / "saved.txt").string()}});
    const std::string locked_copy = main->ok("sftp_edit_open", {{"id", id}, {"path", (locked / "refused.txt").string()}});
    std::filesystem::permissions(locked, std::filesystem::perms(0555));
    // Saved a moment before quitting, long before the watcher's next look.
    for (const auto& copy : {saved_copy, locked_copy}) {
        write_file(copy, "new");
        const timespec later[2] = {{0, UTIME_NOW}, {std::time(nullptr) + 60, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, copy.c_str(), later, 0), 0);
    }

    std::chrono::milliseconds took{};
    const auto status = child.terminate_within(SIGTERM, std::chrono::seconds(10), took);
    std::filesystem::permissions(locked, std::filesystem::perms(0755));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(read_file(remote / "saved.txt"), "new");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(saved_copy).parent_path()));
    EXPECT_EQ(read_file(locked / "refused.txt"), "old");
    EXPECT_EQ(read_file(locked_copy), "new");
    const std::string reported = read_file(errors);
    EXPECT_NE(reported.find("parlowen-testhost: " + (locked / "refused.txt").string() +
                            " was not uploaded: create remote: Permission denied"),
              std::string::npos)
        << reported;
    EXPECT_NE(reported.find("(the edited copy is kept at " + locked_copy + ")"), std::string::npos) << reported;
    std::printf("parlowen-testhost ended %lld ms after SIGTERM with two saves to upload\n", static_cast<long long>(took.count()));
}

// The resident memory of a process in bytes (0 once it is gone).
std::size_t resident_bytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
    }
    return 0;
}

// Fifty SSH sessions print as fast as they can to a page that never acknowledges a byte, first
// reading what arrives, then not reading at all (a page that hangs): the process's memory stays
// within the design's bound. Per session that is what libssh may hold for the channel (its window
// of 1,280,000 bytes, plus the half of that it grants while the window runs low: a buffer of
// 2 MiB), the channel's queue (its limit of 256 KiB plus one take of all that libssh held) and the
// batch, under 5 MiB; beside them the page's backlog of 16 MiB and the process itself. Without the
// bound the process grows by hundreds of megabytes a second. PARLOWEN_FLOOD_SESSIONS changes the
// count. Under the sanitizers memory says nothing (shadow memory, the quarantine of freed blocks):
// fewer sessions there, and only the process's survival and its end on the signal are checked.
TEST(TestHostExecutable, FiftyFloodingSessionsAndAPageThatNeverAcknowledgesStayBounded) {
    if (!test_user_exists()) GTEST_SKIP() << "no test account (scripts/test-users.sh)";
#if defined(__SANITIZE_ADDRESS__)
    constexpr bool kMeasure = false;
    constexpr int kDefaultSessions = 10;
#else
    constexpr bool kMeasure = true;
    constexpr int kDefaultSessions = 50;
#endif
    const char* count = std::getenv("PARLOWEN_FLOOD_SESSIONS");
    const int kSessions = count != nullptr && std::atoi(count) > 0 ? std::atoi(count) : kDefaultSessions;
    const std::size_t kBound = (80u << 20) + static_cast<std::size_t>(kSessions) * (5u << 20);
    constexpr std::size_t kGiveUp = 1536u << 20;  // the test's own safety: never more than this
    TempDir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    EnvVar config_home("XDG_CONFIG_HOME", (dir.path() / "config").c_str());
    Sshd sshd;
    sshd.authorize_key(make_key_pair(dir.path() / "key"));

#if defined(__SANITIZE_ADDRESS__)
    // The readers of sessions that the hung page holds back still wait for room when the process
    // quits, and their tasks are never destroyed: the leak check at the exit would report them
    // and end the process with status 1. Memory errors on the way are still caught.
    EnvVar no_leak_check("LSAN_OPTIONS", "detect_leaks=0");
#endif
    Child child = Child::spawn({"--port", "0"});
    auto main = connect_main(child);
    // Every session waits for this file before it floods, so that the flood starts only once all
    // of them are connected, not each connect behind the flood of those before it. The sessions
    // connect a few at a time, as many as the cores this test may use can sign in side by side:
    // a handshake has its own time limit, and fifty at once on two busy cores can pass it, which
    // is not what this test is about.
    const auto go = dir.path() / "go";
    const std::string line(200, 'x');
    json params = {{"host", "127.0.0.1"}, {"port", sshd.port()}, {"user", test_user}, {"auth", "key"},
                   {"keyPath", (dir.path() / "key").string()},
                   {"startup", "while [ ! -e " + go.string() + " ]; do sleep 0.1; done; exec yes " + line}};
    cpu_set_t usable;
    const int cores = sched_getaffinity(0, sizeof usable, &usable) == 0 ? CPU_COUNT(&usable) : 2;
    const int batch = std::max(2, 2 * cores);
    constexpr int kFirstId = 1000;
    for (int sent = 0; sent < kSessions;) {
        const int now = std::min(batch, kSessions - sent);
        for (int i = 0; i < now; ++i) {
            main->send_text(
                json{{"id", kFirstId + sent + i}, {"cmd", "ssh_connect"}, {"args", {{"params", params}}}}.dump());
        }
        for (int answered = 0; answered < now;) {
            const json msg = main->read();
            if (msg.contains("event")) continue;
            ASSERT_TRUE(msg.contains("ok")) << msg.dump();
            ++answered;
        }
        sent += now;
    }
    write_file(go, "");

    std::size_t peak = 0;
    auto watch = [&](std::chrono::seconds span, const std::function<void()>& meanwhile) {
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end) {
            meanwhile();
            const std::size_t now = resident_bytes(child.pid);
            peak = std::max(peak, now);
            if (kMeasure && now > kGiveUp) {
                kill(child.pid, SIGKILL);
                FAIL() << "over " << (kGiveUp >> 20) << " MiB";
            }
        }
    };
    // Reads (and drops) what arrives, never acknowledging.
    std::size_t frames = 0;
    watch(std::chrono::seconds(4), [&] {
        for (int i = 0; i < 50; ++i) {
            main->read_text();
            ++frames;
        }
    });
    const std::size_t peak_reading = peak;
    // Hangs: reads nothing more.
    watch(std::chrono::seconds(6), [&] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
    std::printf("peak resident memory with %d flooding sessions and no acknowledgement: %zu MiB while the page read "
                "(%zu frames), %zu MiB once it hung (bound %zu MiB)\n",
                kSessions, peak_reading >> 20, frames, peak >> 20, kBound >> 20);
    if (kMeasure) {
        EXPECT_LT(peak, kBound);
    }
    std::chrono::milliseconds took{};
    EXPECT_EQ(child.terminate_within(SIGTERM, std::chrono::seconds(10), took), std::optional<int>(0));
}

TEST(TestHostExecutable, RefusesABadPort) {
    for (const char* bad : {"x", "65536", "-1", ""}) {
        Child child = Child::spawn({"--port", bad});
        EXPECT_EQ(child.read_line(), "") << bad;
        int status = 0;
        waitpid(child.pid, &status, 0);
        child.pid = -1;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << bad;
    }
}

}  // namespace
