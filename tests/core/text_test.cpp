/*
 * Checks the text helpers against fixed inputs and known results: Base64 both ways,
 * percent-decoding, path joining, random bytes and the wiping of strings inside a JSON value. The
 * tests share no state, so they can run in any order. Table cases print their input on failure,
 * and the round-trip test prints the length that failed.
 */
#include "core/json.hpp"
#include "core/text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <vector>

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

TEST(Base64, EveryByteValueAtEveryTailLengthRoundTrips) {
    std::vector<std::uint8_t> bytes(256 * 3 + 2);
    // 7 is odd, so each run of 256 steps passes through every byte value once. Adding i / 256
    // shifts the next run by one, so the runs differ.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    // 768, 769 and 770 bytes leave 0, 1 and 2 bytes after the last full group of three, which
    // covers each padding form.
    for (const std::size_t n : {std::size_t{256 * 3}, std::size_t{256 * 3 + 1}, std::size_t{256 * 3 + 2}}) {
        const std::span<const std::uint8_t> in(bytes.data(), n);
        const std::string text = base64_encode(in);
        // Every started group of three bytes gives four characters: 768 bytes give 1024, while 769
        // and 770 both give 1028.
        ASSERT_EQ(text.size(), (n + 2) / 3 * 4);
        auto back = base64_decode_strict(text);
        ASSERT_TRUE(back) << n;
        EXPECT_TRUE(std::equal(back->begin(), back->end(), in.begin(), in.end())) << n;
    }
}

TEST(PercentDecode, EscapesPlusAndMalformedInput) {
    EXPECT_EQ(percent_decode("/a%20b%2Fc"), "/a b/c");
    EXPECT_EQ(percent_decode("a+b"), "a+b");
    // Only the flag turns a plus into a space, and an escaped plus stays a plus even then.
    EXPECT_EQ(percent_decode("a+b%2B", true), "a b+");
    EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
    EXPECT_EQ(percent_decode("%"), "%");
    EXPECT_EQ(percent_decode("%00x").size(), 2u);
}

TEST(JoinPath, OneSlashBetweenFolderAndName) {
    EXPECT_EQ(join_path("/", "etc"), "/etc");
    EXPECT_EQ(join_path("/srv/", "data"), "/srv/data");
    EXPECT_EQ(join_path("/home/u", "a.txt"), "/home/u/a.txt");
    EXPECT_EQ(join_path("", "a.txt"), "/a.txt");
    EXPECT_EQ(join_path("C:\\", "a"), "C:\\/a");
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

TEST(WipeJsonStrings, ZeroesEveryStringInPlace) {
    json body = json::parse(R"({"serverId":"s1","secret":"hunter2","nested":[{"x":"abc"}],"n":5})");
    // Taken before the wipe, so the later comparison shows the string was overwritten where it lay
    // and not replaced.
    const std::string* secret = &body["secret"].get_ref<const std::string&>();
    wipe_json_strings(body);
    // The same buffers, now zeros of the same length; numbers and the shape are left alone.
    EXPECT_EQ(&body["secret"].get_ref<const std::string&>(), secret);
    EXPECT_EQ(body["secret"], std::string(7, '\0'));
    EXPECT_EQ(body["serverId"], std::string(2, '\0'));
    EXPECT_EQ(body["nested"][0]["x"], std::string(3, '\0'));
    EXPECT_EQ(body["n"], 5);
}

}  // namespace
}  // namespace parlowen::core
