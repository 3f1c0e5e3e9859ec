/*
 * Paints a view tree with cairo by recursion. Each view is entered with its frame's top left as
 * origin and y pointing down. A view that is not flipped turns y upwards. The view clips to its
 * bounds and paints its layer background, drawRect, then its layer contents and sublayers. It then
 * recurses into each subview after a translation to that subview's top left. Sublayers recurse the
 * same way through their transform to the superlayer.
 */
#include "platform/appkit/NSViewRendering.hpp"

#include <cairo.h>

#include <cmath>

#include "platform/appkit/NSGraphicsContext.hpp"
#include "platform/appkit/NSView.hpp"
#include "platform/appkit/NSWindow.hpp"
#include "platform/quartzcore/CALayer.hpp"

namespace {

// Save and restore keep the fill colour and path from leaking into later drawing; new_path drops
// any open path so only this rectangle is filled.
void fillRect(cairo_t* cr, CGRect r, const CGColorRef& color) {
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_rectangle(cr, r.origin.x, r.origin.y, r.size.width, r.size.height);
    cairo_set_source_rgba(cr, color->red(), color->green(), color->blue(), color->alpha());
    cairo_fill(cr);
    cairo_restore(cr);
}

// One layer's body in its own bounds space: background, contents, sublayers.
void drawLayerBody(const CGContextRef& c, const CALayer& layer, CGRect bounds, bool flipped);

// What a layer draws over its background: contents, then sublayers.
void drawLayerContents(const CGContextRef& c, const CALayer& layer, CGRect bounds, bool flipped);

void drawSublayer(const CGContextRef& c, const CALayer& layer, bool flipped) {
    const CGAffineTransform t = layer.affineTransformToSuperlayer();
    // The transform maps the layer's space to its superlayer's; a zero determinant means it
    // squashes the layer onto a line or a point.
    if (!std::isfinite(t.a) || !std::isfinite(t.b) || !std::isfinite(t.c) || !std::isfinite(t.d) ||
        !std::isfinite(t.tx) || !std::isfinite(t.ty) || t.a * t.d - t.b * t.c == 0)
        return; // a degenerate transform shows nothing
    cairo_t* cr = c->cairo();
    cairo_save(cr);
    CGContextConcatCTM(c, t);
    drawLayerBody(c, layer, layer.bounds(), flipped);
    cairo_restore(cr);
}

void drawLayerBody(const CGContextRef& c, const CALayer& layer, CGRect bounds, bool flipped) {
    // Standardised so a negative size fills the same area: origin (10, 10) with size (-4, 6)
    // becomes origin (6, 10) with size (4, 6).
    const CGRect b = CGRectStandardize(bounds);
    if (auto bg = layer.backgroundColor(); bg && CGRectIsFinite(b))
        fillRect(c->cairo(), b, bg);
    drawLayerContents(c, layer, b, flipped);
}

void drawLayerContents(const CGContextRef& c, const CALayer& layer, CGRect bounds, bool flipped) {
    // The contents' top row at the top of the layer as seen in the view
    // (flipped: y down); they turn with the layer.
    if (auto contents = layer.contents())
        CGContextDrawImageOriented(c, bounds, contents, flipped);
    // A copy: nothing may change the list while drawing, but be safe.
    const auto sublayers = layer.sublayers();
    for (const auto& sub : sublayers)
        drawSublayer(c, *sub, flipped);
}

void drawView(NSView& view, const CGContextRef& c, CGFloat scale) {
    const CGRect frame = view.frame();
    // A non-finite frame, or a size that is not positive (the negated tests also catch NaN), skips
    // the view and its whole subtree.
    if (!CGRectIsFinite(frame))
        return;
    const CGRect b = view.bounds();
    if (!(b.size.width > 0) || !(b.size.height > 0))
        return;
    cairo_t* cr = c->cairo();
    const bool flipped = view.isFlipped();
    CGContextSaveGState(c);
    cairo_new_path(cr);
    cairo_rectangle(cr, 0, 0, b.size.width, b.size.height);
    cairo_clip(cr);
    // Outside the area being drawn (the context's clip), nothing to do.
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    // When the caller's clip and the bounds do not overlap, the whole subtree is skipped: drawRect
    // does not run and needsDisplay stays set.
    cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
    if (!(x2 > x1) || !(y2 > y1)) {
        CGContextRestoreGState(c);
        return;
    }
    if (!flipped) {
        // This turns the incoming y-down space into y-up bounds space, so y = 0 lands on the
        // bottom edge and y = height on the top edge.
        cairo_translate(cr, 0, b.size.height);
        cairo_scale(cr, 1, -1);
    }
    auto layer = view.layer();
    if (layer) {
        if (auto bg = layer->backgroundColor())
            fillRect(cr, b, bg);
    }
    {
        auto ns = NSGraphicsContext::graphicsContextWithCGContext(c, flipped);
        ns->setBackingScaleFactor(scale);
        NSGraphicsContextScope scope(ns);
        // The extra save keeps what drawRect leaves in the graphics state from affecting the layer
        // contents and subviews drawn after it.
        CGContextSaveGState(c);
        view.drawRect(b);
        CGContextRestoreGState(c);
    }
    if (layer)
        drawLayerContents(c, *layer, b, flipped);
    view.setNeedsDisplay(false);
    const auto subviews = view.subviews();
    for (const auto& sub : subviews) {
        const CGRect f = CGRectStandardize(sub->frame());
        if (!CGRectIsFinite(f))
            continue;
        cairo_save(cr);
        // To the subview's top-left corner, y downwards.
        if (flipped) {
            cairo_translate(cr, f.origin.x, f.origin.y);
        } else {
            // In a y-up parent the subview's top edge is at origin.y + height. For a frame of (10,
            // 20, 30, 40) the translation is (10, 60), and the flip then points y down from there,
            // as drawView expects.
            cairo_translate(cr, f.origin.x, f.origin.y + f.size.height);
            cairo_scale(cr, 1, -1);
        }
        drawView(*sub, c, scale);
        cairo_restore(cr);
    }
    CGContextRestoreGState(c);
}

} // namespace

void NSViewDrawHierarchy(NSView& view, const CGContextRef& context, CGFloat backingScale) {
    if (!context)
        return;
    drawView(view, context, backingScale);
}

CGImageRef NSViewRenderImage(NSView& view, CGFloat scale) {
    // The bitmap's user space starts at its top left with y pointing down, which is the space
    // drawView expects for a root view.
    auto ctx = CGBitmapContextCreateScaled(view.bounds().size, scale);
    if (!ctx)
        return nullptr;
    drawView(view, ctx, scale);
    return CGBitmapContextTakeImage(ctx);
}

CGImageRef NSWindowRenderContent(NSWindow& window, CGFloat scale) {
    auto content = window.contentView();
    if (!content)
        return nullptr;
    window.layoutIfNeeded();
    return NSViewRenderImage(*content, scale);
}
