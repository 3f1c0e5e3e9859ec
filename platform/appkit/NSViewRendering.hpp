// Drawing a view tree with cairo.
//
// For each view, in its bounds (flipped as the view is): its layer's
// background colour, then its own drawRect, then its layer's contents and
// sublayers (CALayer.hpp), then its subviews in order, each clipped to its
// own bounds. drawRect runs with an NSGraphicsContext current whose backing
// scale is the one given, so images rendered there are sharp at that scale.
#pragma once

#include "platform/coregraphics/CGContext.hpp"
#include "platform/coregraphics/CGImage.hpp"

class NSView;
class NSWindow;

// Draws the view and its subtree into the context, whose user space must
// have its origin at the top left of the view's frame, y downwards, in
// points (the device scale is the caller's: `backingScale` pixels a point).
void NSViewDrawHierarchy(NSView& view, const CGContextRef& context, CGFloat backingScale);

// A new bitmap of the view's bounds at `scale` pixels a point (sizes rounded
// up), transparent where nothing is drawn; the top row is the view's top.
CGImageRef NSViewRenderImage(NSView& view, CGFloat scale);

// The window's content view rendered as above, after a layout pass (as a
// window lays out before it draws); null without a content view.
CGImageRef NSWindowRenderContent(NSWindow& window, CGFloat scale);
