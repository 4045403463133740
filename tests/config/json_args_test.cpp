// Readers of the record arguments (save_settings, save_server, save_snippets, the forwards of
// connect parameters): what they accept and the exact detail texts of what they refuse.
#include "config/json_forms.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace parlowen::config {
namespace {

using nlohmann::json;

// Selects the reader a table row is run through. The readers return results of different types, so
// detail_of switches on this value and reduces each result to its text.
enum class Reader { Settings, Server, Forwards, Snippets };

// Runs one reader on the argument text; "" when it accepts, else its detail.
std::string detail_of(Reader reader, const std::string& text) {
    // json::parse throws on malformed text, so each row must be valid JSON. Parsing also settles
    // two things before a reader runs: nlohmann::json keeps object keys sorted, and a whole number
    // too large for 64 bits becomes a floating-point value.
    const json value = json::parse(text);
    switch (reader) {
        case Reader::Settings: {
            auto r = read_settings_json_value(value);
            // An accepted value is dropped here, so the table proves only that the text is
            // accepted. The tests further down compare the values themselves.
            return r ? "" : r.error();
        }
        case Reader::Server: {
            auto r = read_server_json_value(value);
            return r ? "" : r.error();
        }
        case Reader::Forwards: {
            // Takes the whole list, not one forward, so a row's text is an array even for a single
            // record. The snippets reader works the same way.
            auto r = read_forward_json_value(value);
            return r ? "" : r.error();
        }
        case Reader::Snippets: {
            auto r = read_snippets_json_value(value);
            return r ? "" : r.error();
        }
    }
    // Every enumerator returns above; this is reached only by a value outside the enum and matches
    // no expected detail.
    return "?";
}

// Builds the text of a JSON array with n copies of one element. The element is pasted in as JSON,
// so a string has to bring its own quotes: array_of(2, "\"x\"") gives ["x","x"], and n = 0 gives
// [].
std::string array_of(std::size_t n, const std::string& element) {
    std::string out = "[";
    for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + element;
    return out + "]";
}

// One row of the table: the reader to run, the JSON text to give it and the exact detail expected
// back.
struct ArgsCase {
    Reader reader;
    std::string text;
    std::string detail;  // "" = accepted
};

// A reader reports the first problem it meets, so rows with several faults pin the order of the
// checks. Members of an object are taken in byte order of their keys, and a bad value there wins
// over a missing field: {"port":"x"} reports the port although the name is absent too. Elements of
// an array are taken by position, and surplus ones are counted only after the known fields have
// been read.
TEST(JsonArgs, MessagesOfEveryReader) {
    // One value of the right type for each of the 31 settings, in positional order. The text must
    // end in "]", because a later row cuts off that last character and appends ",1]" to get 32
    // elements.
    const std::string settings31 =
        R"(["t","f",1,2,"c",true,false,1.5,0,"l",3,"r","s",false,"m",["p"],{"k":"v"},)"
        R"(true,false,true,true,true,false,"w",4,5,true,false,true,false,"ws"])";
    // Some expected texts follow from these rules. A record given as an array may stop early only
    // once its required fields are present, and the reported length is the index of the first
    // required one absent. For a server the name has index 2, so both [] and ["i","k"] report
    // length 2; for a snippet it has index 1, so [[]] reports length 1. With array_of(19) the
    // seventh element, the port, is refused before the length matters. Unknown keys are skipped
    // whatever they hold, and keys are case-sensitive, so "Theme":5 is no error.
    const ArgsCase cases[] = {
        // Settings: the value as a whole.
        {Reader::Settings, "3", "invalid type: integer `3`, expected struct Settings"},
        {Reader::Settings, "null", "invalid type: null, expected struct Settings"},
        {Reader::Settings, R"("x")", R"(invalid type: string "x", expected struct Settings)"},
        {Reader::Settings, "{}", ""},
        {Reader::Settings, "[]", ""},
        {Reader::Settings, R"({"Theme":5,"extra":{"a":[1,{"b":null}]}})", ""},
        // u32 and its kinds.
        {Reader::Settings, R"({"fontSize":4294967295})", ""},
        {Reader::Settings, R"({"fontSize":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {Reader::Settings, R"({"fontSize":-1})", "invalid value: integer `-1`, expected u32"},
        {Reader::Settings, R"({"fontSize":14.0})", "invalid type: floating point `14.0`, expected u32"},
        {Reader::Settings, R"({"fontSize":1.4e1})", "invalid type: floating point `14.0`, expected u32"},
        {Reader::Settings, R"({"fontSize":18446744073709551616})",
         "invalid type: floating point `18446744073709551616.0`, expected u32"},
        {Reader::Settings, R"({"fontSize":"14"})", R"(invalid type: string "14", expected u32)"},
        {Reader::Settings, R"({"scrollback":null})", "invalid type: null, expected u32"},
        // f32, booleans, strings.
        {Reader::Settings, R"({"lineHeight":"1.2"})", R"(invalid type: string "1.2", expected f32)"},
        {Reader::Settings, R"({"letterSpacing":true})", "invalid type: boolean `true`, expected f32"},
        {Reader::Settings, R"({"cursorBlink":1})", "invalid type: integer `1`, expected a boolean"},
        {Reader::Settings, R"({"cursorBlink":"true"})", R"(invalid type: string "true", expected a boolean)"},
        {Reader::Settings, R"({"theme":null})", "invalid type: null, expected a string"},
        {Reader::Settings, R"({"theme":"a\"b\\c\n"})", ""},
        {Reader::Settings, R"({"webhookUrl":["a\"b"]})", "invalid type: sequence, expected a string"},
        // Lists and the map.
        {Reader::Settings, R"({"pinnedServers":null})", "invalid type: null, expected a sequence"},
        {Reader::Settings, R"({"pinnedServers":["a",1]})", "invalid type: integer `1`, expected a string"},
        {Reader::Settings, R"({"keybinds":[]})", "invalid type: sequence, expected a map"},
        {Reader::Settings, R"({"keybinds":{"a":null}})", "invalid type: null, expected a string"},
        // Byte order of the keys decides which bad member is reported, not the text order.
        {Reader::Settings, R"({"theme":1,"font":true})", "invalid type: boolean `true`, expected a string"},
        {Reader::Settings, R"({"wordSeparator":5,"agentDetect":"x"})", R"(invalid type: string "x", expected a boolean)"},
        {Reader::Settings, R"({"fontSize":"x","font":2})", "invalid type: integer `2`, expected a string"},
        // Positional form.
        {Reader::Settings, R"(["only the theme"])", ""},
        {Reader::Settings, settings31, ""},
        {Reader::Settings, "[null]", "invalid type: null, expected a string"},
        {Reader::Settings, R"(["t","f",null])", "invalid type: null, expected u32"},
        {Reader::Settings, array_of(32, R"("x")"), R"(invalid type: string "x", expected u32)"},
        {Reader::Settings, settings31.substr(0, settings31.size() - 1) + ",1]",
         "invalid length 32, expected fewer elements in array"},

