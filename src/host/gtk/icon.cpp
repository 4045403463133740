// The window icon, drawn in code so that no image file has to travel with the executable: a
// rounded square with a blue-to-violet gradient bearing a dark prompt sign ">_".
#include "host/gtk/host_impl.hpp"

#include <cairo.h>

namespace parlowen::host::gtk {

namespace {

constexpr int kSize = 32;

GdkPixbuf* draw_icon() {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSize, kSize);
    cairo_t* cr = cairo_create(surface);

    // The rounded square; outside it the surface stays transparent.
    const double r = 7.0;
    const double s = kSize;
    cairo_new_sub_path(cr);
    cairo_arc(cr, s - r, r, r, -G_PI / 2, 0);
    cairo_arc(cr, s - r, s - r, r, 0, G_PI / 2);
    cairo_arc(cr, r, s - r, r, G_PI / 2, G_PI);
    cairo_arc(cr, r, r, r, G_PI, 3 * G_PI / 2);
    cairo_close_path(cr);
    cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, s, 0);
    cairo_pattern_add_color_stop_rgb(gradient, 0, 0x3b / 255.0, 0x82 / 255.0, 0xf6 / 255.0);  // blue
    cairo_pattern_add_color_stop_rgb(gradient, 1, 0x8b / 255.0, 0x5c / 255.0, 0xf6 / 255.0);  // violet
    cairo_set_source(cr, gradient);
    cairo_fill(cr);
    cairo_pattern_destroy(gradient);

    // The prompt: ">" then "_".
    cairo_set_source_rgb(cr, 0x0b / 255.0, 0x0d / 255.0, 0x14 / 255.0);
    cairo_set_line_width(cr, 3.0);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_move_to(cr, 8, 10);
    cairo_line_to(cr, 14.5, 16);
    cairo_line_to(cr, 8, 22);
    cairo_stroke(cr);
    cairo_move_to(cr, 17, 22);
    cairo_line_to(cr, 24, 22);
    cairo_stroke(cr);

    cairo_destroy(cr);
    cairo_surface_flush(surface);
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, kSize, kSize);
    cairo_surface_destroy(surface);
    return pixbuf;
}

}  // namespace

GdkPixbuf* app_icon() {
    // Drawn once, kept for the life of the process (main thread only).
    static GdkPixbuf* icon = draw_icon();
    return icon;
}

}  // namespace parlowen::host::gtk
