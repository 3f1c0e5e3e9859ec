// Helpers for drawing checks: a flipped bitmap context made current for the
// scope of a test, with every fill and stroke recorded; rendering an image at
// a backing scale; and classifying pixels.
//
//   DrawingCanvas canvas(40, 40);            // 40 x 40 points, scale 1
//   KnobsStyleKit::drawRadioOff(CGRectMake(0, 0, 40, 40));
//   canvas.paints()   -> every fill and stroke, paths exactly as built
//   canvas.image()    -> the pixels so far
#pragma once

#include <cmath>
#include <memory>
#include <vector>

#include "platform/appkit/NSBezierPath.hpp"
#include "platform/appkit/NSColor.hpp"
#include "platform/appkit/NSGraphicsContext.hpp"
#include "platform/appkit/NSImage.hpp"
#include "platform/coregraphics/CoreGraphics.hpp"

namespace gfxtest {

class DrawingCanvas {
  public:
    DrawingCanvas(double widthPoints, double heightPoints, double scale = 1, bool flipped = true)
        : context_(
              CGBitmapContextCreate(static_cast<std::size_t>(std::ceil(widthPoints * scale)),
                                    static_cast<std::size_t>(std::ceil(heightPoints * scale)))),
          ns_(NSGraphicsContext::graphicsContextWithCGContext(context_, flipped)), scope_(ns_) {
        CGContextScaleCTM(context_, scale, scale);
        if (!flipped) {
            CGContextTranslateCTM(context_, 0, heightPoints);
            CGContextScaleCTM(context_, 1, -1);
        }
        ns_->setBackingScaleFactor(scale);
        auto paints = paints_;
        context_->setPaintRecorder([paints](const CGPaintRecord& r) { paints->push_back(r); });
    }

    const CGContextRef& context() const { return context_; }
    const std::shared_ptr<NSGraphicsContext>& graphicsContext() const { return ns_; }
    const std::vector<CGPaintRecord>& paints() const { return *paints_; }
    void clearPaints() { paints_->clear(); }
    CGImageRef image() const { return CGBitmapContextCreateImage(context_); }

  private:
    CGContextRef context_;
    std::shared_ptr<NSGraphicsContext> ns_;
    NSGraphicsContextScope scope_;
    std::shared_ptr<std::vector<CGPaintRecord>> paints_ =
        std::make_shared<std::vector<CGPaintRecord>>();
};

inline CGImageRef render(const std::shared_ptr<NSImage>& image, double scale = 1) {
    NSImageHints hints;
    hints.backingScaleFactor = scale;
    return image->CGImageForProposedRect(nullptr, nullptr, &hints);
}

// The pixel under the point (x, y), in points, of a bitmap at scale.
inline CGImagePixel probe(const CGImageRef& image, double x, double y, double scale = 1) {
    return image->pixel(static_cast<std::size_t>(std::floor(x * scale)),
                        static_cast<std::size_t>(std::floor(y * scale)));
}

inline bool isClear(CGImagePixel p) {
    return p.alpha == 0;
}
inline bool isWhite(CGImagePixel p) {
    return p.alpha >= 250 && p.red >= 250 && p.green >= 250 && p.blue >= 250;
}
inline bool isBlack(CGImagePixel p) {
    return p.alpha >= 250 && p.red <= 5 && p.green <= 5 && p.blue <= 5;
}

inline bool allClear(const CGImageRef& image) {
    for (std::size_t y = 0; y < image->height(); ++y)
        for (std::size_t x = 0; x < image->width(); ++x)
            if (image->pixel(x, y).alpha != 0)
                return false;
    return true;
}

} // namespace gfxtest
