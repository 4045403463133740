// The `parlowen` executable itself under the test display: it shows its window, a second
// launch hands over and ends, and SIGTERM ends the first cleanly.
#include "gtk_fixture.hpp"
#include "support/paths.hpp"

#include <signal.h>
#include <sys/wait.h>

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

}  // namespace
}  // namespace parlowen::testing
