/*
 * Wraps an sRGB CGColor made once in the constructor, which every factory goes through, so greys
 * also hold red, green and blue. setFill, setStroke and set write the colour into the current
 * context's state and do nothing without a context.
 */
#include "platform/appkit/NSColor.hpp"

#include "platform/appkit/NSGraphicsContext.hpp"

NSColor::NSColor(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha)
    : cg_(CGColorCreateSRGB(red, green, blue, alpha)) {}

std::shared_ptr<NSColor> NSColor::colorWithRed(CGFloat red, CGFloat green, CGFloat blue,
                                               CGFloat alpha) {
    return std::make_shared<NSColor>(red, green, blue, alpha);
}

std::shared_ptr<NSColor> NSColor::colorWithWhite(CGFloat white, CGFloat alpha) {
    // A grey is three equal components: colorWithWhite(0.5, 1) gives (0.5, 0.5, 0.5, 1).
    return std::make_shared<NSColor>(white, white, white, alpha);
}

std::shared_ptr<NSColor> NSColor::whiteColor() {
    return colorWithRed(1, 1, 1, 1);
}
std::shared_ptr<NSColor> NSColor::blackColor() {
    return colorWithRed(0, 0, 0, 1);
}
std::shared_ptr<NSColor> NSColor::darkGrayColor() {
    return colorWithWhite(1.0 / 3.0, 1);
}
std::shared_ptr<NSColor> NSColor::clearColor() {
    return colorWithRed(0, 0, 0, 0);
}

std::shared_ptr<NSColor> NSColor::colorWithAlphaComponent(CGFloat alpha) const {
    return colorWithRed(cg_->red(), cg_->green(), cg_->blue(), alpha);
}

void NSColor::setFill() const {
    if (auto c = NSGraphicsContext::currentCGContext())
        CGContextSetFillColorWithColor(c, cg_);
}

void NSColor::setStroke() const {
    if (auto c = NSGraphicsContext::currentCGContext())
        CGContextSetStrokeColorWithColor(c, cg_);
}

void NSColor::set() const {
    setFill();
    setStroke();
}
