// The desktop host's clipboard image for image pastes, read from the real GTK clipboard.
#include "gtk_fixture.hpp"

#include "host/gtk/host_impl.hpp"

namespace parlowen::testing {
namespace {

using platform::ClipboardImage;

// The outer optional is empty until an answer comes; the inner one is empty when the answer is
// that the clipboard holds no image.
std::optional<std::optional<ClipboardImage>> read_image(platform::ClipboardImageSource& source) {
    std::optional<std::optional<ClipboardImage>> got;
    source.read_clipboard_image([&got](std::optional<ClipboardImage> image) { got = std::move(image); });
    // The answer may come later from the GTK main loop, so the loop is kept turning until it does.
    EXPECT_TRUE(spin_until([&] { return got.has_value(); }, 20));
    return got;
}

TEST(ClipboardImage, GivesTheClipboardsPixelsAsRgba) {
    host::gtk::MainThread main;
    auto source = host::gtk::make_clipboard_image_source(main);
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);

    // An image without alpha comes back opaque, rows without padding.
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 3, 2);
    guchar* px = gdk_pixbuf_get_pixels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            // Rows are reached through the stride, since a row of 3 * 3 = 9 bytes may be padded in
            // memory.
            guchar* p = px + y * stride + x * 3;
            p[0] = static_cast<guchar>(10 * x);
            p[1] = static_cast<guchar>(100 + y);
            p[2] = 7;
        }
    }
    gtk_clipboard_set_image(clipboard, pixbuf);
    // The clipboard holds its own reference, so the test can drop its one here.
    g_object_unref(pixbuf);
    auto got = read_image(*source);
    ASSERT_TRUE(got && *got);
    const ClipboardImage& image = **got;
    EXPECT_EQ(image.width, 3u);
    EXPECT_EQ(image.height, 2u);
    ASSERT_EQ(image.rgba.size(), 3u * 2u * 4u);
    EXPECT_EQ(image.rgba[0 * 4 + 0], 0);
    // The last pixel starts at (1 * 3 + 2) * 4 = 20; its red is 10 * 2 = 20 and its green 100 + 1
    // = 101.
    EXPECT_EQ(image.rgba[(1 * 3 + 2) * 4 + 0], 20);
    EXPECT_EQ(image.rgba[(1 * 3 + 2) * 4 + 1], 101);
    EXPECT_EQ(image.rgba[(1 * 3 + 2) * 4 + 3], 255);

    // Setting text replaces the image, so the source must answer, but with no image.
    gtk_clipboard_set_text(clipboard, "only text", -1);
    got = read_image(*source);
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->has_value());
}

}  // namespace
}  // namespace parlowen::testing