        // Server: shape, required name, missing versus bad values.
        {Reader::Server, R"("x")", R"(invalid type: string "x", expected struct Server)"},
        {Reader::Server, "null", "invalid type: null, expected struct Server"},
        {Reader::Server, "{}", "missing field `name`"},
        {Reader::Server, R"({"Name":"a"})", "missing field `name`"},
        {Reader::Server, R"({"name":"a","extra":{"deep":[1,{"x":null}]}})", ""},
        {Reader::Server, R"({"name":null})", "invalid type: null, expected a string"},
        {Reader::Server, R"({"name":"a","host":null})", "invalid type: null, expected a string"},
        {Reader::Server, R"({"name":"a","folder":null,"path":"","color":null})", ""},
        {Reader::Server, R"({"name":"a","folder":3})", "invalid type: integer `3`, expected a string"},
        {Reader::Server, R"({"name":"a","port":0})", ""},
        {Reader::Server, R"({"name":"a","port":65535})", ""},
        {Reader::Server, R"({"name":"a","port":65536})", "invalid value: integer `65536`, expected u16"},
        {Reader::Server, R"({"name":"a","port":-1})", "invalid value: integer `-1`, expected u16"},
        {Reader::Server, R"({"name":"a","port":22.0})", "invalid type: floating point `22.0`, expected u16"},
        {Reader::Server, R"({"name":"a","port":2.2e1})", "invalid type: floating point `22.0`, expected u16"},
        {Reader::Server, R"({"name":"a","port":"22"})", R"(invalid type: string "22", expected u16)"},
        {Reader::Server, R"({"name":"a","port":null})", "invalid type: null, expected u16"},
        {Reader::Server, R"({"name":"a","port":"a\"b"})", R"(invalid type: string "a\"b", expected u16)"},
        {Reader::Server, R"({"user":5,"port":"22","name":"a"})", R"(invalid type: string "22", expected u16)"},
        {Reader::Server, R"({"port":"x"})", R"(invalid type: string "x", expected u16)"},
        {Reader::Server, R"({"name":"a","applyQuorPreset":1})", "invalid type: integer `1`, expected a boolean"},
        {Reader::Server, R"({"name":"a","tags":["x",1]})", "invalid type: integer `1`, expected a string"},
        {Reader::Server, R"({"name":"a","tags":null})", "invalid type: null, expected a sequence"},
        {Reader::Server, R"({"name":"a","forwards":null})", "invalid type: null, expected a sequence"},
        {Reader::Server, R"({"name":"a","forwards":[5]})", "invalid type: integer `5`, expected struct Forward"},
        {Reader::Server, R"({"name":"a","forwards":[[1,"h"]]})", "invalid length 2, expected struct Forward with 3 elements"},
        // Positional server.
        {Reader::Server, "[]", "invalid length 2, expected struct Server with 18 elements"},
        {Reader::Server, R"(["i","k"])", "invalid length 2, expected struct Server with 18 elements"},
        {Reader::Server, R"(["i","k","n"])", ""},
        {Reader::Server, R"(["i","k","n",null,null,"h",65536])", "invalid value: integer `65536`, expected u16"},
        {Reader::Server, array_of(19, R"("x")"), R"(invalid type: string "x", expected u16)"},
        {Reader::Server,
         R"(["i","k","n",null,null,"h",22,"u","key",null,null,"t",null,null,false,[],null,[],"extra"])",
         "invalid length 19, expected fewer elements in array"},

        // The forwards list on its own.
        {Reader::Forwards, "{}", "invalid type: map, expected a sequence"},
        {Reader::Forwards, "null", "invalid type: null, expected a sequence"},
        {Reader::Forwards, "[]", ""},
        {Reader::Forwards, R"([[1,"h",2],{"remotePort":4,"remoteHost":"g","localPort":3,"x":[]}])", ""},
        {Reader::Forwards, R"([{"localPort":1,"remoteHost":"h"}])", "missing field `remotePort`"},
        {Reader::Forwards, R"([{"remotePort":1}])", "missing field `localPort`"},
        {Reader::Forwards, R"([{"localPort":1,"remoteHost":5,"remotePort":2}])", "invalid type: integer `5`, expected a string"},
        {Reader::Forwards, R"([{"remotePort":70000,"localPort":"x"}])", R"(invalid type: string "x", expected u16)"},
        {Reader::Forwards, "[[]]", "invalid length 0, expected struct Forward with 3 elements"},
        {Reader::Forwards, R"([[1,"h",2,3]])", "invalid length 4, expected fewer elements in array"},
        {Reader::Forwards, R"([[1,"h",2],"x"])", R"(invalid type: string "x", expected struct Forward)"},

        // Snippets.
        {Reader::Snippets, "{}", "invalid type: map, expected a sequence"},
        {Reader::Snippets, "[5]", "invalid type: integer `5`, expected struct Snippet"},
        {Reader::Snippets, "[{}]", "missing field `name`"},
        {Reader::Snippets, R"([{"name":"n"}])", "missing field `body`"},
        {Reader::Snippets, R"([{"name":"n","body":"b","sendEnter":"yes"}])", R"(invalid type: string "yes", expected a boolean)"},
        {Reader::Snippets, "[[]]", "invalid length 1, expected struct Snippet with 4 elements"},
        {Reader::Snippets, R"([["i"]])", "invalid length 1, expected struct Snippet with 4 elements"},
        {Reader::Snippets, R"([["i","n"]])", "invalid length 2, expected struct Snippet with 4 elements"},
        {Reader::Snippets, R"([["i","n","b"],["i","n","b",true]])", ""},
        {Reader::Snippets, R"([["i","n","b",true,1]])", "invalid length 5, expected fewer elements in array"},
    };
    // EXPECT lets the loop go on after a mismatch, so one run lists every row that differs, each
    // with its JSON text.
    for (const ArgsCase& c : cases) {
        EXPECT_EQ(detail_of(c.reader, c.text), c.detail) << c.text;
    }
}

