/*
 * Runs the same checks over every drawing in the artwork catalog through a parameterized suite. An
 * image made for a frame has the frame's size at any origin and is flipped. It draws lazily
 * through its handler each time it is rendered, and its output ignores the rectangle the handler
 * gets. The draw functions move exactly with the frame origin. Paint records from a recording
 * canvas are compared in order by samePaints, and separate tests cover the empty NeoUnderlay
 * drawing and name lookup in the catalog.
 */
#include <gtest/gtest.h>

#include "artwork/stylekit/KnobsStyleKit.hpp"
#include "support/GraphicsProbe.hpp"
#include "tools/ArtworkCatalog.hpp"

using namespace gfxtest;

namespace {

// Equal only when both lists have the same length and each pair, in order, agrees on fill mode,
// path elements, colour, line width and miter limit; the same paints in another order fail.
bool samePaints(const std::vector<CGPaintRecord>& a, const std::vector<CGPaintRecord>& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].mode != b[i].mode || a[i].path.elements() != b[i].path.elements() ||
            !(*a[i].color == *b[i].color) || a[i].lineWidth != b[i].lineWidth ||
            a[i].miterLimit != b[i].miterLimit)
            return false;
    }
    return true;
}

// The canvas must exist before e.draw runs so that the entry's fills are recorded in it.
std::vector<CGPaintRecord> paintsOfDraw(const ArtworkEntry& e, CGRect frame) {
    DrawingCanvas canvas(1, 1);
    e.draw(frame);
    return canvas.paints();
}

class EveryImageOperation : public testing::TestWithParam<ArtworkEntry> {};

TEST_P(EveryImageOperation, ImageIsTheFrameSizeWhateverItsOrigin) {
    const ArtworkEntry& e = GetParam();
    auto atOrigin = e.imageOf(CGRectMake(0, 0, 36, 36));
    auto moved = e.imageOf(CGRectMake(10, 20, 36, 36));
    EXPECT_EQ(moved->size(), CGSizeMake(36, 36));
    EXPECT_TRUE(moved->isFlipped());
    // The image made at (10, 20) renders the same pixels as the one at the origin, so the frame's
    // origin does not shift the image's content.
    auto a = render(atOrigin, 2), b = render(moved, 2);
    EXPECT_TRUE(a->pixelsEqual(*b));
    // Two calls give two images that look alike.
    auto again = e.imageOf(CGRectMake(0, 0, 36, 36));
    EXPECT_NE(again, atOrigin);
    EXPECT_TRUE(render(again, 2)->pixelsEqual(*a));
    EXPECT_EQ(e.imageOf(CGRectMake(0, 0, 60, 30))->size(), CGSizeMake(60, 30));
}

TEST_P(EveryImageOperation, HandlerDrawsTheImageBoundsWhateverRectangleItIsGiven) {
    const ArtworkEntry& e = GetParam();
    // The expected paints come from drawing at origin (0, 0), while the image is made at (7, 9).
    const auto expected = paintsOfDraw(e, CGRectMake(0, 0, 40, 30));
    auto image = e.imageOf(CGRectMake(7, 9, 40, 30));
    ASSERT_TRUE(image->drawingHandler());
    // Equal, enlarged, offset and zero destinations must all give the same paints; each gets a
    // fresh canvas so that records do not pile up.
    for (CGRect dst : {CGRectMake(0, 0, 40, 30), CGRectMake(0, 0, 400, 300),
                       CGRectMake(-15, 22, 10, 10), CGRectZero}) {
        DrawingCanvas canvas(1, 1);
        EXPECT_TRUE(image->drawingHandler()(dst));
        EXPECT_TRUE(samePaints(canvas.paints(), expected));
    }
}

TEST_P(EveryImageOperation, DrawsNothingWhenMadeAndEverythingAtEachRendering) {
    const ArtworkEntry& e = GetParam();
    const auto once = paintsOfDraw(e, CGRectMake(0, 0, 36, 36));
    DrawingCanvas canvas(36, 36);
    auto image = e.imageOf(CGRectMake(0, 0, 36, 36));
    // Making the image records no paint, so its drawing waits for rendering.
    EXPECT_TRUE(canvas.paints().empty());
    image->drawInRect(CGRectMake(0, 0, 36, 36));
    EXPECT_EQ(canvas.paints().size(), once.size());
    image->drawInRect(CGRectMake(0, 0, 36, 36));
    // A second drawInRect records a full set again, so nothing is cached between renderings.
    EXPECT_EQ(canvas.paints().size(), 2 * once.size());
}

