// A server's own words in a failed connect reach the page without their control bytes: a
// disconnect message sent before the key exchange, directly and through a jump leg, shows its
// escape sequences as text.
#include "ssh/connect.hpp"

#include "ssh/connect_support.hpp"
#include "support/disconnecting_server.hpp"

#include <gtest/gtest.h>

#include <string>

namespace parlowen::ssh {
namespace {

// The title, the clipboard (OSC 52 with "PWNED-CLIP"), the screen and the colours, a C1 CSI,
// a byte that is no UTF-8 and a line break.
const std::string kEvil = "EVIL \x1b]0;TITLE\x07 \x1b]52;c;UFdORUQtQ0xJUA==\x07 \x1b[2J\x1b[H\x1b[31mRED \xc2\x9b" "31m \xff!\r\nnext";
const std::string kShown =
    "Received SSH_MSG_DISCONNECT: 2:EVIL \\033]0;TITLE\\007 \\033]52;c;UFdORUQtQ0xJUA==\\007 "
    "\\033[2J\\033[H\\033[31mRED \\302\\23331m \\377!\\015\\012next";

bool has_control_bytes(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) return true;
        if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xa0) return true;
    }
    return false;
}

TEST(ServerTexts, ADisconnectBeforeTheKeyExchangeShowsItsControlBytesAsText) {
    testing::ConfigHome home;
    testing::DisconnectingServer evil(kEvil);
    home.save_servers({testing::saved_server("evil", evil.port(), "agent")});
    const std::string user_host = std::string(testing::test_user) + "@" + testing::Sshd::host();

    struct Case {
        const char* what;
        std::optional<std::string> jump;
        std::string error;
    };
    const Case cases[] = {
        {"direct", std::nullopt, "connect failed: " + kShown},
        {"through the jump host", "evil", "JUMP_FAIL:evil:" + user_host + ": connect failed: " + kShown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ConnectParams p;
        p.host = testing::Sshd::host();
        p.port = evil.port();
        p.user = testing::test_user;
        p.auth = "agent";
        p.jump_server_id = c.jump;
        auto r = testing::run_task(connect_with_timeout(std::move(p)));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.error);
        EXPECT_FALSE(has_control_bytes(r.error()));
    }
}

}  // namespace
}  // namespace parlowen::ssh