TEST(JsonArgs, SettingsValuesAndDefaults) {
    // The object form and the array form are separate ways into the reader, and with nothing given
    // both must end at the same defaults.
    EXPECT_EQ(*read_settings_json_value(json::object()), default_settings());
    EXPECT_EQ(*read_settings_json_value(json::array()), default_settings());

    // "Theme" with a capital is an unknown key and is ignored, so the theme stays at its default.
    // The line height is a JSON integer, which an f32 field accepts, although a u32 field refuses
    // 14.0.
    auto s = read_settings_json_value(json::parse(R"({"fontSize":20,"Theme":"x","lineHeight":1,
        "keybinds":{"copy":"","paste":"Ctrl+V"},"pinnedServers":["b","a","b"]})"));
    ASSERT_TRUE(s) << s.error();
    Settings want = default_settings();
    want.font_size = 20;
    // An empty key binding is kept as an entry and not treated as absent.
    want.keybinds = {{"copy", ""}, {"paste", "Ctrl+V"}};
    // Neither sorted nor stripped of duplicates: "b" stays in twice, in the order given.
    want.pinned_servers = {"b", "a", "b"};
    // Comparing the whole struct also proves that no field beyond those set in want moved away
    // from its default.
    EXPECT_EQ(*s, want);
    EXPECT_EQ(s->line_height, 1.0f);

    // Three elements fill the first three fields, theme, font and font size; the rest take their
    // defaults, as the scrollback and word separator below show.
    auto pos = read_settings_json_value(json::parse(R"(["dark","Mono",9])"));
    ASSERT_TRUE(pos);
    EXPECT_EQ(pos->theme, "dark");
    EXPECT_EQ(pos->font, "Mono");
    EXPECT_EQ(pos->font_size, 9u);
    EXPECT_EQ(pos->scrollback, 10000u);
    EXPECT_EQ(pos->word_separator, default_word_separator());

    // Beyond the f32 range a number has no f32 value: servers.toml could not hold the infinity.
    for (const char* big : {R"({"lineHeight":1e39})", R"({"letterSpacing":-1e39})"}) {
        auto r = read_settings_json_value(json::parse(big));
        ASSERT_FALSE(r) << big;
        // Only the start and end of the message are compared. What stands between is the number as
        // printed, with a minus sign in the second case.
        EXPECT_EQ(r.error().rfind("invalid value: floating point `", 0), 0u) << r.error();
        EXPECT_TRUE(r.error().ends_with("e+39`, expected f32")) << r.error();
    }
    // Just above the largest float, still below the rounding midpoint: the largest float.
    auto edge = read_settings_json_value(json::parse(R"({"lineHeight":3.4028235e38})"));
    ASSERT_TRUE(edge);
    // The largest float is about 3.40282347e38, and the midpoint above it, where rounding would
    // reach infinity, is about 3.40282357e38. The input 3.4028235e38 lies between the two and so
    // rounds down.
    EXPECT_EQ(edge->line_height, std::numeric_limits<float>::max());
}

