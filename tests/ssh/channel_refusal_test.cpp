// libssh's text of a refused channel, turned into the words a jump host's or a session's
// refusal is shown in.
#include "ssh/channel_refusal.hpp"

#include <gtest/gtest.h>

namespace parlowen::ssh {
namespace {

// Each raw text goes through channel_refusal() and then jump_refusal_text(), with the hop fixed as
// bastion and the target as db:5432. The number in brackets picks the wording: 1, 3 and 4 have
// fixed words, 2 adds the server's text when there is any, and an unlisted number such as 9 is
// shown with that text.
TEST(ChannelRefusal, LibsshTextsInTheUsersWords) {
    struct Case {
        std::string libssh;
        std::string shown;  // empty: not a refusal
    };
    const Case cases[] = {
        {"Channel opening failure: channel 43 error (1) open failed",
         "jump host bastion refused to forward to db:5432 (forwarding not allowed)"},
        {"Channel opening failure: channel 0 error (1) ", "jump host bastion refused to forward to db:5432 (forwarding not allowed)"},
        {"Channel opening failure: channel 7 error (2) Connection refused",
         "jump host bastion could not connect to db:5432 (Connection refused)"},
        {"Channel opening failure: channel 7 error (2) ", "jump host bastion could not connect to db:5432"},
        {"Channel opening failure: channel 7 error (3) unknown channel type",
         "jump host bastion refused to forward to db:5432 (it offers no forwarding)"},
        {"Channel opening failure: channel 7 error (4) ", "jump host bastion refused to forward to db:5432 (out of resources)"},
        {"Channel opening failure: channel 7 error (9) no way", "jump host bastion refused to forward to db:5432 (reason 9: no way)"},
        // The server's words reach a terminal: its control bytes do not.
        {"Channel opening failure: channel 7 error (2) \x1b[2Jgone\x07\r\n",
         "jump host bastion could not connect to db:5432 (\\033[2Jgone\\007)"},
        {"Channel opening failure: channel x error (1) open failed", ""},
        {"Channel opening failure: channel 7 error (1 open failed", ""},
        {"Socket error: disconnected", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.libssh);
        const auto refusal = channel_refusal(c.libssh);
        // An empty expected text stands for "no refusal", so this checks both directions: a
        // malformed channel number or an unclosed bracket must give no value, just as an unrelated
        // socket error does. A mismatch ends the whole test, not just this case.
        ASSERT_EQ(refusal.has_value(), !c.shown.empty());
        if (refusal) {
            EXPECT_EQ(jump_refusal_text(*refusal, "bastion", "db", 5432), c.shown);
        }
    }
}

// For a session, reasons 1 and 2 read the same and drop the server's text. An unlisted reason
// keeps it, with control bytes escaped: 77 with "busy" and an escape sequence becomes "reason 77:
// busy\033[2J", and without text just "reason 77".
TEST(ChannelRefusal, ARefusedSessionInTheUsersWords) {
    struct Case {
        std::string libssh;
        std::string shown;
    };
    const std::string head = "the server refused to open a session";
    const Case cases[] = {
        {"Channel opening failure: channel 43 error (1) ", head + " (not allowed, or too many sessions)"},
        {"Channel opening failure: channel 43 error (2) open failed", head + " (not allowed, or too many sessions)"},
        {"Channel opening failure: channel 2 error (3) unknown channel type", head + " (it offers no sessions)"},
        {"Channel opening failure: channel 2 error (4) ", head + " (out of resources)"},
        {"Channel opening failure: channel 2 error (77) busy\x1b[2J", head + " (reason 77: busy\\033[2J)"},
        {"Channel opening failure: channel 2 error (77) ", head + " (reason 77)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.libssh);
        const auto refusal = channel_refusal(c.libssh);
        // All the cases here are well-formed refusals, so an empty result is fatal: the next line
        // dereferences it.
        ASSERT_TRUE(refusal.has_value());
        EXPECT_EQ(session_refusal_text(*refusal), c.shown);
    }
}

}  // namespace
}  // namespace parlowen::ssh
