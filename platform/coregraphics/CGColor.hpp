// Device colours: red, green, blue and alpha components from 0 to 1.
#pragma once

#include <memory>

#include "platform/coregraphics/CGGeometry.hpp"

class CGColor {
  public:
    // Components are stored as given, with no clamping to the 0 to 1 range.
    CGColor(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha)
        : components_{red, green, blue, alpha} {}

    // Four components: red, green, blue, alpha.
    const CGFloat* components() const { return components_; }
    CGFloat red() const { return components_[0]; }
    CGFloat green() const { return components_[1]; }
    CGFloat blue() const { return components_[2]; }
    CGFloat alpha() const { return components_[3]; }

    friend bool operator==(const CGColor& l, const CGColor& r) {
        // Equality is exact per component, so a colour with a NaN component is unequal even to
        // itself.
        return l.components_[0] == r.components_[0] && l.components_[1] == r.components_[1] &&
               l.components_[2] == r.components_[2] && l.components_[3] == r.components_[3];
    }

  private:
    CGFloat components_[4];
};

using CGColorRef = std::shared_ptr<const CGColor>;

inline CGColorRef CGColorCreateSRGB(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha) {
    // The result is shared and immutable, so contexts and their saved states can hold the same
    // colour without copies.
    return std::make_shared<const CGColor>(red, green, blue, alpha);
}
inline const CGFloat* CGColorGetComponents(const CGColorRef& color) {
    return color->components();
}
inline CGFloat CGColorGetAlpha(const CGColorRef& color) {
    return color->alpha();
}
inline bool CGColorEqualToColor(const CGColorRef& a, const CGColorRef& b) {
    // Two nulls are equal and a null never equals a colour. Otherwise colours compare by value, so
    // two separately created identical colours are equal.
    if (!a || !b)
        return a == b;
    return *a == *b;
}
