/*
 * Checks the ring, cross and square drawings of KnobsStyleKit in two ways. The first records each
 * fill a draw call makes and compares its mode, colour and path geometry with expected rectangles.
 * The second renders images and samples pixels at positions given in points. paintsOf wraps one
 * draw call in a recording canvas, and the table of frames drives the shared geometry checks.
 * Later tests pin the cross's vertices, the even-odd rule, the square-and-disc drawing and what a
 * zero-size frame leaves in the graphics state.
 */
#include <gtest/gtest.h>

#include "artwork/stylekit/KnobsStyleKit.hpp"
#include "support/GraphicsProbe.hpp"

using namespace gfxtest;

namespace {

using DrawFn = void (*)(CGRect);

// The draw function takes only a frame, so the canvas must exist before it runs for the fills to
// be recorded there; a 1x1 canvas is enough because paint records, not pixels, are read back, and
// they hold paths far larger than the canvas, such as the 1000-point frame below.
std::vector<CGPaintRecord> paintsOf(DrawFn draw, CGRect frame) {
    DrawingCanvas canvas(1, 1);
    draw(frame);
    return canvas.paints();
}

// Exact comparison of all three channels with one grey level at full opacity: grey 1 is white, 0
// is black, and any tint or transparency fails.
bool isColour(const CGColorRef& c, double grey) {
    return c->red() == grey && c->green() == grey && c->blue() == grey && c->alpha() == 1;
}

// Expected bounds for one frame: group is the ring's outer ellipse (G in the comments below) and
// disc is RadioOn's filled centre.
struct RingCase {
    CGRect frame;
    CGRect group, disc;
};

// Every expected rectangle is a whole-number offset added to the frame's origin: the 0.5-origin
// case is the 36-point case moved by half a point, and a 25.6-point frame gives a 22-point G, not
// a fraction. Width and height scale apart, so 60x30 gives a 52x26 group.
const RingCase kRings[] = {
    {CGRectMake(0, 0, 36, 36), CGRectMake(2, 2, 32, 32), CGRectMake(10, 10, 16, 16)},
    {CGRectMake(0, 0, 25.6, 25.6), CGRectMake(2, 2, 22, 22), CGRectMake(8, 8, 11, 11)},
    {CGRectMake(0, 0, 1000, 1000), CGRectMake(63, 63, 875, 875), CGRectMake(282, 282, 437, 437)},
    {CGRectMake(0.5, 0.5, 36, 36), CGRectMake(2.5, 2.5, 32, 32), CGRectMake(10.5, 10.5, 16, 16)},
    {CGRectMake(0, 0, 60, 30), CGRectMake(4, 2, 52, 26), CGRectMake(17, 9, 26, 13)},
};

TEST(Rings, GroupAndDiscForEachFrame) {
    for (const auto& c : kRings) {
        // Labels each failure with its frame, since one loop covers every case.
        SCOPED_TRACE(testing::Message() << c.frame.origin.x << "," << c.frame.origin.y << " "
                                        << c.frame.size.width << "x" << c.frame.size.height);
        const auto off = paintsOf(KnobsStyleKit::drawRadioOff, c.frame);
        // RadioOff is a single even-odd white fill; the ring's hole comes from that rule, not from
        // a second paint.
        ASSERT_EQ(off.size(), 1u);
        EXPECT_EQ(off[0].mode, kCGPathEOFill);
        EXPECT_TRUE(isColour(off[0].color, 1));
        // The outer ellipse's points and control points span G exactly.
        EXPECT_EQ(off[0].path.boundingBox(), c.group);
        // The band: the inner subpath starts an eighth of G below G's top.
        ASSERT_EQ(off[0].path.elementCount(), 12u);
        // Each ellipse takes six elements, so element 6 starts the inner subpath. For G = (2, 2,
        // 32, 32) it is (18, 6): centred across and 4 points below G's top, which makes the band 4
        // points thick.
        const CGPoint inner = off[0].path.element(6).points[0];
        EXPECT_EQ(inner.x, c.group.origin.x + c.group.size.width * 0.5);
        EXPECT_EQ(inner.y, c.group.origin.y + c.group.size.height * 0.125);

        // RadioOn paints the black disc first, then the very same ring path as RadioOff with the
        // same even-odd mode.
        const auto on = paintsOf(KnobsStyleKit::drawRadioOn, c.frame);
        ASSERT_EQ(on.size(), 2u);
        EXPECT_EQ(on[0].mode, kCGPathFill);
        EXPECT_TRUE(isColour(on[0].color, 0));
        EXPECT_EQ(on[0].path.boundingBox(), c.disc);
        EXPECT_EQ(on[1].path.elements(), off[0].path.elements());
        EXPECT_EQ(on[1].mode, kCGPathEOFill);

        // Close reuses the ring as its first paint and adds a white nonzero fill, the cross, on
        // top.
        const auto close = paintsOf(KnobsStyleKit::drawClose, c.frame);
        ASSERT_EQ(close.size(), 2u);
        EXPECT_EQ(close[0].path.elements(), off[0].path.elements());
        EXPECT_EQ(close[1].mode, kCGPathFill);
        EXPECT_TRUE(isColour(close[1].color, 1));
    }
}

TEST(Rings, CrossIsTwelveVerticesClosedOnTheFirst) {
    const auto close = paintsOf(KnobsStyleKit::drawClose, CGRectMake(0, 0, 36, 36));
    ASSERT_EQ(close.size(), 2u);
    const CGPath& x = close[1].path;
    ASSERT_EQ(x.elementCount(), 14u); // move, 11 lines, back to vertex 1, close
    EXPECT_EQ(x.element(0).type, kCGPathElementMoveToPoint);
    for (int i = 1; i <= 12; ++i)
        EXPECT_EQ(x.element(i).type, kCGPathElementAddLineToPoint);
    EXPECT_EQ(x.element(13).type, kCGPathElementCloseSubpath);
    // The last line returns to the first vertex before the close, so the closing segment has zero
    // length.
    EXPECT_EQ(x.element(12).points[0], x.element(0).points[0]);
    // G = (2, 2, 32, 32): vertex 1 at (0.64174, 0.25), vertex 3 at (0.60826, 0.5).
    EXPECT_EQ(x.element(0).points[0], CGPointMake(2 + 32 * 0.64174, 2 + 32 * 0.25));
    EXPECT_EQ(x.element(2).points[0], CGPointMake(2 + 32 * 0.60826, 2 + 32 * 0.5));
    // The cross's bounds equal RadioOn's disc for the same frame, (10, 10, 16, 16).
    EXPECT_EQ(x.boundingBox(), CGRectMake(10, 10, 16, 16));
}

TEST(Rings, PixelsOfBandHoleAndDisc) {
    // 36 points at 8 pixels per point: band from 2 to 6 points in from the
    // left along the middle row, hole from 6 to 30, RadioOn's disc 10 to 26.
    const double s = 8;
    // At 8 pixels per point each probe, given in points, falls well inside one pixel: 5.8 and 6.2
    // points are pixels 46.4 and 49.6, either side of the band's inner edge at 48.
    auto off = render(KnobsStyleKit::imageOfRadioOff(CGRectMake(0, 0, 36, 36)), s);
    auto on = render(KnobsStyleKit::imageOfRadioOn(CGRectMake(0, 0, 36, 36)), s);
    for (const auto& img : {off, on}) {
        EXPECT_TRUE(isClear(probe(img, 1.5, 18, s)));
        EXPECT_TRUE(isWhite(probe(img, 2.2, 18, s)));
        EXPECT_TRUE(isWhite(probe(img, 5.8, 18, s)));
        EXPECT_TRUE(isClear(probe(img, 6.2, 18, s)));
        // G's bottom is 2 + 32 = 34 points, so 33.8 lies in the band and 34.2 outside it.
        EXPECT_TRUE(isWhite(probe(img, 18, 33.8, s)));
        EXPECT_TRUE(isClear(probe(img, 18, 34.2, s)));
        // 9.8 is inside the hole but just left of the disc's edge at 10, so it is clear in both
        // images.
        EXPECT_TRUE(isClear(probe(img, 9.8, 18, s)));
        EXPECT_TRUE(isClear(probe(img, 0, 0, s)));
    }
    // Only the centre tells the images apart: open in RadioOff, black in RadioOn, whose disc
    // covers 10.2 and 25.8 but not 26.2.
    EXPECT_TRUE(isClear(probe(off, 18, 18, s)));
    EXPECT_TRUE(isBlack(probe(on, 18, 18, s)));
    EXPECT_TRUE(isBlack(probe(on, 10.2, 18, s)));
    EXPECT_TRUE(isBlack(probe(on, 25.8, 18, s)));
    EXPECT_TRUE(isClear(probe(on, 26.2, 18, s)));
}

TEST(Rings, EvenOddIsWhatKeepsTheMiddleOpen) {
    const auto off = paintsOf(KnobsStyleKit::drawRadioOff, CGRectMake(0, 0, 36, 36));
    ASSERT_EQ(off.size(), 1u);
    // The same path filled by the nonzero rule covers the middle: both
    // subpaths wind the same way.
    DrawingCanvas canvas(36, 36);
    CGContextSetRGBFillColor(canvas.context(), 1, 1, 1, 1);
    // The path is copied into a fresh path and filled with the context's default nonzero rule, so
    // only the fill rule differs from RadioOff's own paint.
    CGContextAddPath(canvas.context(), std::make_shared<const CGPath>(off[0].path));
    CGContextFillPath(canvas.context());
    // The centre (18, 18) lies inside both ellipses; the nonzero fill covers it, so RadioOff's
    // open middle rests on its even-odd mode.
    EXPECT_TRUE(isWhite(probe(canvas.image(), 18, 18)));
}

TEST(Recoff, SquareAndDisc) {
    struct Case {
        CGRect frame, square, disc;
    };
    // The square keeps the origin 3.25 unrounded, while sizes 25.6 and 10.4 become 26 and 10. The
    // disc is half the square each way, centred, and the half-point offsets 6.5, 2.5 and 7.5 come
    // out as 7, 3 and 8.
    const Case cases[] = {
        {CGRectMake(0, 0, 36, 36), CGRectMake(0, 0, 36, 36), CGRectMake(9, 9, 18, 18)},
        {CGRectMake(0, 0, 25.6, 25.6), CGRectMake(0, 0, 26, 26), CGRectMake(7, 7, 13, 13)},
        {CGRectMake(0, 0, 10.4, 10.4), CGRectMake(0, 0, 10, 10), CGRectMake(3, 3, 5, 5)},
        {CGRectMake(3.25, 1, 20, 30), CGRectMake(3.25, 1, 20, 30), CGRectMake(8.25, 9, 10, 15)},
    };
    for (const auto& c : cases) {
        const auto paints = paintsOf(KnobsStyleKit::drawRecoff, c.frame);
        ASSERT_EQ(paints.size(), 2u);
        EXPECT_EQ(paints[0].path.boundingBox(), c.square);
        // Five elements: one subpath of four corners and a close.
        EXPECT_EQ(paints[0].path.elementCount(), 5u);
        EXPECT_TRUE(isColour(paints[0].color, 1));
        EXPECT_EQ(paints[1].path.boundingBox(), c.disc);
        EXPECT_TRUE(isColour(paints[1].color, 0));
    }
    // The 26-point square of a 25.6-point frame shows in the rounded-up bitmap.
    auto img = render(KnobsStyleKit::imageOfRecoff(CGRectMake(0, 0, 25.6, 25.6)));
    // The 25.6-point image becomes a 26-pixel bitmap, and white at pixel (25, 25) shows the square
    // reaches its last row and column.
    ASSERT_EQ(img->width(), 26u);
    EXPECT_TRUE(isWhite(img->pixel(25, 25)));
    EXPECT_TRUE(isWhite(img->pixel(0, 0)));
    EXPECT_TRUE(isBlack(img->pixel(13, 13)));
}

TEST(Rings, EmptyFrameAndLastFillColour) {
    struct Case {
        DrawFn draw;
        double lastFill;
    };
    // lastFill is the grey each drawing leaves as the fill colour: white for the three ring
    // drawings, black for Recoff, whose last paint is the black disc.
    const Case cases[] = {{KnobsStyleKit::drawRadioOff, 1},
                          {KnobsStyleKit::drawRadioOn, 1},
                          {KnobsStyleKit::drawClose, 1},
                          {KnobsStyleKit::drawRecoff, 0}};
    for (const auto& c : cases) {
        DrawingCanvas canvas(10, 10);
        const auto stroke = NSColor::colorWithRed(0, 1, 0, 1);
        // Red fill and green stroke are set first, so any change made by the drawing shows.
        NSColor::colorWithRed(1, 0, 0, 1)->setFill();
        stroke->setStroke();
        // A zero-size frame paints nothing visible, yet the fill colour is replaced by the
        // drawing's last one and not restored; the stroke colour is left as it was.
        c.draw(CGRectMake(5, 5, 0, 0));
        EXPECT_TRUE(allClear(canvas.image()));
        EXPECT_TRUE(isColour(canvas.context()->fillColor(), c.lastFill));
        EXPECT_EQ(*canvas.context()->strokeColor(), *stroke->CGColor());
    }
}

} // namespace
