// Parameters of saved servers, and where a stored secret may go.
#include "ssh/connect.hpp"

#include "secrets/credentials.hpp"
#include "ssh/connect_support.hpp"

#include <gtest/gtest.h>

namespace parlowen::ssh {
namespace {

// Saves servers of different sign-in kinds and stores the same secret for all but "pw-none", so
// each test can tell a secret left out on purpose from one that does not exist.
class ServerParams : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testing::ensure_keyring(); }

    void SetUp() override {
        auto key = testing::saved_server("k", 2200, "key");
        key.key_ref = "~/.ssh/id_test";
        key.jump = "j";
        key.term = "vt100";
        // Its port 1 differs from the first entry's 2200, so the port check shows which of the two
        // was picked.
        auto shadow = testing::saved_server("k", 1, "agent");  // same id, later: never taken
        home.save_servers({testing::saved_server("pw", 22), testing::saved_server("pw-none", 22),
                           testing::saved_server("ag", 22, "agent"), key, shadow,
                           testing::saved_server("odd", 22, "Password")});
        // "ag" and "odd" get a secret although neither may use it: an empty result for them then
        // comes from their auth kind, not from an empty store.
        for (const char* id : {"pw", "k", "ag", "odd"}) ASSERT_TRUE(secrets::write_secret(id, "s3cret").ok());
    }
    void TearDown() override {
        // Results are ignored because SetUp may have stopped halfway, leaving some entries
        // unwritten.
        for (const char* id : {"pw", "k", "ag", "odd"}) (void)secrets::delete_secret(id);
    }

    testing::ConfigHome home;
};

TEST_F(ServerParams, FromSavedServers) {
    struct Case {
        std::string id;
        std::optional<std::string> password;
        std::optional<std::string> passphrase;
    };
    // The auth kind decides where the secret lands: "pw" gets it as password, "k" as passphrase.
    // "odd" is saved with "Password", whose capital letter matches no kind, so it gets neither.
    const Case cases[] = {
        {"pw", "s3cret", std::nullopt},
        {"pw-none", std::nullopt, std::nullopt},
        {"ag", std::nullopt, std::nullopt},
        {"odd", std::nullopt, std::nullopt},
        {"k", std::nullopt, "s3cret"},
    };
    for (const auto& c : cases) {
        auto p = params_from_server(c.id);
        ASSERT_TRUE(p.ok()) << c.id << ": " << p.error();
        EXPECT_EQ(p->password, c.password) << c.id;
        EXPECT_EQ(p->passphrase, c.passphrase) << c.id;
        EXPECT_EQ(p->server_id, c.id);
        // Holds for "k" too, which is saved with "vt100": the saved terminal type is not carried
        // over.
        EXPECT_EQ(p->term, "xterm-256color") << c.id;
    }
    auto k = params_from_server("k");
    ASSERT_TRUE(k.ok());
    EXPECT_EQ(k->port, 2200);
    EXPECT_EQ(k->auth, "key");
    // The path comes through as saved, with its tilde unexpanded.
    EXPECT_EQ(k->key_path, "~/.ssh/id_test");
    // No server "j" is saved, so the jump id is passed on here without being looked up.
    EXPECT_EQ(k->jump_server_id, "j");
    EXPECT_EQ(k->user, testing::test_user);

    auto missing = params_from_server("nope");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "server not found");
}

// The stored secret of a saved server goes only to that server's host, port and account.
TEST_F(ServerParams, StoredSecretOnlyForItsOwnServer) {
    struct Case {
        const char* name;
        std::optional<std::string> server_id;
        std::string auth;
        std::string host;
        std::uint16_t port;
        std::string user;
        std::optional<std::string> given;
        std::optional<std::string> filled;
    };
    const std::string u = testing::test_user;
    const std::string h = testing::Sshd::host();
    // The first row matches the saved entry in full; the next three change only host, port or
    // account, and each change alone withholds the secret. A typed "" counts as given, unlike
    // nullopt, so it is not replaced by "s3cret".
    const Case cases[] = {
        {"its own server", "pw", "password", h, 22, u, std::nullopt, "s3cret"},
        {"another host", "pw", "password", "elsewhere", 22, u, std::nullopt, std::nullopt},
        {"another port", "pw", "password", h, 2222, u, std::nullopt, std::nullopt},
        {"another account", "pw", "password", h, 22, "root", std::nullopt, std::nullopt},
        {"an id that is not saved", "quick-1", "password", h, 22, u, std::nullopt, std::nullopt},
        {"no id", std::nullopt, "password", h, 22, u, std::nullopt, std::nullopt},
        {"a typed password stays, even empty", "pw", "password", h, 22, u, "", ""},
        {"agent reads nothing", "ag", "agent", h, 22, u, std::nullopt, std::nullopt},
        {"kinds are case-sensitive", "pw", "Password", h, 22, u, std::nullopt, std::nullopt},
        {"no entry in the store", "pw-none", "password", h, 22, u, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        ConnectParams p;
        p.server_id = c.server_id;
        p.auth = c.auth;
        p.host = c.host;
        p.port = c.port;
        p.user = c.user;
        p.password = c.given;
        // Withholding the secret is not an error: the call succeeds in each row and leaves the
        // password as it was given.
        ASSERT_TRUE(fill_stored_secret(p).ok()) << c.name;
        EXPECT_EQ(p.password, c.filled) << c.name;
        EXPECT_FALSE(p.passphrase) << c.name;
    }
    // With key sign-in the same secret becomes the passphrase. The port has to be the saved 2200,
    // or nothing would be filled in.
    ConnectParams key;
    key.server_id = "k";
    key.auth = "key";
    key.host = testing::Sshd::host();
    key.port = 2200;
    key.user = testing::test_user;
    ASSERT_TRUE(fill_stored_secret(key).ok());
    EXPECT_EQ(key.passphrase, "s3cret");
    EXPECT_FALSE(key.password);
}

}  // namespace
}  // namespace parlowen::ssh
