#include "ssh/agent.hpp"

#include "ssh/auth_support.hpp"
#include "support/env_var.hpp"
#include "support/files.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <set>

namespace parlowen::ssh {
namespace {

namespace fs = std::filesystem;
using testing::EnvVar;
using testing::login;
using testing::params_for;
using testing::Sshd;
using testing::TempDir;
using testing::TestAgent;

constexpr const char* kNoKey = "authentication failed (agent: no key accepted)";

class AgentAuth : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::test_user_exists()) GTEST_SKIP() << "no test account (scripts/test-users.sh)";
    }

    // A new key pair in the test's folder; returns its path.
    fs::path key(const std::string& name, const std::string& type = "ed25519") {
        auto path = dir_.path() / name;
        lines_[name] = testing::make_key_pair(path, type);
        return path;
    }
    void authorize(Sshd& sshd, const std::string& name) { sshd.authorize_key(lines_.at(name)); }

    TempDir dir_;
    std::map<std::string, std::string> lines_;
};

TEST_F(AgentAuth, NoAgent) {
    Sshd sshd;
    const std::string head = "ssh-agent not available (is ssh-agent running and SSH_AUTH_SOCK set?): ";
    {
        EnvVar sock("SSH_AUTH_SOCK", nullptr);
        EXPECT_EQ(login(sshd, params_for("agent")), head + "SSH_AUTH_SOCK is not set");
    }
    {
        EnvVar sock("SSH_AUTH_SOCK", (dir_.path() / "gone.sock").c_str());
        EXPECT_EQ(login(sshd, params_for("agent")), head + "No such file or directory (os error 2)");
    }
}

TEST_F(AgentAuth, EmptyAgent) {
    Sshd sshd;
    TestAgent agent(dir_.path());
    EnvVar sock("SSH_AUTH_SOCK", agent.socket().c_str());
    EXPECT_EQ(login(sshd, params_for("agent")), "ssh-agent has no keys loaded (ssh-add <key>)");
}

// An RSA identity against OpenSSH's defaults, which refuse "ssh-rsa" signatures: the agent is
// asked for a SHA-2 signature.
TEST_F(AgentAuth, RsaIdentitySignsWithSha2) {
    Sshd sshd;
    TestAgent agent(dir_.path());
    agent.add(key("rsa", "rsa"));
    authorize(sshd, "rsa");
    EnvVar sock("SSH_AUTH_SOCK", agent.socket().c_str());
    EXPECT_EQ(login(sshd, params_for("agent")), "");
}

