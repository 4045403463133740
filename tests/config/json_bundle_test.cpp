// Readers of the export document's record lists: text order, duplicates, positional arrays,
// syntax errors, and the place every message names.
#include "config/bundle_records.hpp"

#include <gtest/gtest.h>

#include <string>

namespace parlowen::config {
namespace {

// Picks the reader that outcome() runs for a table row. A new value needs a case in that switch;
// without one, finish() would run on an unread text.
enum class List { Folders, Servers, Snippets, Keys };

// Reads one list from the whole text; "" when it reads and only whitespace follows.
std::string outcome(List list, const std::string& text) {
    // The reader and finish() share this one stream, so finish() goes on from where the list ended
    // and columns count from the start of the whole text.
    JsonStream in(text);
    Status st;
    // A failed read returns its message at once, before finish() can report anything else. A
    // successful one drops the records, since the tables that use this helper compare messages and
    // not content.
    switch (list) {
        case List::Folders: if (auto r = read_folder_json(in); !r) return r.error(); break;
        case List::Servers: if (auto r = read_servers_json(in); !r) return r.error(); break;
        case List::Snippets: if (auto r = read_snippet_json(in); !r) return r.error(); break;
        case List::Keys: if (auto r = read_key_file_json(in); !r) return r.error(); break;
    }
    // Text left over after a list that reads is an error too: for "[] x" the reader succeeds and
    // finish() complains at column 4, so the row would not count as fine.
    if (auto end = in.finish(); !end) return end.error();
    return "";
}

struct BundleCase {
    List list;
    std::string text;
    std::string message;
};

// Numbers are told apart by form before range. 65536 is an integer outside u16 and gives an
// invalid value, 22.0 is a floating point and gives an invalid type, and 99999999999999999999 does
// not fit 64 bits, so it is handled as the floating point 1e+20 and is a type error as well.
TEST(JsonBundle, MessagesWithPositions) {
    // A value of the wrong type is reported at its first byte, a missing field at the closing
    // bracket of its record: in [{"host":"h"}] the record's brace is byte 13, hence column 13. In
    // positional records the reported length is the index of the first required element that is
    // absent, not the number given: an empty Server array says 2, because id and kind have
    // defaults and name at index 2 does not. An empty Snippet array says 1 for the same reason.
    const BundleCase cases[] = {
        // List shape. Columns count bytes from 1; the end of the text is one past its last byte.
        {List::Folders, "", "EOF while parsing a value at line 1 column 1"},
        {List::Folders, "  null", "invalid type: null, expected a sequence at line 1 column 3"},
        {List::Folders, "{}", "invalid type: map, expected a sequence at line 1 column 1"},
        {List::Folders, "[", "EOF while parsing a list at line 1 column 2"},
        {List::Folders, R"([{"name":"a"},)", "EOF while parsing a value at line 1 column 15"},
        {List::Folders, R"([{"name":"a"},])", "trailing comma at line 1 column 15"},
        {List::Folders, R"([{"name":"a"} {)", "expected `,` or `]` at line 1 column 15"},
        {List::Folders, R"([{"name":"a"}])", ""},
        {List::Folders, "[]", ""},
        // Record shape and the object's syntax.
        {List::Folders, "[null]", "invalid type: null, expected struct Folder at line 1 column 2"},
        {List::Folders, "[7]", "invalid type: integer `7`, expected struct Folder at line 1 column 2"},
        {List::Folders, "[{}]", "missing field `name` at line 1 column 3"},
        {List::Folders, R"([{name:"a"}])", "key must be a string at line 1 column 3"},
        {List::Folders, R"([{"name" "a"}])", "expected `:` at line 1 column 10"},
        {List::Folders, R"([{"name":"a" "b"}])", "expected `,` or `}` at line 1 column 14"},
        {List::Folders, R"([{"name":"a",}])", "trailing comma at line 1 column 14"},
        {List::Folders, R"([{"name":"a",)", "EOF while parsing a value at line 1 column 14"},
        {List::Folders, R"([{"name":"a")", "EOF while parsing an object at line 1 column 13"},
        {List::Folders, R"([{"name":)", "EOF while parsing a value at line 1 column 10"},
        {List::Folders, R"([{"name":5}])", "invalid type: integer `5`, expected a string at line 1 column 10"},
        {List::Folders, R"([{"name":null}])", "invalid type: null, expected a string at line 1 column 10"},
        // Duplicates: a record key twice fails at the second key, an extra key may repeat.
        {List::Folders, R"([{"name":"a","name":"b"}])", "duplicate field `name` at line 1 column 14"},
        {List::Folders, R"([{"name":null,"name":"b"}])", "invalid type: null, expected a string at line 1 column 10"},
        {List::Folders, R"([{"x":1,"name":"a","x":[2],"x":{"y":null}}])", ""},
        {List::Folders, R"([{"na\u006de":"a"}])", ""},
        {List::Folders, R"([{"n\u0061me":"a","name":"b"}])", "duplicate field `name` at line 1 column 19"},
        // Positional folders.
        {List::Folders, R"([["Work"]])", ""},
        {List::Folders, "[[]]", "invalid length 0, expected struct Folder with 1 element at line 1 column 3"},
        {List::Folders, R"([["a","b"]])", "trailing characters at line 1 column 7"},
        {List::Folders, R"([["a",]])", "trailing comma at line 1 column 7"},
        {List::Folders, R"([["a")", "EOF while parsing a list at line 1 column 6"},
        {List::Folders, R"([["a" "b"]])", "expected `,` or `]` at line 1 column 7"},
        // Servers: text order decides which bad member is reported.
        {List::Servers, R"([{"name":"a","user":1,"port":"x"}])", "invalid type: integer `1`, expected a string at line 1 column 21"},
        {List::Servers, R"([{"port":"x","user":1}])", R"(invalid type: string "x", expected u16 at line 1 column 10)"},
        {List::Servers, R"([{"host":"h"}])", "missing field `name` at line 1 column 13"},
        {List::Servers, R"([{"name":"a","folder":null}])", ""},
        {List::Servers, R"([{"name":"a","host":null}])", "invalid type: null, expected a string at line 1 column 21"},
        {List::Servers, R"([{"name":"a","port":65536}])", "invalid value: integer `65536`, expected u16 at line 1 column 21"},
        {List::Servers, R"([{"name":"a","port":-1}])", "invalid value: integer `-1`, expected u16 at line 1 column 21"},
        {List::Servers, R"([{"name":"a","port":22.0}])", "invalid type: floating point `22.0`, expected u16 at line 1 column 21"},
        {List::Servers, R"([{"name":"a","port":99999999999999999999}])",
         "invalid type: floating point `1e+20`, expected u16 at line 1 column 21"},
        // Exponents at the ends of a 64-bit integer: out of range, or zero, never an overflow.
        {List::Servers, R"([{"name":"a","port":10e9223372036854775807}])", "number out of range at line 1 column 21"},
        {List::Servers, R"([{"name":"a","port":1e99999999999999999999}])", "number out of range at line 1 column 21"},
        {List::Servers, R"([{"name":"a","port":0.01e-9223372036854775808}])",
         "invalid type: floating point `0.0`, expected u16 at line 1 column 21"},
        {List::Servers, R"([{"name":"a","port":5e-99999999999999999999}])",
         "invalid type: floating point `0.0`, expected u16 at line 1 column 21"},
        {List::Servers, R"([{"name":"a","forwards":[[1,"h",2],{"localPort":3,"remoteHost":"g","remotePort":4}]}])", ""},
        {List::Servers, R"([{"name":"a","forwards":[[1,"h"]]}])",
         "invalid length 2, expected struct Forward with 3 elements at line 1 column 32"},
        {List::Servers, R"([{"name":"a","forwards":[{"localPort":1,"localPort":2}]}])",
         "duplicate field `localPort` at line 1 column 41"},
        {List::Servers, R"([{"name":"a","forwards":null}])", "invalid type: null, expected a sequence at line 1 column 25"},
        {List::Servers, R"([{"name":"a","tags":["x",true]}])", "invalid type: boolean `true`, expected a string at line 1 column 26"},
        {List::Servers, R"([["i","k","n"]])", ""},
        {List::Servers, R"([["i","k"]])", "invalid length 2, expected struct Server with 18 elements at line 1 column 10"},
        {List::Servers, "[[]]", "invalid length 2, expected struct Server with 18 elements at line 1 column 3"},
        {List::Servers, R"([["i","k","n",null,null,"h",22,"u","key",null,null,"t",null,null,false,[],null,[],"x"]])",
         "trailing characters at line 1 column 83"},
        // Snippets and key files.
        {List::Snippets, "[{}]", "missing field `name` at line 1 column 3"},
        {List::Snippets, R"([{"name":"n"}])", "missing field `body` at line 1 column 13"},
        {List::Snippets, "[[]]", "invalid length 1, expected struct Snippet with 4 elements at line 1 column 3"},
        {List::Snippets, R"([["i"]])", "invalid length 1, expected struct Snippet with 4 elements at line 1 column 6"},
        {List::Snippets, R"([["i","n","b"],["i","n","b",true]])", ""},
        {List::Snippets, R"([{"name":"n","body":"b","sendEnter":1}])", "invalid type: integer `1`, expected a boolean at line 1 column 37"},
        {List::Keys, R"([{"refs":[],"name":"n","data_b64":"QQ=="}])", ""},
        {List::Keys, R"([{"name":"n","data_b64":"x"}])", "missing field `refs` at line 1 column 28"},
        {List::Keys, R"([[[],"n"]])", "invalid length 2, expected struct KeyFile with 3 elements at line 1 column 9"},
        {List::Keys, R"([{"refs":"a"}])", R"(invalid type: string "a", expected a sequence at line 1 column 10)"},
        // Lines: a line feed starts line 2 and resets the column.
        {List::Folders, "[\n  {\"name\": 5}\n]", "invalid type: integer `5`, expected a string at line 2 column 12"},
        {List::Folders, "[\r\n{}]", "missing field `name` at line 2 column 2"},
    };
    for (const BundleCase& c : cases) {
        EXPECT_EQ(outcome(c.list, c.text), c.message) << c.text;
    }
}

// Puts each value under the extra key x of an otherwise valid folder, so an error can be traced to
// the skipped value, and an accepted value has to leave the stream exactly at the record's closing
// brace.
TEST(JsonBundle, SyntaxOfSkippedValues) {
    // The value of an extra key is skipped, but it must still be well-formed JSON.
    const struct {
        std::string value;
        std::string message;  // "" = skipped fine
    } cases[] = {
        {R"({"a":[1,-2.5e+3,0,true,false,null,"s\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"],"b":{}})", ""},
        {"[ ]", ""},
        {"\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"", ""},
        {"01", "invalid number"},
        {"1.", "invalid number"},
        {"1.e5", "invalid number"},
        {"-", "invalid number"},
        {"1e+", "invalid number"},
        {"nul", "expected ident"},
        {"truth", "expected ident"},
        {"@", "expected value"},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string"},
        {R"("\x")", "invalid escape"},
        {R"("\u12G4")", "invalid escape"},
        {R"("\ud83d")", "lone leading surrogate in hex escape"},
        {R"("\ude00")", "lone trailing surrogate in hex escape"},
        {"\"\xc0\xaf\"", "invalid UTF-8 in string"},
        {"\"\xed\xa0\x80\"", "invalid UTF-8 in string"},
        {"\"\xf4\x90\x80\x80\"", "invalid UTF-8 in string"},
        {"[1,]", "trailing comma"},
        {"[1 2]", "expected `,` or `]`"},
        {R"({"a" 1})", "expected `:`"},
        {R"({"a":1,})", "trailing comma"},
        {R"({1:2})", "key must be a string"},
        {"[[[", "expected value"},  // the closing "}" of the record stands where a value is due
        {R"({"a":{)", "expected `,` or `}`"},  // "{}" closes, then "]" cannot end the outer object
    };
    for (const auto& c : cases) {
        // The prefix is 17 bytes long, so the value starts at column 18. The suffix matters for
        // truncated values: a lone minus sign is followed by the closing brace, not by the end of
        // the text, and is reported as an invalid number instead of an EOF.
        const std::string text = R"([{"name":"a","x":)" + c.value + "}]";
        const std::string got = outcome(List::Folders, text);
        if (c.message.empty()) {
            EXPECT_EQ(got, "") << c.value;
        } else {
            EXPECT_EQ(got.rfind(c.message + " at line 1 column ", 0), 0u) << c.value << " -> " << got;
        }
    }
}

TEST(JsonBundle, DeeplyNestedExtraValueIsSkippedWithoutRecursion) {
    // A million nested arrays would overflow the call stack of a recursive skip.
    constexpr std::size_t depth = 1'000'000;
    std::string text = R"([{"x":)";
    text.append(depth, '[');
    text.append(depth, ']');
    // The name comes after the nested value, so getting "deep" back proves that the skip stopped
    // right behind the last of the million closing brackets.
    text += R"(,"name":"deep"}])";
    JsonStream in(text);
    auto folders = read_folder_json(in);
    ASSERT_TRUE(folders) << folders.error();
    EXPECT_EQ(*folders, std::vector<Folder>{{"deep"}});

    // Alternating objects and arrays, left open: the error comes back instead of a crash.
    std::string open = R"([{"name":"a","x":)";
    // Each round opens an object and an array, so half the rounds reach the same depth of
    // 1,000,000. The array is opened last, and that is why the message below speaks of a list and
    // not of an object.
    for (std::size_t i = 0; i < depth / 2; ++i) open += R"({"k":[)";
    JsonStream unfinished(open);
    auto bad = read_folder_json(unfinished);
    ASSERT_FALSE(bad);
    // The end of the text is one past its last byte. Here that is 17 bytes of prefix plus 500,000
    // rounds of 6 bytes, 3,000,017 in all, so the expected column is 3,000,018.
    EXPECT_EQ(bad.error(), "EOF while parsing a list at line 1 column " + std::to_string(open.size() + 1));
}

// Reads one positional and one keyed record from the same list and compares whole Server values,
// so a member that goes to the wrong field or loses its default shows up as a difference.
TEST(JsonBundle, ServersReadWithDefaultsAndEveryField) {
    const std::string text =
        R"( [ ["i","k","n"] , {"tags":["b","a"],"name":"full","folder":null,"path":"","port":0,)"
        R"("forwards":[[1,"h",2]],"extra":{"n":[1]},"keyRef":"k","applyQuorPreset":true} ] )";
    JsonStream in(text);
    auto servers = read_servers_json(in);
    ASSERT_TRUE(servers) << servers.error();
    ASSERT_EQ(servers->size(), 2u);
    // A default-constructed Server supplies what the text leaves out. The positional record has 3
    // of 18 elements, so the other 15 must equal these defaults.
    Server defaults;
    defaults.id = "i";
    defaults.kind = "k";
    defaults.name = "n";
    EXPECT_EQ((*servers)[0], defaults);
    Server full;
    full.name = "full";
    // An empty path is a value and differs from an absent one; likewise port 0 is kept and not
    // replaced by the default 22.
    full.path = "";
    full.port = 0;
    full.forwards = {{1, "h", 2}};
    full.key_ref = "k";
    full.apply_quor_preset = true;
    // Tags keep the order of the text; they are not sorted.
    full.tags = {"b", "a"};
    EXPECT_EQ((*servers)[1], full);
    EXPECT_TRUE(in.finish());
}

TEST(JsonBundle, WalkingADocumentAroundTheReaders) {
    // How the bundle reader uses the stream: members in text order, the record lists handed
    // to their readers, everything else skipped, and nothing but whitespace after the end.
    const std::string text =
        R"({"version":1,"folders":[["W"]],"servers":[{"name":"s","folder":"W"}],)"
        R"("snippets":[{"name":"n","body":"b"}],"secrets":{"id":"pw"},"keys":[],"known_hosts":"h:22:ssh-ed25519 SHA256:x"} )";
    JsonStream in(text);
    ASSERT_TRUE(in.begin_object("struct Bundle"));
    std::vector<Folder> folders;
    std::vector<Server> servers;
    std::vector<Snippet> snippets;
    std::vector<KeyFile> keys;
    std::uint64_t version = 0;
    std::string key;
    for (std::size_t i = 0;; ++i) {
        // The result has two layers: a failed one is a syntax error, a successful one holding
        // false is the regular end of the object. Each branch must then consume exactly one value,
        // or the next call would meet that value where a comma or brace is due.
        auto more = in.next_member(i, key);
        ASSERT_TRUE(more) << more.error();
        if (!*more) break;
        Status st;
        if (key == "version") {
            auto v = in.read_unsigned(0xFFFFFFFF, "u32");
            ASSERT_TRUE(v);
            version = *v;
        } else if (key == "folders") {
            auto v = read_folder_json(in);
            ASSERT_TRUE(v) << v.error();
            folders = *v;
        } else if (key == "servers") {
            auto v = read_servers_json(in);
            ASSERT_TRUE(v) << v.error();
            servers = *v;
        } else if (key == "snippets") {
            auto v = read_snippet_json(in);
            ASSERT_TRUE(v) << v.error();
            snippets = *v;
        } else if (key == "keys") {
            auto v = read_key_file_json(in);
            ASSERT_TRUE(v) << v.error();
            keys = *v;
        } else {
            // Takes secrets and known_hosts. An unknown value has to be consumed even though it is
            // dropped, and a nested object such as secrets goes in one call.
            ASSERT_TRUE(in.skip_value());
        }
    }
    EXPECT_TRUE(in.finish());
    EXPECT_EQ(version, 1u);
    EXPECT_EQ(folders, std::vector<Folder>{{"W"}});
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(servers[0].folder, std::optional<std::string>("W"));
    // id and sendEnter are missing from the text and come back as an empty string and false. The
    // outer parentheses keep the commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ(snippets, (std::vector<Snippet>{{"", "n", "b", false}}));
    EXPECT_TRUE(keys.empty());

    // A list reader stops after its closing bracket and does not object to what follows; finish()
    // skips the space and points at the x in column 4.
    JsonStream trailing("[] x");
    ASSERT_TRUE(read_folder_json(trailing));
    EXPECT_EQ(trailing.finish().error(), "trailing characters at line 1 column 4");
}

}  // namespace
}  // namespace parlowen::config
