/*
 * Checks how a page's calls are routed and answered, without a real window or web view. A fixture
 * sends each call through route_call() with an App over a fake host and a HostOps that writes down
 * what it is given, then returns both the answer and what was written down. Host operations are
 * named "plugin:group|operation"; a name without that prefix is looked up among the application's
 * commands. Separate tests cover the links the opener accepts and the exact JSON text of replies
 * and events.
 */
#include "host/bridge.hpp"
#include "host/host_ops.hpp"

#include "../app/fake_host.hpp"

#include <gtest/gtest.h>

namespace parlowen::host {
namespace {

TEST(OpenerAllows, OnlyWebMailAndPhoneLinks) {
    struct Case {
        const char* url;
        bool want;
    };
    // The scheme is compared without regard to case, and something must follow it: "https:" and
    // "mailto:" alone are refused. Web links also need both slashes, so "http:/x" fails, and a
    // bare path has no scheme at all.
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
    // A successful body is already JSON and goes in as it stands, so "null" becomes a null and not
    // a string.
    EXPECT_EQ(encode_reply(7, true, "null"), R"({"id":7,"ok":null})");
    EXPECT_EQ(encode_reply(7, true, R"({"a":[1]})"), R"({"id":7,"ok":{"a":[1]}})");
    // An error is plain text and is escaped into a JSON string. Without an id the key is left out
    // altogether.
    EXPECT_EQ(encode_reply(std::nullopt, false, "bad \"x\"\n"), R"({"err":"bad \"x\"\n"})");
    EXPECT_EQ(encode_event("ssh-data", json{{"sessionId", "s"}}), R"({"event":"ssh-data","payload":{"sessionId":"s"}})");
}

// Notes what reached it, decoded, and answers null.
class RecordingOps : public HostOps {
public:
    // Notes each call with its undecoded arguments, apart from the operations below, so a test can
    // see a call whose arguments were then refused.
    void on_call(std::string_view op, const json& args, const std::string& caller) override {
        calls.push_back(std::string(op) + " " + args.dump() + " " + caller);
    }
    void set_title(OpCall c, TitleArgs a) override { done(c, "set_title " + a.title); }
    void destroy_window(OpCall c) override { done(c, "destroy_window"); }
    void intercept_close(OpCall c, InterceptCloseArgs a) override { done(c, "intercept_close " + yes(a.enabled)); }
    void message(OpCall c, MessageArgs a) override { done(c, "message " + a.message + " " + kind(a.kind)); }
    void confirm(OpCall c, MessageArgs a) override {
        // Optional fields that hold nothing are written as "-", which keeps them apart from an
        // empty string.
        done(c, "confirm " + a.message + " " + kind(a.kind) + " " + a.ok_label.value_or("-") + " " + a.cancel_label.value_or("-"));
    }
    void open_dialog(OpCall c, OpenDialogArgs a) override {
        // Each filter adds a space, its name, a colon and its extensions with a comma after each,
        // so one text filter reads " Text:txt,".
        std::string f;
        for (const auto& filter : a.filters) {
            f += " " + filter.name + ":";
            for (const auto& e : filter.extensions) f += e + ",";
        }
        // A missing flag reads as "no", the same as false.
        done(c, "open_dialog " + yes(a.directory.value_or(false)) + " " + yes(a.multiple.value_or(false)) + " " + a.default_path.value_or("-") + f);
    }
    void save_dialog(OpCall c, SaveDialogArgs a) override { done(c, "save_dialog " + a.title.value_or("-")); }
    void read_text(OpCall c) override { done(c, "read_text"); }
    void write_text(OpCall c, TextArgs a) override { done(c, "write_text " + a.text); }
    void read_primary(OpCall c) override { done(c, "read_primary"); }
    void notification_permission(OpCall c) override { done(c, "notification_permission"); }
    void request_notification_permission(OpCall c) override { done(c, "request_notification_permission"); }
    void notify(OpCall c, NotifyArgs a) override { done(c, "notify " + a.title + " " + a.body.value_or("-")); }
    void open_url(OpCall c, UrlArgs a) override { done(c, "open_url " + a.url); }
    void set_popup_colors(OpCall c, PopupColorsArgs a) override {
        // The colours are written in a fixed order, so two swapped fields would show up in the
        // expected text.
        done(c, "set_popup_colors " + a.background.hex + " " + a.text.hex + " " + a.muted.hex + " " + a.accent.hex + " " +
                    a.on_accent.hex + " " + a.border.hex);
    }
    void hold_tooltips(OpCall c, TooltipsArgs a) override { done(c, "hold_tooltips " + yes(a.held)); }

