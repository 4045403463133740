// The strict decoder behind ssh_send: what it accepts and its exact failure texts.
#include "core/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace parlowen::core {
namespace {

std::string as_text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(Base64DecodeStrict, AcceptsCanonicalTextAndRoundTripsEveryByte) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},         {"Zg==", "f"},         {"Zm8=", "fo"},         {"Zm9v", "foo"},
        {"Zm9vYg==", "foob"}, {"Zm9vYmE=", "fooba"}, {"Zm9vYmFy", "foobar"}, {"//4=", "\xff\xfe"},
        {"+/+/", "\xfb\xff\xbf"},
    };
    for (auto [text, want] : cases) {
        auto got = base64_decode_strict(text);
        ASSERT_TRUE(got.ok()) << text << ": " << got.error();
        EXPECT_EQ(as_text(*got), want) << text;
    }
    std::vector<std::uint8_t> all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
    for (std::size_t n = 0; n <= all.size(); n += 37) {
        std::span<const std::uint8_t> part(all.data(), n);
        auto back = base64_decode_strict(base64_encode(part));
        ASSERT_TRUE(back.ok()) << n;
        EXPECT_TRUE(std::equal(back->begin(), back->end(), part.begin(), part.end())) << n;
    }
}

TEST(Base64DecodeStrict, RejectsWithTheDecoderTexts) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        // Bytes outside the alphabet, at their offset; the first one wins.
        {"QQ==\n", "Invalid symbol 10, offset 4."},
        {"QU\nJD", "Invalid symbol 10, offset 2."},
        {"QU JD", "Invalid symbol 32, offset 2."},
        {"QUJD-_==", "Invalid symbol 45, offset 4."},
        {"QUJ\xc3\xa9", "Invalid symbol 195, offset 3."},
        {std::string_view("QU\0D", 4), "Invalid symbol 0, offset 2."},
        // Padding that symbols follow counts as a symbol in the wrong place.
        {"QQ=A", "Invalid symbol 61, offset 2."},
        {"Zg==Zg==", "Invalid symbol 61, offset 2."},
        {"=QUJ", "Invalid symbol 61, offset 0."},
        {"Q=\n=", "Invalid symbol 10, offset 2."},
        // One symbol left over: no padding can make a byte of it.
        {"Q", "Invalid input length: 1"},
        {"Q===", "Invalid input length: 1"},
        {"QUJDR", "Invalid input length: 5"},
        {"QUJDR=", "Invalid input length: 5"},
        // Padding missing, short or too long.
        {"QQ", "Invalid padding"},
        {"QQ=", "Invalid padding"},
        {"QUI", "Invalid padding"},
        {"QQ===", "Invalid padding"},
        {"QUJD=", "Invalid padding"},
        {"QUJD====", "Invalid padding"},
        {"=", "Invalid padding"},
        {"====", "Invalid padding"},
        // Unused bits of the last symbol set: "QR==" would also read as "A".
        {"QR==", "Invalid last symbol 82, offset 1."},
        {"QUJ=", "Invalid last symbol 74, offset 2."},
        {"QUJDRF==", "Invalid last symbol 70, offset 5."},
    };
    for (auto [text, want] : cases) {
        auto got = base64_decode_strict(text);
        ASSERT_FALSE(got.ok()) << text;
        EXPECT_EQ(got.error(), want) << text;
    }
}

}  // namespace
}  // namespace parlowen::core
