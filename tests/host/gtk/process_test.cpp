// The `parlowen` executable itself under the test display: it shows its window, a second
// launch hands over and ends, and SIGTERM ends the first cleanly, also while a connect hangs.
#include "gtk_fixture.hpp"
#include "config/config_file.hpp"
#include "support/env_var.hpp"
#include "support/files.hpp"
#include "support/paths.hpp"
#include "support/ssh_agent.hpp"
#include "support/sshd.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <map>

namespace parlowen::testing {
namespace {

// A child process that is never left behind.
class Child {
public:
    Child(std::vector<std::string> argv, const std::map<std::string, std::string>& env, bool quiet = false) {
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        gchar** envp = g_get_environ();
        for (const auto& [k, v] : env) envp = g_environ_setenv(envp, k.c_str(), v.c_str(), TRUE);
        GError* error = nullptr;
        const auto flags = GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH |
                                       (quiet ? G_SPAWN_STDOUT_TO_DEV_NULL : 0));
        if (!g_spawn_async(nullptr, args.data(), envp, flags, nullptr, nullptr, &pid_, &error)) {
            ADD_FAILURE() << "spawn " << argv[0] << ": " << error->message;
            g_clear_error(&error);
            pid_ = 0;
        }
        g_strfreev(envp);
    }
    ~Child() {
        if (running()) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    bool running() {
        if (pid_ <= 0 || status_) return false;
        int st = 0;
        if (::waitpid(pid_, &st, WNOHANG) == pid_) status_ = st;
        return !status_;
    }
    // The exit code once it has ended within the bound, else nullopt.
    std::optional<int> wait_exit(int seconds = 60) {
        spin_until([&] { return !running(); }, seconds);
        if (!status_ || !WIFEXITED(*status_)) return std::nullopt;
        return WEXITSTATUS(*status_);
    }

private:
    GPid pid_ = 0;
    std::optional<int> status_;
};

TEST(DesktopProcess, ShowsItsWindowAndASecondLaunchHandsOverAndEnds) {
    TempDir home;
    const std::string runtime_dir = home.path() + "/run";
    ASSERT_EQ(g_mkdir_with_parents(runtime_dir.c_str(), 0700), 0);
    const std::map<std::string, std::string> env{{"HOME", home.path()},
                                                 {"XDG_DATA_HOME", home.path() + "/data"},
                                                 {"XDG_CACHE_HOME", home.path() + "/cache"},
                                                 {"XDG_CONFIG_HOME", home.path() + "/config"},
                                                 {"XDG_RUNTIME_DIR", runtime_dir}};
    const std::string exe = (parlowen::testing::build_dir() / "parlowen").string();

    Child first({exe}, env);
    ASSERT_GT(first.pid(), 0);
    // Its window, mapped, titled "Parlowen".
    Child search({"timeout", "60", "xdotool", "search", "--sync", "--onlyvisible", "--all", "--pid",
                  std::to_string(first.pid()), "--name", "^Parlowen$"},
                 {}, /*quiet=*/true);
    ASSERT_EQ(search.wait_exit(90), 0) << "no window titled Parlowen";
    ASSERT_TRUE(first.running());

    Child second({exe, "--cwd", "/tmp"}, env);
    EXPECT_EQ(second.wait_exit(), 0);
    EXPECT_TRUE(first.running());

    ::kill(first.pid(), SIGTERM);
    EXPECT_EQ(first.wait_exit(), 0);
}

// SIGTERM ends the program at once after a server hung up on a sign-in (too many failures) and
// while the page's connect to another saved server sits in its sign-in (the agent waits for a
// confirmation that never comes). The guard only keeps a hang from stalling the suite; it lies
// well below the connect's own limit of 60 s.
TEST(DesktopProcess, EndsAtOnceOnSigtermWhileAConnectHangs) {
    if (!test_user_exists()) GTEST_SKIP() << "no test account (scripts/test-users.sh)";
    TempDir home;
    const std::string runtime_dir = home.path() + "/run";
    ASSERT_EQ(g_mkdir_with_parents(runtime_dir.c_str(), 0700), 0);
    const std::map<std::string, std::string> env_base{{"HOME", home.path()},
                                                      {"XDG_DATA_HOME", home.path() + "/data"},
                                                      {"XDG_CACHE_HOME", home.path() + "/cache"},
                                                      {"XDG_CONFIG_HOME", home.path() + "/config"},
                                                      {"XDG_RUNTIME_DIR", runtime_dir}};

    Sshd sshd;
    sshd.set_extra_config("MaxAuthTries 1\n");
    sshd.restart({HostKeyType::ed25519});
    const std::filesystem::path dir = home.path();
    const auto asked = dir / "asked";
    const auto askpass = dir / "askpass";
    write_file(askpass, "#!/bin/sh\ntouch " + asked.string() + "\nexec sleep 600\n");
    std::filesystem::permissions(askpass, std::filesystem::perms::owner_all);
    sshd.authorize_key(make_key_pair(dir / "key"));
    make_key_pair(dir / "refused");
    TestAgent agent(dir, askpass.string());
    agent.add(dir / "key", /*confirm=*/true);
    {
        // The page opens the pinned server's tab at start and connects it.
        EnvVar config_home("XDG_CONFIG_HOME", env_base.at("XDG_CONFIG_HOME").c_str());
        config::Config cfg;
        config::Server stuck;
        stuck.id = "stuck";
        stuck.name = "stuck";
        stuck.host = Sshd::host();
        stuck.port = sshd.port();
        stuck.user = test_user;
        stuck.auth = "agent";
        cfg.servers.push_back(stuck);
        config::Server strict = stuck;  // its key is refused, once
        strict.id = "strict";
        strict.name = "strict";
        strict.auth = "key";
        strict.key_ref = (dir / "refused").string();
        cfg.servers.push_back(strict);
        cfg.settings.pinned_servers = {"strict", "stuck"};
        ASSERT_TRUE(config::write_config_file(cfg).ok());
    }
    auto env = env_base;
    env["SSH_AUTH_SOCK"] = agent.socket().string();
    const std::string exe = (parlowen::testing::build_dir() / "parlowen").string();

    Child app({exe}, env);
    ASSERT_GT(app.pid(), 0);
    const auto hung_up = [&] { return sshd.log().find("maximum authentication attempts exceeded") != std::string::npos; };
    ASSERT_TRUE(spin_until([&] { return (std::filesystem::exists(asked) && hung_up()) || !app.running(); }, 120))
        << "the connects did not get there:\n" << sshd.log();
    ASSERT_TRUE(app.running());

    const auto sent = std::chrono::steady_clock::now();
    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.wait_exit(10), 0);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
    std::printf("parlowen ended %lld ms after SIGTERM with a connect hanging in its sign-in\n",
                static_cast<long long>(took.count()));
}

}  // namespace
}  // namespace parlowen::testing
