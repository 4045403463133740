/*
 * Checks both directions between a Config in memory and its TOML text: the exact bytes
 * render_config_toml writes, and what parse_config_toml accepts, fills with defaults or refuses.
 * The writer tests start from whole layouts, go down to the string, key and float forms, and close
 * the loop by parsing what was rendered. The reader tests feed small documents and compare either
 * the resulting structs or the error frame with its line, column and message. Layout and messages
 * are compared as exact text, so a change of wording, spacing or field order in the writer or
 * reader shows up here.
 */
#include "config/toml_form.hpp"
#include "support/paths.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

namespace parlowen::config {
namespace {

// Binary mode keeps the bytes as they lie on disk, which the byte-for-byte comparison needs. A
// file that cannot be opened yields an empty string rather than an error, so the caller has to
// check for that itself.
std::string read_fixture(const std::string& name) {
    std::ifstream in(parlowen::testing::source_dir() / "tests/fixtures/config" / name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The in-memory twin of worked_example.toml. It is compared with the fixture in both directions,
// so a field changed here needs the same change there. Fields left alone take their defaults and
// must appear in the fixture wherever the writer puts defaults out.
Config worked_example() {
    Config c;
    c.settings.pinned_servers = {"5f0c7a52-8d3e-4b71-9a26-0c4e8b1d2f37"};
    c.settings.keybinds["splitRight"] = "ctrl+alt+\\";
    c.folders = {Folder{"Work"}};
    Server s;
    s.id = "5f0c7a52-8d3e-4b71-9a26-0c4e8b1d2f37";
    s.name = "web";
    s.folder = "Work";
    s.host = "1.2.3.4";
    s.user = "ubuntu";
    s.key_ref = "keys\\id_ed25519";
    s.apply_quor_preset = true;
    s.forwards = {Forward{5173, "127.0.0.1", 5173}};
    s.tags = {"prod", "web"};
    c.servers = {s};
    c.snippets = {Snippet{"9b2d4e61-3c7a-4f08-b5e9-6a1c0d7f3e24", "htop", "cd /srv\nhtop", true}};
    return c;
}

// Rendering and parsing are checked separately against the same fixture, so two errors that cancel
// out in a plain round trip still fail here.
TEST(TomlForm, WorkedExampleRoundTripsByteForByte) {
    const std::string fixture = read_fixture("worked_example.toml");
    // Without this stop, a missing fixture would show as a confusing text difference instead of as
    // a missing file.
    ASSERT_FALSE(fixture.empty());
    auto text = render_config_toml(worked_example());
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(*text, fixture);

    auto parsed = parse_config_toml(fixture);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(*parsed, worked_example());
}

TEST(TomlForm, DefaultConfigLayoutAndListsMovingBetweenBlocks) {
    auto text = render_config_toml(Config{});
    ASSERT_TRUE(text.ok());
    // rfind with position 0 looks at the start of the text and nowhere else, so this is a prefix
    // test. Empty lists are written as plain keys ahead of [settings], because in TOML a key after
    // a table header belongs to that table.
    EXPECT_EQ(text->rfind("version = 1\nfolders = []\nservers = []\nsnippets = []\n\n[settings]\ntheme = ", 0), 0u);
    EXPECT_NE(text->find("\npinnedServers = []\nautoReconnect = true\n"), std::string::npos);
    // The keybinds header closes the text even when there are no bindings, with nothing after it.
    EXPECT_TRUE(text->ends_with("wordSeparator = \" ()[]{}',\\\"`\"\n\n[settings.keybinds]\n"));

    // A server without forwards keeps `forwards = []` in its place; one tag stays on one line;
    // present-but-empty optional strings are written, absent ones are not.
    Config c;
    Server s;
    s.name = "n";
    s.startup = "";
    s.color = "#fff";
    s.tags = {"prod"};
    c.servers = {s};
    text = render_config_toml(c);
    ASSERT_TRUE(text.ok());
    // With one server the key `servers = []` is gone from the top, while the still empty folders
    // and snippets keep their places. The server comes back as a [[servers]] block after the
    // settings.
    EXPECT_EQ(text->rfind("version = 1\nfolders = []\nsnippets = []\n\n[settings]\n", 0), 0u);
    // The block pins the order of the fields and the defaults written out, such as port 22 and the
    // terminal name. The set startup appears as an empty string, while fields such as folder and
    // cwd, which the server leaves unset, have no line.
    EXPECT_TRUE(text->ends_with("[settings.keybinds]\n\n[[servers]]\nid = \"\"\nkind = \"ssh\"\nname = \"n\"\n"
                                "host = \"\"\nport = 22\nuser = \"\"\nauth = \"key\"\nterm = \"xterm-256color\"\n"
                                "startup = \"\"\napplyQuorPreset = false\nforwards = []\ncolor = \"#fff\"\n"
                                "tags = [\"prod\"]\n"))
        << *text;
}

// The form depends on the content. Plain text gets double quotes; a backslash calls for a literal
// form, so that paths stay readable; a newline calls for a multi-line form. When a literal cannot
// hold the text, it falls back to double quotes with escapes. For example a\b becomes 'a\b', but
// x\y' ends in a quote that would run into the closing ones, so it becomes "x\\y'".
TEST(TomlForm, StringForms) {
    struct Case {
        std::string value;
        std::string written;
    } cases[] = {
        {"", R"("")"},
        {"a\\b", R"('a\b')"},
        {"it's", R"("it's")"},
        {"it's a\\b", R"('''it's a\b''')"},
        {"x\\y'", R"("x\\y'")"},
        {"C:\\tmp\nx", "'''\nC:\\tmp\nx'''"},
        {"one\r\ntwo", "\"\"\"\none\\r\ntwo\"\"\""},
        {"a\tb", R"("a\tb")"},
        {"\x01", R"("\u0001")"},
        {"\x7f", R"("\u007F")"},
        {"a\\'''b", R"("a\\'''b")"},          // three quotes in a row: no literal form
        {"a\\\x01", R"("a\\\u0001")"},         // a control character rules out the literal form
        {"tab\\\there", "'tab\\\there'"},     // tab is allowed inside a literal
        {"q\"\\", R"('q"\')"},
        {" ()[]{}',\"`", R"(" ()[]{}',\"`")"},
        {"\b\f", R"("\b\f")"},
        {"żółw ✓", "\"żółw ✓\""},
    };
    // The value is streamed on failure because several expected forms look alike once they are
    // quoted again.
    for (const auto& c : cases) EXPECT_EQ(toml_string(c.value), c.written) << c.value;

    // Letters, digits, hyphen and underscore make a bare key. Anything else, the empty key
    // included, is quoted, since a bare dot would split the key into nested tables.
    EXPECT_EQ(toml_key("splitRight"), "splitRight");
    EXPECT_EQ(toml_key("a-b_9"), "a-b_9");
    EXPECT_EQ(toml_key("ctrl+k"), "\"ctrl+k\"");
    EXPECT_EQ(toml_key("a b.c"), "\"a b.c\"");
    EXPECT_EQ(toml_key(""), "\"\"");
    // Keys do not use the literal form: the backslash is doubled here, whereas toml_string would
    // write this text in single quotes.
    EXPECT_EQ(toml_key("back\\slash"), R"("back\\slash")");
}

// Floats are written with the fewest digits that still give back the same single-precision value,
// without an exponent and with at least one digit after the point. So 1.2f is "1.2" and not the
// longer expansion of its double value, and 2.0f keeps ".0", which makes it a TOML float rather
// than an integer.
TEST(TomlForm, FloatForms) {
    struct Case {
        float value;
        const char* written;
    } cases[] = {
        {1.0f, "1.0"},
        {1.25f, "1.25"},
        {0.5f, "0.5"},
        {1.2f, "1.2"},
        {1.35f, "1.35"},
        {0.0f, "0.0"},
        {-0.0f, "-0.0"},
        {2.0f, "2.0"},
        {8.0f, "8.0"},
        {1.05f, "1.05"},
        {1e10f, "10000000000.0"},
        {1e-7f, "0.0000001"},
        {std::numeric_limits<float>::max(), "340282346638528859811704183484516925440.0"},  // whole digits are exact
        {std::numeric_limits<float>::denorm_min(), "0.000000000000000000000000000000000000000000001"},
    };
    for (const auto& c : cases) EXPECT_EQ(toml_float(c.value), c.written) << c.written;

    // Every written form reads back as the same single-precision value.
    for (const auto& c : cases) {
        // Goes through a whole document, so the reader's narrowing to single precision is tested
        // along with the text. The largest float must pass the reader's range check, and the
        // smallest denormal must not turn into zero.
        Config cfg;
        cfg.settings.line_height = c.value;
        auto text = render_config_toml(cfg);
        ASSERT_TRUE(text.ok());
        auto back = parse_config_toml(*text);
        ASSERT_TRUE(back.ok()) << back.error();
        const float got = back->settings.line_height;
        EXPECT_EQ(got, c.value) << c.written;
        // Zero and negative zero compare equal, so the line above would miss a lost minus sign.
        EXPECT_EQ(std::signbit(got), std::signbit(c.value));
    }

    // The reader refuses the infinities and NaN, so they are never written.
    for (const float bad : {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN()}) {
        // The bad value sits in letterSpacing here, yet the message names both float settings: one
        // text serves for either field.
        Config cfg;
        cfg.settings.letter_spacing = bad;
        auto text = render_config_toml(cfg);
        ASSERT_FALSE(text.ok());
        EXPECT_EQ(text.error(), "lineHeight and letterSpacing must be finite numbers");
    }
}

// Each text stands for something that can break quoting: trailing quotes, runs of three quotes,
// line ends of both kinds, control characters, non-ASCII letters. Unlike the form tests, this one
// does not care which form is chosen, as long as it reads back.
TEST(TomlForm, TrickyTextsRoundTrip) {
    const std::vector<std::string> texts = {
        "", " ", "a\\b", "it's a\\b", "x\\y'", "C:\\tmp\nx", "one\r\ntwo", "\x01\x1f\x7f", "\"\"\"",
        "'''", "a\\'''", "end\n", "\n", "\\\n\\", "ünï €", "tab\\\tx", "quote\"\\'", "a\\\"\"\"b\nc",
    };
    Config c;
    // Puts every text into names, tags, folders, snippets and binding keys, and pairs it with a
    // different text through the offsets. The modulo wraps the end: with 18 texts, the last one
    // (index 17) gets the path at index 0 and the binding value at index 3. The texts have to be
    // distinct, since a repeated one would overwrite its own keybind.
    for (std::size_t i = 0; i < texts.size(); ++i) {
        Server s;
        s.name = texts[i];
        s.path = texts[(i + 1) % texts.size()];
        s.tags = {texts[i], texts[(i + 2) % texts.size()]};
        c.servers.push_back(s);
        c.snippets.push_back(Snippet{texts[i], "n", texts[(i + 3) % texts.size()], false});
        c.settings.keybinds[texts[i]] = texts[(i + 4) % texts.size()];
        c.folders.push_back(Folder{texts[i]});
    }
    auto text = render_config_toml(c);
    ASSERT_TRUE(text.ok());
    auto back = parse_config_toml(*text);
    ASSERT_TRUE(back.ok()) << back.error() << "\n" << *text;
    EXPECT_EQ(*back, c);
}

TEST(TomlForm, InvalidUtf8IsRefusedWhenRendering) {
    Config c;
    // The byte 0xFF occurs nowhere in valid UTF-8, and TOML text has to be UTF-8, so no escape
    // could carry it. Rendering reports an error instead of writing a file that could not be read
    // back.
    c.settings.theme = "bad\xff";
    EXPECT_FALSE(render_config_toml(c).ok());
}

// Reading is lenient about what is absent or unknown: missing keys take the struct's defaults and
// foreign keys are dropped. The rejected shapes are in a test of their own.
TEST(TomlRead, AcceptedShapesAndDefaults) {
    auto empty = parse_config_toml("");
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(*empty, Config{});

    auto only_size = parse_config_toml("[settings]\nfontSize = 16\n");
    ASSERT_TRUE(only_size.ok());
    Settings want;
    want.font_size = 16;
    EXPECT_EQ(only_size->settings, want);
    // Eleven characters: a space, three pairs of brackets, and the single quote, comma, double
    // quote and backtick.
    EXPECT_EQ(only_size->settings.word_separator.size(), 11u);

    auto name_only = parse_config_toml("[[servers]]\nname = \"web\"\n");
    ASSERT_TRUE(name_only.ok());
    Server server;
    // The expected server for two inputs: the table with just a name here, and the positional list
    // further down.
    server.name = "web";
    EXPECT_EQ(name_only->servers, std::vector<Server>{server});
    EXPECT_EQ(name_only->servers[0].kind, "ssh");
    EXPECT_EQ(name_only->servers[0].term, "xterm-256color");
    EXPECT_EQ(name_only->servers[0].auth, "key");

    // Unknown keys vanish at every level, whatever they hold.
    auto unknown = parse_config_toml(
        "extra = 1\n[other]\nx = 1\n[[lists]]\ny = 2\n[settings]\nnope = [1, 2]\n[settings.deep]\nz = 1\n"
        "[[servers]]\nname = \"a\"\nName = 5\n[servers.more]\nq = 1\n[[servers.forwards]]\nlocalPort = 1\n"
        "remoteHost = \"h\"\nremotePort = 2\nextra = 'x'\n");
    // `Name = 5` is another key than `name`, because case counts. Were they taken as one, the
    // integer would be refused as a string.
    ASSERT_TRUE(unknown.ok()) << unknown.error();
    ASSERT_EQ(unknown->servers.size(), 1u);
    EXPECT_EQ(unknown->servers[0].forwards, (std::vector<Forward>{{1, "h", 2}}));

    auto misc = parse_config_toml("version = 7\n[settings]\nlineHeight = 2\n[[servers]]\nname = 'x'\nstartup = ''\n");
    ASSERT_TRUE(misc.ok());
    // The version number is carried through as read, and the rewrite below must still say 7 rather
    // than a current number.
    EXPECT_EQ(misc->version, 7u);
    // An integer is accepted where a float is wanted, so a person may write 2 for 2.0.
    EXPECT_EQ(misc->settings.line_height, 2.0f);
    // An empty string in the file is a value and stays apart from an absent key, which reads as
    // nullopt. The rewrite keeps the distinction.
    EXPECT_EQ(misc->servers[0].startup, std::optional<std::string>(""));
    EXPECT_EQ(misc->servers[0].cwd, std::nullopt);
    auto rewritten = render_config_toml(*misc);
    ASSERT_TRUE(rewritten.ok());
    EXPECT_EQ(rewritten->rfind("version = 7\n", 0), 0u);
    EXPECT_NE(rewritten->find("startup = \"\"\n"), std::string::npos);

    auto positional = parse_config_toml(
        "settings = []\nfolders = [['Work', 'extra']]\nservers = [['', 'ssh', 'web']]\n"
        "snippets = [['i', 'n', 'b']]\n");
    // A record may also be a list, filled in field order. Elements beyond the last field are
    // ignored, as 'extra' is, and missing ones at the end take defaults. The server list gives id,
    // kind and name, which makes it equal to the server read from a table above.
    ASSERT_TRUE(positional.ok()) << positional.error();
    EXPECT_EQ(positional->settings, Settings{});
    EXPECT_EQ(positional->folders, std::vector<Folder>{Folder{"Work"}});
    EXPECT_EQ(positional->servers, std::vector<Server>{server});
    EXPECT_EQ(positional->snippets, (std::vector<Snippet>{{"i", "n", "b", false}}));

    // A date-time where a record stands reads as a table without entries.
    auto date = parse_config_toml("settings = 1979-05-27\n");
    ASSERT_TRUE(date.ok());
    EXPECT_EQ(date->settings, Settings{});
}

// The message part: the last line of a positioned error.
std::string message_of(const std::string& error) {
    // The final newline goes first; otherwise the search for the last line break would find that
    // one and return an empty message.
    std::string e = error;
    if (!e.empty() && e.back() == '\n') e.pop_back();
    const auto nl = e.rfind('\n');
    return nl == std::string::npos ? e : e.substr(nl + 1);
}

// Pins the full wording for each wrong shape. In "invalid length N", N is the position of the
// first element that is missing and has no default. An empty server list therefore says 2, since
// id and kind have defaults and name is third, while an empty folder list says 0.
TEST(TomlRead, RejectedShapesAndMessages) {
    struct Case {
        const char* doc;
        const char* message;
        int line;
    } cases[] = {
        {"settings = 5", "invalid type: integer `5`, expected struct Settings", 1},
        {"settings = 'x'", "invalid type: string \"x\", expected struct Settings", 1},
        {"folders = [[]]", "invalid length 0, expected struct Folder with 1 element", 1},
        {"folders = 'x'", "invalid type: string \"x\", expected a sequence", 1},
        {"[folders]\nname = 'x'", "invalid type: map, expected a sequence", 1},
        {"folders = ['x']", "invalid type: string \"x\", expected struct Folder", 1},
        {"folders = [1979-05-27]", "missing field `name`", 1},
        {"servers = [5]", "invalid type: integer `5`, expected struct Server", 1},
        {"servers = [[]]", "invalid length 2, expected struct Server with 18 elements", 1},
        {"snippets = [[]]", "invalid length 1, expected struct Snippet with 4 elements", 1},
        {"snippets = [['id']]", "invalid length 1, expected struct Snippet with 4 elements", 1},
        {"[[servers]]\nhost = 'h'", "missing field `name`", 1},
        {"[[servers]]\nName = 'h'", "missing field `name`", 1},
        {"[[snippets]]\nid = ''", "missing field `name`", 1},
        {"[[snippets]]\nname = 'a'", "missing field `body`", 1},
        {"[[servers]]\nname = 'a'\n[[servers.forwards]]", "missing field `localPort`", 3},
        {"[[servers]]\nname = 'a'\nforwards = [[5173, '127.0.0.1']]",
         "invalid length 2, expected struct Forward with 3 elements", 3},
        {"[[servers]]\nname = 'a'\nport = -1", "invalid value: integer `-1`, expected u16", 3},
        {"[[servers]]\nname = 'a'\nport = 65536", "invalid value: integer `65536`, expected u16", 3},
        {"[[servers]]\nname = 'a'\nport = '22'", "invalid type: string \"22\", expected u16", 3},
        {"[[servers]]\nname = 'a'\nport = 22.0", "invalid type: floating point `22.0`, expected u16", 3},
        {"[[servers]]\nname = 'a'\nfolder = 1", "invalid type: integer `1`, expected a string", 3},
        {"[[servers]]\nname = 'a'\ntags = ['x', 2]", "invalid type: integer `2`, expected a string", 3},
        {"[[servers]]\nname = 'a'\napplyQuorPreset = 'yes'", "invalid type: string \"yes\", expected a boolean", 3},
        {"version = -1", "invalid value: integer `-1`, expected u32", 1},
        {"version = 4294967296", "invalid value: integer `4294967296`, expected u32", 1},
        {"[settings]\ncursorBlink = 1", "invalid type: integer `1`, expected a boolean", 2},
        {"[settings]\nlineHeight = 'x'", "invalid type: string \"x\", expected f32", 2},
        // A finite number beyond the f32 range has no f32 value.
        {"[settings]\nlineHeight = 1e300", "invalid value: floating point `1e+300`, expected f32", 2},
        {"[settings]\nletterSpacing = -3.5e38", "invalid value: floating point `-3.5e+38`, expected f32", 2},
        // Nor do the infinities and NaN, which no terminal can be sized by.
        {"[settings]\nlineHeight = inf", "invalid value: floating point `inf`, expected f32", 2},
        {"[settings]\nlineHeight = nan", "invalid value: floating point `nan`, expected f32", 2},
        {"[settings]\nletterSpacing = -inf", "invalid value: floating point `-inf`, expected f32", 2},
        {"[settings]\npinnedServers = 'x'", "invalid type: string \"x\", expected a sequence", 2},
        {"[settings]\nkeybinds = [1]", "invalid type: sequence, expected a map", 2},
        {"[settings.keybinds]\na = 1", "invalid type: integer `1`, expected a string", 2},
        {"[settings]\ntheme = 1979-05-27", "invalid type: map, expected a string", 2},
        // The first fault in document order wins, not the first in toml++'s sorted order.
        {"[settings]\ntheme = 1\nfontSize = 'a'", "invalid type: integer `1`, expected a string", 2},
        {"servers = 1\nfolders = 2", "invalid type: integer `1`, expected a sequence", 1},
    };
    for (const auto& c : cases) {
        auto r = parse_config_toml(c.doc);
        ASSERT_FALSE(r.ok()) << c.doc;
        EXPECT_EQ(message_of(r.error()), c.message) << c.doc;
        // The column stays open here; other tests in this suite pin it.
        EXPECT_EQ(r.error().rfind("TOML parse error at line " + std::to_string(c.line) + ", column ", 0), 0u)
            << c.doc << "\n" << r.error();
    }
}

// Texts that once led the TOML library into undefined behaviour (its Unicode white-space table
// and its assertions about the character after "[") read as errors, or as what they hold; the
// sanitizer build is where this shows.
TEST(TomlRead, TextsThatTripTheLibraryAreErrorsOrRead) {
    struct Case {
        const char* doc;
        int line;
        int column;
    } errors[] = {
        {"a = 1 \xC3\xA9", 1, 7},          // é (U+00E9) after a value
        {"\xC3\x91", 1, 1},                 // a lone Ñ
        {"x = 1\n\xD2\x98 = 2", 2, 1},      // U+0498, the end of the first range
        {"a = 1 \xEF\xB3\x9E", 1, 7},      // U+FCDE, the second range
        {"[\x01", 1, 2},
        {"[[\x1f]]", 1, 3},
        {"[=]", 1, 2},
        {"[ \xC3\xA9]", 1, 3},
    };
    // The position is that of the refused character. In "a = 1 é" six characters come before it,
    // so the column is 7.
    for (const auto& c : errors) {
        auto r = parse_config_toml(c.doc);
        ASSERT_FALSE(r.ok()) << c.doc;
        // The newline after the column number ends the match, so an expected column 1 cannot be
        // satisfied by column 12.
        EXPECT_EQ(r.error().rfind("TOML parse error at line " + std::to_string(c.line) + ", column " +
                                      std::to_string(c.column) + "\n", 0), 0u) << c.doc << "\n" << r.error();
    }

    // A line-ending backslash in a multi-line string skips the white space after it, asking the
    // same table of every character that follows.
    auto continued = parse_config_toml("[[folders]]\nname = \"\"\"x \\\n  \xC3\xA9\xD0\x96\"\"\"\n");
    // The backslash, the line break and the two spaces of indentation vanish, while the space
    // before the backslash stays. The two non-ASCII letters that follow must survive the skipping.
    ASSERT_TRUE(continued.ok()) << continued.error();
    ASSERT_EQ(continued->folders.size(), 1u);
    EXPECT_EQ(continued->folders[0].name, "x \xC3\xA9\xD0\x96");
}

TEST(TomlRead, ErrorShowsTheLineAndPlace) {
    // The whole frame, written out once. The value starts after the eleven characters of `settings
    // = `, hence column 12 and the caret beneath the 5.
    auto r = parse_config_toml("version = 1\nsettings = 5\n");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(),
              "TOML parse error at line 2, column 12\n"
              "  |\n"
              "2 | settings = 5\n"
              "  |            ^\n"
              "invalid type: integer `5`, expected struct Settings\n");

    // Syntax errors and repeated keys come from the TOML reader, with the same frame.
    for (const char* doc : {"a = ", "[settings]\nfont = 'a'\nfont = 'b'\n", "x = 1\nx = 2\n"}) {
        // Just the start of the frame is compared, because the rest of these messages is the
        // library's own wording.
        auto bad = parse_config_toml(doc);
        ASSERT_FALSE(bad.ok()) << doc;
        EXPECT_EQ(bad.error().rfind("TOML parse error at line ", 0), 0u) << bad.error();
    }
}

}  // namespace
}  // namespace parlowen::config
