// Bitmap images: 8-bit premultiplied ARGB pixels held in a cairo image
// surface. An image is immutable once made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

typedef struct _cairo_surface cairo_surface_t;

// One pixel's components as stored: premultiplied by alpha, 0 to 255.
struct CGImagePixel {
    std::uint8_t red = 0, green = 0, blue = 0, alpha = 0;
    friend bool operator==(const CGImagePixel&, const CGImagePixel&) = default;
};

class CGImage {
  public:
    // Takes over one reference to an ARGB32 image surface.
    explicit CGImage(cairo_surface_t* surface);
    ~CGImage();
    CGImage(const CGImage&) = delete;
    CGImage& operator=(const CGImage&) = delete;

    std::size_t width() const;
    std::size_t height() const;
    std::size_t bytesPerRow() const;
    // The pixel at column x, row y (row 0 is the top row); out of range
    // throws std::out_of_range.
    CGImagePixel pixel(std::size_t x, std::size_t y) const;
    // True when every byte of both images is equal and their sizes match.
    bool pixelsEqual(const CGImage& other) const;

    cairo_surface_t* surface() const { return surface_; }

  private:
    cairo_surface_t* surface_;
};

using CGImageRef = std::shared_ptr<const CGImage>;

inline std::size_t CGImageGetWidth(const CGImageRef& image) {
    return image->width();
}
inline std::size_t CGImageGetHeight(const CGImageRef& image) {
    return image->height();
}

// Writes the image to a PNG file with an alpha channel. Returns false and
// sets *error (when given) to a readable message on failure.
bool CGImageWriteToPNGFile(const CGImageRef& image, const std::string& path,
                           std::string* error = nullptr);
