/*
 * Checks how a server's host key is judged against known_hosts text and how that text changes when
 * a key is learned. The first tests pass strings straight to the parsing, ordering and rewriting
 * functions. The CheckServerKey tests then run the whole decision against a real file: read the
 * pins, accept or refuse, and write only when a key is learned or an old line is converted. Lines
 * take the form "host:port:algorithm fingerprint", or the legacy "host:port fingerprint".
 */
#include "ssh/host_key.hpp"

#include "ssh/connect_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace parlowen::ssh {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Stands for the offered key in most tests. It is passed in and compared as text; nothing here
// computes it from a key.
constexpr const char* fp = "SHA256:AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl";

TEST(ClassifyHostKey, Table) {
    struct Case {
        const char* name;
        std::string text;
        HostKeyStatus status;
        // Rows that leave this out also check that the flag stays false, as in "legacy line,
        // another key", where a legacy line is found but does not match.
        bool legacy = false;
    };
    const std::string mine = std::string("h:22:ssh-ed25519 ") + fp + "\n";
    const Case cases[] = {
        {"empty file", "", HostKeyStatus::unknown},
        {"same key", mine, HostKeyStatus::known},
        {"same key, blanks after it", std::string("h:22:ssh-ed25519 ") + fp + " \t\n", HostKeyStatus::known},
        {"CR LF line ends", "x\r\nh:22:ssh-ed25519 " + std::string(fp) + "\r\n", HostKeyStatus::known},
        {"another key", "h:22:ssh-ed25519 SHA256:other\n", HostKeyStatus::changed},
        {"first current line decides", "h:22:ssh-ed25519 SHA256:other\n" + mine, HostKeyStatus::changed},
        // Pins of another algorithm only: a server that suddenly shows a new kind of key.
        {"only another algorithm pinned", "h:22:ssh-rsa SHA256:rsa\n", HostKeyStatus::changed},
        {"another port's pins do not count", "h:2222:ssh-rsa SHA256:rsa\nh:220:ssh-rsa SHA256:rsa\n",
         HostKeyStatus::unknown},
        {"another host's pins do not count", "H:22:ssh-rsa SHA256:rsa\nhh:22:ssh-rsa SHA256:rsa\n",
         HostKeyStatus::unknown},
        {"key text without fingerprint is ignored", "h:22:ssh-ed25519\n", HostKeyStatus::unknown},
        {"legacy line, same key", std::string("h:22 ") + fp + "\n", HostKeyStatus::known, true},
        {"legacy line, another key", "h:22 SHA256:other\n", HostKeyStatus::changed},
        {"the last legacy line wins", std::string("h:22 SHA256:old\nh:22 ") + fp + "\n", HostKeyStatus::known, true},
        {"a current line beats legacy lines anywhere", "h:22 SHA256:old\n" + mine, HostKeyStatus::known},
    };
    for (const auto& c : cases) {
        // Declared anew for each row, so that a true from one row cannot carry over into the next.
        bool legacy = false;
        EXPECT_EQ(classify_host_key(c.text, "h", 22, "ssh-ed25519", fp, &legacy), c.status) << c.name;
        EXPECT_EQ(legacy, c.legacy) << c.name;
    }
}

TEST(HostKeyPreference, PinnedKindsGoFirst) {
    // ssh-rsa is pinned twice for port 22 and must come back once, in the place of its first line.
    // The ssh-dss pin belongs to port 2 and must not appear.
    const std::string text = "h:22:ssh-rsa SHA256:a\nh:22:ecdsa-sha2-nistp256 SHA256:b\nh:2:ssh-dss SHA256:c\n"
                             "h:22:ssh-rsa SHA256:d\n";
    const auto pinned = pinned_algorithms(text, "h", 22);
    EXPECT_EQ(pinned, (std::vector<std::string>{"ssh-rsa", "ecdsa-sha2-nistp256"}));
    // Pinned kinds lead, but not in file order: ecdsa-sha2-nistp256 comes before RSA although
    // ssh-rsa is pinned first. The ssh-rsa pin turns into the two rsa-sha2 signature names, and a
    // kind moved to the front is not repeated further back.
    EXPECT_EQ(host_key_preference(pinned),
              "ecdsa-sha2-nistp256,rsa-sha2-512,rsa-sha2-256,ssh-ed25519,ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,"
              "sk-ssh-ed25519@openssh.com,sk-ecdsa-sha2-nistp256@openssh.com");
    EXPECT_TRUE(host_key_preference({}).starts_with("ssh-ed25519,ecdsa-sha2-nistp521,"));
}

TEST(LearnHostKeyText, ReplacesOnlyItsOwnLines) {
    // Only the first two lines may go: the pin of the same algorithm, despite its CR LF end, and
    // the legacy line. The blank line, the RSA pin, port 220, the line without a fingerprint and
    // the note stay in order. The note has no line end, so one must be added before the new pin is
    // appended.
    const std::string text = "h:22:ssh-ed25519 SHA256:old\r\nh:22 SHA256:legacy\n\nh:22:ssh-rsa SHA256:rsa\n"
                             "h:220:ssh-ed25519 SHA256:x\nh:22:ssh-ed25519\n#note";
    EXPECT_EQ(learn_host_key_text(text, "h", 22, "ssh-ed25519", "SHA256:new"),
              "\nh:22:ssh-rsa SHA256:rsa\nh:220:ssh-ed25519 SHA256:x\nh:22:ssh-ed25519\n#note\n"
              "h:22:ssh-ed25519 SHA256:new\n");
    EXPECT_EQ(learn_host_key_text("", "h", 22, "ssh-ed25519", "SHA256:new"), "h:22:ssh-ed25519 SHA256:new\n");
}

