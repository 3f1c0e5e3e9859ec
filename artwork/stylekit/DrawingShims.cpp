/*
 * Both renderPlatformImage overloads go through drawingImage, whose handler ignores the
 * destination rectangle. Each body first checks for a current context: with none it draws nothing
 * and reports false, otherwise it draws and reports true. The remaining functions forward directly
 * to NSGraphicsContext, NSBezierPath or NSColor.
 */
#include "artwork/stylekit/DrawingShims.hpp"

#include "platform/appkit/NSGraphicsContext.hpp"

namespace {

// The one way both image functions make their image: the handler ignores
// the destination rectangle and reports what body reports.
std::shared_ptr<NSImage> drawingImage(CGSize size, bool flipped, std::function<bool()> body) {
    // body is moved into the handler, which keeps it for as long as the image keeps the handler.
    return NSImage::imageWithSize(size, flipped,
                                  [body = std::move(body)](CGRect) { return body(); });
}

} // namespace

std::shared_ptr<NSImage> renderPlatformImage(CGSize size, bool flipped,
                                             std::function<void(CGContextRef)> draw) {
    return drawingImage(size, flipped, [draw = std::move(draw)]() {
        CGContextRef context = currentCGContext();
        // With no CGContext, draw is never called, so callbacks need not check for null
        // themselves.
        if (!context)
            return false;
        draw(context);
        return true;
    });
}

std::shared_ptr<NSImage> renderPlatformImage(CGSize size, bool flipped,
                                             std::function<void()> drawInContext) {
    return drawingImage(size, flipped, [drawInContext = std::move(drawInContext)]() {
        if (!NSGraphicsContext::currentContext())
            return false;
        drawInContext();
        return true;
    });
}

CGContextRef currentCGContext() {
    return NSGraphicsContext::currentCGContext();
}

void addLine(NSBezierPath& path, CGPoint to) {
    path.lineToPoint(to);
}

void addCurve(NSBezierPath& path, CGPoint to, CGPoint controlPoint1, CGPoint controlPoint2) {
    path.curveToPoint(to, controlPoint1, controlPoint2);
}

// The path argument is ignored; the colour is set on the current context.
void setFill(const NSBezierPath&, const NSColor& color) {
    color.setFill();
}

void setStroke(const NSBezierPath&, const NSColor& color) {
    color.setStroke();
}

// Nonzero, or any rule other than even-odd, reads as false.
bool usesEvenOddFillRule(const NSBezierPath& path) {
    return path.windingRule() == NSWindingRuleEvenOdd;
}

void setUsesEvenOddFillRule(NSBezierPath& path, bool evenOdd) {
    path.setWindingRule(evenOdd ? NSWindingRuleEvenOdd : NSWindingRuleNonZero);
}

CGMutablePathRef cgPath(const NSBezierPath& path) {
    return std::make_shared<CGPath>(path.path());
}
