/*
 * Drives commands through dispatch_command against a fake host and checks the exact text of each
 * answer. Most tests go through the fixture's call helper, which wraps a request with a reply
 * callback, dispatches it and waits on a future, so synchronous and asynchronous commands are
 * tested alike. Two tests build requests by hand: one needs to inspect a request that was not
 * taken, the other needs many requests in flight at once. The path argument test skips dispatch
 * and calls the decoder directly. Error texts are compared whole, so changing a word in the
 * decoder breaks these tests.
 */
#include "app/app.hpp"
#include "command/args.hpp"
#include "fake_host.hpp"
#include "support/eventually.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <vector>
#include <string>
#include <string_view>
#include <utility>

namespace parlowen::app {
namespace {

// What a reply delivered: the success flag and the body as text. Equality covers both, so a right
// text with the wrong flag still fails a test.
struct Answer {
    bool ok;
    std::string body;
    bool operator==(const Answer&) const = default;
};

// Lets a failed EXPECT_EQ print the answer in readable form instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Answer& a) { return os << (a.ok ? "ok " : "err ") << a.body; }

class DispatcherTest : public ::testing::Test {
protected:
    // Runs before each test on a fresh App, so nothing stored by one test, such as the initial
    // folder, reaches the next.
    void SetUp() override { setup_app(app); }

    // Sends one request and waits (bounded) for its answer; `handled` tells what
    // dispatch_command returned.
    Answer call(std::string name, RequestBody body, bool* handled = nullptr) {
        // Shared with the reply callback, so an answer that arrives after the wait has given up
        // still finds a live promise.
        auto done = std::make_shared<std::promise<Answer>>();
        auto fut = done->get_future();
        CommandRequest req{std::move(name), std::move(body), "main",
                           Reply([done](bool ok, std::string b) { done->set_value({ok, std::move(b)}); })};
        bool h = dispatch_command(app, req);
        if (handled) *handled = h;
        // A request that was not taken gets no answer, so waiting would just use up the whole time
        // limit. The bracketed texts here and below mark failures of the helper itself and cannot
        // be mistaken for a command's own error.
        if (!h) return {false, "<not handled>"};
        if (fut.wait_for(testing::kHangGuard) != std::future_status::ready) return {false, "<no answer>"};
        return fut.get();
    }
    // Parses the text first, so the command receives a JSON value and not a string. Malformed text
    // throws here, in the test, before anything is dispatched.
    Answer call(std::string name, const char* json_args) { return call(std::move(name), json::parse(json_args)); }