// Identities are tried in the agent's order; a refusal leaves no trace, an error is kept for
// the final text, and the latest error wins.
TEST_F(AgentAuth, IdentitiesInOrderWithTheLatestError) {
    Sshd sshd;
    const auto stranger = key("stranger");
    const auto good = key("good");
    const auto confirm1 = key("confirm1", "ecdsa");
    const auto confirm2 = key("confirm2", "rsa");
    for (const char* name : {"good", "confirm1", "confirm2"}) authorize(sshd, name);
    struct Case {
        const char* what;
        std::vector<std::pair<fs::path, bool>> keys;  // path, added with confirmation (cannot sign)
        std::string result;
    };
    const std::string refused = std::string(kNoKey) + " (last error: ssh-agent refused to sign)";
    const std::vector<Case> cases = {
        {"accepted second", {{stranger, false}, {good, false}}, ""},
        {"error, then accepted", {{confirm1, true}, {good, false}}, ""},
        {"only refusals", {{stranger, false}}, kNoKey},
        {"error kept past a refusal", {{confirm1, true}, {stranger, false}}, refused},
        {"error, refusal, error", {{confirm1, true}, {stranger, false}, {confirm2, true}}, refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir agent_dir;
        TestAgent agent(agent_dir.path());
        for (const auto& [path, confirm] : c.keys) agent.add(path, confirm);
        EnvVar sock("SSH_AUTH_SOCK", agent.socket().c_str());
        EXPECT_EQ(login(sshd, params_for("agent")), c.result);
    }
}

// A certificate identity is never offered: here only the certificate would be let in.
TEST_F(AgentAuth, CertificatesAreSkipped) {
    Sshd sshd;
    const auto ca = key("ca");
    const auto user = key("user");
    testing::run_tool("ssh-keygen -q -s " + ca.string() + " -I test -n " + testing::test_user + " " + user.string() +
                      ".pub");
    sshd.set_extra_config("TrustedUserCAKeys " + ca.string() + ".pub\n");
    sshd.restart({testing::HostKeyType::ed25519});
    TestAgent agent(dir_.path());
    agent.add(user);  // ssh-add adds user-cert.pub beside it too
    EnvVar sock("SSH_AUTH_SOCK", agent.socket().c_str());

    auto client = AgentClient::connect();
    ASSERT_TRUE(client.ok()) << client.error();
    auto identities = client->list_identities([] { return false; });
    ASSERT_TRUE(identities.ok()) << identities.error();
    ASSERT_EQ(identities->size(), 2u);
    EXPECT_EQ(identities->at(0).is_certificate() + identities->at(1).is_certificate(), 1);

    EXPECT_EQ(login(sshd, params_for("agent")), kNoKey);
    authorize(sshd, "user");
    EXPECT_EQ(login(sshd, params_for("agent")), "");
}

// A key taken as the first of two methods: the next identity is tried, which a server that
// asks for two keys takes as the second; one that asks for a password as well gets the text
// that says so.
TEST_F(AgentAuth, PartialSuccessTriesTheNext) {
    Sshd sshd;
    TestAgent agent(dir_.path());
    agent.add(key("first"));
    agent.add(key("second"));
    authorize(sshd, "first");
    authorize(sshd, "second");
    EnvVar sock("SSH_AUTH_SOCK", agent.socket().c_str());

    sshd.set_extra_config("AuthenticationMethods publickey,publickey\n");
    sshd.restart({testing::HostKeyType::ed25519});
    EXPECT_EQ(login(sshd, params_for("agent")), "");

    sshd.set_extra_config("AuthenticationMethods publickey,password\n");
    sshd.restart({testing::HostKeyType::ed25519});
    EXPECT_EQ(login(sshd, params_for("agent")),
              "authentication failed: the server requires more than one sign-in method together (next: password), "
              "which this program does not support");
}

std::set<int> open_fds() {
    std::set<int> out;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) out.insert(std::stoi(e.path().filename().string()));
    return out;
}

// The agent connection and the relay's sockets are gone when the login returns, and the
// session does not close their numbers again later (they may belong to someone else by then).
TEST_F(AgentAuth, LeavesNoSocketBehind) {
    Sshd sshd;
    TestAgent agent(dir_.path());
    agent.add(key("k"));
    authorize(sshd, "k");
    EnvVar sock("SSH_AUTH_SOCK", agent.socket().c_str());
    auto session = testing::connect_to(sshd);
    const auto before = open_fds();
    ASSERT_TRUE(authenticate(session.get(), params_for("agent"), {}).ok());
    EXPECT_EQ(open_fds(), before);

    std::vector<int> reused;
    for (int i = 0; i < 4; ++i) reused.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    session.reset();
    for (int fd : reused) {
        EXPECT_NE(::fcntl(fd, F_GETFD), -1) << fd;
        ::close(fd);
    }
}

// An agent that does not answer (it waits on a confirmation that never comes) is abandoned
// when the connect gives up.
TEST_F(AgentAuth, HangingAgentIsAbandoned) {
    Sshd sshd;
    const auto asked = dir_.path() / "asked";
    const auto askpass = dir_.path() / "askpass";
    testing::write_file(askpass, "#!/bin/sh\ntouch " + asked.string() + "\nexec sleep 600\n");
    fs::permissions(askpass, fs::perms::owner_all);
    TestAgent agent(dir_.path(), askpass.string());
    agent.add(key("slow"), true);
    authorize(sshd, "slow");
    EnvVar sock("SSH_AUTH_SOCK", agent.socket().c_str());

    std::atomic<bool> cancelled{false};
    std::thread giver_up([&] {
        while (!fs::exists(asked)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        cancelled = true;
    });
    EXPECT_EQ(login(sshd, params_for("agent"), AuthControl{&cancelled}), "authentication abandoned");
    giver_up.join();
}

}  // namespace
}  // namespace parlowen::ssh