// GoogleTest builds a new fixture object for each test, so pins written by one test are not
// carried over through this member.
class CheckServerKey : public ::testing::Test {
protected:
    testing::ConfigHome home;
};

TEST_F(CheckServerKey, LearnsANewKeyAndThenKnowsIt) {
    auto first = check_server_key("h", 22, "ssh-ed25519", fp);
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_TRUE(first->accepted);
    EXPECT_EQ(first->first_key, fp);
    EXPECT_EQ(home.known_hosts_text(), std::string("h:22:ssh-ed25519 ") + fp + "\n");

    auto again = check_server_key("h", 22, "ssh-ed25519", fp);
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(again->accepted);
    // The key is reported as first only by the call that pinned it; a later match leaves this
    // empty.
    EXPECT_FALSE(again->first_key);
}

TEST_F(CheckServerKey, ChangedKeyIsRefusedAndNotStored) {
    // The pin is of another algorithm, so there is no fingerprint to compare with the offered key.
    // It must still count as a change, not as an unknown host.
    write_file(home.known_hosts(), "h:22:ssh-rsa SHA256:rsa\n");
    auto r = check_server_key("h", 22, "ssh-ed25519", fp);
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->accepted);
    EXPECT_EQ(r->changed_key, std::string("ssh-ed25519 ") + fp);
    EXPECT_EQ(home.known_hosts_text(), "h:22:ssh-rsa SHA256:rsa\n");
}

// After a changed-key warning the user approves one fingerprint: a host without a pin may pin
// that key only; an approval never overrides a pin that exists.
TEST_F(CheckServerKey, AnApprovedFingerprintIsTheOnlyKeyPinned) {
    const std::string other = "SHA256:Zm9yZ2VkIGtleSBvZmZlcmVkIGFmdGVyIHRoZSB3YXJuaW5n";
    const std::string pinned = std::string("h:22:ssh-ed25519 ") + fp + "\n";
    struct Case {
        const char* name;
        std::string before;         // known_hosts
        std::string approved;
        bool accepted;
        bool first_key;
        std::string after;          // known_hosts afterwards
    };
    // The offered key is fp in every row; only the file and the approval vary. The fourth row
    // shows that a matching pin is enough even when the approval names another key.
    const Case cases[] = {
        {"no pin, the approved key", "", fp, true, true, pinned},
        {"no pin, another key", "", other, false, false, ""},
        {"no pin, another key, other hosts kept", "x:22:ssh-rsa SHA256:x\n", other, false, false, "x:22:ssh-rsa SHA256:x\n"},
        {"pinned key, another approval", pinned, other, true, false, pinned},
        {"another pin, the offered key approved", "h:22:ssh-ed25519 SHA256:old\n", fp, false, false,
         "h:22:ssh-ed25519 SHA256:old\n"},
    };
    for (const auto& c : cases) {
        // The rows share one fixture, so the file left by the row before has to go. Removing a
        // file that does not exist is no error.
        std::filesystem::remove(home.known_hosts());
        if (!c.before.empty()) write_file(home.known_hosts(), c.before);
        auto r = check_server_key("h", 22, "ssh-ed25519", fp, c.approved);
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
        EXPECT_EQ(r->accepted, c.accepted) << c.name;
        EXPECT_EQ(r->first_key.has_value(), c.first_key) << c.name;
        // A refusal names the offered key even when the host had no pin at all, as in the second
        // row.
        if (!c.accepted) {
            EXPECT_EQ(r->changed_key, std::string("ssh-ed25519 ") + fp) << c.name;
        }
        const bool exists = std::filesystem::exists(home.known_hosts());
        EXPECT_EQ(exists ? home.known_hosts_text() : std::string(), c.after) << c.name;
        if (c.after.empty()) {
            EXPECT_FALSE(exists) << c.name << ": nothing is written";
        }
    }
}

TEST_F(CheckServerKey, LegacyLineIsRewrittenInTheCurrentForm) {
    // The legacy line stands first, so the expected text shows that it is removed and the new form
    // appended after "other", not edited in place.
    write_file(home.known_hosts(), std::string("h:22 ") + fp + "\nother\n");
    auto r = check_server_key("h", 22, "ssh-ed25519", fp);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->accepted);
    EXPECT_FALSE(r->first_key);
    EXPECT_EQ(home.known_hosts_text(), std::string("other\nh:22:ssh-ed25519 ") + fp + "\n");
}

TEST_F(CheckServerKey, UnreadableFileFailsAndStaysAsItIs) {
    // The bytes ff and fe never occur in UTF-8. The valid first line alone would give a changed
    // key, so the test also shows that the bad line makes the whole check fail.
    const std::string bad = "h:22:ssh-rsa SHA256:x\n\xff\xfe\n";
    write_file(home.known_hosts(), bad);
    auto r = check_server_key("h", 22, "ssh-ed25519", fp);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "known_hosts: read " + home.known_hosts().string() + ": stream did not contain valid UTF-8");
    EXPECT_EQ(read_file(home.known_hosts()), bad);
}

// A key that could not be written is still accepted, but not reported as pinned: the page
// would otherwise tell the user about a key that the next connect meets as new again.
TEST_F(CheckServerKey, KeyThatCannotBeStoredIsNoFirstKey) {
    // The lambda confines the limit to this one call: it is gone before the assertions below run.
    const auto r = [&] {
        parlowen::testing::FileSizeLimit limit(0);  // the atomic write fails
        return check_server_key("h", 22, "ssh-ed25519", fp);
    }();
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->accepted);
    EXPECT_FALSE(r->first_key);
    EXPECT_FALSE(fs::exists(home.known_hosts()));
}

}  // namespace
}  // namespace parlowen::ssh
