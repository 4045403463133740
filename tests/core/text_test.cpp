#include "core/text.hpp"

#include <gtest/gtest.h>

#include <array>
#include <set>

namespace parlowen::core {
namespace {

TEST(Base64, Rfc4648Vectors) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe", "//4="},
    };
    for (auto [in, want] : cases) {
        std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(in.data()), in.size());
        EXPECT_EQ(base64_encode(bytes), want) << in;
    }
}

TEST(PercentDecode, EscapesPlusAndMalformedInput) {
    EXPECT_EQ(percent_decode("/a%20b%2Fc"), "/a b/c");
    EXPECT_EQ(percent_decode("a+b"), "a+b");
    EXPECT_EQ(percent_decode("a+b%2B", true), "a b+");
    EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
    EXPECT_EQ(percent_decode("%"), "%");
    EXPECT_EQ(percent_decode("%00x").size(), 2u);
}

TEST(RandomBytes, FillsTheWholeBuffer) {
    std::set<std::array<std::uint8_t, 16>> seen;
    for (int i = 0; i < 8; ++i) {
        std::array<std::uint8_t, 16> b{};
        random_bytes(b);
        seen.insert(b);
    }
    EXPECT_EQ(seen.size(), 8u);
}

}  // namespace
}  // namespace parlowen::core
