// The executable as scripts meet it: its first line, its token, and a clean exit on a signal.
#include "client.hpp"
#include "support/paths.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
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

    static Child spawn(std::vector<std::string> args) {
        const std::string exe = (parlowen::testing::build_dir() / "parlowen-testhost").string();
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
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
