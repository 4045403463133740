// Reading an image from the system clipboard. Each window host provides one (the desktop host
// from the GTK clipboard, the test host from state a test sets) as the application's
// `Services::clipboard_image`.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace parlowen::platform {

struct ClipboardImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Rows top to bottom, 4 bytes a pixel (red, green, blue, alpha, not premultiplied). May be
    // longer or shorter than width x height x 4: the reader checks.
    std::vector<std::uint8_t> rgba;
};

class ClipboardImageSource {
public:
    virtual ~ClipboardImageSource() = default;
    // Calls `done` at most once, on any thread, with the clipboard's image, or nothing when it
    // holds none or cannot be read. Releasing `done` without calling it also means "nothing".
    virtual void read_clipboard_image(std::function<void(std::optional<ClipboardImage>)> done) = 0;
};

}  // namespace parlowen::platform
