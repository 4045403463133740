// A Secret Service whose default collection cannot take a secret: there is none (nothing made a
// login keyring, and making one needs a prompt that this session cannot show), or it is locked
// (and unlocking it needs that prompt too). Saving fails with a text that says so, rather than
// the service's own about an object path, and nothing is stored. Each case runs in a child
// process on a bus of its own, since a process keeps the first session bus it connects to.
#include "command/application.hpp"
#include "app/fake_host.hpp"
#include "secrets/commands.hpp"
#include "secrets/credentials.hpp"
#include "secrets/keyring_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>

namespace parlowen::testing {
inline void PrintTo(Keyring kind, std::ostream* out) { *out << (kind == Keyring::locked ? "locked" : "no collection"); }
}  // namespace parlowen::testing

namespace parlowen::secrets {
namespace {

constexpr const char* kUnusableKeyringChild = "PARLOWEN_UNUSABLE_KEYRING_CHILD";

class UnusableKeyring : public ::testing::TestWithParam<testing::Keyring> {};

TEST_P(UnusableKeyring, SavingSaysWhyAndStoresNothing) {
    if (std::getenv(kUnusableKeyringChild) != nullptr) {
        core::Runtime runtime{1, 1};
        testing::FakeHost host;
        app::App app{runtime, host};
        SetSecretArgs args{.server_id = "srv", .secret = "hunter2"};
        app::CallContext ctx{app, "test", "main"};
        const std::string why =
            "keyring set: the keyring is locked or has no default collection; the secret was not saved";
        EXPECT_EQ(write_secret("srv", "hunter2").error(), why);
        EXPECT_EQ(cmd_set_secret(ctx, args).error(), why);
        auto read = read_secret("srv");
        ASSERT_TRUE(read.ok()) << read.error();
        EXPECT_FALSE(read->has_value());
        return;
    }
    testing::PrivateKeyring keyring;
    ASSERT_EQ(keyring.start(GetParam()), "");
    const auto child = testing::run_current_test_in_child(keyring.env(), kUnusableKeyringChild);
    EXPECT_EQ(child.status, 0) << child.out;
    EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
}

std::string keyring_name(const ::testing::TestParamInfo<testing::Keyring>& kind) {
    return kind.param == testing::Keyring::locked ? "Locked" : "NoCollection";
}

INSTANTIATE_TEST_SUITE_P(Keyrings, UnusableKeyring,
                         ::testing::Values(testing::Keyring::no_collection, testing::Keyring::locked), keyring_name);

}  // namespace
}  // namespace parlowen::secrets
