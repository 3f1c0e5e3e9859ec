// Images of a size in points, drawn either by a drawing handler or from a
// bitmap painted with lockFocus/unlockFocus.
//
// An image made with imageWithSize(size, flipped, handler) keeps its handler
// and calls it every time the image is rendered, never when it is made. The
// handler runs with a graphics context current whose user space is the
// image's own: (0, 0) to (width, height) in points, y growing downwards when
// the image is flipped, upwards (origin at the bottom left) when not. It
// receives the destination rectangle the image is being drawn to and returns
// whether it drew.
#pragma once

#include <functional>
#include <memory>

#include "platform/appkit/NSGraphicsContext.hpp"
#include "platform/coregraphics/CGGeometry.hpp"
#include "platform/coregraphics/CGImage.hpp"
#include "platform/foundation/NSObject.hpp"

// Rendering hints for CGImageForProposedRect.
struct NSImageHints {
    // Pixels per point of the bitmap; 0 means take it from the context
    // (its backingScaleFactor) or, with no context, the backing scale in
    // effect (below).
    CGFloat backingScaleFactor = 0;
};

class NSImage : public NSObject {
  public:
    using DrawingHandler = std::function<bool(CGRect dstRect)>;

    // initWithSize: an empty image (fully transparent until painted with
    // lockFocus), not flipped.
    explicit NSImage(CGSize size);

    static std::shared_ptr<NSImage> imageWithSize(CGSize size, bool flipped,
                                                  DrawingHandler drawingHandler);

    CGSize size() const { return size_; }
    void setSize(CGSize size) { size_ = size; }
    bool isFlipped() const { return flipped_; }
    // The handler the image was made with (empty for other images).
    const DrawingHandler& drawingHandler() const { return handler_; }

    // Makes a graphics context current that paints into the image's bitmap,
    // unflipped (origin at the bottom left, y upwards), in points; the image
    // then shows that bitmap. unlockFocus puts back the context that was
    // current before. A handler image is first rendered into the bitmap.
    void lockFocus();
    void unlockFocus();

    // The backing scale that images are rendered at when neither a context
    // nor hints give one (CGImageForProposedRect with no context) and no
    // window's scale is in effect (below): the scale the program draws for
    // outside windows, e.g. a snapshot's. 1 until set.
    static CGFloat defaultBackingScaleFactor();
    static void setDefaultBackingScaleFactor(CGFloat scale);

    // The backing scale that images made without a context or hints take on
    // this thread: the innermost BackingScaleScope's, else the default. A
    // layout pass over views in a window puts that window's scale in effect,
    // so layer contents made at layout are as sharp as the window's screen.
    static CGFloat backingScaleFactorInEffect();
    class BackingScaleScope {
      public:
        explicit BackingScaleScope(CGFloat scale);
        ~BackingScaleScope();
        BackingScaleScope(const BackingScaleScope&) = delete;
        BackingScaleScope& operator=(const BackingScaleScope&) = delete;

      private:
        CGFloat previous_;
    };

    // Renders the image into a new bitmap of its size times the backing
    // scale (rounded up to whole pixels). The handler, if any, receives
    // *proposedDestRect, or the image's own rectangle when that is null.
    // Returns null when the size is not finite or is negative, or when the
    // bitmap cannot be made.
    CGImageRef CGImageForProposedRect(CGRect* proposedDestRect,
                                      const std::shared_ptr<NSGraphicsContext>& context,
                                      const NSImageHints* hints) const;

    // Draws the whole image scaled into rect of the current context, upright
    // whatever the flippedness of the context; does nothing with no current
    // context.
    void drawInRect(CGRect rect) const;

  private:
    void renderInto(const CGContextRef& context, bool flipped, CGFloat scale, CGRect dstRect) const;

    CGSize size_;
    bool flipped_ = false;
    DrawingHandler handler_;
    CGImageRef bitmap_; // what lockFocus painted, one pixel per point
    std::shared_ptr<NSGraphicsContext> focusContext_;
    std::shared_ptr<NSGraphicsContext> previousContext_;
};
