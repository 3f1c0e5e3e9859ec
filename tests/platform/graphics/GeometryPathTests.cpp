/*
 * Checks the geometry helpers and the two path types. Rectangle accessors and insets are read
 * through each rectangle's standardised form. A CGPath records each element's type and points in
 * call order and applies an optional transform. An NSBezierPath reports its elements, defaults and
 * bounds. Each test builds its own values, so the tests share no state and can run in any order,
 * and exact equality is used everywhere except the ellipse check.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "platform/appkit/NSBezierPath.hpp"
#include "platform/coregraphics/CGGeometry.hpp"
#include "platform/coregraphics/CGPath.hpp"

namespace {

TEST(RectAccessors, ReadTheStandardisedRectangle) {
    struct Case {
        CGRect r;
        double minX, minY, width, height, midX, midY, maxX, maxY;
    };
    // Each row holds a rectangle and its eight expected readings. Rows two to four have a negative
    // width or height, so the readings come from the standardised rectangle: origin 10 with width
    // -30 spans -20 to 10, giving minX -20, width 30, midX -5 and maxX 10.
    const Case cases[] = {
        {CGRectMake(10, 20, 30, 40), 10, 20, 30, 40, 25, 40, 40, 60},
        {CGRectMake(10, 20, -30, 40), -20, 20, 30, 40, -5, 40, 10, 60},
        {CGRectMake(10, 20, 30, -40), 10, -20, 30, 40, 25, 0, 40, 20},
        {CGRectMake(0, 0, -2, -3), -2, -3, 2, 3, -1, -1.5, 0, 0},
    };
    for (const auto& c : cases) {
        // Adds the case's origin and size to any failure in this iteration, so the failing row can
        // be told apart.
        SCOPED_TRACE(testing::Message() << c.r.origin.x << "," << c.r.origin.y << ","
                                        << c.r.size.width << "," << c.r.size.height);
        EXPECT_EQ(CGRectGetMinX(c.r), c.minX);
        EXPECT_EQ(CGRectGetMinY(c.r), c.minY);
        EXPECT_EQ(CGRectGetWidth(c.r), c.width);
        EXPECT_EQ(CGRectGetHeight(c.r), c.height);
        EXPECT_EQ(CGRectGetMidX(c.r), c.midX);
        EXPECT_EQ(CGRectGetMidY(c.r), c.midY);
        EXPECT_EQ(CGRectGetMaxX(c.r), c.maxX);
        EXPECT_EQ(CGRectGetMaxY(c.r), c.maxY);
    }
}

TEST(RectAccessors, InsetStandardisesAndGivesNullWhenNothingIsLeft) {
    // dx 2 and dy 3 come off each side: 10 - 4 = 6 and 20 - 6 = 14.
    EXPECT_EQ(CGRectInset(CGRectMake(0, 0, 10, 20), 2, 3), CGRectMake(2, 3, 6, 14));
    // Width -10 at x 10 standardises to x 0, width 10 before the inset, so the result matches the
    // line above.
    EXPECT_EQ(CGRectInset(CGRectMake(10, 0, -10, 20), 2, 3), CGRectMake(2, 3, 6, 14));
    // Negative insets grow the rectangle: 10 + 2 = 12 each way, with the origin moved to -1.
    EXPECT_EQ(CGRectInset(CGRectMake(0, 0, 10, 10), -1, -1), CGRectMake(-1, -1, 12, 12));
    // Taking 6 off each side of a width of 10 would leave -2; the test expects the null rectangle
    // instead of a negative width.
    EXPECT_TRUE(CGRectIsNull(CGRectInset(CGRectMake(0, 0, 10, 10), 6, 0)));
}

TEST(CGPathTest, KeepsElementsAndPointsInOrder) {
    auto p = CGPathCreateMutable();
    EXPECT_TRUE(CGPathIsEmpty(p));
    CGPathMoveToPoint(p, nullptr, 1, 2);
    CGPathAddLineToPoint(p, nullptr, 3, 4);
    // The quad call takes the control point before the end point, and the element stores them in
    // that order.
    CGPathAddQuadCurveToPoint(p, nullptr, 5, 6, 7, 8);
    CGPathAddCurveToPoint(p, nullptr, 9, 10, 11, 12, 13, 14);
    CGPathCloseSubpath(p);
    // The close is recorded as an element of its own, so five calls give five elements.
    ASSERT_EQ(p->elementCount(), 5u);
    EXPECT_EQ(p->element(0).type, kCGPathElementMoveToPoint);
    EXPECT_EQ(p->element(0).points[0], CGPointMake(1, 2));
    EXPECT_EQ(p->element(1).type, kCGPathElementAddLineToPoint);
    EXPECT_EQ(p->element(2).type, kCGPathElementAddQuadCurveToPoint);
    EXPECT_EQ(p->element(2).points[0], CGPointMake(5, 6)); // control
    EXPECT_EQ(p->element(2).points[1], CGPointMake(7, 8)); // end
    EXPECT_EQ(p->element(3).type, kCGPathElementAddCurveToPoint);
    EXPECT_EQ(p->element(3).points[0], CGPointMake(9, 10));
    EXPECT_EQ(p->element(3).points[1], CGPointMake(11, 12));
    EXPECT_EQ(p->element(3).points[2], CGPointMake(13, 14));
    EXPECT_EQ(p->element(4).type, kCGPathElementCloseSubpath);
    EXPECT_EQ(p->currentPoint(), CGPointMake(1, 2)); // back at the subpath's start

    // The fields are a, b, c, d, tx, ty: identity scale plus a shift of (10, 20), so (1, 1) is
    // stored as (11, 21).
    const CGAffineTransform shift{1, 0, 0, 1, 10, 20};
    CGPathMoveToPoint(p, &shift, 1, 1);
    EXPECT_EQ(p->element(5).points[0], CGPointMake(11, 21));
}

TEST(BezierPath, StartsEmptyWithNonzeroRuleLineWidthOneMiterTen) {
    NSBezierPath p;
    EXPECT_EQ(p.elementCount(), 0);
    EXPECT_EQ(p.windingRule(), NSWindingRuleNonZero);
    EXPECT_EQ(p.lineWidth(), 1);
    EXPECT_EQ(p.miterLimit(), 10);
    // An empty path's bounds are expected to be the zero rectangle, not the null one.
    EXPECT_EQ(p.bounds(), CGRectZero);
}

TEST(BezierPath, ReportsElementsWithTheirPoints) {
    NSBezierPath p;
    p.moveToPoint(CGPointMake(1, 2));
    p.lineToPoint(CGPointMake(3, 4));
    // curveToPoint takes the end point first and then the two controls, while elementAtIndex
    // reports the controls before the end, so (9, 10) comes back in pts[2].
    p.curveToPoint(CGPointMake(9, 10), CGPointMake(5, 6), CGPointMake(7, 8));
    // quadraticCurveToPoint likewise takes the end (13, 14) before the control (11, 12), and the
    // element reports the control first.
    p.quadraticCurveToPoint(CGPointMake(13, 14), CGPointMake(11, 12));
    p.closePath();
    ASSERT_EQ(p.elementCount(), 5);
    CGPoint pts[3];
    EXPECT_EQ(p.elementAtIndex(0, pts), NSBezierPathElementMoveTo);
    EXPECT_EQ(pts[0], CGPointMake(1, 2));
    EXPECT_EQ(p.elementAtIndex(1, pts), NSBezierPathElementLineTo);
    EXPECT_EQ(pts[0], CGPointMake(3, 4));
    EXPECT_EQ(p.elementAtIndex(2, pts), NSBezierPathElementCurveTo);
    EXPECT_EQ(pts[0], CGPointMake(5, 6)); // control 1
    EXPECT_EQ(pts[1], CGPointMake(7, 8)); // control 2
    EXPECT_EQ(pts[2], CGPointMake(9, 10));
    EXPECT_EQ(p.elementAtIndex(3, pts), NSBezierPathElementQuadraticCurveTo);
    EXPECT_EQ(pts[0], CGPointMake(11, 12));
    EXPECT_EQ(pts[1], CGPointMake(13, 14));
    // A close element has no points, so a null buffer is accepted.
    EXPECT_EQ(p.elementAtIndex(4, nullptr), NSBezierPathElementClosePath);
    // Both an index past the last element and a negative index throw std::out_of_range.
    EXPECT_THROW(p.elementAtIndex(5, pts), std::out_of_range);
    EXPECT_THROW(p.elementAtIndex(-1, pts), std::out_of_range);
}

TEST(BezierPath, OvalIsFourQuarterArcsWithTheRectangleAsBounds) {
    const CGRect rects[] = {CGRectMake(0, 0, 20, 10), CGRectMake(10, 10, 16, 16),
                            CGRectMake(2.5, -3, 7.25, 40), CGRectMake(10, 10, -4, 6)};
    // The last rectangle has a negative width; the oval must follow its standardised form (6, 10,
    // 4, 6).
    for (const CGRect r : rects) {
        NSBezierPath p;
        p.appendBezierPathWithOvalInRect(r);
        // The path is one move, four cubic quarter arcs and one close.
        ASSERT_EQ(p.elementCount(), 6);
        EXPECT_EQ(p.elementAtIndex(0), NSBezierPathElementMoveTo);
        for (int i = 1; i <= 4; ++i)
            EXPECT_EQ(p.elementAtIndex(i), NSBezierPathElementCurveTo);
        EXPECT_EQ(p.elementAtIndex(5), NSBezierPathElementClosePath);
        const CGRect s = CGRectStandardize(r);
        // Both bound kinds must equal the rectangle, so the curve has to reach each side and no
        // control point may lie outside it.
        EXPECT_EQ(p.bounds(), s);
        EXPECT_EQ(p.controlPointBounds(), s);
        // Every arc point is on the ellipse: the middle of the first quarter.
        CGPoint pts[3];
        p.elementAtIndex(1, pts);
        const double cx = CGRectGetMidX(s), cy = CGRectGetMidY(s);
        const double rx = s.size.width / 2, ry = s.size.height / 2;
        // The first arc is taken to start at the ellipse's rightmost point, the move point, which
        // element 1 does not return.
        const CGPoint p0{cx + rx, cy};
        // A cubic at t = 0.5 weighs its four points 1/8, 3/8, 3/8 and 1/8, so (mx, my) is the
        // first arc's midpoint.
        const double mx = 0.125 * p0.x + 0.375 * pts[0].x + 0.375 * pts[1].x + 0.125 * pts[2].x;
        const double my = 0.125 * p0.y + 0.375 * pts[0].y + 0.375 * pts[1].y + 0.125 * pts[2].y;
        // Dividing by the radii maps the ellipse onto the unit circle, so a point on it is at
        // distance 1 from the centre; the tolerance allows only for rounding.
        EXPECT_NEAR(std::hypot((mx - cx) / rx, (my - cy) / ry), 1.0, 1e-12);
    }
}

TEST(BezierPath, BoundsFollowTheCurveNotItsControlPoints) {
    NSBezierPath p;
    p.moveToPoint(CGPointMake(0, 0));
    // The end (10, 0) comes first, then the controls (0, 8) and (10, 8). So y runs 0, 8, 8, 0,
    // giving y(t) = 24t(1 - t), which peaks at 6 when t = 0.5. x runs 0, 0, 10, 10 and stays
    // within 0 to 10.
    p.curveToPoint(CGPointMake(10, 0), CGPointMake(0, 8), CGPointMake(10, 8));
    // The curve peaks at three quarters of its control points' height.
    EXPECT_EQ(p.bounds(), CGRectMake(0, 0, 10, 6));
    EXPECT_EQ(p.controlPointBounds(), CGRectMake(0, 0, 10, 8));

    NSBezierPath q;
    q.moveToPoint(CGPointMake(0, 0));
    q.quadraticCurveToPoint(CGPointMake(10, 0), CGPointMake(5, -10));
    // With end (10, 0) and control (5, -10), y(t) = -20t(1 - t) reaches -5 at t = 0.5, half the
    // control's depth, so the bounds start at y -5 with height 5.
    EXPECT_EQ(q.bounds(), CGRectMake(0, -5, 10, 5));
}

TEST(BezierPath, RectPathIsAClosedFourCornerSubpath) {
    auto p = NSBezierPath::bezierPathWithRect(CGRectMake(1, 2, 3, 4));
    ASSERT_EQ(p->elementCount(), 5);
    // The corners run along x first, then up, then back: a width of 3 and height of 4 from (1, 2).
    const CGPoint corners[] = {{1, 2}, {4, 2}, {4, 6}, {1, 6}};
    for (int i = 0; i < 4; ++i) {
        CGPoint pts[3];
        EXPECT_EQ(p->elementAtIndex(i, pts),
                  i == 0 ? NSBezierPathElementMoveTo : NSBezierPathElementLineTo);
        EXPECT_EQ(pts[0], corners[i]);
    }
    EXPECT_EQ(p->elementAtIndex(4), NSBezierPathElementClosePath);
    EXPECT_EQ(p->bounds(), CGRectMake(1, 2, 3, 4));
}

} // namespace
