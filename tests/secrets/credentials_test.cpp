/*
 * Exercises write_secret, read_secret and delete_secret against a real private keyring, with
 * secret-tool as a second, independent client that inspects entries or plants ones the code under
 * test would refuse to write. The keyring is started once for the whole binary and keeps its
 * entries between tests, so each test that stores something uses ids of its own. The last two
 * tests need no keyring: they cover the wiping of secret text and the UTF-16 count in which the
 * size limit is expressed.
 */
#include "secrets/credentials.hpp"

#include "secrets/keyring_fixture.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace parlowen::secrets {
namespace {

// The variable exists only so that the registration runs during static initialization, before any
// test starts. GoogleTest takes ownership of the environment object and deletes it.
[[maybe_unused]] auto* const kKeyring = ::testing::AddGlobalTestEnvironment(new testing::KeyringEnvironment);

// The stored secret, "<none>" when absent; a failing read fails the test.
std::string stored(std::string_view id) {
    auto r = read_secret(id);
    // ASSERT_TRUE is not possible in a function that returns a value, so the failure is recorded
    // here and the next line leaves before the result is used.
    EXPECT_TRUE(r.ok()) << r.error();
    if (!r.ok()) return "<error>";
    if (!r->has_value()) return "<none>";
    return std::string((*r)->view());
}

// Runs with the private keyring's environment instead of the caller's, so the tool reaches the
// same store as the tests.
testing::RunResult secret_tool(const std::vector<std::string>& args, std::string_view input = {}) {
    std::vector<std::string> argv{"secret-tool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing::run_program(argv, testing::KeyringEnvironment::keyring().env(), input);
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
int count_of(std::string_view text, std::string_view what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(Credentials, WriteReadOverwriteDelete) {
    const std::string id = "round-trip";
    // Relies on no earlier test having stored anything under this id.
    EXPECT_EQ(stored(id), "<none>");
    ASSERT_TRUE(write_secret(id, "first").ok());
    EXPECT_EQ(stored(id), "first");
    ASSERT_TRUE(write_secret(id, "second").ok());
    EXPECT_EQ(stored(id), "second");
    // The overwrite replaced the entry instead of adding a second one.
    EXPECT_EQ(count_of(secret_tool({"search", "--all", "service", "Parlowen", "user", id}).out, "label = "), 1);

    ASSERT_TRUE(delete_secret(id).ok());
    EXPECT_EQ(stored(id), "<none>");
    EXPECT_TRUE(delete_secret(id).ok()) << "a missing entry is no error";
    EXPECT_TRUE(delete_secret("never-stored").ok());
}

TEST(Credentials, SecretsAndIdsArePassedUnchanged) {
    // The length of 10 covers "nul", the NUL byte and "inside" (3 + 1 + 6); without it the string
    // would end after "nul".
    const std::string secrets[] = {"", "  padded  ", "emoji \xF0\x9F\x94\x91 and \xC3\xBC", std::string("nul\0inside", 10),
                                   "line\nbreak\r\n"};
    for (const auto& secret : secrets) {
        ASSERT_TRUE(write_secret("unchanged", secret).ok());
        EXPECT_EQ(stored("unchanged"), secret);
    }
    // Ids are neither trimmed nor case-folded: each is an entry of its own.
    const std::string ids[] = {"", "Srv", "srv", " srv ", "\xC3\xBCmlaut"};
    // All ids are written before any is read back. If "Srv" and "srv" shared an entry, the later
    // write would show up under the earlier id.
    for (const auto& id : ids) ASSERT_TRUE(write_secret(id, "for[" + id + "]").ok());
    for (const auto& id : ids) EXPECT_EQ(stored(id), "for[" + id + "]");
    for (const auto& id : ids) ASSERT_TRUE(delete_secret(id).ok());
}

TEST(Credentials, EntryCarriesServiceUserAndLabelOnly) {
    const std::string id = "attr check 1";
    ASSERT_TRUE(write_secret(id, "pw-attr").ok());
    auto r = secret_tool({"search", "--all", "service", "Parlowen", "user", id});
    ASSERT_EQ(r.status, 0);
    // The label is the id, a dot and the service name.
    EXPECT_NE(r.out.find("\nlabel = attr check 1.Parlowen\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nsecret = pw-attr\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nattribute.service = Parlowen\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nattribute.user = attr check 1\n"), std::string::npos) << r.out;
    // Both attributes were found by name above, so a total of two rules out any further one.
    EXPECT_EQ(count_of(r.out, "attribute."), 2) << r.out;

    // And an entry another program made with the same attributes is ours.
    ASSERT_EQ(secret_tool({"store", "--label=x", "service", "Parlowen", "user", "made-elsewhere"}, "from-tool").status, 0);
    EXPECT_EQ(stored("made-elsewhere"), "from-tool");
}

TEST(Credentials, LimitsAreCheckedBeforeTheStoreIsTouched) {
    const std::string id = "limits";
    const std::string emoji = "\xF0\x9F\x94\x91";  // two UTF-16 units, four bytes
    std::string emojis;
    // 640 emoji make 1280 UTF-16 units but 2560 bytes, so a limit counted in bytes would refuse
    // this text.
    for (int i = 0; i < 640; ++i) emojis += emoji;

    // Exactly 1280 UTF-16 units, in one and in two units per character.
    for (const auto& secret : {std::string(1280, 'a'), emojis, std::string(1278, 'a') + emoji}) {
        ASSERT_TRUE(write_secret(id, secret).ok());
        EXPECT_EQ(stored(id), secret);
    }
    // The known value that every refused write below must leave in place.
    ASSERT_TRUE(write_secret(id, "kept").ok());

    struct Case {
        std::string secret;
        const char* want;
    };
    // The first three are one unit too long: 1281, then 1279 + 2, then 1280 + 1. The second has
    // only 1280 characters, which shows that units are counted and not characters.
    const Case over[] = {
        {std::string(1281, 'a'), "keyring set: the secret is longer than 1280 UTF-16 code units"},
        {std::string(1279, 'a') + emoji, "keyring set: the secret is longer than 1280 UTF-16 code units"},
        {emojis + "a", "keyring set: the secret is longer than 1280 UTF-16 code units"},
        {"bad \xFF byte", "keyring set: the secret is not valid UTF-8 text"},
        {"\xED\xA0\x80", "keyring set: the secret is not valid UTF-8 text"},  // a surrogate
    };
    for (const auto& c : over) {
        Status s = write_secret(id, c.secret);
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error(), c.want);
        EXPECT_EQ(stored(id), "kept") << "a refused write leaves the earlier secret";
    }

    // Ids: 513 bytes address an entry, 514 do not; nor do ids D-Bus cannot carry.
    const std::string longest(513, 'i');
    ASSERT_TRUE(write_secret(longest, "long").ok());
    EXPECT_EQ(stored(longest), "long");
    ASSERT_TRUE(delete_secret(longest).ok());
    // The explicit length 3 keeps the NUL and the "b" in the second id, and \xC0\xAF is an
    // overlong encoding of "/".
    const struct {
        std::string id;
        const char* want;
    } bad_ids[] = {
        {std::string(514, 'i'), "keyring: the server id is longer than 513 bytes"},
        {std::string("a\0b", 3), "keyring: the server id contains a NUL character"},
        {"bad \xC0\xAF", "keyring: the server id is not valid UTF-8 text"},
    };
    for (const auto& c : bad_ids) {
        // The id check words its error the same way for all three operations, with "keyring:" and
        // no operation name.
        EXPECT_EQ(write_secret(c.id, "x").error(), c.want);
        EXPECT_EQ(read_secret(c.id).error(), c.want);
        EXPECT_EQ(delete_secret(c.id).error(), c.want);
    }
}

TEST(Credentials, StoredBytesThatAreNotTextAreRefused) {
    // Planted from outside, since write_secret accepts only valid UTF-8.
    ASSERT_EQ(secret_tool({"store", "--label=x", "service", "Parlowen", "user", "not-text"}, "\xFF\xFE").status, 0);
    auto r = read_secret("not-text");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "keyring get: the stored secret is not valid UTF-8 text");
    // An entry that cannot be read as text can still be deleted.
    EXPECT_TRUE(delete_secret("not-text").ok());
}

TEST(Credentials, SecretTextWipesWhatItHeld) {
    // A short text lives inside the object: moving it away must not leave the bytes behind.
    SecretText a("short");
    SecretText b(std::move(a));
    EXPECT_EQ(b.view(), "short");
    EXPECT_EQ(a.view(), "");  // NOLINT(bugprone-use-after-move)
    std::string s(100, 'x');
    // The loop below reads through this pointer after the wipe, so wipe has to zero the buffer in
    // place and leave it allocated.
    const char* data = s.data();
    wipe(s);
    EXPECT_TRUE(s.empty());
    for (int i = 0; i < 100; ++i) ASSERT_EQ(data[i], '\0');
}

TEST(Credentials, Utf16UnitCount) {
    // Empty text counts as zero units, which is distinct from the nullopt that malformed text
    // gives.
    EXPECT_EQ(utf16_units(""), 0u);
    EXPECT_EQ(utf16_units("abc"), 3u);
    EXPECT_EQ(utf16_units("\xC3\xBC\xE2\x82\xAC"), 2u);  // two BMP characters, five bytes
    // Characters above U+FFFF take a surrogate pair, hence two units for one character.
    EXPECT_EQ(utf16_units("\xF0\x9F\x94\x91"), 2u);
    EXPECT_EQ(utf16_units("\xC0\x80"), std::nullopt);          // overlong
    EXPECT_EQ(utf16_units("\xF4\x90\x80\x80"), std::nullopt);  // above U+10FFFF
    EXPECT_EQ(utf16_units("\xE2\x82"), std::nullopt);          // cut short
}

}  // namespace
}  // namespace parlowen::secrets