    std::vector<std::string> calls;  // every call as it came
    std::string reached;             // the last one that reached an operation, decoded

private:
    static std::string yes(bool b) { return b ? "yes" : "no"; }
    static std::string kind(DialogKind k) {
        return k == DialogKind::Info ? "info" : k == DialogKind::Warning ? "warning" : "error";
    }
    // Every operation ends here: it writes down its decoded arguments with the calling window and
    // answers null at once, so a call that gets this far yields "ok null".
    void done(OpCall& c, std::string what) {
        reached = what + " @" + c.caller;
        c.reply.ok_null();
    }
};

// The two ends of one call: what the page is told and what the host was asked to do. A call that
// stops before the host leaves the second empty.
struct Routed {
    std::string answer;  // "ok BODY" or "err TEXT"
    std::string reached;
};

class RouteCall : public ::testing::Test {
protected:
    void SetUp() override { app::setup_app(app); }

    // Sends one call and returns its outcome. The answer must arrive before route_call() returns,
    // because the callback writes to a local variable that is read right after it.
    Routed route(const std::string& name, app::RequestBody args, const std::string& caller = "main") {
        std::string got;
        // Cleared first, or a call that never reaches the host would show the operation of the
        // call before it.
        ops.reached.clear();
        route_call(app, ops, {name, std::move(args), caller, app::Reply([&got](bool ok, std::string body) {
                                  got = (ok ? "ok " : "err ") + body;
                              })});
        return {got, ops.reached};
    }

