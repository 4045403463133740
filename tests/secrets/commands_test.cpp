/*
 * Runs the secret commands synchronously on an app with a fake host and compares their JSON
 * results with what the keyring then holds, read and prepared through read_secret and
 * write_secret. Asking for a secret answers true or false, setting and copying answer null, and a
 * failure carries the store's own error text. Entries outlive a single test, so the tests keep to
 * ids of their own. The keyring environment is registered in credentials_test.cpp.
 */
#include "secrets/commands.hpp"

#include "command/application.hpp"
#include "app/fake_host.hpp"
#include "secrets/credentials.hpp"
#include "secrets/keyring_fixture.hpp"
#include "support/call_command.hpp"

#include <gtest/gtest.h>

namespace parlowen::secrets {
namespace {

using app::json;

class SecretCommands : public ::testing::Test {
protected:
    // A is deduced from the command body alone, which lets callers pass the arguments as a bare
    // braced list with designated initializers.
    template <class A>
    app::CommandResult call(app::SyncBody<A> body, A args) {
        return parlowen::testing::call_sync(app, body, std::move(args));
    }

    std::string stored(std::string_view id) {
        auto r = read_secret(id);
        if (!r.ok()) return "<error " + r.error() + ">";
        return r->has_value() ? std::string((*r)->view()) : "<none>";
    }

    // The order matters: `app` is built from the two members above it and is destroyed before
    // them.
    core::Runtime runtime{1, 1};
    testing::FakeHost host;
    app::App app{runtime, host};
};

TEST_F(SecretCommands, SetAndHasSecret) {
    auto has = call(cmd_has_secret, {.server_id = "cmd-has"});
    ASSERT_TRUE(has.ok()) << has.error();
    EXPECT_EQ(*has, json(false));

    // The empty secret is a stored secret.
    auto set = call(cmd_set_secret, {.server_id = "cmd-has", .secret = ""});
    ASSERT_TRUE(set.ok()) << set.error();
    EXPECT_EQ(*set, json(nullptr));
    EXPECT_EQ(*call(cmd_has_secret, {.server_id = "cmd-has"}), json(true));

    ASSERT_TRUE(call(cmd_set_secret, {.server_id = "cmd-has", .secret = "pw \xF0\x9F\x94\x91"}).ok());
    EXPECT_EQ(stored("cmd-has"), "pw \xF0\x9F\x94\x91");

    // 1281 ASCII letters are 1281 UTF-16 units, one more than the limit.
    auto refused = call(cmd_set_secret, {.server_id = "cmd-has", .secret = std::string(1281, 'a')});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "keyring set: the secret is longer than 1280 UTF-16 code units");
    EXPECT_EQ(call(cmd_set_secret, {.server_id = std::string(514, 'i'), .secret = "x"}).error(),
              "keyring: the server id is longer than 513 bytes");
    EXPECT_EQ(call(cmd_has_secret, {.server_id = std::string(514, 'i')}).error(),
              "keyring: the server id is longer than 513 bytes");
}

TEST_F(SecretCommands, CopySecret) {
    ASSERT_TRUE(write_secret("copy-from", "source pw").ok());
    // The target starts with another text, so the check below proves that copying overwrites.
    ASSERT_TRUE(write_secret("copy-to", "old pw").ok());

    auto r = call(cmd_copy_secret, {.from_id = "copy-from", .to_id = "copy-to"});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, json(nullptr));
    EXPECT_EQ(stored("copy-to"), "source pw");
    EXPECT_EQ(stored("copy-from"), "source pw");

    // Onto itself: the same secret stays.
    ASSERT_TRUE(call(cmd_copy_secret, {.from_id = "copy-from", .to_id = "copy-from"}).ok());
    EXPECT_EQ(stored("copy-from"), "source pw");

    // From an id without an entry: nothing happens to the target.
    ASSERT_TRUE(write_secret("copy-to", "keep me").ok());
    // The result is null here as well, so a caller cannot tell from it whether anything was
    // copied.
    r = call(cmd_copy_secret, {.from_id = "copy-nothing", .to_id = "copy-to"});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, json(nullptr));
    EXPECT_EQ(stored("copy-to"), "keep me");
    EXPECT_EQ(stored("copy-nothing"), "<none>");

    // Errors of either side reject the call.
    EXPECT_EQ(call(cmd_copy_secret, {.from_id = std::string(514, 'i'), .to_id = "copy-to"}).error(),
              "keyring: the server id is longer than 513 bytes");
    // The source exists, so this error comes from the target id.
    EXPECT_EQ(call(cmd_copy_secret, {.from_id = "copy-from", .to_id = std::string(514, 'i')}).error(),
              "keyring: the server id is longer than 513 bytes");
}

TEST_F(SecretCommands, StoredBytesThatAreNotTextRejectHasSecret) {
    // Stored with secret-tool because write_secret refuses such bytes: \xC3 opens a two-byte UTF-8
    // sequence that never gets its second byte.
    ASSERT_EQ(testing::run_program({"secret-tool", "store", "--label=x", "service", "Parlowen", "user", "cmd-not-text"},
                                   testing::KeyringEnvironment::keyring().env(), "\xC3")
                  .status,
              0);
    EXPECT_EQ(call(cmd_has_secret, {.server_id = "cmd-not-text"}).error(), "keyring get: the stored secret is not valid UTF-8 text");
    EXPECT_EQ(call(cmd_copy_secret, {.from_id = "cmd-not-text", .to_id = "copy-x"}).error(),
              "keyring get: the stored secret is not valid UTF-8 text");
    // The copy fails on reading its source, before anything is written to the target.
    EXPECT_EQ(stored("copy-x"), "<none>");
}

}  // namespace
}  // namespace parlowen::secrets
