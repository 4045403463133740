// Pieces of the desktop host that need no web view: the window icon, the paths of a drop and
// the drawing settings.
#include "gtk_fixture.hpp"

#include "host/gtk/host_impl.hpp"

#include <glib/gstdio.h>

namespace parlowen::testing {
namespace {

// Checks three separate helpers of the GTK host by calling them directly, with no window or page
// involved. The icon is judged by sampling single pixels, the drop paths by comparing a whole
// list, and the drawing choice by changing a scratch directory and one environment variable
// between calls. That variable belongs to the whole process, so the test that sets it also clears
// it at both ends.
struct Pixel {
    int r, g, b, a;
};

// Rows are stepped by the rowstride because a pixbuf may pad them beyond width times channels. The
// fourth channel is read without a check, so the image needs alpha and x and y must lie inside it.
Pixel pixel_at(GdkPixbuf* p, int x, int y) {
    const guchar* row = gdk_pixbuf_get_pixels(p) + y * gdk_pixbuf_get_rowstride(p);
    const guchar* px = row + x * gdk_pixbuf_get_n_channels(p);
    return {px[0], px[1], px[2], px[3]};
}

TEST(WindowIcon, IsAGradientSquareWithADarkPromptAndClearCorners) {
    GdkPixbuf* icon = host::gtk::app_icon();
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(icon), 32);
    EXPECT_EQ(gdk_pixbuf_get_height(icon), 32);
    EXPECT_TRUE(gdk_pixbuf_get_has_alpha(icon));
    EXPECT_EQ(gdk_pixbuf_get_n_channels(icon), 4);
    for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}}) EXPECT_EQ(pixel_at(icon, x, y).a, 0) << x << "," << y;

    const Pixel left = pixel_at(icon, 3, 4);    // background near the left edge: blue
    const Pixel right = pixel_at(icon, 28, 4);  // near the right edge: violet
    EXPECT_EQ(left.a, 255);
    EXPECT_GT(left.b, left.r);
    // The margin of 40 demands a visible change of colour across the icon, not a rounding
    // difference.
    EXPECT_GT(right.r, left.r + 40);
    EXPECT_LT(right.g, left.g);
    const Pixel chevron = pixel_at(icon, 14, 16);  // the tip of ">"
    const Pixel underscore = pixel_at(icon, 20, 22);
    for (const Pixel& p : {chevron, underscore}) {
        EXPECT_EQ(p.a, 255);
        // The three channels can add up to 765, so a sum below 120 means nearly black.
        EXPECT_LT(p.r + p.g + p.b, 120);
    }
}

TEST(DropPaths, OnlyLocalFilesBecomePaths) {
    // A file URI may name this machine's own host and still be local; "elsewhere" in the list
    // below is dropped.
    const std::string here = std::string("file://") + g_get_host_name() + "/tmp/h";
    const std::vector<std::string> uris{"file:///tmp/a%20b.txt", "file://localhost/tmp/c", here, "file://elsewhere/tmp/d",
                                        "https://example.invalid/e", "not a uri"};
    EXPECT_EQ(host::gtk::local_paths_of_uris(uris), (std::vector<std::string>{"/tmp/a b.txt", "/tmp/c", "/tmp/h"}));
}

TEST(SoftwareGl, IsAssumedWithoutARenderNodeOrWhenMesaIsToldTo) {
    // The template must be a writable array, since g_mkdtemp puts the final name into it.
    char dir_template[] = "/tmp/parlowen-dri-XXXXXX";
    const std::string dir = g_mkdtemp(dir_template);
    const std::string card = dir + "/card0";
    const std::string render = dir + "/renderD128";
    g_unsetenv("LIBGL_ALWAYS_SOFTWARE");

    EXPECT_FALSE(host::gtk::has_render_node(dir + "/missing"));
    EXPECT_TRUE(host::gtk::software_gl(dir + "/missing"));
    ASSERT_TRUE(g_file_set_contents(card.c_str(), "", 0, nullptr));
    EXPECT_TRUE(host::gtk::software_gl(dir)) << "a card without a render node";
    ASSERT_TRUE(g_file_set_contents(render.c_str(), "", 0, nullptr));
    EXPECT_TRUE(host::gtk::has_render_node(dir));
    EXPECT_FALSE(host::gtk::software_gl(dir));
    for (const char* value : {"1", "true"}) {
        g_setenv("LIBGL_ALWAYS_SOFTWARE", value, TRUE);
        EXPECT_TRUE(host::gtk::software_gl(dir)) << value;
    }
    // The value counts, not the mere presence of the variable: "0" leaves the decision to the
    // render node.
    g_setenv("LIBGL_ALWAYS_SOFTWARE", "0", TRUE);
    EXPECT_FALSE(host::gtk::software_gl(dir));
    g_unsetenv("LIBGL_ALWAYS_SOFTWARE");

    // The files go first because g_rmdir removes only an empty directory.
    g_remove(render.c_str());
    g_remove(card.c_str());
    g_rmdir(dir.c_str());
}

// CPU-drawn GL: neither composited layers nor WebGL, whose terminal renderer lagged every
// echoed key there; on a GPU both stay as WebKit has them.
TEST(SoftwareGl, DrawsWithoutLayersOrWebGl) {
    for (const bool software : {true, false}) {
        WebKitSettings* settings = webkit_settings_new();
        // The default is read before set_drawing runs, as afterwards it could no longer be told
        // from a changed policy.
        const auto default_policy = webkit_settings_get_hardware_acceleration_policy(settings);
        host::gtk::set_drawing(settings, software);
        EXPECT_EQ(webkit_settings_get_enable_webgl(settings), !software) << software;
        EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(settings),
                  software ? WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER : default_policy)
            << software;
        g_object_unref(settings);
    }
}

}  // namespace
}  // namespace parlowen::testing
