// The test host in-process on a free port, driven by plain Beast clients.
#include "host/web/web_host.hpp"

#include "client.hpp"
#include "core/version.hpp"
#include "host/assets/assets.hpp"
#include "ssh/connection.hpp"
#include "support/eventually.hpp"
#include "support/silent_listener.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <map>
#include <regex>
#include <thread>

namespace parlowen::host::web {
namespace {

using namespace parlowen::testing;

// Runs a real host for each test and talks to it over HTTP and WebSocket as a browser would.
// Requests are first checked for the token, then pages and bridges are served; a bridge's label
// ties it to a window record, and events are sent by that label. The test: commands drive and
// inspect the host's state from inside the same connection. Because frames on one connection keep
// their order, a harmless call such as test:windows is used to collect the events sent before it.
constexpr const char* kToken = "5f0c8a1e2b3d4c5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6";

// Gives each test a host and state of its own, so one-time values, window records and recorded
// operations do not leak from one test into the next.
class TestHostTest : public ::testing::Test {
protected:
    // The port is asked for only after a successful start, since the options name none. A failed
    // ASSERT here keeps the test body from running with a port of 0.
    void SetUp() override {
        Options options;
        options.token = kToken;
        options.args = {"parlowen-testhost", "--cwd", "/srv/work"};
        options.workers = 2;
        host_ = std::make_unique<TestHost>(std::move(options));
        auto started = host_->start();
        ASSERT_TRUE(started) << started.error();
        port_ = host_->port();
    }
    // The pointer is null when a test has destroyed the host itself. A test may also have stopped
    // it already, so stop() has to bear a second call.
    void TearDown() override {
        if (host_) host_->stop();
    }

    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // The token opens the query, so further parameters must be added with "&", and a path that
    // already has a query would come out wrong.
    std::string with_token(const std::string& path) const { return path + "?token=" + kToken; }
    // Throws on a refused upgrade, which fails the test at once instead of handing out an unusable
    // client. Tests that expect a refusal build a BridgeClient directly.
    std::unique_ptr<BridgeClient> bridge(const std::string& label, const Headers& headers = {}) {
        auto client = std::make_unique<BridgeClient>(port_, with_token("/bridge") + "&label=" + label, headers);
        if (client->refused_status) throw std::runtime_error("bridge refused: " + std::to_string(*client->refused_status));
        return client;
    }

