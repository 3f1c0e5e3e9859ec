// Mutable vector paths: subpaths of straight lines, quadratic and cubic
// curves. A path is a plain list of elements that can be read back in order.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/coregraphics/CGGeometry.hpp"

enum CGPathElementType : int {
    kCGPathElementMoveToPoint = 0,
    kCGPathElementAddLineToPoint = 1,
    kCGPathElementAddQuadCurveToPoint = 2,
    kCGPathElementAddCurveToPoint = 3,
    kCGPathElementCloseSubpath = 4,
};

// One element with its points. Move and line use points[0]; a quadratic
// curve has its control point in points[0] and its end in points[1]; a cubic
// curve has control 1, control 2 and end in points[0..2]; close uses none.
// Unused points are zero.
struct CGPathElement {
    CGPathElementType type = kCGPathElementMoveToPoint;
    CGPoint points[3] = {};
    friend bool operator==(const CGPathElement& l, const CGPathElement& r) {
        return l.type == r.type && l.points[0] == r.points[0] && l.points[1] == r.points[1] &&
               l.points[2] == r.points[2];
    }
};

class CGPath {
  public:
    CGPath() = default;

    // Each takes a transform that is applied to the given points before they
    // are stored; the identity stores them unchanged.
    void move(CGPoint to, const CGAffineTransform& transform = CGAffineTransformIdentity);
    void addLine(CGPoint to, const CGAffineTransform& transform = CGAffineTransformIdentity);
    void addCurve(CGPoint to, CGPoint control1, CGPoint control2,
                  const CGAffineTransform& transform = CGAffineTransformIdentity);
    void addQuadCurve(CGPoint to, CGPoint control,
                      const CGAffineTransform& transform = CGAffineTransformIdentity);
    void closeSubpath();
    // A closed subpath around the standardised rectangle: a move to its
    // origin, three lines and a close.
    void addRect(CGRect rect);
    // Appends other's elements in order, as if each were added here.
    void addPath(const CGPath& other);

    bool isEmpty() const { return elements_.empty(); }
    std::size_t elementCount() const { return elements_.size(); }
    const CGPathElement& element(std::size_t index) const { return elements_.at(index); }
    const std::vector<CGPathElement>& elements() const { return elements_; }

    // The last point added, or (0, 0) for an empty path.
    CGPoint currentPoint() const { return current_; }

    // The smallest rectangle holding every point of the path, control points
    // included; CGRectNull for an empty path.
    CGRect boundingBox() const;

  private:
    std::vector<CGPathElement> elements_;
    CGPoint current_{};
    CGPoint subpathStart_{};
};

using CGPathRef = std::shared_ptr<const CGPath>;
using CGMutablePathRef = std::shared_ptr<CGPath>;

// The C-style entry points; a null transform pointer means identity.
CGMutablePathRef CGPathCreateMutable();
CGMutablePathRef CGPathCreateMutableCopy(const CGPathRef& path);
void CGPathMoveToPoint(const CGMutablePathRef& path, const CGAffineTransform* m, CGFloat x,
                       CGFloat y);
void CGPathAddLineToPoint(const CGMutablePathRef& path, const CGAffineTransform* m, CGFloat x,
                          CGFloat y);
void CGPathAddCurveToPoint(const CGMutablePathRef& path, const CGAffineTransform* m, CGFloat cp1x,
                           CGFloat cp1y, CGFloat cp2x, CGFloat cp2y, CGFloat x, CGFloat y);
void CGPathAddQuadCurveToPoint(const CGMutablePathRef& path, const CGAffineTransform* m,
                               CGFloat cpx, CGFloat cpy, CGFloat x, CGFloat y);
void CGPathCloseSubpath(const CGMutablePathRef& path);
bool CGPathIsEmpty(const CGPathRef& path);
