// libssh's text of a refused channel, turned into the words a jump host's refusal is shown in.
#include "ssh/channel_refusal.hpp"

#include <gtest/gtest.h>

namespace parlowen::ssh {
namespace {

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
        {"Channel opening failure: channel 7 error (2) \x1b[2Jgone\r\n",
         "jump host bastion could not connect to db:5432 (?[2Jgone)"},
        {"Channel opening failure: channel x error (1) open failed", ""},
        {"Channel opening failure: channel 7 error (1 open failed", ""},
        {"Socket error: disconnected", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.libssh);
        const auto refusal = channel_refusal(c.libssh);
        ASSERT_EQ(refusal.has_value(), !c.shown.empty());
        if (refusal) {
            EXPECT_EQ(jump_refusal_text(*refusal, "bastion", "db", 5432), c.shown);
        }
    }
}

}  // namespace
}  // namespace parlowen::ssh
