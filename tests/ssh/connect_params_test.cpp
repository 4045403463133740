/*
 * Feeds JSON to read_connect_params() and compares the resulting fields, or the exact error text,
 * and separately drives a KeepAlive through a made-up timeline. The parser cases cover the object
 * form and the positional array form, with defaults for what is left out. The keep-alive cases
 * pass their own time points, so no real time goes by and the order of the calls is the whole
 * scenario. The two subjects share no state.
 */
#include "ssh/connect_params_json.hpp"

#include "ssh/keepalive.hpp"

#include <gtest/gtest.h>

namespace parlowen::ssh {
namespace {

using nlohmann::json;

// Goes from the least input to the fullest: host, user and auth alone give the defaults, and the
// unknown key "extra" is ignored rather than refused. Fields without a default stay empty, so
// callers can tell "not given" from a value.
TEST(ReadConnectParams, DefaultsAndAllFields) {
    auto minimal = read_connect_params(json::parse(R"({"host":"h","user":"u","auth":"agent","extra":[1]})"));
    ASSERT_TRUE(minimal.ok()) << minimal.error();
    EXPECT_EQ(minimal->port, 22);
    EXPECT_EQ(minimal->term, default_term());
    EXPECT_EQ(minimal->cols, 80u);
    EXPECT_EQ(minimal->rows, 24u);
    EXPECT_FALSE(minimal->apply_quor_preset);
    EXPECT_FALSE(minimal->server_id);
    EXPECT_TRUE(minimal->forwards.empty());

    // A null passphrase or cwd reads as not given. That holds for optional fields only: null for
    // port, term or forwards is an error, as the refusals below show.
    auto full = read_connect_params(json::parse(R"({"host":"h","port":2222,"user":"u","auth":"password",
        "serverId":"s","password":"pw","keyPath":"~/k","passphrase":null,"term":"vt100","cols":132,"rows":50,
        "startup":"tmux","cwd":null,"applyQuorPreset":true,"jumpServerId":"j",
        "forwards":[{"localPort":8080,"remoteHost":"db","remotePort":5432}]})"));
    ASSERT_TRUE(full.ok()) << full.error();
    EXPECT_EQ(full->port, 2222);
    EXPECT_EQ(full->server_id, "s");
    EXPECT_EQ(full->password, "pw");
    EXPECT_EQ(full->key_path, "~/k");
    EXPECT_FALSE(full->passphrase);
    EXPECT_EQ(full->term, "vt100");
    EXPECT_EQ(full->cols, 132u);
    EXPECT_EQ(full->startup, "tmux");
    EXPECT_FALSE(full->cwd);
    EXPECT_TRUE(full->apply_quor_preset);
    EXPECT_EQ(full->jump_server_id, "j");
    ASSERT_EQ(full->forwards.size(), 1u);
    EXPECT_EQ(full->forwards[0].remote_port, 5432);

    EXPECT_FALSE(full->host_key_fingerprint);

    // This has the accepted form: "SHA256:" and 43 characters of unpadded base64, which is what a
    // 32-byte digest takes.
    const std::string fp = "SHA256:uNiVztksCsDhcc0u9e8BujQXVUpKZIDTMczCvj3tD2s";
    auto approved =
        read_connect_params(json{{"host", "h"}, {"user", "u"}, {"auth", "agent"}, {"hostKeyFingerprint", fp}});
    ASSERT_TRUE(approved.ok()) << approved.error();
    EXPECT_EQ(approved->host_key_fingerprint, fp);
    // An approval may come without the host and port it is for; both then stay empty instead of
    // being filled in from the target.
    EXPECT_FALSE(approved->host_key_host);
    EXPECT_FALSE(approved->host_key_port);
    // The leg the approval is for, when it is a jump host.
    auto for_jump = read_connect_params(json{{"host", "h"},
                                             {"user", "u"},
                                             {"auth", "agent"},
                                             {"hostKeyFingerprint", fp},
                                             {"hostKeyHost", "bastion"},
                                             {"hostKeyPort", 2222}});
    ASSERT_TRUE(for_jump.ok()) << for_jump.error();
    EXPECT_EQ(for_jump->host_key_host, "bastion");
    EXPECT_EQ(for_jump->host_key_port, 2222);

    // The array form takes the fields by position: host, port, user, auth, then the server id.
    // Five elements are enough here, while the three-element array among the refusals stops before
    // auth and fails.
    auto positional = read_connect_params(json::parse(R"(["h", 23, "u", "key", "s"])"));
    ASSERT_TRUE(positional.ok()) << positional.error();
    EXPECT_EQ(positional->port, 23);
    EXPECT_EQ(positional->server_id, "s");
}

// The texts are compared whole, so a change of wording fails here. Field names are case-sensitive
// ("Host" leaves `host` missing), numbers are checked against their width (65536 is one past a
// u16), and a fingerprint with the right length but a trailing "=" is still refused.
TEST(ReadConnectParams, Refusals) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"user":"u","auth":"a"})", "missing field `host`"},
        {R"({"host":"h","auth":"a"})", "missing field `user`"},
        {R"({"host":"h","port":null,"user":"u","auth":"a"})", "invalid type: null, expected u16"},
        {R"({"host":"h","port":65536,"user":"u","auth":"a"})", "invalid value: integer `65536`, expected u16"},
        {R"({"host":"h","cols":-1,"user":"u","auth":"a"})", "invalid value: integer `-1`, expected u32"},
        {R"({"Host":"h","user":"u","auth":"a"})", "missing field `host`"},
        {R"({"host":"h","user":"u","auth":"a","term":null})", "invalid type: null, expected a string"},
        {R"({"host":"h","user":"u","auth":"a","forwards":null})", "invalid type: null, expected a sequence"},
        {R"(["h", 22, "u"])", "invalid length 3, expected struct ConnectParams with 16 elements"},
        {R"("h")", "invalid type: string \"h\", expected struct ConnectParams"},
        {R"(7)", "invalid type: integer `7`, expected struct ConnectParams"},
        // Only the form known_hosts stores can ever match a key.
        {R"({"host":"h","user":"u","auth":"a","hostKeyFingerprint":"SHA256:short"})",
         "invalid value: string \"SHA256:short\", expected a SHA256 host-key fingerprint"},
        {R"({"host":"h","user":"u","auth":"a","hostKeyFingerprint":"ssh-ed25519 SHA256:uNiVztksCsDhcc0u9e8BujQXVUpKZIDTMczCvj3tD2s"})",
         "invalid value: string \"ssh-ed25519 SHA256:uNiVztksCsDhcc0u9e8BujQXVUpKZIDTMczCvj3tD2s\", expected a SHA256 "
         "host-key fingerprint"},
        {R"({"host":"h","user":"u","auth":"a","hostKeyFingerprint":"SHA256:uNiVztksCsDhcc0u9e8BujQXVUpKZIDTMczCvj3tD2="})",
         "invalid value: string \"SHA256:uNiVztksCsDhcc0u9e8BujQXVUpKZIDTMczCvj3tD2=\", expected a SHA256 host-key "
         "fingerprint"},
        {R"({"host":"h","user":"u","auth":"a","hostKeyFingerprint":7})", "invalid type: integer `7`, expected a string"},
        {R"({"host":"h","user":"u","auth":"a","hostKeyPort":65536})", "invalid value: integer `65536`, expected u16"},
        {R"({"host":"h","user":"u","auth":"a","hostKeyHost":7})", "invalid type: integer `7`, expected a string"},
    };
    for (const auto& [text, error] : cases) {
        auto r = read_connect_params(json::parse(text));
        ASSERT_FALSE(r.ok()) << text;
        EXPECT_EQ(r.error(), error) << text;
    }
}

