// A drawing context over a cairo context.
//
// The graphics state holds cairo's own state (transform, clip, line settings)
// and, kept beside it, the current fill and stroke colours; save and restore
// act on both. A path is built into the context with CGContextAddPath and
// consumed by a fill or a stroke. A new context strokes 1 unit wide with a
// miter limit of 10 and fills and strokes in opaque black.
//
// A paint recorder can be attached to a context: every fill and stroke made
// through it is then also reported, with the path exactly as given, so that
// drawing code can be checked element for element.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/coregraphics/CGColor.hpp"
#include "platform/coregraphics/CGGeometry.hpp"
#include "platform/coregraphics/CGImage.hpp"
#include "platform/coregraphics/CGPath.hpp"

typedef struct _cairo cairo_t;

enum CGPathDrawingMode : int {
    kCGPathFill = 0,
    kCGPathEOFill = 1,
    kCGPathStroke = 2,
};

// One painting operation as seen by a recorder.
struct CGPaintRecord {
    CGPathDrawingMode mode = kCGPathFill;
    CGPath path;           // in user space, as added
    CGColorRef color;      // the fill colour for fills, the stroke colour for strokes
    CGFloat lineWidth = 1; // strokes only
    CGFloat miterLimit = 10;
};

class CGContext {
  public:
    // Takes over one reference to the cairo context.
    explicit CGContext(cairo_t* cr);
    ~CGContext();
    CGContext(const CGContext&) = delete;
    CGContext& operator=(const CGContext&) = delete;

    cairo_t* cairo() const { return cr_; }

    // Current colours of the graphics state; opaque black until set.
    const CGColorRef& fillColor() const { return state_.back().fill; }
    const CGColorRef& strokeColor() const { return state_.back().stroke; }

    // Where the context paints into a bitmap, that bitmap (else null).
    cairo_surface_t* bitmapSurface() const;

    using PaintRecorder = std::function<void(const CGPaintRecord&)>;
    void setPaintRecorder(PaintRecorder recorder) { recorder_ = std::move(recorder); }

  private:
    friend void CGContextSaveGState(const std::shared_ptr<CGContext>&);
    friend void CGContextRestoreGState(const std::shared_ptr<CGContext>&);
    friend void CGContextSetFillColorWithColor(const std::shared_ptr<CGContext>&,
                                               const CGColorRef&);
    friend void CGContextSetStrokeColorWithColor(const std::shared_ptr<CGContext>&,
                                                 const CGColorRef&);
    friend void CGContextAddPath(const std::shared_ptr<CGContext>&, const CGPathRef&);
    friend void CGContextBeginPath(const std::shared_ptr<CGContext>&);
    friend void CGContextDrawPath(const std::shared_ptr<CGContext>&, CGPathDrawingMode);

    struct ColourState {
        CGColorRef fill;
        CGColorRef stroke;
    };
    cairo_t* cr_;
    std::vector<ColourState> state_;
    CGPath pending_;
    PaintRecorder recorder_;
};

using CGContextRef = std::shared_ptr<CGContext>;

// A context painting into a new transparent ARGB bitmap of the given size in
// pixels, y growing downwards from the top-left corner.
CGContextRef CGBitmapContextCreate(std::size_t width, std::size_t height);
// A copy of the bitmap of a context made by CGBitmapContextCreate (or any
// context over an image surface); null for other contexts.
CGImageRef CGBitmapContextCreateImage(const CGContextRef& context);
// A bitmap context for an area of `size` points at `scale` pixels a point:
// the bitmap is the area's size (either sign) times the scale, rounded up to
// whole pixels, and the user space is in points, y growing downwards from
// the top-left corner. Null when the size or the scale is not finite, the
// scale is not positive, or the bitmap would be over 32767 pixels either way.
CGContextRef CGBitmapContextCreateScaled(CGSize size, CGFloat scale);
// The bitmap of a context made by CGBitmapContextCreate as an image that
// shares its pixels (no copy): nothing may be drawn into the context after.
CGImageRef CGBitmapContextTakeImage(const CGContextRef& context);

void CGContextSaveGState(const CGContextRef& c);
void CGContextRestoreGState(const CGContextRef& c); // an unmatched restore does nothing

void CGContextTranslateCTM(const CGContextRef& c, CGFloat tx, CGFloat ty);
void CGContextScaleCTM(const CGContextRef& c, CGFloat sx, CGFloat sy);
void CGContextRotateCTM(const CGContextRef& c, CGFloat radians);
void CGContextConcatCTM(const CGContextRef& c, CGAffineTransform transform);
CGAffineTransform CGContextGetCTM(const CGContextRef& c);
// True when y grows downwards on the device in the context's user space.
bool CGContextUserSpaceIsYDown(const CGContextRef& c);

void CGContextSetFillColorWithColor(const CGContextRef& c, const CGColorRef& color);
void CGContextSetStrokeColorWithColor(const CGContextRef& c, const CGColorRef& color);
void CGContextSetRGBFillColor(const CGContextRef& c, CGFloat r, CGFloat g, CGFloat b, CGFloat a);
void CGContextSetRGBStrokeColor(const CGContextRef& c, CGFloat r, CGFloat g, CGFloat b, CGFloat a);
void CGContextSetLineWidth(const CGContextRef& c, CGFloat width);
void CGContextSetMiterLimit(const CGContextRef& c, CGFloat limit);

// Path construction and painting. Painting consumes the pending path.
void CGContextBeginPath(const CGContextRef& c);
void CGContextAddPath(const CGContextRef& c, const CGPathRef& path);
void CGContextAddRect(const CGContextRef& c, CGRect rect);
void CGContextDrawPath(const CGContextRef& c, CGPathDrawingMode mode);
inline void CGContextFillPath(const CGContextRef& c) {
    CGContextDrawPath(c, kCGPathFill);
}
inline void CGContextEOFillPath(const CGContextRef& c) {
    CGContextDrawPath(c, kCGPathEOFill);
}
inline void CGContextStrokePath(const CGContextRef& c) {
    CGContextDrawPath(c, kCGPathStroke);
}
void CGContextFillRect(const CGContextRef& c, CGRect rect);
// Makes the rectangle fully transparent.
void CGContextClearRect(const CGContextRef& c, CGRect rect);

// Paints the image scaled into rect, upright as seen on the device: its top
// row at the edge of rect that lies higher on the bitmap or screen.
void CGContextDrawImage(const CGContextRef& c, CGRect rect, const CGImageRef& image);
// Paints the image scaled into rect with its top row at the edge of rect
// where y is least when `topAtMinY`, else where y is greatest: the image
// turns and mirrors with the user space.
void CGContextDrawImageOriented(const CGContextRef& c, CGRect rect, const CGImageRef& image,
                                bool topAtMinY);