// The name is the one field a server can't do without; everything else falls back on the defaults
// of the Server struct.
TEST(JsonArgs, ServerValuesAndDefaults) {
    auto only_name = read_server_json_value(json::parse(R"({"name":"box"})"));
    ASSERT_TRUE(only_name);
    Server want;
    want.name = "box";
    // Equality with a default Server that has only its name set ties the reader's defaults to the
    // struct's own, so changing one without the other fails here. The literal checks below also
    // pin some of the values.
    EXPECT_EQ(*only_name, want);
    EXPECT_EQ(only_name->port, 22);
    EXPECT_EQ(only_name->term, "xterm-256color");
    EXPECT_FALSE(only_name->folder.has_value());

    auto empty_folder = read_server_json_value(json::parse(R"({"name":"a","folder":"","keyRef":null})"));
    ASSERT_TRUE(empty_folder);
    // An empty string and null stay apart: "" gives an optional that holds an empty string, while
    // null leaves it without a value, as for keyRef.
    EXPECT_EQ(empty_folder->folder, std::optional<std::string>(""));
    EXPECT_FALSE(empty_folder->key_ref.has_value());

    // A positional server may stop right after the name, its last required field. Element 0 is the
    // id, 1 the kind and 2 the name.
    auto positional = read_server_json_value(json::parse(R"(["id1","local","n"])"));
    ASSERT_TRUE(positional);
    EXPECT_EQ(positional->id, "id1");
    EXPECT_EQ(positional->kind, "local");
    EXPECT_EQ(positional->name, "n");
    EXPECT_EQ(positional->auth, "key");

    // Both forms may be mixed in one list. Port 0 is accepted, since the reader checks only that a
    // port fits into a u16.
    auto fw = read_forward_json_value(json::parse(R"([[8080,"db",5432],{"localPort":1,"remoteHost":"h","remotePort":0}])"));
    ASSERT_TRUE(fw);
    EXPECT_EQ(*fw, (std::vector<Forward>{{8080, "db", 5432}, {1, "h", 0}}));

    // The array leaves out the fourth element, so sendEnter becomes false. The object has no id,
    // which gives an empty one, and its keys are matched by name although body comes before name.
    auto snippets = read_snippets_json_value(json::parse(R"([["i","n","b"],{"body":"x\ny","name":"m","sendEnter":true}])"));
    ASSERT_TRUE(snippets);
    EXPECT_EQ(*snippets, (std::vector<Snippet>{{"i", "n", "b", false}, {"", "m", "x\ny", true}}));
}

