// Colours in device RGB with alpha. A colour is immutable; setFill and
// setStroke make it the current fill or stroke colour of the current graphics
// context (nothing happens when no context is current).
#pragma once

#include <memory>

#include "platform/coregraphics/CGColor.hpp"
#include "platform/foundation/NSObject.hpp"

class NSColor : public NSObject {
  public:
    NSColor(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha);

    static std::shared_ptr<NSColor> colorWithRed(CGFloat red, CGFloat green, CGFloat blue,
                                                 CGFloat alpha);
    static std::shared_ptr<NSColor> colorWithWhite(CGFloat white, CGFloat alpha);
    static std::shared_ptr<NSColor> whiteColor();    // (1, 1, 1, 1)
    static std::shared_ptr<NSColor> blackColor();    // (0, 0, 0, 1)
    static std::shared_ptr<NSColor> darkGrayColor(); // (1/3, 1/3, 1/3, 1)
    static std::shared_ptr<NSColor> clearColor();    // (0, 0, 0, 0)

    // A new colour with the same red, green and blue and the given alpha.
    std::shared_ptr<NSColor> colorWithAlphaComponent(CGFloat alpha) const;

    CGFloat redComponent() const { return cg_->red(); }
    CGFloat greenComponent() const { return cg_->green(); }
    CGFloat blueComponent() const { return cg_->blue(); }
    CGFloat alphaComponent() const { return cg_->alpha(); }

    void setFill() const;
    void setStroke() const;
    void set() const; // fill and stroke

    CGColorRef CGColor() const { return cg_; }

  private:
    CGColorRef cg_;
};
