// Stored names (time stamp, hostile extensions and file names) and the clipboard's PNG.
#include "paste/paste.hpp"
#include "support/env_var.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <ctime>

namespace parlowen::paste {
namespace {

TEST(PasteNames, TimeStampIsLocalTimeWithMilliseconds) {
    // POSIX states the offset as what must be added to local time to reach UTC, hence the minus
    // sign for a zone in the east.
    testing::EnvVar tz("TZ", "XYZ-02");  // two hours east of UTC
    ::tzset();
    // The value is 12:00:00.007 UTC on 15 June 2025, so the stamp must read 14:00:00 and pad the 7
    // milliseconds to 007.
    const auto t = std::chrono::system_clock::time_point(std::chrono::milliseconds(1'749'988'800'007));
    EXPECT_EQ(paste_time_stamp(t), "20250615-140000.007");
    ::unsetenv("TZ");
    ::tzset();
}

TEST(PasteNames, ExtensionIsUsedOnlyWhenPlain) {
    // Eight characters pass and nine do not, and letter case is kept. An extension with one bad
    // character is replaced whole by png, never cleaned up.
    const std::pair<const char*, const char*> cases[] = {
        {"png", "png"},          {"JPEG", "JPEG"},        {"webp2", "webp2"},     {"12345678", "12345678"},
        {"", "png"},             {"123456789", "png"},    {"../x", "png"},        {"png/../../a", "png"},
        {"p g", "png"},          {"png;rm -rf ~", "png"}, {"$(id)", "png"},       {"é", "png"},
        {"png\n", "png"},        {".png", "png"},
    };
    for (const auto& [ext, want] : cases) EXPECT_EQ(safe_extension(ext), want) << ext;
}

TEST(PasteNames, SourceNameKeepsOnlySafeCharacters) {
    // The last path component is taken, leading dots and dashes are dropped, and each other
    // unwanted character becomes one underscore: the two characters of 日本 give two, not one per
    // byte. When nothing usable is left, the name is image.png.
    const std::pair<const char*, const char*> cases[] = {
        {"/home/u/shot.png", "shot.png"},
        {"/home/u/photo 1 (copy).PNG", "photo_1__copy_.PNG"},
        {"../../etc/passwd", "passwd"},
        {"/tmp/$(rm -rf ~).png", "__rm_-rf___.png"},
        {"/tmp/-rf", "rf"},
        {"/tmp/.bashrc", "bashrc"},
        {"/tmp/..-.x", "x"},
        {"/tmp/日本.png", "__.png"},
        {"/tmp/a\nb;c`d'e\"f", "a_b_c_d_e_f"},
        {"/tmp/\xff.png", "_.png"},
        {"/tmp/dir/", "dir"},
        {"/tmp/x/.", "x"},
        {"/tmp/x/..", "image.png"},
        {"/", "image.png"},
        {"", "image.png"},
        {"/tmp/...", "image.png"},
    };
    for (const auto& [path, want] : cases) EXPECT_EQ(safe_source_name(path), want) << path;
}

// Returns an empty vector if libpng rejects the data, and then leaves w and h untouched.
std::vector<std::uint8_t> decode_png(const std::vector<std::uint8_t>& png, std::uint32_t& w, std::uint32_t& h) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return {};
    // The begin call fills in the image's own format, so the wanted one is set after it, and
    // before PNG_IMAGE_SIZE, which depends on it.
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> out(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr)) return {};
    w = image.width;
    h = image.height;
    return out;
}

TEST(ClipboardPng, EncodesTheFirstWidthByHeightPixels) {
    // Two pixels and four surplus bytes, which are ignored.
    const std::vector<std::uint8_t> rgba{255, 0, 0, 255, 0, 128, 255, 64, 9, 9, 9, 9};
    // 2 x 1 x 4 = 8 of the 12 bytes belong to the image.
    auto png = encode_clipboard_png(rgba, 2, 1);
    ASSERT_TRUE(png) << png.error();
    ASSERT_GE(png->size(), 8u);
    EXPECT_EQ(std::memcmp(png->data(), "\x89PNG\r\n\x1a\n", 8), 0);
    std::uint32_t w = 0, h = 0;
    EXPECT_EQ(decode_png(*png, w, h), std::vector<std::uint8_t>(rgba.begin(), rgba.begin() + 8));
    EXPECT_EQ(w, 2u);
    EXPECT_EQ(h, 1u);
}

TEST(ClipboardPng, RefusesShortOrOverflowingBuffers) {
    const std::vector<std::uint8_t> seven(7, 0);
    EXPECT_EQ(encode_clipboard_png(seven, 2, 1).error(), "invalid clipboard image data");
    // In 32-bit arithmetic this size would wrap to 1 x 4 = 4 bytes, which seven bytes would
    // satisfy; the check must not be fooled by that.
    EXPECT_EQ(encode_clipboard_png(seven, 0xFFFFFFFFu, 0xFFFFFFFFu).error(), "invalid clipboard image data");
    // Zero width needs zero bytes, so the length check passes and the encoder is what refuses.
    auto empty = encode_clipboard_png({}, 0, 5);
    ASSERT_FALSE(empty);
    EXPECT_TRUE(empty.error().starts_with("png encode: ")) << empty.error();
}

}  // namespace
}  // namespace parlowen::paste
