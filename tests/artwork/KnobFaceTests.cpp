#include <gtest/gtest.h>

#include <cmath>

#include "artwork/stylekit/KnobsStyleKit.hpp"
#include "support/GraphicsProbe.hpp"

using namespace gfxtest;

namespace {

void expectRectNear(CGRect actual, CGRect expected, const char* what, double tol = 1e-9) {
    SCOPED_TRACE(what);
    EXPECT_NEAR(actual.origin.x, expected.origin.x, tol);
    EXPECT_NEAR(actual.origin.y, expected.origin.y, tol);
    EXPECT_NEAR(actual.size.width, expected.size.width, tol);
    EXPECT_NEAR(actual.size.height, expected.size.height, tol);
}

bool sameColour(const CGColorRef& c, double r, double g, double b, double a) {
    return c->red() == r && c->green() == g && c->blue() == b && c->alpha() == a;
}

// The face's paints in order: cog fill, cog stroke, disc fill, disc stroke,
// pointer dot fill, top dot fill.
std::vector<CGPaintRecord> paintFace(CGRect frame) {
    DrawingCanvas canvas(1, 1);
    KnobsStyleKit::drawNeoOverlay(frame);
    return canvas.paints();
}

struct FaceCase {
    CGRect frame;
    CGRect group, disc, pointerDot, topDot;
};

const FaceCase kFaces[] = {
    {CGRectMake(0, 0, 100, 100), CGRectMake(19, 19, 62, 62), CGRectMake(33.55, 33.55, 32.89, 32.89),
     CGRectMake(47, 34.97, 6, 5), CGRectMake(47, 20.54, 6, 5)},
    {CGRectMake(0, 0, 128, 128), CGRectMake(25, 25, 78, 78), CGRectMake(43.55, 43.55, 40.89, 40.89),
     CGRectMake(60, 44.97, 8, 7), CGRectMake(60, 26.54, 8, 7)},
    {CGRectMake(0, 0, 360, 360), CGRectMake(70, 70, 220, 220),
     CGRectMake(121.55, 121.55, 116.89, 116.89), CGRectMake(170, 124.97, 20, 20),
     CGRectMake(170, 74.54, 20, 20)},
    {CGRectMake(0, 0, 36, 36), CGRectMake(7, 7, 22, 22), CGRectMake(12.55, 12.55, 10.89, 10.89),
     CGRectMake(17, 12.97, 2, 2), CGRectMake(17, 7.54, 2, 2)},
    {CGRectMake(13, 7, 57, 61), CGRectMake(24, 19, 35, 37), CGRectMake(32.55, 27.55, 17.89, 19.89),
     CGRectMake(40, 27.97, 3, 4), CGRectMake(40, 19.54, 3, 4)},
};

TEST(KnobFace, GroupAndInnerRectanglesForEachFrame) {
    for (const auto& c : kFaces) {
        SCOPED_TRACE(testing::Message() << "frame " << c.frame.origin.x << "," << c.frame.origin.y
                                        << "," << c.frame.size.width << "x" << c.frame.size.height);
        const auto paints = paintFace(c.frame);
        ASSERT_EQ(paints.size(), 6u);
        // The cog's first point and its tight bounds: it touches G's four edges.
        const CGPoint start = paints[0].path.element(0).points[0];
        EXPECT_NEAR(start.x, c.group.origin.x + c.group.size.width * 0.55517, 1e-9);
        EXPECT_NEAR(start.y, c.group.origin.y + c.group.size.height * 0.00306, 1e-9);
        NSBezierPath cog;
        auto copy = std::make_shared<CGPath>(paints[0].path);
        for (const auto& e : copy->elements()) {
            switch (e.type) {
            case kCGPathElementMoveToPoint:
                cog.moveToPoint(e.points[0]);
                break;
            case kCGPathElementAddLineToPoint:
                cog.lineToPoint(e.points[0]);
                break;
            case kCGPathElementAddCurveToPoint:
                cog.curveToPoint(e.points[2], e.points[0], e.points[1]);
                break;
            default:
                cog.closePath();
                break;
            }
        }
        // The tooth tops reach G's edges at their middles; the table's
        // fifth decimals leave the side teeth up to 0.00001 of G off.
        expectRectNear(cog.bounds(), c.group, "cog bounds", 1e-5 * c.group.size.width);
        EXPECT_NEAR(cog.bounds().origin.y, c.group.origin.y, 1e-12);
        // Control points of the tooth tops lie 0.00102 of G outside it.
        const CGRect cp = paints[0].path.boundingBox();
        EXPECT_NEAR(cp.origin.y, c.group.origin.y - 0.00102 * c.group.size.height, 1e-9);
        EXPECT_NEAR(cp.origin.x, c.group.origin.x - 0.00102 * c.group.size.width, 1e-9);
        // The ovals' control points lie on their rectangles' edges.
        expectRectNear(paints[2].path.boundingBox(), c.disc, "disc");
        expectRectNear(paints[4].path.boundingBox(), c.pointerDot, "pointer dot");
        expectRectNear(paints[5].path.boundingBox(), c.topDot, "top dot");
    }
}

TEST(KnobFace, LargeFrameGivesUnequalDots) {
    const auto paints = paintFace(CGRectMake(0, 0, 1000, 1000));
    ASSERT_EQ(paints.size(), 6u);
    const CGSize pointer = paints[4].path.boundingBox().size;
    const CGSize top = paints[5].path.boundingBox().size;
    EXPECT_NEAR(pointer.width, 56, 1e-9);
    EXPECT_NEAR(pointer.height, 56, 1e-9);
    EXPECT_NEAR(top.width, 56, 1e-9);
    EXPECT_NEAR(top.height, 55, 1e-9);
}

TEST(KnobFace, PathsColoursAndLineWidthsThatDoNotScale) {
    for (double size : {25.6, 36.0, 1000.0}) {
        SCOPED_TRACE(size);
        const auto paints = paintFace(CGRectMake(0, 0, size, size));
        ASSERT_EQ(paints.size(), 6u);
        const CGPathDrawingMode modes[] = {kCGPathFill,   kCGPathStroke, kCGPathFill,
                                           kCGPathStroke, kCGPathFill,   kCGPathFill};
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(paints[i].mode, modes[i]) << i;
        // cog: black, outlined in white, 1 point, miter 4
        EXPECT_TRUE(sameColour(paints[0].color, 0, 0, 0, 1));
        EXPECT_TRUE(sameColour(paints[1].color, 1, 1, 1, 1));
        EXPECT_EQ(paints[1].lineWidth, 1);
        EXPECT_EQ(paints[1].miterLimit, 4);
        // disc: white, outlined in black, 0.91 point, default miter
        EXPECT_TRUE(sameColour(paints[2].color, 1, 1, 1, 1));
        EXPECT_TRUE(sameColour(paints[3].color, 0, 0, 0, 1));
        EXPECT_EQ(paints[3].lineWidth, 0.91);
        EXPECT_EQ(paints[3].miterLimit, 10);
        EXPECT_TRUE(sameColour(paints[4].color, 0, 0, 0, 1));
        EXPECT_TRUE(sameColour(paints[5].color, 1, 1, 1, 1));
        // The cog is one path: 49 outline rows and a close, then the hole.
        const CGPath& cog = paints[0].path;
        ASSERT_EQ(cog.elementCount(), 56u);
        EXPECT_EQ(cog.element(49).type, kCGPathElementCloseSubpath);
        EXPECT_EQ(cog.element(50).type, kCGPathElementMoveToPoint);
        EXPECT_EQ(cog.element(55).type, kCGPathElementCloseSubpath);
        // The outline ends exactly on its first point before it is closed.
        EXPECT_EQ(cog.element(48).points[0], cog.element(0).points[0]);
        EXPECT_EQ(cog.element(54).points[2], cog.element(50).points[0]);
    }
}

TEST(KnobFace, LeavesWhiteFillAndBlackStroke) {
    DrawingCanvas canvas(10, 10);
    NSColor::colorWithRed(1, 0, 0, 1)->setFill();
    NSColor::colorWithRed(0, 1, 0, 1)->setStroke();
    KnobsStyleKit::drawNeoOverlay(CGRectMake(0, 0, 10, 10));
    EXPECT_TRUE(sameColour(canvas.context()->fillColor(), 1, 1, 1, 1));
    EXPECT_TRUE(sameColour(canvas.context()->strokeColor(), 0, 0, 0, 1));
}

TEST(KnobFace, PixelsShowCogHoleDiscAndDots) {
    // 128 points at 8 pixels per point: G = (25, 25, 78, 78), centre (64, 64).
    const double s = 8;
    auto img = render(KnobsStyleKit::imageOfNeoOverlay(CGRectMake(0, 0, 128, 128)), s);
    const double c = 64, r = 78;
    auto at = [&](double radiusOfG, double x = 1, double y = 0) {
        return probe(img, c + x * radiusOfG * r, c + y * radiusOfG * r, s);
    };
    // Outside the face nothing is painted.
    EXPECT_TRUE(isClear(probe(img, 0.5, 0.5, s)));
    EXPECT_TRUE(isClear(probe(img, 127.5, 127.5, s)));
    EXPECT_TRUE(isClear(at(0.52)));
    EXPECT_TRUE(isClear(at(0.47, -std::sqrt(0.5), std::sqrt(0.5)))); // a gap between teeth
    // The cog is black between root circle and hole, with a white outline
    // on its outer edge and on the edge of the hole.
    EXPECT_TRUE(isBlack(at(0.40)));
    EXPECT_TRUE(isBlack(at(0.40, 0, 1)));
    EXPECT_TRUE(isWhite(at(0.5)));     // tooth tip at 3 o'clock
    EXPECT_TRUE(isWhite(at(0.36105))); // edge of the hole
    EXPECT_TRUE(isWhite(at(0.36105, -1)));
    // Between disc and cog nothing is painted.
    EXPECT_TRUE(isClear(at(0.31)));
    EXPECT_TRUE(isClear(at(0.31, 0, 1)));
    // The disc is white with a black outline.
    EXPECT_TRUE(isWhite(at(0.1, 0, 1)));
    EXPECT_TRUE(isWhite(at(0.2)));
    EXPECT_TRUE(isBlack(probe(img, 64, 43.55 + 40.89, s))); // bottom of the disc's outline
    // Dots at 12 o'clock: black on the disc, white on the top tooth.
    EXPECT_TRUE(isBlack(probe(img, 64, 44.97 + 3.5, s)));
    EXPECT_TRUE(isWhite(probe(img, 64, 26.54 + 3.5, s)));
    EXPECT_TRUE(isBlack(probe(img, 64, 34.5, s))); // between top dot and hole: cog
}

} // namespace
