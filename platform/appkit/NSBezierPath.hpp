// Vector paths drawn into the current graphics context.
//
// A path keeps its own line width (1 by default), miter limit (10 by
// default) and winding rule (nonzero by default). fill paints with the
// context's current fill colour by the winding rule; stroke paints with the
// current stroke colour, the path's line width and miter limit. Neither
// changes the context's graphics state. With no current context they do
// nothing.
#pragma once

#include <memory>
#include <vector>

#include "platform/coregraphics/CGGeometry.hpp"
#include "platform/coregraphics/CGPath.hpp"
#include "platform/foundation/NSObject.hpp"

enum NSWindingRule : int {
    NSWindingRuleNonZero = 0,
    NSWindingRuleEvenOdd = 1,
};

// Element kinds as elementAtIndex reports them.
enum NSBezierPathElement : int {
    NSBezierPathElementMoveTo = 0,
    NSBezierPathElementLineTo = 1,
    NSBezierPathElementCurveTo = 2, // cubic
    NSBezierPathElementClosePath = 3,
    NSBezierPathElementQuadraticCurveTo = 4,
};

class NSBezierPath : public NSObject {
  public:
    NSBezierPath() = default; // init: an empty path

    static std::shared_ptr<NSBezierPath> bezierPath();
    static std::shared_ptr<NSBezierPath> bezierPathWithRect(CGRect rect);
    static std::shared_ptr<NSBezierPath> bezierPathWithOvalInRect(CGRect rect);

    void moveToPoint(CGPoint point);
    void lineToPoint(CGPoint point);
    void curveToPoint(CGPoint point, CGPoint controlPoint1, CGPoint controlPoint2);
    void quadraticCurveToPoint(CGPoint point, CGPoint controlPoint);
    // Closes the current subpath with a straight line back to its start.
    void closePath();

    // A closed subpath: the moved-to lower left corner, three lines and a
    // close, on the standardised rectangle.
    void appendBezierPathWithRect(CGRect rect);
    // The ellipse inscribed in the standardised rectangle as a closed subpath
    // of four cubic quarter arcs, starting and ending at the middle of the
    // right edge; its bounds are the rectangle.
    void appendBezierPathWithOvalInRect(CGRect rect);
    void appendBezierPath(const NSBezierPath& path);
    void removeAllPoints();

    NSWindingRule windingRule() const { return windingRule_; }
    void setWindingRule(NSWindingRule rule) { windingRule_ = rule; }
    CGFloat lineWidth() const { return lineWidth_; }
    void setLineWidth(CGFloat width) { lineWidth_ = width; }
    CGFloat miterLimit() const { return miterLimit_; }
    void setMiterLimit(CGFloat limit) { miterLimit_ = limit; }

    void fill() const;
    void stroke() const;

    bool isEmpty() const { return path_.isEmpty(); }
    CGPoint currentPoint() const { return path_.currentPoint(); }
    // The tight box around the drawn curve (curve extremes, not control
    // points); CGRectZero for an empty path.
    CGRect bounds() const;
    // The box around every point, control points included.
    CGRect controlPointBounds() const;

    long elementCount() const { return static_cast<long>(path_.elementCount()); }
    // The kind of an element. Its points go to points (room for three) when
    // given: one for a move or line, control 1, control 2 and end for a
    // cubic, control and end for a quadratic, none for a close. An index
    // out of range throws std::out_of_range.
    NSBezierPathElement elementAtIndex(long index, CGPoint* points = nullptr) const;

    // The elements as a CoreGraphics path (same points, same order).
    const CGPath& path() const { return path_; }

  private:
    CGPath path_;
    NSWindingRule windingRule_ = NSWindingRuleNonZero;
    CGFloat lineWidth_ = 1;
    CGFloat miterLimit_ = 10;
};