    std::unique_ptr<TestHost> host_;
    // Kept apart from the host so that a test can still try the port after the host has stopped.
    std::uint16_t port_ = 0;
};

// Returns the nonce of the first matching style tag, or an empty string if there is none. The
// backslash before the last quote in the pattern keeps the group's closing parenthesis and that
// quote from ending the raw string early.
std::string nonce_of(const std::string& html) {
    std::smatch m;
    if (!std::regex_search(html, m, std::regex(R"(<style nonce="([^"]+)\")"))) return {};
    return m[1];
}

TEST_F(TestHostTest, EveryRequestNeedsTheToken) {
    const std::string cookie = std::string("parlowen_token=") + kToken;
    // As long as the real token, so that it is refused for its content; the 63-character case
    // below covers the length.
    const std::string wrong(64, '0');
    // Either source of the token is enough. The case with two Cookie fields works because
    // http_request inserts headers rather than replacing those of the same name, so the host has
    // to look beyond the first field.
    const struct {
        std::string target;
        Headers headers;
        unsigned status;
    } cases[] = {
        {"/", {}, 403},
        {"/index.html", {}, 403},
        {with_token("/"), {}, 200},
        {"/?token=" + wrong, {}, 403},
        {"/?token=" + std::string(kToken).substr(0, 63), {}, 403},
        {"/index.html", {{"Cookie", cookie}}, 200},
        {"/index.html", {{"Cookie", "theme=dark; " + cookie}}, 200},
        {"/index.html", {{"Cookie", "theme=dark"}, {"Accept", "*/*"}, {"Cookie", cookie}}, 200},
        {"/index.html", {{"Cookie", "parlowen_token=" + wrong}}, 403},
        // A wrong cookie does not spoil a right query, nor the other way round.
        {with_token("/"), {{"Cookie", "parlowen_token=" + wrong}}, 200},
        {"/?token=" + wrong, {{"Cookie", cookie}}, 200},
    };
    for (const auto& c : cases) {
        auto res = http_get(port_, c.target, c.headers);
        EXPECT_EQ(res.result_int(), c.status) << c.target;
        // Checked for the refusals too, so that no answer in the table may be kept by a cache.
        EXPECT_EQ(res[http::field::cache_control], "no-store") << c.target;
    }

    // The first page load hands the browser the cookie that its later requests carry.
    auto page = http_get(port_, with_token("/"));
    EXPECT_EQ(page[http::field::set_cookie], cookie + "; HttpOnly; SameSite=Strict; Path=/");

    // A nullopt means that the upgrade must succeed. A missing Origin is accepted, but one that is
    // sent must match the address exactly: localhost with the right port is still refused. With a
    // good token, a missing label gives 400 and an unknown path 404.
    const struct {
        std::string target;
        Headers headers;
        std::optional<unsigned> refused;
    } bridges[] = {
        {"/bridge?label=main", {}, 403},
        {"/bridge?label=main&token=" + wrong, {}, 403},
        {with_token("/bridge") + "&label=main", {}, std::nullopt},
        {"/bridge?label=main", {{"Cookie", cookie}}, std::nullopt},
        {with_token("/bridge") + "&label=main", {{"Origin", origin()}}, std::nullopt},
        {with_token("/bridge") + "&label=main", {{"Origin", "http://evil.example"}}, 403},
        {with_token("/bridge") + "&label=main", {{"Origin", "http://localhost:" + std::to_string(port_)}}, 403},
        {with_token("/bridge") + "&label=main", {{"Origin", "null"}}, 403},
        {with_token("/bridge"), {}, 400},
        {with_token("/elsewhere") + "&label=main", {}, 404},
    };
    for (const auto& b : bridges) {
        BridgeClient client(port_, b.target, b.headers);
        EXPECT_EQ(client.refused_status, b.refused) << b.target;
        // A refused client cannot send, so only the accepted ones make a call, which shows that
        // the connection really serves.
        if (!client.refused_status) {
            EXPECT_EQ(client.ok("plugin:app|version"), std::string(core::version)) << b.target;
        }
    }
}

TEST_F(TestHostTest, ServesThePageWithAFreshNonce) {
    auto first = http_get(port_, with_token("/"));
    ASSERT_EQ(first.result_int(), 200);
    EXPECT_EQ(first[http::field::content_type], "text/html; charset=utf-8");
    EXPECT_EQ(first["X-Content-Type-Options"], "nosniff");
    const std::string nonce = nonce_of(first.body());
    ASSERT_FALSE(nonce.empty()) << first.body();
    // The placeholder must have been replaced in the served page, or the style tag would not match
    // the policy.
    EXPECT_EQ(first.body().find("__PARLOWEN_STYLE_NONCE__"), std::string::npos);
    // The policy is rebuilt from the nonce found in the body, which ties header and document
    // together: a nonce made separately for each would fail here.
    EXPECT_EQ(first["Content-Security-Policy"],
              assets::content_security_policy(nonce, "ws://127.0.0.1:" + std::to_string(port_)));
    // The expected policy above comes from the same function as the host's, so the bridge address
    // is looked for on its own.
    EXPECT_NE(std::string(first["Content-Security-Policy"]).find("ws://127.0.0.1:" + std::to_string(port_)),
              std::string::npos);

    // Another load, an unknown path and the page's own name: the same document, each with a
    // nonce of its own.
    for (const std::string path : {"/", "/no/such/file", "/index.html"}) {
        auto again = http_get(port_, with_token(path));
        ASSERT_EQ(again.result_int(), 200) << path;
        const std::string other = nonce_of(again.body());
        EXPECT_NE(other, nonce) << path;
        // Putting the first nonce in place of this one makes the two documents comparable byte for
        // byte. Only the first occurrence is replaced, so the check also relies on the nonce
        // appearing once.
        std::string normalised = again.body();
        normalised.replace(normalised.find(other), other.size(), nonce);
        EXPECT_EQ(normalised, first.body()) << path;
    }

    // Every other file: its exact bytes and type, no policy.
    for (const auto& asset : assets::all()) {
        // HTML is left out because its body changes with every nonce and so cannot equal the
        // stored bytes.
        if (asset.mime.starts_with("text/html")) continue;
        auto res = http_get(port_, with_token(std::string(asset.key)));
        ASSERT_EQ(res.result_int(), 200) << asset.key;
        EXPECT_EQ(res[http::field::content_type], asset.mime) << asset.key;
        const auto bytes = assets::decompress(asset);
        EXPECT_EQ(res.body(), std::string(bytes.begin(), bytes.end())) << asset.key;
        EXPECT_EQ(res.count("Content-Security-Policy"), 0u) << asset.key;
        EXPECT_EQ(res["X-Content-Type-Options"], "nosniff") << asset.key;
    }

    // HEAD must announce the length a GET would have, without sending the body. Comparing with an
    // earlier load works only while all nonces have the same length.
    auto head = http_request(port_, http::verb::head, with_token("/index.html"));
    EXPECT_EQ(head.result_int(), 200);
    EXPECT_EQ(head[http::field::content_length], std::to_string(first.body().size()));
    EXPECT_TRUE(head.body().empty());

    for (auto verb : {http::verb::post, http::verb::put, http::verb::delete_}) {
        auto res = http_request(port_, verb, with_token("/"));
        EXPECT_EQ(res.result_int(), 405);
        EXPECT_EQ(res[http::field::allow], "GET, HEAD");
    }
    // Without a token the answer is 403 rather than 405, so the token is checked before the
    // method.
    EXPECT_EQ(http_request(port_, http::verb::post, "/").result_int(), 403);
}

// The fixture's host already holds the port, so the second one must fail in start() with an error
// value. Only the text up to the colon is compared, as the system's reason follows it.
TEST_F(TestHostTest, APortInUseIsAClearError) {
    Options options;
    options.port = port_;
    options.workers = 1;
    TestHost second(std::move(options));
    auto started = second.start();
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().starts_with("cannot listen on 127.0.0.1:" + std::to_string(port_) + ": "))
        << started.error();
}

TEST_F(TestHostTest, OversizedRequestsAreRefused) {
    // The filler alone is 32,768 bytes, and status 431 says that the header fields are too large.
    auto res = http_get(port_, with_token("/"), {{"X-Filler", std::string(32 * 1024, 'x')}});
    EXPECT_EQ(res.result_int(), 431);
}

TEST_F(TestHostTest, CommandsGoThroughTheApplication) {
    auto main = bridge("main");
    // A client numbers its calls from 1, hence the ids 1 and 2. The start directory is handed out
    // once; asking again gives null.
    EXPECT_EQ(main->call("take_initial_cwd"), (json{{"id", 1}, {"ok", "/srv/work"}}));
    EXPECT_EQ(main->call("take_initial_cwd"), (json{{"id", 2}, {"ok", nullptr}}));

    // Sent as raw text with an id of its own, so that the reply can be compared to the byte,
    // including the order of its keys.
    main->send_text(R"({"id":77,"cmd":"x","args":{}})");
    EXPECT_EQ(main->read_text(), R"({"id":77,"err":"Command x not found"})");
    main->send_text(R"({"id":78,"cmd":"take_initial_cwd"})");
    EXPECT_EQ(main->read_text(), R"({"id":78,"ok":null})");
    EXPECT_EQ(main->call("plugin:no|such")["err"], "Command plugin:no|such not found");
    EXPECT_EQ(main->call("test:nothing")["err"], "Command test:nothing not found");

    // An asynchronous command is answered from a worker thread, on the connection it came from.
    auto reply = main->call("sftp_disconnect", json::object());
    // Only the presence of an error text matters here: it shows that a reply found its way back
    // from the worker.
    EXPECT_TRUE(reply["err"].is_string()) << reply.dump();
}

TEST_F(TestHostTest, MalformedFramesAreAnswered) {
    auto main = bridge("main");
    main->send_text("not json");
    json reply = main->read();
    EXPECT_TRUE(reply["id"].is_null());
    EXPECT_TRUE(reply["err"].get<std::string>().starts_with("bad request: not JSON")) << reply.dump();

    main->send_text(R"({"id":5,"args":{}})");
    EXPECT_EQ(main->read_text(), R"({"id":5,"err":"bad request: cmd must be a string"})");
    // A binary frame is refused unread, so even its valid id comes back as null. Nor does its
    // command run: the last check of this test still receives the start directory, which can be
    // taken only once.
    main->send_binary(R"({"id":6,"cmd":"take_initial_cwd"})");
    EXPECT_EQ(main->read_text(), R"({"id":null,"err":"bad request: frames are JSON text"})");

    // A record nested 150,000 levels deep is an argument error, not a stack overflow.
    main->send_text(R"({"id":9,"cmd":"save_server","args":{"server":)" + std::string(150'000, '[') +
                    std::string(150'000, ']') + "}}");
    EXPECT_EQ(main->read_text(),
              R"({"id":9,"err":"invalid args `server` for command `save_server`: nested more than 128 levels deep"})");

    // The connection still serves.
    EXPECT_EQ(main->ok("take_initial_cwd"), "/srv/work");
}

// Pasted images travel as base64 inside one frame, beyond WebSocket libraries' usual caps.
TEST_F(TestHostTest, LargeFramesFit) {
    auto main = bridge("main");
    // This makes 17,825,792 characters, just above Beast's default read limit of 16 MiB. The
    // client raises its own limit to 128 MiB, so the text also fits on its way back.
    const std::string text(17 * 1024 * 1024, 'a');
    EXPECT_EQ(main->ok("plugin:clipboard|write_text", {{"text", text}}), nullptr);
    EXPECT_EQ(main->ok("plugin:clipboard|read_text"), text);
}

TEST_F(TestHostTest, EventsReachTheirWindowOnly) {
    auto main = bridge("main");
    auto other = bridge("sftp-a");
    // Two connections share the label "main", and both must receive what is sent to it.
    auto second_main = bridge("main");

    // The sender is another window, so the event has to follow the label in the arguments and not
    // the connection that asked.
    EXPECT_EQ(other->ok("test:emit", {{"label", "main"}, {"event", "ping"}, {"payload", {{"n", 1}}}}), nullptr);
    // Each connection's frames keep their order, so an answer read after the event was sent
    // proves whether the event came.
    other->ok("test:windows");
    EXPECT_TRUE(other->events.empty());
    main->ok("test:windows");
    second_main->ok("test:windows");
    const json ping = {{"event", "ping"}, {"payload", {{"n", 1}}}};
    EXPECT_EQ(main->events, std::vector<json>{ping});
    EXPECT_EQ(second_main->events, std::vector<json>{ping});

    // Without a label the event goes to every window, and a payload left out arrives as null.
    EXPECT_EQ(main->ok("test:emit", {{"event", "all"}}), nullptr);
    other->ok("test:windows");
    main->ok("test:windows");
    const json all = {{"event", "all"}, {"payload", nullptr}};
    EXPECT_EQ(other->events, std::vector<json>{all});
    // The earlier ping is still in the list, so only the last entry is compared.
    EXPECT_EQ(main->events.back(), all);

    // No position is given, yet the event carries one at 0,0, so the page sees the complete shape
    // of a drop.
    EXPECT_EQ(main->ok("test:drop", {{"label", "sftp-a"}, {"paths", {"/tmp/a b", "/tmp/c"}}}), nullptr);
    other->ok("test:windows");
    EXPECT_EQ(other->events.back(), (json{{"event", "drag-drop"},
                                          {"payload",
                                           {{"type", "drop"},
                                            {"paths", {"/tmp/a b", "/tmp/c"}},
                                            {"position", {{"x", 0}, {"y", 0}}}}}}));
}

TEST_F(TestHostTest, HostOperationsAnswerFromTestStateAndAreRecorded) {
    auto main = bridge("main");
    EXPECT_EQ(main->ok("plugin:app|version"), std::string(core::version));
    // These are the answers before any test:set: confirm says yes, open returns null as if nothing
    // had been chosen, and notifications are granted.
    EXPECT_EQ(main->ok("plugin:dialog|confirm", {{"message", "Delete?"}}), true);
    EXPECT_EQ(main->ok("plugin:dialog|open", {{"directory", true}}), nullptr);
    EXPECT_EQ(main->ok("plugin:notification|permission"), "granted");

    EXPECT_EQ(main->ok("test:set", {{"key", "dialog.confirm"}, {"value", false}}), nullptr);
    EXPECT_EQ(main->ok("test:set", {{"key", "dialog.open"}, {"value", {"/a", "/b"}}}), nullptr);
    EXPECT_EQ(main->ok("test:set", {{"key", "notification.permission"}, {"value", "denied"}}), nullptr);
    // A misspelt key is an error; if it were ignored, a test would go on with the default answer
    // and mislead.
    EXPECT_EQ(main->call("test:set", {{"key", "dialog.confrim"}, {"value", false}})["err"],
              "test:set: unknown key dialog.confrim");
    EXPECT_EQ(main->ok("plugin:dialog|confirm", {{"message", "Delete?"}}), false);
    EXPECT_EQ(main->ok("plugin:dialog|open", {{"multiple", true}}), json({"/a", "/b"}));
    EXPECT_EQ(main->ok("plugin:notification|request_permission"), "denied");

    // Null here means that nothing has been written yet; the clipboard starts empty with each
    // host.
    EXPECT_EQ(main->ok("plugin:clipboard|read_text"), nullptr);
    EXPECT_EQ(main->ok("plugin:clipboard|write_text", {{"text", "copied"}}), nullptr);
    EXPECT_EQ(main->ok("plugin:clipboard|read_text"), "copied");

    EXPECT_EQ(main->ok("plugin:opener|open_url", {{"url", "https://example.com/"}}), nullptr);
    EXPECT_EQ(main->call("plugin:opener|open_url", {{"url", "file:///etc/passwd"}})["err"], "opener: scheme not allowed");

    const json recorded = main->ok("test:recorded");
    // The twelve are the version, confirm, open and permission calls (0 to 3), the second confirm
    // and open with request_permission (4 to 6), three clipboard calls (7 to 9) and two open_url
    // calls (10 and 11). The test: commands are not counted, while the refused URL is.
    ASSERT_EQ(recorded.size(), 12u) << recorded.dump();
    EXPECT_EQ(recorded[1], (json{{"op", "dialog|confirm"}, {"label", "main"}, {"args", {{"message", "Delete?"}}}}));
    EXPECT_EQ(recorded[11],
              (json{{"op", "opener|open_url"}, {"label", "main"}, {"args", {{"url", "file:///etc/passwd"}}}}));
    EXPECT_EQ(main->ok("test:clear_recorded"), nullptr);
    EXPECT_EQ(main->ok("test:recorded"), json::array());
}

TEST_F(TestHostTest, WindowRecords) {
    auto main = bridge("main");
    // The main record is expected first, and later checks reach it by index 0.
    json windows = main->ok("test:windows");
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0], (json{{"label", "main"},
                                {"url", "index.html"},
                                {"title", "Parlowen"},
                                {"width", 1200},
                                {"height", 780},
                                {"minWidth", 820},
                                {"minHeight", 520},
                                {"background", "#090b11ff"},
                                {"minimized", false},
                                {"focused", false},
                                {"destroyed", false},
                                {"interceptClose", false},
                                {"openedByPage", false},
                                {"badge", 0}}));

    // The attention badge of the page's command lands on `main`, whichever window asked.
    EXPECT_EQ(main->ok("set_taskbar_badge", {{"count", 3}}), nullptr);
    EXPECT_EQ(main->ok("test:windows")[0]["badge"], 3);

    // Connecting under a label that has no record creates one, marked as opened by the page and
    // placed after main.
    auto script = bridge("script-1");
    EXPECT_EQ(script->ok("plugin:window|set_title", {{"title", "Files"}}), nullptr);
    EXPECT_EQ(script->ok("plugin:window|intercept_close", {{"enabled", true}}), nullptr);
    windows = main->ok("test:windows");
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[1]["label"], "script-1");
    EXPECT_EQ(windows[1]["title"], "Files");
    EXPECT_EQ(windows[1]["openedByPage"], true);
    EXPECT_EQ(windows[1]["interceptClose"], true);

    // A window that intercepts is asked; one that does not goes.
    EXPECT_EQ(main->ok("test:close_request", {{"label", "script-1"}}), nullptr);
    // The answer to this call comes after the close event, so reading it brings the event into the
    // list.
    script->ok("test:windows");
    EXPECT_EQ(script->events, std::vector<json>{(json{{"event", "window-close-requested"}, {"payload", nullptr}})});
    EXPECT_EQ(script->ok("plugin:window|intercept_close", {{"enabled", false}}), nullptr);
    // With interception off, the same request now ends the window: its bridge closes with 1000,
    // the normal closure code.
    EXPECT_EQ(main->ok("test:close_request", {{"label", "script-1"}}), nullptr);
    EXPECT_EQ(script->read_until_closed(), 1000);
    // The record stays in the list, marked destroyed, so index 1 remains valid. A further request
    // by its label nevertheless finds no window.
    EXPECT_EQ(main->ok("test:windows")[1]["destroyed"], true);
    EXPECT_EQ(main->call("test:close_request", {{"label", "script-1"}})["err"],
              "test:close_request: no window labelled script-1");

    // A later launch: its --cwd goes to `main`, which is brought forward.
    EXPECT_EQ(main->ok("test:second_instance", {{"args", {"parlowen", "--cwd=/home/u/src"}}, {"cwd", "/"}}), nullptr);
    main->ok("test:windows");
    EXPECT_EQ(main->events.back(), (json{{"event", "open-cwd"}, {"payload", "/home/u/src"}}));
    const json recorded = main->ok("test:recorded");
    ASSERT_GE(recorded.size(), 2u);
    // The order matters as well: the window is restored first and then focused, as the last two
    // entries show.
    EXPECT_EQ(recorded[recorded.size() - 2], (json{{"op", "window|unminimize"}, {"label", "main"}}));
    EXPECT_EQ(recorded.back(), (json{{"op", "window|focus"}, {"label", "main"}}));
    EXPECT_EQ(main->ok("test:windows")[0]["focused"], true);
}

TEST_F(TestHostTest, DestroyingMainTakesTheFileWindowsWithIt) {
    auto main = bridge("main");
    auto sftp_a = bridge("sftp-a");
    auto sftp_b = bridge("sftp-b");
    // This label lacks the hyphen, so it is no file window and must survive. It also leaves a
    // connection through which the result can be read.
    auto other = bridge("sftpa");

    // The caller gets its answer before its connection closes.
    EXPECT_EQ(main->ok("plugin:window|destroy"), nullptr);
    EXPECT_EQ(main->read_until_closed(), 1000);
    EXPECT_EQ(sftp_a->read_until_closed(), 1000);
    EXPECT_EQ(sftp_b->read_until_closed(), 1000);

    json windows = other->ok("test:windows");
    std::map<std::string, bool> destroyed;
    // Keyed by label, so the comparison does not depend on the order in which the records are
    // listed.
    for (const auto& w : windows) destroyed[w["label"]] = w["destroyed"];
    EXPECT_EQ(destroyed, (std::map<std::string, bool>{{"main", true}, {"sftp-a", true}, {"sftp-b", true}, {"sftpa", false}}));

    // The host keeps serving with no main window; a page that comes back gets a new record.
    auto again = bridge("main");
    // The new record for main is looked for at the end of the list, apart from the destroyed one
    // with the same label.
    windows = again->ok("test:windows");
    EXPECT_EQ(windows.back()["label"], "main");
    EXPECT_EQ(windows.back()["openedByPage"], true);
    EXPECT_EQ(windows.back()["destroyed"], false);
}

TEST_F(TestHostTest, StopClosesTheBridges) {
    auto main = bridge("main");
    auto other = bridge("sftp-x");
    EXPECT_EQ(main->ok("take_initial_cwd"), "/srv/work");
    // Stopping waits for the clients to answer the close, so they read meanwhile.
    std::thread stopper([this] { host_->stop(); });
    // Code 1001 means going away, which lets a page tell a stopping host from a window closed with
    // 1000.
    EXPECT_EQ(main->read_until_closed(), 1001);
    EXPECT_EQ(other->read_until_closed(), 1001);
    // The thread uses the fixture's host, so it must have finished before TearDown stops and
    // releases it.
    stopper.join();
    // Nothing listens on the port any more, so the connect inside http_get throws.
    EXPECT_THROW(http_get(port_, with_token("/")), std::exception);
}

// A connect still hanging when the host goes away is ended with it: its thread does not live
// on to hand an answer to a runtime that is gone (the sanitizer build reports that use of freed
// memory).
TEST_F(TestHostTest, StoppingEndsTheConnectsStillHanging) {
    // Stays alive until the end of the test, so the connect cannot end merely because its peer
    // went away.
    auto silent = std::make_unique<SilentListener>();
    auto main = bridge("main");
    const json hung = {{"host", "127.0.0.1"}, {"port", silent->port()}, {"user", "nobody"}, {"auth", "agent"}};
    // Sent without waiting, since call() would block for an answer that is not expected while the
    // connect hangs.
    main->send_text(json{{"id", 1}, {"cmd", "ssh_connect"}, {"args", {{"params", hung}}}}.dump());
    // Going on only after the connection was accepted makes sure that a connect is really under
    // way when the host is destroyed.
    ASSERT_TRUE(eventually([&] { return silent->accepted() == 1; }));
    // The client goes before the host, so by then there is no page left to receive an answer.
    main.reset();
    host_.reset();
    // The bound is zero, so the check leaves no extra time for a connect that has outlived the
    // host.
    EXPECT_TRUE(ssh::end_connections(std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace parlowen::host::web
