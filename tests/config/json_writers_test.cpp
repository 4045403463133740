// Byte forms of the configuration writers: the load_config reply, Server objects, the lists of
// the export document, string escaping and the f32 form.
#include "config/bundle_records.hpp"
#include "config/json_forms.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace parlowen::config {
namespace {

// Settings of a default Config as the reply writes them, with member order and number form as part
// of the expectation: lineHeight comes out as 1.0 but fontSize as plain 14. The raw string holds
// the backslash before the quote in wordSeparator just as the JSON text has it.
const std::string default_settings_text =
    R"json({"theme":"tokyo-night","font":"JetBrains Mono","fontSize":14,"scrollback":10000,)json"
    R"json("cursorStyle":"bar","cursorBlink":true,"copyOnSelect":false,"lineHeight":1.0,)json"
    R"json("letterSpacing":0.0,"linkClick":"click","termPadBottom":0,"rightClick":"smart",)json"
    R"json("defaultShell":"","restoreSessions":true,"startupMode":"","pinnedServers":[],"keybinds":{},)json"
    R"json("autoReconnect":true,"visualBell":false,"agentDetect":true,"notifyEnabled":true,)json"
    R"json("notifyAgentsOnly":true,"pasteUpload":false,"webhookUrl":"","webhookDelayMin":0,)json"
    R"json("webhookRepeatMin":0,"remoteUsage":true,"quickApprove":false,"confirmQuit":true,)json"
    R"json("pasteWarnMultiline":false,"wordSeparator":" ()[]{}',\"`"})json";

// The digits are the shortest that read back as the same float. 1.2f is not exactly 1.2, and
// printing it after widening to double would give 1.2000000476837158. In this table plain notation
// reaches from 0.000001 to 1e12 and gets .0 when there is no fraction, while 1.5e-7 and 1e13
// switch to an exponent. Infinity and NaN become null because JSON has no number for them.
TEST(JsonWriters, F32Forms) {
    const struct {
        float value;
        const char* text;
    } cases[] = {
        {1.0f, "1.0"},
        {14.0f, "14.0"},
        {0.0f, "0.0"},
        {-0.0f, "-0.0"},
        {1.2f, "1.2"},
        {1.25f, "1.25"},
        {12.5f, "12.5"},
        {-2.5f, "-2.5"},
        {0.35f, "0.35"},
        {0.05f, "0.05"},
        {0.1f, "0.1"},
        {1e-6f, "0.000001"},
        {1.5e-7f, "1.5e-7"},
        {1e-7f, "1e-7"},
        {1e12f, "1000000000000.0"},
        {1e13f, "1e+13"},
        {123456789.0f, "123456790.0"},  // the float is 123456792; its shortest digits are 12345679
        {-1.5e20f, "-1.5e+20"},
        {std::numeric_limits<float>::max(), "3.4028235e+38"},
        {std::numeric_limits<float>::min(), "1.1754944e-38"},
        {std::numeric_limits<float>::denorm_min(), "1e-45"},
        {std::numeric_limits<float>::infinity(), "null"},
        {-std::numeric_limits<float>::infinity(), "null"},
        {std::numeric_limits<float>::quiet_NaN(), "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(json_f32_text(c.value), c.text) << c.text;
}

TEST(JsonWriters, StringEscaping) {
    std::string out;
    // DEL, the slash and the UTF-8 bytes pass through; control characters without a short escape
    // get four lowercase hex digits. The space after x7f in the input is needed: a C++ hex escape
    // runs on over hex digits and would swallow the e of "end".
    append_json_string(out, "q\"b\\s/\b\t\n\f\r\x01\x1f\x7f end \xc3\xa9 \xe2\x82\xac");
    EXPECT_EQ(out, "\"q\\\"b\\\\s/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f end \xc3\xa9 \xe2\x82\xac\"");
    out.clear();
    // The explicit length keeps the NUL byte; built from the pointer alone, the string would be
    // empty.
    append_json_string(out, std::string("\0", 1));
    EXPECT_EQ(out, "\"\\u0000\"");
}

TEST(JsonWriters, ConfigReplyOfEmptyConfig) {
    EXPECT_EQ(write_config_json(Config{}),
              R"({"version":1,"settings":)" + default_settings_text + R"(,"folders":[],"servers":[],"snippets":[]})");
}

TEST(JsonWriters, ConfigReplyWithRecords) {
    Config c;
    c.version = 7;
    c.settings.line_height = 1.2f;
    c.settings.letter_spacing = std::nanf("");
    c.settings.pinned_servers = {"local", "a"};
    c.settings.keybinds = {{"copy", "Ctrl+Shift+C"}};
    c.folders = {{"Work"}, {"\xe6\x97\xa5\xe6\x9c\xac"}};
    Server s;
    s.name = "a";
    // The same record twice: the writer keeps both and puts a comma between them.
    c.servers = {s, s};
    c.snippets = {{"i1", "ls", "ls -la\n\t\x01", true}, {"", "", "", false}};
    const std::string text = write_config_json(c);

    EXPECT_EQ(text.rfind(R"({"version":7,"settings":{"theme":"tokyo-night",)", 0), 0u) << text;
    EXPECT_NE(text.find(R"("lineHeight":1.2,"letterSpacing":null,)"), std::string::npos);
    EXPECT_NE(text.find(R"("pinnedServers":["local","a"],"keybinds":{"copy":"Ctrl+Shift+C"},"autoReconnect")"),
              std::string::npos);
    // Optional members without a value are written as null instead of being left out, so the
    // object has all 18 keys.
    const std::string server =
        R"({"id":"","kind":"ssh","name":"a","folder":null,"path":null,"host":"","port":22,"user":"",)"
        R"("auth":"key","keyRef":null,"jump":null,"term":"xterm-256color","startup":null,"cwd":null,)"
        R"("applyQuorPreset":false,"forwards":[],"color":null,"tags":[]})";
    const std::string tail = R"(,"folders":[{"name":"Work"},{"name":"日本"}],"servers":[)" + server + "," + server +
                             R"(],"snippets":[{"id":"i1","name":"ls","body":"ls -la\n\t\u0001","sendEnter":true},)"
                             R"({"id":"","name":"","body":"","sendEnter":false}]})";
    // Guards the subtraction below: sizes are unsigned, so a text shorter than the tail would wrap
    // to a huge offset and substr would throw.
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST(JsonWriters, ServerWithEveryField) {
    Server s;
    s.id = "id";
    s.kind = "local";
    s.name = "n";
    // An empty folder is a value and comes out as an empty string; without a value it would be
    // null.
    s.folder = "";
    s.path = "/p";
    s.host = "h";
    s.port = 2222;
    s.user = "u";
    s.auth = "agent";
    s.key_ref = "k";
    s.jump = "j";
    s.term = "t";
    s.startup = "s";
    s.cwd = "c";
    s.apply_quor_preset = true;
    // Forwards are written as keyed objects, although the list reader takes positional ones as
    // well.
    s.forwards = {{1, "a", 2}, {3, "b", 4}};
    s.color = "#fff";
    s.tags = {"x", "y"};
    EXPECT_EQ(write_server_json(s),
              R"({"id":"id","kind":"local","name":"n","folder":"","path":"/p","host":"h","port":2222,"user":"u",)"
              R"("auth":"agent","keyRef":"k","jump":"j","term":"t","startup":"s","cwd":"c","applyQuorPreset":true,)"
              R"("forwards":[{"localPort":1,"remoteHost":"a","remotePort":2},{"localPort":3,"remoteHost":"b",)"
              R"("remotePort":4}],"color":"#fff","tags":["x","y"]})");
}

TEST(JsonWriters, ListMembersOfAnObjectUnderConstruction) {
    // The export document appends the lists after members of its own; the first member of an
    // object gets no comma.
    std::string out;
    // The writer appends to out, which becomes a complete object at close().
    JsonObjectWriter bundle(out);
    write_folders_json(bundle, {});
    write_servers_json(bundle, {});
    write_snippets_json(bundle, {});
    write_key_files_json(bundle, {});
    // This repeats the member name keys from the call above; each call writes its member without
    // looking for an earlier one.
    write_key_files_json(bundle, {{{"~/.ssh/id", "k2"}, "id", "QQ=="}, {{}, "id.2", ""}});
    bundle.close();
    EXPECT_EQ(out, R"({"folders":[],"servers":[],"snippets":[],"keys":[],)"
                   R"("keys":[{"refs":["~/.ssh/id","k2"],"name":"id","data_b64":"QQ=="},)"
                   R"({"refs":[],"name":"id.2","data_b64":""}]})");
}

}  // namespace
}  // namespace parlowen::config