// Sends settings through write_settings_json and back. The values are picked to break a careless
// writer: quotes and line breaks that need escaping, empty strings, repeated list entries and
// numbers at the edge of their type.
TEST(JsonArgs, WrittenSettingsReadBackEqual) {
    Settings s;
    s.theme = "x\"y";
    // The largest u32. Written through a signed 32-bit type it would turn negative and be refused
    // on reading.
    s.font_size = 4294967295u;
    s.line_height = 1.2f;
    // Neither this nor 1.2 has an exact binary form, so the writer must print enough digits for
    // the text to read back as the same float. The small size also brings exponent notation into
    // play.
    s.letter_spacing = 1.5e-7f;
    s.pinned_servers = {"local", "local"};
    // The line break sits in a key, so keys must be escaped just like values.
    s.keybinds = {{"a", ""}, {"b\n", "Ctrl+B"}};
    s.cursor_blink = false;
    s.word_separator = "";
    std::string text;
    // Writes into a string owned by the caller, whereas write_server_json returns its text.
    write_settings_json(text, s);
    auto back = read_settings_json_value(json::parse(text));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, s);
}

// The same round trip for a server, with optional fields both set and left out; the latter must
// come back without a value.
TEST(JsonArgs, WrittenServerReadsBackEqual) {
    Server s;
    s.id = "0b6e4a38-1b7c-4d8e-9a51-2f3c4d5e6f70";
    s.kind = "local";
    // JSON forbids raw control characters inside strings. If the tab or the 0x01 byte were written
    // unescaped, json::parse below would throw.
    s.name = "na\"me\t\x01";
    // Set but empty, which must not be written as null or left out, or it would come back as no
    // folder at all.
    s.folder = "";
    s.path = "C:\\work";
    s.host = "h\u00e9";
    s.port = 65535;
    s.key_ref = "~/.ssh/id";
    s.startup = "tmux\n";
    s.apply_quor_preset = true;
    // Covers both ends of the port range and an empty remote host, which the reader takes as it
    // is.
    s.forwards = {{1, "a", 2}, {0, "", 65535}};
    s.color = "#ff0000";
    s.tags = {"x", "x", ""};
    auto back = read_server_json_value(json::parse(write_server_json(s)));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, s);
}

}  // namespace
}  // namespace parlowen::config
