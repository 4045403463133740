/*
 * Encodes raw RGBA pixels as a PNG in memory with libpng's simplified API, running the encoder
 * once to learn the length and again to fill the buffer.
 */
#include "paste/paste.hpp"

#include <png.h>

#include <cstring>

namespace parlowen::paste {

Result<std::vector<std::uint8_t>> encode_clipboard_png(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                       std::uint32_t height) {
    std::size_t needed = 0;
    // A wrapped product could pass the length test, so overflow is refused too. A 2 x 2 image
    // needs 16 bytes; extra ones are ignored.
    if (__builtin_mul_overflow(static_cast<std::size_t>(width), static_cast<std::size_t>(height), &needed) ||
        __builtin_mul_overflow(needed, std::size_t{4}, &needed) || rgba.size() < needed) {
        return fail("invalid clipboard image data");
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGBA;
    // libpng's stride is an int; larger rows are refused as too large by libpng itself.
    const png_int_32 stride = width > 0x1FFFFFFFu ? 0 : static_cast<png_int_32>(width * 4);

    png_alloc_size_t size = 0;
    // With a null buffer libpng only reports the size.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), stride, nullptr)) {
        std::string message = image.message;
        png_image_free(&image);
        return fail("png encode: " + message);
    }
    std::vector<std::uint8_t> out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), stride, nullptr)) {
        std::string message = image.message;
        png_image_free(&image);
        return fail("png encode: " + message);
    }
    out.resize(size);
    return out;
}

}  // namespace parlowen::paste
