/*
 * Renders images either by calling a stored drawing handler or by drawing a stored bitmap, both
 * through renderInto, which makes a context current whose user space is the image's own. lockFocus
 * bakes the image's existing content into a fresh bitmap context and leaves that context current
 * until unlockFocus snapshots it into bitmap_ and restores the previous context, so the two calls
 * must be paired. CGImageForProposedRect renders into a new scaled bitmap, while drawInRect
 * renders straight into the current context under a transform mapping the image's rectangle onto
 * the destination. The backing scale comes from hints, a context, a thread-local scope or a
 * process-wide default.
 */
#include "platform/appkit/NSImage.hpp"

#include <cairo.h>

#include <atomic>
#include <cmath>

namespace {

// Shared by all threads and read and written atomically, unlike the per-thread scope scale below.
std::atomic<double> defaultScale{1.0};
// The scale of the innermost BackingScaleScope on this thread; 0: none.
thread_local double scopedScale = 0;

// Zero sizes pass, so callers that divide by the size must reject zero themselves; NaN, infinities
// and negative sizes fail.
bool drawableSize(CGSize s) {
    return std::isfinite(s.width) && std::isfinite(s.height) && s.width >= 0 && s.height >= 0;
}

} // namespace

NSImage::NSImage(CGSize size) : size_(size) {}

std::shared_ptr<NSImage> NSImage::imageWithSize(CGSize size, bool flipped,
                                                DrawingHandler drawingHandler) {
    auto image = std::make_shared<NSImage>(size);
    image->flipped_ = flipped;
    image->handler_ = std::move(drawingHandler);
    return image;
}

// Paints the image's content into a context whose user space is already the
// image's, in points, with y downwards (flipped) or upwards as the image wants.
void NSImage::renderInto(const CGContextRef& context, bool flipped, CGFloat scale,
                         CGRect dstRect) const {
    // Nested drawInRect calls made by the handler read this scale back from the current context.
    auto ns = NSGraphicsContext::graphicsContextWithCGContext(context, flipped);
    ns->setBackingScaleFactor(scale);
    // The scope restores the caller's current context when renderInto returns, including when the
    // handler throws.
    NSGraphicsContextScope scope(ns);
    if (handler_) {
        handler_(dstRect);
    } else if (bitmap_) {
        CGContextDrawImage(context, CGRectMake(0, 0, size_.width, size_.height), bitmap_);
    }
}

void NSImage::lockFocus() {
    // A second lockFocus while already focused does nothing, as does one on a non-finite or
    // negative size.
    if (focusContext_ || !drawableSize(size_))
        return;
    // Fractional sizes round up, e.g. 10.5 by 4 points gives an 11 by 4 pixel bitmap at one pixel
    // per point.
    auto ctx = CGBitmapContextCreate(static_cast<std::size_t>(std::ceil(size_.width)),
                                     static_cast<std::size_t>(std::ceil(size_.height)));
    if (!ctx)
        return;
    // The image's own content first, in its own orientation.
    CGContextSaveGState(ctx);
    // An unflipped image wants y upwards, so the space is flipped to put its origin at the bottom
    // left; a flipped image draws in the bitmap's own orientation.
    if (!flipped_) {
        CGContextTranslateCTM(ctx, 0, size_.height);
        CGContextScaleCTM(ctx, 1, -1);
    }
    renderInto(ctx, flipped_, 1, CGRectMake(0, 0, size_.width, size_.height));
    CGContextRestoreGState(ctx);
    // Clearing both makes what is painted during focus the image's only content from now on; a
    // handler image loses its handler here.
    handler_ = nullptr;
    bitmap_ = nullptr;
    // Focus is always unflipped: origin at the bottom left.
    CGContextTranslateCTM(ctx, 0, size_.height);
    CGContextScaleCTM(ctx, 1, -1);
    focusContext_ = NSGraphicsContext::graphicsContextWithCGContext(ctx, false);
    // Remembered for unlockFocus; with two images focused at once, unlocking them in reverse order
    // is what puts the original context back.
    previousContext_ = NSGraphicsContext::currentContext();
    NSGraphicsContext::setCurrentContext(focusContext_);
}

void NSImage::unlockFocus() {
    if (!focusContext_)
        return;
    // The snapshot becomes the image's content; later renders draw it at one pixel per point.
    bitmap_ = CGBitmapContextCreateImage(focusContext_->CGContext());
    NSGraphicsContext::setCurrentContext(std::move(previousContext_));
    previousContext_ = nullptr;
    focusContext_ = nullptr;
}

