// Servers that end the connection during sign-in (OpenSSH's MaxAuthTries), and sign-ins that
// never finish: the connect answers with the kind's failure text and the connection's thread is
// gone afterwards.
#include "ssh/connect.hpp"

#include "ssh/auth_support.hpp"
#include "ssh/connect_support.hpp"
#include "support/env_var.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace parlowen::ssh {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Sshd;

std::size_t thread_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++n;
    return n;
}

class SignInHangUp : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::test_user_exists()) GTEST_SKIP() << "no test account (scripts/test-users.sh)";
        testing::test_runtime();  // its threads are there before the count is taken
    }

    fs::path key(const std::string& name) {
        const auto path = dir_.path() / name;
        testing::make_key_pair(path);
        return path;
    }

    testing::ConfigHome home_;
    testing::TempDir dir_;
};

// Each way of running into the server's limit answers at once, names the kind and the server's
// reason, and leaves no thread behind.
TEST_F(SignInHangUp, TooManyFailuresAnswerAtOnceAndFreeTheThread) {
    const std::string hang_up = "the server closed the connection: Too many authentication failures";
    struct Case {
        const char* what;
        const char* config;
        std::function<ConnectParams(const Sshd&)> params;
        std::string error;
    };
    std::unique_ptr<testing::TestAgent> agent;
    std::unique_ptr<testing::EnvVar> agent_env;
    const std::vector<Case> cases = {
        {"one wrong password on a strict server", "MaxAuthTries 1\n",
         [](const Sshd& sshd) {
             auto p = testing::sshd_params(sshd);
             p.password = "wrong";
             return p;
         },
         "authentication failed (password): " + hang_up},
        {"a refused key", "MaxAuthTries 1\n",
         [&](const Sshd& sshd) {
             auto p = testing::sshd_params(sshd);
             p.auth = "key";
             p.key_path = key("refused").string();
             return p;
         },
         "authentication failed (key): " + hang_up},
        {"an agent with more keys than the server allows", "MaxAuthTries 2\n",
         [&](const Sshd& sshd) {
             agent = std::make_unique<testing::TestAgent>(dir_.path());
             for (const char* name : {"a", "b", "c"}) agent->add(key(name));
             agent_env = std::make_unique<testing::EnvVar>("SSH_AUTH_SOCK", agent->socket().c_str());
             auto p = testing::sshd_params(sshd);
             p.auth = "agent";
             return p;
         },
         "authentication failed (agent: no key accepted) (last error: " + hang_up + ")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Sshd sshd;
        sshd.set_extra_config(c.config);
        sshd.restart({testing::HostKeyType::ed25519});
        auto params = c.params(sshd);
        const std::size_t before = thread_count();

        auto r = testing::run_task(connect_with_timeout(std::move(params)));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.error);
        EXPECT_TRUE(testing::eventually([&] { return thread_count() <= before; })) << thread_count() << " > " << before;
        agent_env.reset();
        agent.reset();
    }
}

// A sign-in that never ends (the agent waits for a confirmation nobody gives) is abandoned when
// the whole connect's limit passes, and its thread goes with it.
TEST_F(SignInHangUp, TheConnectLimitFreesAThreadStuckInSignIn) {
    Sshd sshd;
    const auto asked = dir_.path() / "asked";
    const auto askpass = dir_.path() / "askpass";
    testing::write_file(askpass, "#!/bin/sh\ntouch " + asked.string() + "\nexec sleep 600\n");
    fs::permissions(askpass, fs::perms::owner_all);
    testing::TestAgent agent(dir_.path(), askpass.string());
    const auto slow = key("slow");
    agent.add(slow, true);
    sshd.authorize_key(testing::read_file(slow.string() + ".pub"));
    testing::EnvVar sock("SSH_AUTH_SOCK", agent.socket().c_str());
    auto params = testing::sshd_params(sshd);
    params.auth = "agent";

    core::ManualClock clock;
    const std::size_t before = thread_count();
    testing::BackgroundTask<Result<SshConnection>> connecting(connect_with_timeout(std::move(params), clock));
    ASSERT_TRUE(testing::eventually([&] { return fs::exists(asked); }));
    EXPECT_GT(thread_count(), before);  // the connection's thread, inside libssh's agent login
    clock.advance(connect_limit);

    auto r = connecting.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "connection timed out (60s)");
    EXPECT_TRUE(testing::eventually([&] { return thread_count() <= before; })) << thread_count() << " > " << before;
}

}  // namespace
}  // namespace parlowen::ssh
