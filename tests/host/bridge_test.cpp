#include "host/bridge.hpp"

#include "../app/fake_host.hpp"

#include <gtest/gtest.h>

namespace parlowen::host {
namespace {

TEST(OpenerAllows, OnlyWebMailAndPhoneLinks) {
    struct Case {
        const char* url;
        bool want;
    };
    const Case cases[] = {
        {"https://example.com/x", true}, {"HTTP://example.com", true}, {"mailto:a@b.c", true},
        {"tel:+100", true},              {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
        {"parlowen://app/", false},      {"/tmp/x", false},             {"https:", false},
        {"http:/x", false},              {"", false},                   {"data:text/html,x", false},
        {"mailto:", false},              {"ht tp://x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(opener_allows(c.url), c.want) << c.url;
}

TEST(Wire, RepliesAndEvents) {
    EXPECT_EQ(encode_reply(7, true, "null"), R"({"id":7,"ok":null})");
    EXPECT_EQ(encode_reply(7, true, R"({"a":[1]})"), R"({"id":7,"ok":{"a":[1]}})");
    EXPECT_EQ(encode_reply(std::nullopt, false, "bad \"x\"\n"), R"({"err":"bad \"x\"\n"})");
    EXPECT_EQ(encode_event("ssh-data", json{{"sessionId", "s"}}), R"({"event":"ssh-data","payload":{"sessionId":"s"}})");
}

class RecordingOps : public HostOps {
public:
    void call(std::string_view op, const json& args, const std::string& caller, app::Reply reply) override {
        seen = std::string(op) + " " + args.dump() + " " + caller;
        reply.ok_null();
    }
    std::string seen;
};

TEST(RouteCall, HostOperationsCommandsAndUnknownNames) {
    core::Runtime runtime{1, 1};
    parlowen::testing::FakeHost fake;
    app::App app{runtime, fake};
    app::setup_app(app);
    RecordingOps ops;
    std::string got;
    auto reply = [&got](bool ok, std::string body) { got = (ok ? "ok " : "err ") + body; };

    route_call(app, ops, {"plugin:dialog|open", json{{"directory", true}}, "sftp-1", app::Reply(reply)});
    EXPECT_EQ(ops.seen, R"(dialog|open {"directory":true} sftp-1)");
    EXPECT_EQ(got, "ok null");

    // A host operation called with a body that is not an object still gets an object.
    route_call(app, ops, {"plugin:app|version", json::array(), "main", app::Reply(reply)});
    EXPECT_EQ(ops.seen, "app|version {} main");

    route_call(app, ops, {"take_initial_cwd", json::object(), "main", app::Reply(reply)});
    EXPECT_EQ(got, "ok null");

    route_call(app, ops, {"Take_initial_cwd", json::object(), "main", app::Reply(reply)});
    EXPECT_EQ(got, "err Command Take_initial_cwd not found");
}

}  // namespace
}  // namespace parlowen::host