    // The App is built from the runtime and the fake host, so both are declared before it and
    // destroyed after it.
    core::Runtime runtime{1, 1};
    parlowen::testing::FakeHost fake;
    app::App app{runtime, fake};
    RecordingOps ops;
};

TEST_F(RouteCall, HostOperationsCommandsAndUnknownNames) {
    // A host operation reaches the host decoded; one called with a body that is not an object
    // gets an empty object.
    EXPECT_EQ(route("plugin:dialog|open", json{{"directory", true}, {"filters", {{{"name", "Text"}, {"extensions", {"txt"}}}}}},
                    "sftp-1")
                  .reached,
              "open_dialog yes no - Text:txt, @sftp-1");
    EXPECT_EQ(route("plugin:clipboard|read_primary", json::array()).reached, "read_primary @main");
    // The host gets the name without the "plugin:" prefix, and the array that was sent has become
    // an empty object.
    EXPECT_EQ(ops.calls.back(), "clipboard|read_primary {} main");

    // The version and the opener's rule are the table's own.
    EXPECT_EQ(route("plugin:app|version", json::object()).answer, R"(ok ")" + std::string(kAppVersion) + R"(")");
    // The scheme is checked before the host is asked, so the refusal comes back as an error and
    // the host has no part in it.
    EXPECT_EQ(route("plugin:opener|open_url", json{{"url", "file:///etc/passwd"}}).answer, "err opener: scheme not allowed");
    EXPECT_EQ(route("plugin:opener|open_url", json{{"url", "https://example.invalid/"}}).reached,
              "open_url https://example.invalid/ @main");

    // A name without the prefix runs an application command; no start folder was stored here, so
    // the answer is null.
    EXPECT_EQ(route("take_initial_cwd", json::object()).answer, "ok null");
    // Names are matched by case, and the error repeats the name just as it was sent, prefix
    // included.
    EXPECT_EQ(route("Take_initial_cwd", json::object()).answer, "err Command Take_initial_cwd not found");
    EXPECT_EQ(route("plugin:no|such_op", json::object()).answer, "err Command plugin:no|such_op not found");
    EXPECT_EQ(route("plugin:window|Set_title", json{{"title", "x"}}).answer,
              "err Command plugin:window|Set_title not found");
}

// Both hosts decode through the one table, so a bad argument reads the same in either, in the
// words of the application's commands; it never reaches the host, which still sees the call.
TEST_F(RouteCall, HostOperationArgumentsAreDecodedOnce) {
    // One call and its expected outcome. The start of the wanted text decides what is compared:
    // "err " means the answer, anything else the operation noted by the host.
    struct Case {
        const char* op;
        json args;
        const char* want;  // the answer ("err ...") or what reached the host
    };
    const json colours = {{"background", "#0d1119"}, {"text", "#d5dbe5"}, {"muted", "#6b7686"},
                          {"accent", "#7aa2f7"},     {"onAccent", "#0A0D13"}, {"border", "#1e2632"}};
    // Differs from the good set in one value only, so the error can come from nothing but
    // `accent`.
    json named_accent = colours;
    named_accent["accent"] = "blue";
    // The rows pair good calls with bad ones. A missing required key and a value of the wrong type
    // are worded differently. Null counts as absent for an optional field, as with `cancelLabel`,
    // but is a type error for the required `text`. A message without a kind is "info". A fault
    // deep inside a filter is still reported under the argument `filters`, and the command is
    // named by the part after the bar, such as `open`. With several colours missing, only the
    // first, `text`, is reported.
    const Case cases[] = {
        {"window|set_title", {{"title", "Files"}}, "set_title Files @main"},
        {"window|set_title", json::object(),
         "err invalid args `title` for command `set_title`: command set_title missing required key title"},
        {"window|set_title", {{"title", 5}},
         "err invalid args `title` for command `set_title`: invalid type: integer `5`, expected a string"},
        {"window|intercept_close", {{"enabled", "yes"}},
         "err invalid args `enabled` for command `intercept_close`: invalid type: string \"yes\", expected a boolean"},
        {"dialog|message", {{"message", "m"}}, "message m info @main"},
        {"dialog|confirm", {{"message", "m"}, {"kind", "warning"}, {"okLabel", "Delete"}, {"cancelLabel", nullptr}},
         "confirm m warning Delete - @main"},
        {"dialog|message", {{"message", "m"}, {"kind", "loud"}},
         "err invalid args `kind` for command `message`: unknown variant `loud`, expected one of `info`, `warning`, `error`"},
        {"dialog|open", {{"directory", nullptr}, {"multiple", true}, {"defaultPath", "/tmp"}}, "open_dialog no yes /tmp @main"},
        {"dialog|open", {{"multiple", 1}},
         "err invalid args `multiple` for command `open`: invalid type: integer `1`, expected a boolean"},
        {"dialog|open", {{"filters", {{{"name", "x"}}}}},
         "err invalid args `filters` for command `open`: missing field `extensions`"},
        {"dialog|save", {{"filters", {{{"name", "x"}, {"extensions", {"md", 3}}}}}},
         "err invalid args `filters` for command `save`: invalid type: integer `3`, expected a string"},
        {"clipboard|write_text", {{"text", "a\nb"}}, "write_text a\nb @main"},
        {"clipboard|write_text", {{"text", nullptr}},
         "err invalid args `text` for command `write_text`: invalid type: null, expected a string"},
        {"notification|notify", {{"title", "t"}}, "notify t - @main"},
        {"app|set_popup_colors", colours, "set_popup_colors #0d1119 #d5dbe5 #6b7686 #7aa2f7 #0A0D13 #1e2632 @main"},
        {"app|set_popup_colors", named_accent,
         "err invalid args `accent` for command `set_popup_colors`: invalid value: string \"blue\", expected a colour #rrggbb"},
        {"app|set_popup_colors", json({{"background", "#000000"}}),
         "err invalid args `text` for command `set_popup_colors`: command set_popup_colors missing required key text"},
        {"app|hold_tooltips", {{"held", true}}, "hold_tooltips yes @main"},
        {"app|hold_tooltips", json::object(),
         "err invalid args `held` for command `hold_tooltips`: command hold_tooltips missing required key held"},
    };
    for (const Case& c : cases) {
        // The call log grows over the whole loop, so each row is judged by the difference it
        // makes.
        const std::size_t before = ops.calls.size();
        const Routed r = route(std::string("plugin:") + c.op, c.args);
        const std::string_view want = c.want;
        if (want.starts_with("err ")) {
            EXPECT_EQ(r.answer, want) << c.op << " " << c.args;
            // A refused argument must stop the call before the operation runs, not just change its
            // answer.
            EXPECT_EQ(r.reached, "") << c.op << " " << c.args;
        } else {
            EXPECT_EQ(r.answer, "ok null") << c.op << " " << c.args;
            EXPECT_EQ(r.reached, want) << c.op << " " << c.args;
        }
        // The host sees each call exactly once, whether or not its arguments could be decoded.
        EXPECT_EQ(ops.calls.size(), before + 1) << c.op;
    }
}

}  // namespace
}  // namespace parlowen::host
