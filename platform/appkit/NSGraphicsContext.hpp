// The AppKit drawing context: a CGContext plus whether its user space is
// flipped (y growing downwards from the top-left corner).
//
// Each thread has its own current context, none until one is made current.
// Drawing through NSBezierPath, NSColor and NSImage goes to the current
// context of the calling thread. The fill and stroke colours live in the
// CGContext's graphics state, so saving and restoring the graphics state
// saves and restores them too.
#pragma once

#include <memory>

#include "platform/coregraphics/CGContext.hpp"
#include "platform/foundation/NSObject.hpp"

class NSGraphicsContext : public NSObject {
  public:
    NSGraphicsContext(CGContextRef context, bool flipped);

    static std::shared_ptr<NSGraphicsContext> graphicsContextWithCGContext(CGContextRef context,
                                                                           bool flipped);

    // The current context of the calling thread, or null.
    static std::shared_ptr<NSGraphicsContext> currentContext();
    // Makes a context (or none, for null) current on the calling thread.
    static void setCurrentContext(std::shared_ptr<NSGraphicsContext> context);
    // The CGContext of the calling thread's current context; null when there
    // is no current context or it has no CGContext.
    static CGContextRef currentCGContext();

    const CGContextRef& CGContext() const { return cg_; }
    bool isFlipped() const { return flipped_; }

    // Saves or restores the graphics state of this context.
    void saveGraphicsState();
    void restoreGraphicsState();

    // Pixels per point of the device this context draws to; 1 unless set.
    // Images rendered for this context use it (NSImage::CGImageForProposedRect).
    CGFloat backingScaleFactor() const { return backingScale_; }
    void setBackingScaleFactor(CGFloat scale) { backingScale_ = scale; }

  private:
    CGContextRef cg_;
    bool flipped_;
    CGFloat backingScale_ = 1;
};

// Makes a context current for the lifetime of the guard, then puts back the
// context that was current before.
class NSGraphicsContextScope {
  public:
    explicit NSGraphicsContextScope(std::shared_ptr<NSGraphicsContext> context);
    ~NSGraphicsContextScope();
    NSGraphicsContextScope(const NSGraphicsContextScope&) = delete;
    NSGraphicsContextScope& operator=(const NSGraphicsContextScope&) = delete;

  private:
    std::shared_ptr<NSGraphicsContext> previous_;
};
