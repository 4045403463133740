#include "ssh/password_login.hpp"

#include "ssh/auth_support.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace parlowen::ssh {
namespace {

using testing::login;
using testing::params_for;
using testing::Sshd;

// A server that plays a script: the reply to each step in turn; every info request carries the
// echo flags given with it. Records what it was sent.
class ScriptedServer final : public PasswordSteps {
public:
    struct Reply {
        int code;
        std::vector<bool> echo = {};
        std::optional<std::string> closed = {};  // the server hung up, with this reason
        // What a refusal lets the login go on with.
        unsigned methods = SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_INTERACTIVE;
    };
    explicit ScriptedServer(std::deque<Reply> script) : script_(std::move(script)) {}

    int send_password(std::string_view password) override {
        sent.push_back("password:" + std::string(password));
        return next();
    }
    int start_keyboard_interactive() override {
        sent.push_back("kbdint");
        return next();
    }
    std::vector<bool> prompt_echo_flags() override { return echo_; }
    unsigned methods() override { return methods_; }
    int send_answers(const std::vector<std::string_view>& answers) override {
        std::string line = "answers:";
        for (auto a : answers) line += "[" + std::string(a) + "]";
        sent.push_back(line);
        return next();
    }
    std::string error_text() override { return "Socket error: disconnected"; }
    std::optional<std::string> closed_reason() override { return closed_; }
    bool stop_requested() override { return false; }

    std::vector<std::string> sent;

private:
    int next() {
        if (script_.empty()) throw std::logic_error("the login sent more than the script expects");
        Reply r = script_.front();
        script_.pop_front();
        echo_ = r.echo;
        closed_ = r.closed;
        methods_ = r.methods;
        return r.code;
    }
    std::deque<Reply> script_;
    std::vector<bool> echo_;
    std::optional<std::string> closed_;
    unsigned methods_ = 0;
};

TEST(PasswordLogin, Rules) {
    using R = ScriptedServer::Reply;
    const R info_hidden{SSH_AUTH_INFO, {false}};
    const R info_empty{SSH_AUTH_INFO, {}};
    struct Case {
        const char* what;
        std::deque<R> script;
        std::string error;  // empty: success
        std::vector<std::string> sent;
    };
    const std::vector<Case> cases = {
        {"password accepted", {{SSH_AUTH_SUCCESS}}, "", {"password:pw"}},
        {"password refused, keyboard-interactive takes it",
         {{SSH_AUTH_DENIED}, info_hidden, {SSH_AUTH_SUCCESS}},
         "",
         {"password:pw", "kbdint", "answers:[pw]"}},
        // The password was right, but the server wants a key as well.
        {"partial success, then nothing else takes it",
         {{SSH_AUTH_PARTIAL, {}, {}, SSH_AUTH_METHOD_PUBLICKEY}, {SSH_AUTH_DENIED, {}, {}, SSH_AUTH_METHOD_PUBLICKEY}},
         several_methods_text(SSH_AUTH_METHOD_PUBLICKEY),
         {"password:pw", "kbdint"}},
        {"partial success on keyboard-interactive",
         {{SSH_AUTH_DENIED}, info_hidden, {SSH_AUTH_PARTIAL, {}, {}, SSH_AUTH_METHOD_PUBLICKEY}},
         several_methods_text(SSH_AUTH_METHOD_PUBLICKEY),
         {"password:pw", "kbdint", "answers:[pw]"}},
        // A server that wants a key first: the password was never looked at.
        {"neither way may go on",
         {{SSH_AUTH_DENIED, {}, {}, SSH_AUTH_METHOD_PUBLICKEY}, {SSH_AUTH_DENIED, {}, {}, SSH_AUTH_METHOD_PUBLICKEY}},
         no_password_method_text(SSH_AUTH_METHOD_PUBLICKEY),
         {"password:pw", "kbdint"}},
        {"shown prompts get the empty text",
         {{SSH_AUTH_DENIED}, {SSH_AUTH_INFO, {true, false, true}}, {SSH_AUTH_SUCCESS}},
         "",
         {"password:pw", "kbdint", "answers:[][pw][]"}},
        {"no prompts: an empty answer that counts",
         {{SSH_AUTH_DENIED}, info_empty, info_empty, info_empty, info_empty, info_hidden, {SSH_AUTH_SUCCESS}},
         "",
         {"password:pw", "kbdint", "answers:", "answers:", "answers:", "answers:", "answers:[pw]"}},
        {"a sixth request is refused unanswered",
         {{SSH_AUTH_DENIED}, info_hidden, info_hidden, info_hidden, info_hidden, info_hidden, info_hidden},
         "authentication failed (password)",
         {"password:pw", "kbdint", "answers:[pw]", "answers:[pw]", "answers:[pw]", "answers:[pw]", "answers:[pw]"}},
        {"keyboard-interactive refuses the answer",
         {{SSH_AUTH_DENIED}, info_hidden, {SSH_AUTH_DENIED}},
         "authentication failed (password)",
         {"password:pw", "kbdint", "answers:[pw]"}},
        {"error on the password", {{SSH_AUTH_ERROR}}, "auth error: Socket error: disconnected", {"password:pw"}},
        {"error starting keyboard-interactive",
         {{SSH_AUTH_DENIED}, {SSH_AUTH_ERROR}},
         "auth error: Socket error: disconnected",
         {"password:pw", "kbdint"}},
        {"error on an answer",
         {{SSH_AUTH_DENIED}, info_hidden, {SSH_AUTH_ERROR}},
         "auth error: Socket error: disconnected",
         {"password:pw", "kbdint", "answers:[pw]"}},
        {"the server hangs up after the password, with its reason",
         {{SSH_AUTH_ERROR, {}, "Too many authentication failures"}},
         "authentication failed (password): the server closed the connection: Too many authentication failures",
         {"password:pw"}},
        {"the server hangs up on an answer, without a reason",
         {{SSH_AUTH_DENIED}, info_hidden, {SSH_AUTH_ERROR, {}, ""}},
         "authentication failed (password): the server closed the connection",
         {"password:pw", "kbdint", "answers:[pw]"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedServer server(c.script);
        auto st = password_login(server, "pw");
        EXPECT_EQ(st ? std::string() : st.error(), c.error);
        EXPECT_EQ(server.sent, c.sent);
    }
}

class PasswordAuth : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::test_user_exists()) GTEST_SKIP() << "no test account (scripts/test-users.sh)";
    }
};

