/*
 * Checks the stylekit drawing shims: cgPath copying an NSBezierPath's elements into a separate
 * CGPath, the even-odd switch over the winding rule, oval paths, colour setters that act on the
 * current context, currentCGContext, and both forms of renderPlatformImage. A DrawingCanvas makes
 * its context current while it lives and render draws an image into a bitmap, so each test opens
 * or scopes canvases to control whether a context exists when a shim runs.
 */
#include <gtest/gtest.h>

#include "artwork/stylekit/DrawingShims.hpp"
#include "support/GraphicsProbe.hpp"

using namespace gfxtest;

namespace {

TEST(CgPath, OfAnEmptyPathIsEmpty) {
    EXPECT_TRUE(cgPath(NSBezierPath())->isEmpty());
}

// Two subpaths of four elements each (move, two lines, close; move, cubic, quadratic, close) give
// the eight elements checked below.
TEST(CgPath, CopiesEveryKindOfElementInOrder) {
    NSBezierPath p;
    p.moveToPoint(CGPointMake(1, 2));
    addLine(p, CGPointMake(3, 4));
    p.lineToPoint(CGPointMake(5, 6));
    p.closePath();
    p.moveToPoint(CGPointMake(10, 10));
    // addCurve takes the end point first and then both controls, while the CGPath element stores
    // the controls first and the end last, as the checks on element 5 show.
    addCurve(p, CGPointMake(20, 20), CGPointMake(11, 12), CGPointMake(13, 14));
    // quadraticCurveToPoint takes the end and then the control; the copied element holds the
    // control at points[0] and the end at points[1].
    p.quadraticCurveToPoint(CGPointMake(30, 30), CGPointMake(25, 21));
    p.closePath();

    auto cg = cgPath(p);
    ASSERT_EQ(cg->elementCount(), 8u);
    const CGPathElementType kinds[] = {
        kCGPathElementMoveToPoint,         kCGPathElementAddLineToPoint,
        kCGPathElementAddLineToPoint,      kCGPathElementCloseSubpath,
        kCGPathElementMoveToPoint,         kCGPathElementAddCurveToPoint,
        kCGPathElementAddQuadCurveToPoint, kCGPathElementCloseSubpath};
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_EQ(cg->element(i).type, kinds[i]) << i;
    EXPECT_EQ(cg->element(0).points[0], CGPointMake(1, 2));
    EXPECT_EQ(cg->element(1).points[0], CGPointMake(3, 4));
    EXPECT_EQ(cg->element(2).points[0], CGPointMake(5, 6));
    EXPECT_EQ(cg->element(5).points[0], CGPointMake(11, 12)); // control 1
    EXPECT_EQ(cg->element(5).points[1], CGPointMake(13, 14)); // control 2
    EXPECT_EQ(cg->element(5).points[2], CGPointMake(20, 20));
    EXPECT_EQ(cg->element(6).points[0], CGPointMake(25, 21)); // control
    EXPECT_EQ(cg->element(6).points[1], CGPointMake(30, 30));
    // A copy: changing the source later leaves it alone.
    p.lineToPoint(CGPointMake(0, 0));
    EXPECT_EQ(cg->elementCount(), 8u);
}

// A fresh path starts non-zero, so the switch reads false until it is set, and setting it false
// goes back to NSWindingRuleNonZero.
TEST(EvenOddSwitch, ReadsAndWritesTheWindingRule) {
    NSBezierPath p;
    EXPECT_FALSE(usesEvenOddFillRule(p));
    setUsesEvenOddFillRule(p, true);
    EXPECT_EQ(p.windingRule(), NSWindingRuleEvenOdd);
    EXPECT_TRUE(usesEvenOddFillRule(p));
    setUsesEvenOddFillRule(p, false);
    EXPECT_EQ(p.windingRule(), NSWindingRuleNonZero);
    EXPECT_FALSE(usesEvenOddFillRule(p));
}

TEST(OvalPath, HasTheRectangleAsBounds) {
    auto p = bezierPathOvalIn(CGRectMake(0, 0, 20, 10));
    EXPECT_EQ(p->bounds(), CGRectMake(0, 0, 20, 10));
    EXPECT_EQ(p->elementCount(), 6);
}

// The canvas must exist before the setters run, since they write the current context's colours;
// the path passed in gains no elements.
TEST(ColourSetters, SetTheContextColoursAndLeaveThePathAlone) {
    DrawingCanvas canvas(4, 4);
    NSBezierPath p;
    const auto red = NSColor::colorWithRed(1, 0, 0, 1);
    const auto blue = NSColor::colorWithRed(0, 0, 1, 1);
    setFill(p, *red);
    setStroke(p, *blue);
    EXPECT_EQ(*canvas.context()->fillColor(), *red->CGColor());
    EXPECT_EQ(*canvas.context()->strokeColor(), *blue->CGColor());
    EXPECT_EQ(p.elementCount(), 0);
}

TEST(CurrentCGContext, IsNullWithoutAContextAndTheCurrentOneWithIt) {
    EXPECT_EQ(currentCGContext(), nullptr);
    DrawingCanvas canvas(4, 4);
    EXPECT_EQ(currentCGContext(), canvas.context());
}

// Creating the image only stores the block, so calls stays 0 until something draws; the handler
// ignores the rectangle it is given and passes on whichever context is current.
TEST(RenderPlatformImage, HandsTheCurrentCGContextOncePerRendering) {
    int calls = 0;
    CGContextRef seen;
    auto image = renderPlatformImage(CGSizeMake(8, 6), true, [&](CGContextRef c) {
        ++calls;
        seen = c;
        CGContextSetRGBFillColor(c, 1, 1, 1, 1);
        CGContextFillRect(c, CGRectMake(0, 0, 8, 1));
    });
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(image->size(), CGSizeMake(8, 6));
    EXPECT_TRUE(image->isFlipped());
    {
        DrawingCanvas canvas(8, 6);
        EXPECT_TRUE(image->drawingHandler()(CGRectMake(100, 100, 1, 1)));
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(seen, canvas.context());
    }
    // Without a current context the handler declines.
    EXPECT_FALSE(image->drawingHandler()(CGRectZero));
    EXPECT_EQ(calls, 1);
    auto bitmap = render(image);
    EXPECT_EQ(calls, 2);
    // Flipped, so the 8x1 fill at y = 0 lands in the top pixel row and the bottom row (y = 5)
    // stays clear.
    EXPECT_TRUE(isWhite(bitmap->pixel(3, 0)));
    EXPECT_TRUE(isClear(bitmap->pixel(3, 5)));
}

// The no-argument block gets no context and draws through NSColor and NSBezierPath, which reach
// whatever context is current when it runs.
TEST(RenderPlatformImage, DrawInContextFormDrawsIntoTheCurrentContext) {
    int calls = 0;
    auto image = renderPlatformImage(CGSizeMake(8, 6), false, [&]() {
        ++calls;
        NSColor::whiteColor()->setFill();
        NSBezierPath::bezierPathWithRect(CGRectMake(0, 0, 8, 1))->fill();
    });
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(image->isFlipped());
    // With no current context the handler returns false without running the block, so calls stays
    // 0.
    EXPECT_FALSE(image->drawingHandler()(CGRectZero));
    EXPECT_EQ(calls, 0);
    auto bitmap = render(image);
    EXPECT_EQ(calls, 1);
    // Unflipped: y = 0 is the bottom row.
    EXPECT_TRUE(isWhite(bitmap->pixel(3, 5)));
    EXPECT_TRUE(isClear(bitmap->pixel(3, 0)));
}

} // namespace
