// What a new SSH shell is typed at start-up, and the forward status lines: pure text rules.
#include "ssh/session.hpp"
#include "ssh/session_forwards.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace parlowen::ssh {
namespace {

// The raw string keeps every \; as it is typed. The shell passes it on as a plain ; argument,
// which tmux reads as its own command separator; a bare ; would end the command in the shell.
const std::string kTail = R"( \; set -g mouse on \; set -g escape-time 0 \; set -ga terminal-overrides ',*:Tc')";

// The tail is added when the preset is on and the trimmed text is exactly "tmux" or starts with
// "tmux" and a space, in lower case. Other commands are just trimmed.
TEST(TmuxPreset, RewritesOnlyATmuxCommandAndAlwaysTrims) {
    struct Case {
        const char* startup;
        bool preset;
        std::string expected;
    };
    const Case cases[] = {
        {"tmux", true, "tmux" + kTail},
        {"  tmux \n", true, "tmux" + kTail},
        {"tmux new -A -s main", true, "tmux new -A -s main" + kTail},
        {"tmux", false, "tmux"},
        {"  tmux new -s x  ", false, "tmux new -s x"},
        {"tmuxinator start", true, "tmuxinator start"},  // fifth character a letter
        {"tmux\tattach", true, "tmux\tattach"},          // a tab is not the space it needs
        {"TMUX", true, "TMUX"},
        {"htop", true, "htop"},
        {"\xE2\x80\x83tmux\xC2\xA0", true, "tmux" + kTail},  // Unicode blanks around it
        {"   ", true, ""},
        {"", true, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(apply_tmux_preset(c.startup, c.preset), c.expected) << '"' << c.startup << "\" preset " << c.preset;
    }
}

TEST(CdLine, QuotesTheTrimmedFolderAsOneShellWord) {
    struct Case {
        const char* cwd;
        std::string expected;
    };
    // A quote inside the path closes the quoted word, adds an escaped quote and opens the word
    // again: o'brien becomes o'\''brien, with the backslash doubled in the C++ literal. A quoted ~
    // stays a literal name, and a blank folder gives no line at all.
    const Case cases[] = {
        {"/srv/app", "cd '/srv/app'\n"},
        {"  /srv/my app \t", "cd '/srv/my app'\n"},
        {"/home/o'brien", "cd '/home/o'\\''brien'\n"},
        {"''", "cd ''\\'''\\'''\n"},
        {"/a/$HOME/`x`;rm", "cd '/a/$HOME/`x`;rm'\n"},  // nothing inside single quotes is expanded
        {"~", "cd '~'\n"},
        {"", ""},
        {" \t\n", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(cd_line(c.cwd), c.expected) << '"' << c.cwd << '"';
}

TEST(StartupInput, FolderFirstThenTheCommandEachEndedByALineFeedAlone) {
    // The tail goes before the line feed, so it belongs to the same command.
    EXPECT_EQ(startup_input("/tmp", "tmux", true), "cd '/tmp'\ntmux" + kTail + "\n");
    EXPECT_EQ(startup_input("/tmp", std::nullopt, true), "cd '/tmp'\n");
    EXPECT_EQ(startup_input(std::nullopt, " ls -la ", false), "ls -la\n");
    // Nothing to say: nothing is sent.
    EXPECT_EQ(startup_input(std::nullopt, std::nullopt, true), "");
    // Blank texts count as missing, even with the preset on.
    EXPECT_EQ(startup_input("  ", "  ", true), "");
    EXPECT_EQ(startup_input(std::nullopt, std::nullopt, false), "");
}

TEST(ForwardStatus, LinesAreGreyAndEndWithCrLf) {
    EXPECT_EQ(forward_status_line(forward_listening_text(8080, "db.internal", 5432)),
              "\x1b[90m[forward] localhost:8080 \xE2\x86\x92 db.internal:5432\x1b[0m\r\n");
    EXPECT_EQ(forward_status_line(forward_failed_text(0, "Address already in use (os error 98)")),
              "\x1b[90m[forward] localhost:0 FAILED: Address already in use (os error 98)\x1b[0m\r\n");
    // Compared without the wrapper: the "[forward]" prefix belongs to the text, while
    // forward_status_line adds the colour and CR LF.
    EXPECT_EQ(forward_closed_text(22, "x"), "[forward] localhost:22 closed: x");
}

}  // namespace
}  // namespace parlowen::ssh
