// The pure rules of the test host: reading tokens out of requests, and reading the page's
// frames.
#include "host/web/http_rules.hpp"
#include "host/web/wire.hpp"

#include <gtest/gtest.h>

namespace parlowen::host::web {
namespace {

// Pins the text-level rules on which the test host's request handling rests, with no socket or
// running host. Values are taken out of targets and cookie headers, tokens are compared and made,
// and frames become either a Call or a BadRequest, the latter turned into the exact reply the page
// would get. An absent value is nullopt, while one that is present but empty is an empty string.
TEST(HttpRules, QueryAndCookieValues) {
    EXPECT_EQ(target_path("/a/b?token=x#f"), "/a/b");
    EXPECT_EQ(target_path("/?"), "/");

    EXPECT_EQ(query_param("/bridge?token=abc&label=main", "label"), "main");
    EXPECT_EQ(query_param("/bridge?label=sftp-a%20b+c&label=second", "label"), "sftp-a b c");
    EXPECT_EQ(query_param("/?tokenx=1&token=", "token"), "");
    EXPECT_EQ(query_param("/?token", "token"), "");
    EXPECT_EQ(query_param("/?%74oken=x", "token"), "x");
    EXPECT_EQ(query_param("/?a=%zz%4", "a"), "%zz%4");
    EXPECT_EQ(query_param("/index.html", "token"), std::nullopt);
    EXPECT_EQ(query_param("/?x=1", "token"), std::nullopt);

    EXPECT_EQ(cookie_value("parlowen_token=abc", "parlowen_token"), "abc");
    EXPECT_EQ(cookie_value("a=1;  parlowen_token = \"abc\" ; b=2", "parlowen_token"), "abc");
    EXPECT_EQ(cookie_value("xparlowen_token=abc; b", "parlowen_token"), std::nullopt);
    EXPECT_EQ(cookie_value("", "parlowen_token"), std::nullopt);
}

// Neither a shared prefix nor an empty string passes as a match: "00ff0" differs from "00ff" by
// its length alone.
TEST(HttpRules, TokensCompareWhole) {
    EXPECT_TRUE(same_token("00ff", "00ff"));
    EXPECT_FALSE(same_token("00ff", "00fe"));
    EXPECT_FALSE(same_token("00ff", "00ff0"));
    EXPECT_FALSE(same_token("", "00"));

    const std::string a = new_token();
    // At four bits a digit, 64 hexadecimal digits carry 256 bits.
    EXPECT_EQ(a.size(), 64u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, new_token());
}

TEST(Wire, CallsAndBadFrames) {
    auto call = std::get<Call>(parse_call(R"({"id":3,"cmd":"take_initial_cwd"})"));
    EXPECT_EQ(call.id, 3u);
    EXPECT_EQ(call.cmd, "take_initial_cwd");
    // A call without args gets an empty object, so commands need not tell a missing body from an
    // empty one.
    EXPECT_EQ(call.args, nlohmann::json::object());
    // A body that is not an object is left to the argument rules.
    EXPECT_EQ(std::get<Call>(parse_call(R"({"id":0,"cmd":"x","args":[1]})")).args, nlohmann::json::array({1}));

    // The id is checked before cmd, and a valid id is echoed so that the page can match the error
    // to its call: {"id":4} is answered with id 4, but {"cmd":"x"} with null.
    const struct {
        const char* frame;
        const char* reply;
    } bad[] = {
        {R"([1,2])", R"({"id":null,"err":"bad request: a request is a JSON object"})"},
        {R"({"cmd":"x"})", R"({"id":null,"err":"bad request: id must be a non-negative integer"})"},
        {R"({"id":-1,"cmd":"x"})", R"({"id":null,"err":"bad request: id must be a non-negative integer"})"},
        {R"({"id":1.5,"cmd":"x"})", R"({"id":null,"err":"bad request: id must be a non-negative integer"})"},
        {R"({"id":"1","cmd":"x"})", R"({"id":null,"err":"bad request: id must be a non-negative integer"})"},
        {R"({"id":4})", R"({"id":4,"err":"bad request: cmd must be a string"})"},
        {R"({"id":4,"cmd":7})", R"({"id":4,"err":"bad request: cmd must be a string"})"},
    };
    for (const auto& c : bad) {
        auto parsed = parse_call(c.frame);
        ASSERT_TRUE(std::holds_alternative<BadRequest>(parsed)) << c.frame;
        EXPECT_EQ(bad_request_frame(std::get<BadRequest>(parsed)), c.reply) << c.frame;
    }

    // A frame cut off in the middle yields no id even though one was readable. Only the start of
    // the message is fixed, as the rest may be the parser's own wording.
    auto not_json = parse_call("{\"id\":1,");
    ASSERT_TRUE(std::holds_alternative<BadRequest>(not_json));
    EXPECT_FALSE(std::get<BadRequest>(not_json).id);
    EXPECT_TRUE(std::get<BadRequest>(not_json).why.starts_with("not JSON: ")) << std::get<BadRequest>(not_json).why;
}

}  // namespace
}  // namespace parlowen::host::web
