// Conveniences for drawing code: images drawn by a callback, the current
// CoreGraphics context, and short forms for building and painting paths.
//
// The path helpers take the path as their first argument; they add nothing
// to NSBezierPath itself.
#pragma once

#include <functional>
#include <memory>

#include "platform/appkit/NSBezierPath.hpp"
#include "platform/appkit/NSColor.hpp"
#include "platform/appkit/NSImage.hpp"
#include "platform/coregraphics/CGContext.hpp"
#include "platform/coregraphics/CGPath.hpp"

// A new image of size whose handler, at each rendering, hands the current
// context's CGContext to draw and returns true; with no current context (or
// one without a CGContext) it draws nothing and returns false.
std::shared_ptr<NSImage> renderPlatformImage(CGSize size, bool flipped,
                                             std::function<void(CGContextRef)> draw);

// A new image of size whose handler, at each rendering, calls drawInContext
// (which draws into the current context itself) and returns true; with no
// current context it returns false without drawing.
std::shared_ptr<NSImage> renderPlatformImage(CGSize size, bool flipped,
                                             std::function<void()> drawInContext);

// The current graphics context's CGContext, or null when none is current.
CGContextRef currentCGContext();

// lineToPoint
void addLine(NSBezierPath& path, CGPoint to);
// curveToPoint with end point, control point 1, control point 2
void addCurve(NSBezierPath& path, CGPoint to, CGPoint controlPoint1, CGPoint controlPoint2);
// A new path of class P (NSBezierPath or a subclass) holding only the oval
// inscribed in rect.
template <class P = NSBezierPath> std::shared_ptr<P> bezierPathOvalIn(CGRect ovalIn) {
    auto path = std::make_shared<P>();
    path->appendBezierPathWithOvalInRect(ovalIn);
    return path;
}
// Make color the current fill or stroke colour; the path is not touched.
void setFill(const NSBezierPath& path, const NSColor& color);
void setStroke(const NSBezierPath& path, const NSColor& color);
// True exactly when the winding rule is even-odd; setting true selects
// even-odd, false nonzero.
bool usesEvenOddFillRule(const NSBezierPath& path);
void setUsesEvenOddFillRule(NSBezierPath& path, bool evenOdd);
// A new CoreGraphics path with the path's elements in order.
CGMutablePathRef cgPath(const NSBezierPath& path);