CGFloat NSImage::defaultBackingScaleFactor() {
    return defaultScale.load(std::memory_order_relaxed);
}

void NSImage::setDefaultBackingScaleFactor(CGFloat scale) {
    // Non-finite, zero or negative scales are ignored and the old default stays.
    if (std::isfinite(scale) && scale > 0)
        defaultScale.store(scale, std::memory_order_relaxed);
}

CGFloat NSImage::backingScaleFactorInEffect() {
    // 0 marks no scope on this thread, so any scope's positive scale overrides the default.
    return scopedScale > 0 ? scopedScale : defaultBackingScaleFactor();
}

// An invalid scale leaves the enclosing scope's value in effect; the destructor restores previous_
// either way, so scopes must end in reverse order of creation.
NSImage::BackingScaleScope::BackingScaleScope(CGFloat scale) : previous_(scopedScale) {
    if (std::isfinite(scale) && scale > 0)
        scopedScale = scale;
}

NSImage::BackingScaleScope::~BackingScaleScope() {
    scopedScale = previous_;
}

CGImageRef NSImage::CGImageForProposedRect(CGRect* proposedDestRect,
                                           const std::shared_ptr<NSGraphicsContext>& context,
                                           const NSImageHints* hints) const {
    // Precedence: a positive hint, then the passed context, then this thread's scale in effect; a
    // hint of 0 falls through.
    CGFloat scale = 1;
    if (hints && hints->backingScaleFactor > 0)
        scale = hints->backingScaleFactor;
    else if (context)
        scale = context->backingScaleFactor();
    else
        scale = backingScaleFactorInEffect();
    if (!drawableSize(size_))
        return nullptr;
    // Per the header, the bitmap is the size times the scale rounded up, e.g. 10 by 5 points at
    // scale 2 gives 20 by 10 pixels.
    auto ctx = CGBitmapContextCreateScaled(size_, scale);
    if (!ctx)
        return nullptr;
    if (!flipped_) {
        CGContextTranslateCTM(ctx, 0, size_.height);
        CGContextScaleCTM(ctx, 1, -1);
    }
    const CGRect dst =
        proposedDestRect ? *proposedDestRect : CGRectMake(0, 0, size_.width, size_.height);
    renderInto(ctx, flipped_, scale, dst);
    return CGBitmapContextTakeImage(ctx);
}

void NSImage::drawInRect(CGRect rect) const {
    auto current = NSGraphicsContext::currentContext();
    if (!current || !current->CGContext())
        return;
    const CGContextRef& c = current->CGContext();
    // Standardizing lets a rectangle with negative width or height give positive scale factors.
    const CGRect r = CGRectStandardize(rect);
    // Zero width or height is rejected here because the scale factors below divide by it.
    if (!drawableSize(size_) || size_.width == 0 || size_.height == 0)
        return;
    if (!CGRectIsFinite(r))
        return;
    // e.g. a 20 by 10 image into a 40 by 10 rectangle gives sx 2 and sy 1.
    const double sx = r.size.width / size_.width;
    const double sy = r.size.height / size_.height;
    CGContextSaveGState(c);
    // The image's user space, upright on the device.
    const bool wantYDown = flipped_;
    // When the context's y direction matches the image's, translate and scale suffice; otherwise
    // the origin moves to the rectangle's far y edge and y is negated so the image stays upright.
    if (wantYDown == CGContextUserSpaceIsYDown(c)) {
        CGContextTranslateCTM(c, r.origin.x, r.origin.y);
        CGContextScaleCTM(c, sx, sy);
    } else {
        CGContextTranslateCTM(c, r.origin.x, r.origin.y + r.size.height);
        CGContextScaleCTM(c, sx, -sy);
    }
    // The clip is set in the image's user space, so the handler cannot paint outside the
    // destination; the restore below removes it.
    cairo_t* cr = c->cairo();
    cairo_new_path(cr);
    cairo_rectangle(cr, 0, 0, size_.width, size_.height);
    cairo_clip(cr);
    // The handler receives rect as passed in, not the standardized copy.
    renderInto(c, flipped_, current->backingScaleFactor(), rect);
    CGContextRestoreGState(c);
}
