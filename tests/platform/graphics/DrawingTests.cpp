/*
 * Tests the drawing layer through DrawingCanvas, which makes its graphics context current while it
 * lives and records each paint with its mode, line width and miter limit alongside the rendered
 * pixels. It covers the components of named colours and the absence of any context outside a
 * canvas. It also covers fill and stroke colours kept in the saved graphics state, the winding
 * rule fill uses, line widths in points, paths with non-finite points and the orientation of drawn
 * bitmaps.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/appkit/NSBezierPath.hpp"
#include "platform/appkit/NSColor.hpp"
#include "platform/appkit/NSGraphicsContext.hpp"
#include "support/GraphicsProbe.hpp"

using namespace gfxtest;

namespace {

// Two squares, the second inside the first, both wound the same way.
std::shared_ptr<NSBezierPath> nestedSquares() {
    // Both rectangles from bezierPathWithRect run the same way, so a point in the inner square has
    // winding number 2. Non-zero filling paints it; even-odd counts two crossings and leaves it
    // empty.
    auto p = NSBezierPath::bezierPathWithRect(CGRectMake(0, 0, 20, 20));
    p->appendBezierPathWithRect(CGRectMake(5, 5, 10, 10));
    return p;
}

TEST(Colours, ComponentsOfTheNamedColours) {
    struct Case {
        std::shared_ptr<NSColor> c;
        double r, g, b, a;
    };
    // Dark grey is compared exactly with 1.0 / 3, so its components must be computed as that same
    // double.
    const Case cases[] = {
        {NSColor::whiteColor(), 1, 1, 1, 1},
        {NSColor::blackColor(), 0, 0, 0, 1},
        {NSColor::darkGrayColor(), 1.0 / 3, 1.0 / 3, 1.0 / 3, 1},
        {NSColor::colorWithRed(0.1, 0.2, 0.3, 0.4), 0.1, 0.2, 0.3, 0.4},
        {NSColor::colorWithRed(0.1, 0.2, 0.3, 0.4)->colorWithAlphaComponent(0.9), 0.1, 0.2, 0.3,
         0.9},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.c->redComponent(), c.r);
        EXPECT_EQ(c.c->greenComponent(), c.g);
        EXPECT_EQ(c.c->blueComponent(), c.b);
        EXPECT_EQ(c.c->alphaComponent(), c.a);
        // The CGColor's component array holds red first and alpha fourth, and both must equal what
        // the NSColor reports.
        const CGFloat* k = CGColorGetComponents(c.c->CGColor());
        EXPECT_EQ(k[0], c.r);
        EXPECT_EQ(k[3], c.a);
    }
}

// With no context current, setting colours and filling or stroking must do nothing. A canvas is
// the current context only while it exists, and it leaves none behind.
TEST(Drawing, NothingIsCurrentUntilMadeSoAndDrawingThenDoesNothing) {
    ASSERT_EQ(NSGraphicsContext::currentContext(), nullptr);
    // None of these may crash or throw without a context.
    NSColor::whiteColor()->setFill();
    NSColor::whiteColor()->setStroke();
    nestedSquares()->fill();
    nestedSquares()->stroke();
    {
        DrawingCanvas canvas(4, 4);
        EXPECT_EQ(NSGraphicsContext::currentContext(), canvas.graphicsContext());
    }
    EXPECT_EQ(NSGraphicsContext::currentContext(), nullptr);
}

TEST(Drawing, FillAndStrokeColoursLiveInTheSavedState) {
    DrawingCanvas canvas(4, 4);
    auto ctx = canvas.graphicsContext();
    const auto red = NSColor::colorWithRed(1, 0, 0, 1);
    const auto blue = NSColor::colorWithRed(0, 0, 1, 1);
    red->setFill();
    blue->setStroke();
    // The red fill and blue stroke are saved here, so the restore below must bring both back after
    // they are swapped.
    ctx->saveGraphicsState();
    blue->setFill();
    red->setStroke();
    EXPECT_EQ(*ctx->CGContext()->fillColor(), *blue->CGColor());
    EXPECT_EQ(*ctx->CGContext()->strokeColor(), *red->CGColor());
    ctx->restoreGraphicsState();
    EXPECT_EQ(*ctx->CGContext()->fillColor(), *red->CGColor());
    EXPECT_EQ(*ctx->CGContext()->strokeColor(), *blue->CGColor());
    ctx->restoreGraphicsState(); // unmatched: no effect
    EXPECT_EQ(*ctx->CGContext()->fillColor(), *red->CGColor());
}

TEST(Drawing, FillUsesTheWindingRule) {
    struct Case {
        NSWindingRule rule;
        bool middlePainted;
    };
    // For each rule the outer ring is painted, but the middle only under non-zero. Exactly one
    // paint is recorded, in even-odd fill mode for the even-odd rule.
    for (const Case c : {Case{NSWindingRuleNonZero, true}, Case{NSWindingRuleEvenOdd, false}}) {
        DrawingCanvas canvas(20, 20);
        auto p = nestedSquares();
        p->setWindingRule(c.rule);
        NSColor::whiteColor()->setFill();
        p->fill();
        auto img = canvas.image();
        EXPECT_TRUE(isWhite(probe(img, 2, 2)));
        EXPECT_EQ(isWhite(probe(img, 10, 10)), c.middlePainted);
        EXPECT_EQ(isClear(probe(img, 10, 10)), !c.middlePainted);
        ASSERT_EQ(canvas.paints().size(), 1u);
        EXPECT_EQ(canvas.paints()[0].mode,
                  c.rule == NSWindingRuleEvenOdd ? kCGPathEOFill : kCGPathFill);
    }
}

TEST(Drawing, StrokeWidthIsInPointsAndLeavesTheStateAlone) {
    // At two pixels per point, a line 1.5 points wide covers 3 pixels.
    DrawingCanvas canvas(20, 20, 2);
    auto p = NSBezierPath::bezierPath();
    p->moveToPoint(CGPointMake(0, 10.25));
    p->lineToPoint(CGPointMake(20, 10.25));
    p->setLineWidth(1.5);
    p->setMiterLimit(4);
    NSColor::blackColor()->setStroke();
    p->stroke();
    auto img = canvas.image();
    int covered = 0;
    for (std::size_t y = 0; y < img->height(); ++y)
        covered += img->pixel(20, y).alpha == 255;
    EXPECT_EQ(covered, 3);
    ASSERT_EQ(canvas.paints().size(), 1u);
    EXPECT_EQ(canvas.paints()[0].mode, kCGPathStroke);
    EXPECT_EQ(canvas.paints()[0].lineWidth, 1.5);
    EXPECT_EQ(canvas.paints()[0].miterLimit, 4);
    // The path's own settings did not stay in the context.
    CGContextBeginPath(canvas.context());
    auto q = CGPathCreateMutable();
    q->move(CGPointMake(0, 0));
    q->addLine(CGPointMake(1, 1));
    CGContextAddPath(canvas.context(), q);
    CGContextStrokePath(canvas.context());
    EXPECT_EQ(canvas.paints()[1].lineWidth, 1);
    EXPECT_EQ(canvas.paints()[1].miterLimit, 10);
}

TEST(Drawing, APathWithAPointThatIsNotFiniteIsRecordedButNotPainted) {
    DrawingCanvas canvas(10, 10);
    auto p = NSBezierPath::bezierPathWithRect(CGRectMake(0, 0, 10, 10));
    // Appends a NaN point after a finite rectangle, so only part of the path is non-finite.
    p->lineToPoint(CGPointMake(std::numeric_limits<double>::quiet_NaN(), 1));
    NSColor::whiteColor()->setFill();
    p->fill();
    // The fill is still recorded as one paint, yet the image stays fully clear.
    EXPECT_EQ(canvas.paints().size(), 1u);
    EXPECT_TRUE(allClear(canvas.image()));
}

TEST(Drawing, BitmapIsDrawnUprightInFlippedAndUnflippedSpaces) {
    // A bitmap whose top row is white and the rest clear.
    auto src = CGBitmapContextCreate(4, 4);
    CGContextSetRGBFillColor(src, 1, 1, 1, 1);
    CGContextFillRect(src, CGRectMake(0, 0, 4, 1));
    auto bitmap = CGBitmapContextCreateImage(src);
    for (bool flipped : {true, false}) {
        // An 8 by 8 canvas at scale 1, so the bitmap is drawn at twice its size, once flipped and
        // once not.
        DrawingCanvas canvas(8, 8, 1, flipped);
        CGContextDrawImage(canvas.context(), CGRectMake(0, 0, 8, 8), bitmap);
        auto img = canvas.image();
        // In both spaces, row 0 of the result is white and row 7 is clear, so the bitmap keeps its
        // orientation whether or not the space is flipped.
        EXPECT_TRUE(isWhite(img->pixel(4, 0))) << "flipped " << flipped;
        EXPECT_TRUE(isClear(img->pixel(4, 7))) << "flipped " << flipped;
    }
}

} // namespace
