// The clipboard's image for image pastes: read from the GTK clipboard on the main thread and
// handed over as plain RGBA rows.
#include "host/gtk/host_impl.hpp"

#include <cstring>
#include <functional>
#include <memory>
#include <optional>

namespace parlowen::host::gtk {

namespace {

using platform::ClipboardImage;
using Done = std::function<void(std::optional<ClipboardImage>)>;

std::optional<ClipboardImage> rgba_of(GdkPixbuf* pixbuf) {
    if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) {
        return std::nullopt;
    }
    // Images without alpha get an opaque one, so every row has 4 bytes a pixel.
    GdkPixbuf* with_alpha = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
    if (with_alpha == nullptr) return std::nullopt;
    const int width = gdk_pixbuf_get_width(with_alpha);
    const int height = gdk_pixbuf_get_height(with_alpha);
    const int stride = gdk_pixbuf_get_rowstride(with_alpha);
    const guchar* pixels = gdk_pixbuf_read_pixels(with_alpha);
    ClipboardImage image;
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    image.rgba.resize(row * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        std::memcpy(image.rgba.data() + row * static_cast<std::size_t>(y),
                    pixels + static_cast<std::ptrdiff_t>(stride) * y, row);
    }
    g_object_unref(with_alpha);
    return image;
}

void on_clipboard_image(GtkClipboard* /*clipboard*/, GdkPixbuf* pixbuf, gpointer data) {
    std::unique_ptr<Done> done(static_cast<Done*>(data));
    (*done)(pixbuf != nullptr ? rgba_of(pixbuf) : std::nullopt);
}

class GtkClipboardImage final : public platform::ClipboardImageSource {
public:
    explicit GtkClipboardImage(MainThread& main) : main_(main) {}

    void read_clipboard_image(Done done) override {
        // Work that never runs (the loop has ended) releases `done` unanswered: "no image".
        main_.run_or_post([done = std::move(done)]() mutable {
            gtk_clipboard_request_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), on_clipboard_image,
                                        new Done(std::move(done)));
        });
    }

private:
    MainThread& main_;
};

}  // namespace

std::shared_ptr<platform::ClipboardImageSource> make_clipboard_image_source(MainThread& main) {
    return std::make_shared<GtkClipboardImage>(main);
}

}  // namespace parlowen::host::gtk