// Against the real server, which takes passwords through PAM: directly, through
// keyboard-interactive only, or not at all.
TEST_F(PasswordAuth, AgainstSshd) {
    struct Case {
        const char* config;
        std::optional<std::string> password;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"", testing::test_password, ""},
        {"", std::string("wrong"), "authentication failed (password)"},
        {"", std::nullopt, "authentication failed (password)"},
        {"PasswordAuthentication no\n", testing::test_password, ""},
        {"PasswordAuthentication no\n", std::string("wrong"), "authentication failed (password)"},
        {"PasswordAuthentication no\nKbdInteractiveAuthentication no\n", testing::test_password,
         "authentication failed: the server does not accept a password on its own (it asks for: publickey)"},
        // Two methods together, the key first: the password is not looked at.
        {"AuthenticationMethods publickey,password\n", testing::test_password,
         "authentication failed: the server does not accept a password on its own (it asks for: publickey)"},
        // The password first: taken, and then a key is asked for.
        {"AuthenticationMethods password,publickey\n", testing::test_password,
         "authentication failed: the server requires more than one sign-in method together (next: publickey), which "
         "this program does not support"},
    };
    Sshd sshd;
    std::string current;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.config) + " / " + c.password.value_or("(none)"));
        if (c.config != current) {
            current = c.config;
            sshd.set_extra_config(current);
            sshd.restart({testing::HostKeyType::ed25519});
        }
        auto params = params_for("password");
        params.password = c.password;
        EXPECT_EQ(login(sshd, params), c.error);
    }
}

TEST(AuthKinds, UnknownKindsSendNothing) {
    for (const char* kind : {"Password", "", "keyboard-interactive"}) {
        ssh_session never_connected = ssh_new();
        auto st = authenticate(never_connected, testing::params_for(kind), {});
        ssh_free(never_connected);
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error(), std::string("unsupported auth method: ") + kind);
    }
}

TEST(AuthKinds, StoppedBeforeStartSendsNothing) {
    std::atomic<bool> cancelled{true};
    ssh_session never_connected = ssh_new();
    auto st = authenticate(never_connected, testing::params_for("password"), AuthControl{&cancelled});
    ssh_free(never_connected);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "authentication abandoned");
}

}  // namespace
}  // namespace parlowen::ssh