TEST_P(EveryImageOperation, DrawingMovesWithTheFrameOrigin) {
    const ArtworkEntry& e = GetParam();
    const auto here = paintsOfDraw(e, CGRectMake(0, 0, 50, 40));
    // The offsets are fractional and one is negative, so coordinates differ from an exact shift by
    // rounding; the 1e-9 tolerance allows for it.
    const double dx = 13.3, dy = -7.25;
    const auto there = paintsOfDraw(e, CGRectMake(dx, dy, 50, 40));
    ASSERT_EQ(here.size(), there.size());
    for (std::size_t i = 0; i < here.size(); ++i) {
        const auto& a = here[i].path.elements();
        const auto& b = there[i].path.elements();
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t k = 0; k < a.size(); ++k) {
            ASSERT_EQ(a[k].type, b[k].type);
            // Only the points an element uses are compared: none for a close, three for a cubic
            // curve, two for a quadratic, one for a move or line.
            const int used = a[k].type == kCGPathElementCloseSubpath          ? 0
                             : a[k].type == kCGPathElementAddCurveToPoint     ? 3
                             : a[k].type == kCGPathElementAddQuadCurveToPoint ? 2
                                                                              : 1;
            for (int j = 0; j < used; ++j) {
                EXPECT_NEAR(b[k].points[j].x - a[k].points[j].x, dx, 1e-9);
                EXPECT_NEAR(b[k].points[j].y - a[k].points[j].y, dy, 1e-9);
            }
        }
    }
}

// Each catalog entry becomes one instance named after the entry, so a failure names the drawing.
INSTANTIATE_TEST_SUITE_P(Kit, EveryImageOperation, testing::ValuesIn(artworkCatalog()),
                         [](const testing::TestParamInfo<ArtworkEntry>& info) {
                             return std::string(info.param.name);
                         });

TEST(NeoUnderlay, ImageIsFullyTransparent) {
    auto image = KnobsStyleKit::imageOfNeoUnderlay(CGRectMake(3, 4, 50, 50));
    EXPECT_EQ(image->size(), CGSizeMake(50, 50));
    auto bitmap = render(image);
    ASSERT_EQ(bitmap->width(), 50u);
    ASSERT_EQ(bitmap->height(), 50u);
    // Every pixel of the 50x50 bitmap is clear; the frame's origin (3, 4) does not change the
    // image's size.
    EXPECT_TRUE(allClear(bitmap));
}

TEST(NeoUnderlay, DrawingLeavesPixelsAndStateAsTheyWere) {
    DrawingCanvas canvas(20, 20);
    const auto fill = NSColor::colorWithRed(0.2, 0.4, 0.6, 1);
    const auto stroke = NSColor::colorWithRed(0.9, 0.1, 0.1, 0.5);
    fill->setFill();
    // A filled square plus set fill and stroke colours give the drawing something it could
    // disturb.
    NSBezierPath::bezierPathWithRect(CGRectMake(2, 2, 10, 10))->fill();
    stroke->setStroke();
    auto before = canvas.image();
    const auto paintsBefore = canvas.paints().size();
    KnobsStyleKit::drawNeoUnderlay(CGRectMake(0, 0, 20, 20));
    // Pixels, paint count and both colours all match afterwards, so drawNeoUnderlay neither paints
    // nor changes either colour.
    EXPECT_TRUE(canvas.image()->pixelsEqual(*before));
    EXPECT_EQ(canvas.paints().size(), paintsBefore);
    EXPECT_EQ(*canvas.context()->fillColor(), *fill->CGColor());
    EXPECT_EQ(*canvas.context()->strokeColor(), *stroke->CGColor());
}

TEST(Catalog, FindsEveryDrawingByNameAndNothingElse) {
    for (const auto& e : artworkCatalog())
        EXPECT_EQ(findArtwork(e.name), &e);
    // An unlisted name and the empty string both give null.
    EXPECT_EQ(findArtwork("neooverlay"), nullptr);
    EXPECT_EQ(findArtwork(""), nullptr);
}

} // namespace