TEST(KeepAlive, FourUnansweredThenGiveUp) {
    using namespace std::chrono_literals;
    // A zero time point is enough, because KeepAlive is told the time in each call made here and
    // the checks depend only on differences from t0.
    const KeepAlive::Clock::time_point t0{};
    KeepAlive k(t0);
    EXPECT_EQ(k.tick(t0 + 29s), KeepAlive::Action::none);
    // The tick at 29 s was too early and changed nothing: the first probe is still due at 30 s.
    EXPECT_EQ(k.next_due(), t0 + 30s);
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(k.tick(t0 + i * 30s), KeepAlive::Action::send) << i;
        // A second tick one second after a probe sends nothing, so waking up more often than
        // needed does not use up the four tries. The probes fall at 30, 60, 90 and 120 s, and the
        // silence is given up on at 150 s.
        EXPECT_EQ(k.tick(t0 + i * 30s + 1s), KeepAlive::Action::none) << i;
    }
    EXPECT_EQ(k.tick(t0 + 150s), KeepAlive::Action::give_up);

    // Any byte from the server answers: the count starts again.
    KeepAlive alive(t0);
    EXPECT_EQ(alive.tick(t0 + 30s), KeepAlive::Action::send);
    EXPECT_EQ(alive.tick(t0 + 60s), KeepAlive::Action::send);
    alive.on_traffic(t0 + 61s);
    // The traffic at 61 s moved the next probe from 90 s to 91 s, so 90 s is one second early.
    EXPECT_EQ(alive.tick(t0 + 90s), KeepAlive::Action::none);
    // Four full probes follow at 91, 121, 151 and 181 s, and the end comes at 211 s. Had the two
    // earlier probes still counted, giving up would have come at 151 s.
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(alive.tick(t0 + 61s + i * 30s), KeepAlive::Action::send) << i;
    EXPECT_EQ(alive.tick(t0 + 61s + 150s), KeepAlive::Action::give_up);
}

}  // namespace
}  // namespace parlowen::ssh
