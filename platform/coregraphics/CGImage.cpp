/*
 * Wraps a cairo ARGB32 image surface as a read-only image: it owns one surface reference, takes
 * its size and stride from cairo, and reads pixels straight from the surface memory, stepping
 * through rows by stride.
 */
#include "platform/coregraphics/CGImage.hpp"

#include <cairo.h>

#include <cstring>
#include <stdexcept>

CGImage::CGImage(cairo_surface_t* surface) : surface_(surface) {
    // Flushing makes any drawing still pending on the surface reach its memory before pixel or
    // pixelsEqual read that memory directly.
    cairo_surface_flush(surface_);
}

CGImage::~CGImage() {
    cairo_surface_destroy(surface_);
}

std::size_t CGImage::width() const {
    return static_cast<std::size_t>(cairo_image_surface_get_width(surface_));
}

std::size_t CGImage::height() const {
    return static_cast<std::size_t>(cairo_image_surface_get_height(surface_));
}

std::size_t CGImage::bytesPerRow() const {
    return static_cast<std::size_t>(cairo_image_surface_get_stride(surface_));
}

CGImagePixel CGImage::pixel(std::size_t x, std::size_t y) const {
    if (x >= width() || y >= height())
        throw std::out_of_range("CGImage pixel out of range");
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    // Each pixel is one native-endian 32-bit word with alpha in the top byte, then red, green and
    // blue; e.g. 0x80800000 gives red 128, green 0, blue 0, alpha 128.
    std::uint32_t argb;
    std::memcpy(&argb, data + y * bytesPerRow() + x * 4, 4);
    return CGImagePixel{static_cast<std::uint8_t>(argb >> 16), static_cast<std::uint8_t>(argb >> 8),
                        static_cast<std::uint8_t>(argb), static_cast<std::uint8_t>(argb >> 24)};
}

bool CGImage::pixelsEqual(const CGImage& other) const {
    if (width() != other.width() || height() != other.height())
        return false;
    const unsigned char* a = cairo_image_surface_get_data(surface_);
    const unsigned char* b = cairo_image_surface_get_data(other.surface_);
    // Only width()*4 bytes of each row are compared, each image at its own stride, so padding at
    // row ends never counts.
    for (std::size_t y = 0; y < height(); ++y) {
        if (std::memcmp(a + y * bytesPerRow(), b + y * other.bytesPerRow(), width() * 4) != 0)
            return false;
    }
    return true;
}

bool CGImageWriteToPNGFile(const CGImageRef& image, const std::string& path, std::string* error) {
    if (!image) {
        if (error)
            *error = "no image to write";
        return false;
    }
    // Images without pixels are refused before cairo sees them.
    if (image->width() == 0 || image->height() == 0) {
        if (error)
            *error = "cannot write an image without pixels";
        return false;
    }
    cairo_status_t status = cairo_surface_write_to_png(image->surface(), path.c_str());
    if (status != CAIRO_STATUS_SUCCESS) {
        if (error)
            *error = "cannot write " + path + ": " + cairo_status_to_string(status);
        return false;
    }
    return true;
}