    // The order of these members matters: app is built from runtime and host, so they must come
    // first, and being destroyed in reverse order they also outlive it.
    core::Runtime runtime{2, 1};
    testing::FakeHost host;
    App app{runtime, host};
};

TEST_F(DispatcherTest, UnknownNamesAreLeftToTheHostUntouched) {
    // Near misses of a real command name: wrong case, a hyphen for the underscore, a trailing
    // space. Names are matched exactly, with no trimming or folding.
    for (std::string name : {"SSH_ACK", "ssh-ack", "ssh_ack ", "", "plugin:x"}) {
        CommandRequest req{name, json::object(), "main", Reply([](bool, std::string) {})};
        EXPECT_FALSE(dispatch_command(app, req)) << name;
        // The request is passed as an lvalue and must come back whole: the reply unused and the
        // name not moved out, so that the host can still handle it.
        EXPECT_TRUE(req.reply.pending()) << name;
        EXPECT_EQ(req.name, name);
    }
    // The two spaces are right: one belongs to the name, the other to the sentence.
    EXPECT_EQ(command_not_found("ssh_ack "), "Command ssh_ack  not found");
}

TEST_F(DispatcherTest, RejectionTexts) {
    struct Case {
        const char* name;
        const char* args;
        const char* want;
    };
    // Arguments are read in a fixed order and the first bad one is reported, so an empty object
    // names serverId and not secret. A number of the right kind but out of range is an "invalid
    // value": 70000 is above the u16 limit of 65535, and 4294967296 is one above the u32 limit. A
    // number of the wrong kind is an "invalid type", even when it is whole, as 22.0 is; 2e1 counts
    // as floating point too and is shown as 20.0.
    const Case cases[] = {
        {"set_secret", R"({"serverId":"a"})",
         "invalid args `secret` for command `set_secret`: command set_secret missing required key secret"},
        {"set_secret", R"({})",
         "invalid args `serverId` for command `set_secret`: command set_secret missing required key serverId"},
        {"set_secret", R"([])",
         "invalid args `serverId` for command `set_secret`: command set_secret missing required key serverId"},
        {"set_secret", R"({"serverId":null,"secret":"x"})",
         "invalid args `serverId` for command `set_secret`: invalid type: null, expected a string"},
        {"has_secret", R"({"serverId":5})",
         "invalid args `serverId` for command `has_secret`: invalid type: integer `5`, expected a string"},
        {"forget_host_key", R"({"host":"h","port":70000})",
         "invalid args `port` for command `forget_host_key`: invalid value: integer `70000`, expected u16"},
        {"forget_host_key", R"({"host":"h","port":22.0})",
         "invalid args `port` for command `forget_host_key`: invalid type: floating point `22.0`, expected u16"},
        {"forget_host_key", R"({"host":"h","port":-1})",
         "invalid args `port` for command `forget_host_key`: invalid value: integer `-1`, expected u16"},
        {"forget_host_key", R"({"host":"h","port":"22"})",
         "invalid args `port` for command `forget_host_key`: invalid type: string \"22\", expected u16"},
        {"forget_host_key", R"({"host":"h","port":2e1})",
         "invalid args `port` for command `forget_host_key`: invalid type: floating point `20.0`, expected u16"},
        {"set_taskbar_badge", R"({"count":4294967296})",
         "invalid args `count` for command `set_taskbar_badge`: invalid value: integer `4294967296`, expected u32"},
        {"set_context_menu", R"({"enabled":"yes"})",
         "invalid args `enabled` for command `set_context_menu`: invalid type: string \"yes\", expected a boolean"},
        {"local_rename", R"({"from":"a","to":"b","overwrite":"yes"})",
         "invalid args `overwrite` for command `local_rename`: invalid type: string \"yes\", expected a boolean"},
        {"save_folders", R"({"folders":["a",1]})",
         "invalid args `folders` for command `save_folders`: invalid type: integer `1`, expected a string"},
        {"save_folders", R"({"folders":{}})",
         "invalid args `folders` for command `save_folders`: invalid type: map, expected a sequence"},
        {"save_server_order", R"({"ids":[true]})",
         "invalid args `ids` for command `save_server_order`: invalid type: boolean `true`, expected a string"},
        // Asynchronous commands decode inside their task and still answer.
        {"ssh_ack", R"({"sessionId":"s","bytes":1.5})",
         "invalid args `bytes` for command `ssh_ack`: invalid type: floating point `1.5`, expected u64"},
        {"ssh_resize", R"({"sessionId":"s","cols":80})",
         "invalid args `rows` for command `ssh_resize`: command ssh_resize missing required key rows"},
        {"upload_clipboard_image", R"({"serverId":5})",
         "invalid args `serverId` for command `upload_clipboard_image`: invalid type: integer `5`, expected a string"},
        {"upload_image_bytes", R"({"serverId":"x","b64":[]})",
         "invalid args `b64` for command `upload_image_bytes`: invalid type: sequence, expected a string"},
        // A path's raw companion: read after every other argument, and only strict base64.
        {"local_list", R"({"path":"/x","pathRaw":5})",
         "invalid args `pathRaw` for command `local_list`: invalid type: integer `5`, expected a string"},
        {"sftp_remove", R"({"id":"s","path":"/x","pathRaw":"not base64!"})",
         "invalid args `isDir` for command `sftp_remove`: command sftp_remove missing required key isDir"},
        {"sftp_remove", R"({"id":"s","path":"/x","isDir":false,"pathRaw":"not base64!"})",
         "invalid args `pathRaw` for command `sftp_remove`: not the base64 form of a path: Invalid symbol 32, offset 3."},
        {"local_rename", R"({"from":"/a","to":"/b","fromRaw":"L3gvYmFk/w==","toRaw":"L3gvYmFk/w"})",
         "invalid args `toRaw` for command `local_rename`: not the base64 form of a path: Invalid padding"},
    };
    // In the base64 cases, offset 3 is the space in "not base64!", whose byte value is 32, and
    // "L3gvYmFk/w" fails because its two closing "=" are missing. The first sftp_remove case has a
    // bad pathRaw as well, yet the missing isDir is what gets reported.
    for (const auto& c : cases) {
        EXPECT_EQ(call(c.name, c.args), (Answer{false, c.want})) << c.name << " " << c.args;
    }
}

// A record argument nested far beyond any real record is refused before anything copies it
// (the JSON library's copy recurses once per level: 150,000 levels overflowed the stack).
TEST_F(DispatcherTest, RecordArgumentsNestedTooDeepAreRefused) {
    // Built by moves only: a copy of such a value is exactly what overflows.
    const auto body = [](const char* key, std::size_t depth) {
        // The innermost array is level one and each pass wraps one more around it, so depth 3
        // gives [[[]]]. The arguments object that holds the result is not part of the count.
        json v = json::array();
        for (std::size_t i = 1; i < depth; ++i) {
            json outer = json::array();
            outer.push_back(std::move(v));
            v = std::move(outer);
        }
        json args = json::object();
        args[key] = std::move(v);
        return args;
    };
    // Each command is paired with the key of its record argument, since both names appear in the
    // expected text.
    const std::pair<const char*, const char*> records[] = {
        {"save_server", "server"}, {"save_settings", "settings"}, {"save_snippets", "snippets"},
        {"local_connect", "params"}, {"ssh_connect", "params"}};
    for (const auto& [command, key] : records) {
        EXPECT_EQ(call(command, body(key, 150'000)),
                  (Answer{false, std::string("invalid args `") + key + "` for command `" + command +
                                     "`: nested more than 128 levels deep"}))
            << command;
    }
    // 128 levels still reach the record's reader, which says what is wrong with the record.
    EXPECT_EQ(call("save_server", body("server", 128)),
              (Answer{false, "invalid args `server` for command `save_server`: invalid type: sequence, expected a string"}));
    // One level more than the case above, which pins the limit exactly: 128 is accepted and 129
    // refused.
    EXPECT_EQ(call("save_server", body("server", 129)).body,
              "invalid args `server` for command `save_server`: nested more than 128 levels deep");
}

// A path argument is its text and, under the same key followed by "Raw", its exact bytes: the
// contract lists the raw companions after the other arguments, and the bytes are the raw form's
// where there is one, else the text's.
struct TwoPathArgs {
    PathArg from;
    bool flag = false;
    PathArg to;
    // The order of these calls is the order in which the arguments are listed; the bool sits
    // between the paths to show that both raw companions move behind it.
    void describe(auto& arg) { arg("from", from); arg("flag", flag); arg("to", to); }
};

TEST(PathArgs, TheRawFormNamesTheBytes) {
    using Args = TwoPathArgs;
    std::vector<std::pair<std::string, std::string_view>> listed;
    // The raw forms are optional while the paths themselves stay required strings, so a caller
    // that knows nothing of raw bytes can leave them out.
    for (const ArgSpec& a : arg_specs<Args>()) listed.emplace_back(a.key, kind_name(a.kind));
    EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::string_view>>{{"from", "string"},
                                                                            {"flag", "bool"},
                                                                            {"to", "string"},
                                                                            {"fromRaw", "optional string"},
                                                                            {"toRaw", "optional string"}}));

    // A null companion and an absent one must act the same: the bytes then come from the text.
    for (const char* to_raw : {R"(,"toRaw":null)", ""}) {
        auto args = decode_args<Args>(
            "test", json::parse(std::string(R"({"from":"/x/bad\ufffd","fromRaw":"L3gvYmFk/w==","flag":true,"to":"/y")") +
                                to_raw + "}"));
        // Stops the test on failure, because the lines below read through args.
        ASSERT_TRUE(args) << args.error();
        // The text holds U+FFFD, which is EF BF BD in UTF-8, at the place where the raw form has
        // the single byte FF. That byte is not valid UTF-8, so the text alone could not name this
        // file.
        EXPECT_EQ(args->from.text, "/x/bad\xEF\xBF\xBD");
        EXPECT_EQ(args->from.bytes, "/x/bad\xff");
        EXPECT_EQ(args->to.text, "/y");
        EXPECT_EQ(args->to.bytes, "/y");
    }
}

TEST_F(DispatcherTest, ARawByteBodyIsRefusedForTheFirstKey) {
    // No key can be looked up in a byte payload, so decoding stops at the first argument and the
    // later ones are not mentioned.
    EXPECT_EQ(call("ssh_send", std::vector<std::uint8_t>{1, 2}),
              (Answer{false, "invalid args `sessionId` for command `ssh_send`: command ssh_send expected a value for key "
                             "sessionId but the IPC call used a bytes payload"}));
}

TEST_F(DispatcherTest, OptionalServerIdMayBeAbsentNullOrTheBodyNotAnObject) {
    // Decoding succeeds in all three shapes, so the body answers: this app has no clipboard
    // source, which reads as an empty clipboard.
    const Answer body_ran{true, "null"};
    EXPECT_EQ(call("upload_clipboard_image", R"({})"), body_ran);
    EXPECT_EQ(call("upload_clipboard_image", R"({"serverId":null})"), body_ran);
    // An array has no members, so the optional key reads as absent. The same shape fails for
    // set_secret above, where the key is required.
    EXPECT_EQ(call("upload_clipboard_image", R"([1,2])"), body_ran);
}

TEST_F(DispatcherTest, CommandsWithoutArgumentsIgnoreExtraMembers) {
    app.initial_cwd().store("/srv/app");
    // The body is JSON text, hence the quotes around the path. Taking the folder also clears it,
    // so the second call gets null.
    EXPECT_EQ(call("take_initial_cwd", R"({"unused":1})"), (Answer{true, R"("/srv/app")"}));
    EXPECT_EQ(call("take_initial_cwd", R"({})"), (Answer{true, "null"}));
}

TEST_F(DispatcherTest, MembersNoArgumentAsksForAreIgnored) {
    // An array and not a pointer to a literal, because mkdtemp writes the final name over the X
    // characters.
    char dir[] = "/tmp/parlowen-dispatch-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/out.txt";
    json args{{"path", path}, {"contents", "line\n"}, {"extra", {1, 2}}};
    EXPECT_EQ(call("save_text_file", args), (Answer{true, "null"}));
    // The file can be read at once, since call returned only after the command had answered.
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "line\n");
    std::filesystem::remove_all(dir);
}

TEST_F(DispatcherTest, SessionInputIsAnsweredInTheOrderItWasSent) {
    // Each call is a task of its own; input about sessions must still not overtake itself.
    constexpr int kCalls = 500;
    std::mutex mu;
    std::vector<int> order;
    std::promise<void> all;
    for (int i = 0; i < kCalls; ++i) {
        // Three different commands take turns on one session, so the order must hold between
        // commands and not just within one.
        const char* name = i % 3 == 0 ? "ssh_resize" : i % 3 == 1 ? "ssh_send" : "ssh_disconnect";
        // One body serves all three commands: it carries the members each of them needs, and the
        // surplus ones are ignored.
        CommandRequest req{name, json{{"sessionId", "s"}, {"b64", ""}, {"cols", 1}, {"rows", 1}}, "main",
                           Reply([&, i](bool, std::string) {
                               // Replies may run on another thread than the test's, so the list is
                               // guarded. Success or failure is ignored, as only the position of
                               // each answer counts.
                               std::lock_guard l(mu);
                               order.push_back(i);
                               // True for just one reply, the 500th, which matters because setting
                               // a promise twice throws.
                               if (order.size() == kCalls) all.set_value();
                           })};
        ASSERT_TRUE(dispatch_command(app, req));
    }
    ASSERT_EQ(all.get_future().wait_for(testing::kHangGuard), std::future_status::ready);
    // Every reply has been recorded by now and the future has synchronised with the last one, so
    // the list is read without the lock. Entry i must hold i: the answer at each position belongs
    // to the request sent at that position.
    for (int i = 0; i < kCalls; ++i) ASSERT_EQ(order[i], i);
}

}  // namespace
}  // namespace parlowen::app
