/*
 * Tests how images are rendered and written out. It covers images whose content comes from a
 * drawing handler, images painted through lockFocus, drawing an image into a canvas, and writing a
 * bitmap to PNG. A handler image is drawn on demand by CGImageForProposedRect, which makes a
 * graphics context current while the handler runs and leaves none current afterwards. The bitmap's
 * pixel size is the image size times a backing scale taken from hints or a context. Pixels are
 * read with row 0 at the top.
 */
#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <unistd.h>

#include "platform/appkit/NSBezierPath.hpp"
#include "platform/appkit/NSColor.hpp"
#include "platform/appkit/NSImage.hpp"
#include "support/GraphicsProbe.hpp"

using namespace gfxtest;

namespace {

// Fills the rectangle (0, 0, 10, 4) of the image's own space in white.
bool fillTopBand(CGRect) {
    // Draws in whatever context its caller has made current, and ignores the destination
    // rectangle.
    NSColor::whiteColor()->setFill();
    NSBezierPath::bezierPathWithRect(CGRectMake(0, 0, 10, 4))->fill();
    return true;
}

TEST(HandlerImage, RunsItsHandlerAtEveryRenderingAndNeverWhenMade) {
    int calls = 0;
    CGRect lastDst = CGRectNull;
    bool hadContext = false;
    // The handler records how often it ran, its destination and whether a context was current; the
    // true argument asks for a flipped image.
    auto image = NSImage::imageWithSize(CGSizeMake(10, 20), true, [&](CGRect dst) {
        ++calls;
        lastDst = dst;
        hadContext = NSGraphicsContext::currentContext() != nullptr;
        return true;
    });
    // Making the image must not run the handler, because drawing waits until a bitmap is
    // requested.
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(image->size(), CGSizeMake(10, 20));
    EXPECT_TRUE(image->isFlipped());

    // With no proposed rect, the destination is the image's own bounds at the origin.
    auto bitmap = image->CGImageForProposedRect(nullptr, nullptr, nullptr);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(hadContext);
    EXPECT_EQ(lastDst, CGRectMake(0, 0, 10, 20));
    EXPECT_EQ(NSGraphicsContext::currentContext(), nullptr); // put back afterwards

    CGRect proposed = CGRectMake(5, 6, 70, 80);
    image->CGImageForProposedRect(&proposed, nullptr, nullptr);
    EXPECT_EQ(calls, 2);
    // A proposed rect reaches the handler unchanged, origin included.
    EXPECT_EQ(lastDst, proposed);
}

TEST(HandlerImage, BitmapIsTheSizeTimesTheBackingScaleRoundedUp) {
    struct Case {
        CGSize size;
        double hintScale, contextScale;
        std::size_t w, h;
    };
    // A scale of 0 means none given. Examples: 25.6 at scale 1 rounds up to 26, and at scale 2
    // (51.2) to 52. With no hint, the context's 3 gives 30 x 60, but a hint of 2 takes precedence
    // and gives 20 x 40.
    const Case cases[] = {
        {{36, 36}, 0, 0, 36, 36},   {{36, 36}, 2, 0, 72, 72}, {{25.6, 25.6}, 0, 0, 26, 26},
        {{25.6, 10}, 2, 0, 52, 20}, {{10, 20}, 0, 3, 30, 60}, {{10, 20}, 2, 3, 20, 40},
        {{0, 0}, 0, 0, 0, 0},
    };
    // One image is resized for every case, so each render must use the current size.
    auto image = NSImage::imageWithSize(CGSizeZero, true, [](CGRect) { return true; });
    for (const auto& c : cases) {
        image->setSize(c.size);
        NSImageHints hints;
        hints.backingScaleFactor = c.hintScale;
        std::shared_ptr<NSGraphicsContext> ctx;
        if (c.contextScale > 0) {
            ctx =
                NSGraphicsContext::graphicsContextWithCGContext(CGBitmapContextCreate(1, 1), true);
            ctx->setBackingScaleFactor(c.contextScale);
        }
        auto bitmap = image->CGImageForProposedRect(nullptr, ctx, &hints);
        // Even a zero size must yield a bitmap, of 0 by 0.
        ASSERT_NE(bitmap, nullptr);
        EXPECT_EQ(bitmap->width(), c.w);
        EXPECT_EQ(bitmap->height(), c.h);
    }
}

TEST(HandlerImage, SizesThatCannotBeRenderedGiveNoBitmap) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Negative, NaN and infinite sizes, and a width of 1e9 points, must all give a null bitmap
    // without calling the handler.
    for (CGSize s : {CGSizeMake(-1, 10), CGSizeMake(10, -1), CGSizeMake(nan, 10),
                     CGSizeMake(10, inf), CGSizeMake(1e9, 10)}) {
        bool called = false;
        auto image = NSImage::imageWithSize(s, true, [&](CGRect) { return called = true; });
        EXPECT_EQ(image->CGImageForProposedRect(nullptr, nullptr, nullptr), nullptr);
        EXPECT_FALSE(called);
    }
}

TEST(HandlerImage, FlippedImagesHaveTheirOriginAtTheTopLeft) {
    for (bool flipped : {true, false}) {
        auto image = NSImage::imageWithSize(CGSizeMake(10, 10), flipped, fillTopBand);
        // At scale 2 the 10 x 10 image becomes 20 x 20, and the 4-point band covers 8 rows: rows 0
        // to 7 when flipped, or rows 12 to 19 otherwise, hence the probes at rows 1 and 18.
        auto bitmap = render(image, 2);
        // Row 0 of a bitmap is its top row.
        EXPECT_EQ(isWhite(bitmap->pixel(10, 1)), flipped);
        EXPECT_EQ(isWhite(bitmap->pixel(10, 18)), !flipped);
    }
}

TEST(FocusedImage, PaintsUnflippedAndPutsBackTheCurrentContext) {
    // The canvas makes an outer context current, which unlockFocus must restore.
    DrawingCanvas outer(4, 4);
    NSImage image(CGSizeMake(10, 10));
    // Before any painting, the image renders fully transparent.
    EXPECT_TRUE(allClear(image.CGImageForProposedRect(nullptr, nullptr, nullptr)));
    image.lockFocus();
    ASSERT_NE(NSGraphicsContext::currentContext(), outer.graphicsContext());
    // lockFocus makes the image's own context current in place of the canvas's, with y running up
    // from the bottom.
    EXPECT_FALSE(NSGraphicsContext::currentContext()->isFlipped());
    NSColor::whiteColor()->setFill();
    NSBezierPath::bezierPathWithRect(CGRectMake(0, 0, 10, 4))->fill(); // the bottom band
    image.unlockFocus();
    EXPECT_EQ(NSGraphicsContext::currentContext(), outer.graphicsContext());
    // Painting into the image must leave the outer canvas untouched.
    EXPECT_TRUE(outer.paints().empty());

    // The image lives on the stack, so a do-nothing deleter lets render take a shared_ptr without
    // freeing it.
    auto bitmap = render(std::shared_ptr<NSImage>(&image, [](NSImage*) {}), 2);
    EXPECT_TRUE(isClear(bitmap->pixel(10, 1)));
    EXPECT_TRUE(isWhite(bitmap->pixel(10, 18)));
}

TEST(ImageDrawing, DrawInRectScalesTheImageUprightAndClipsToIt) {
    // Draws a band at the top of the image and a square that spills past it.
    auto image = NSImage::imageWithSize(CGSizeMake(10, 10), true, [](CGRect) {
        fillTopBand(CGRectZero);
        NSBezierPath::bezierPathWithRect(CGRectMake(8, 8, 10, 10))->fill();
        return true;
    });
    for (bool flipped : {true, false}) {
        DrawingCanvas canvas(40, 40, 1, flipped);
        // The 10 x 10 image is drawn into 20 x 20 at (10, 10), a scale of 2. The band becomes
        // device rows 10 to 17 on both canvases, since the image stays upright whatever the
        // canvas's flip.
        image->drawInRect(CGRectMake(10, 10, 20, 20));
        auto img = canvas.image();
        // Device rows: the band occupies the top 8 rows of the 20x20 area.
        EXPECT_TRUE(isWhite(img->pixel(20, 12))) << flipped;
        EXPECT_TRUE(isClear(img->pixel(20, 24))) << flipped;
        // The square starts at the image's (8, 8) corner, which covers device pixels 26 to 29 on
        // each axis; what would fall at 30 and beyond is clipped.
        EXPECT_TRUE(isWhite(img->pixel(28, 28))) << flipped;
        EXPECT_TRUE(isClear(img->pixel(32, 32))) << flipped; // spilled part clipped
        EXPECT_TRUE(isClear(img->pixel(5, 5))) << flipped;
    }
}

TEST(Png, WritesPixelsWithTransparencyAndReportsFailure) {
    auto image = NSImage::imageWithSize(CGSizeMake(10, 10), true, fillTopBand);
    auto bitmap = render(image);
    const auto dir =
        std::filesystem::temp_directory_path() / ("vantrel-png-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "band.png").string();
    std::string error;
    ASSERT_TRUE(CGImageWriteToPNGFile(bitmap, path, &error)) << error;

    cairo_surface_t* back = cairo_image_surface_create_from_png(path.c_str());
    ASSERT_EQ(cairo_surface_status(back), CAIRO_STATUS_SUCCESS);
    // Cairo reads the file back as ARGB32, so the PNG kept an alpha channel.
    EXPECT_EQ(cairo_image_surface_get_format(back), CAIRO_FORMAT_ARGB32);
    CGImage readBack(back);
    EXPECT_TRUE(readBack.pixelsEqual(*bitmap));

    // Writing into a directory that does not exist fails, and the error must mention the path.
    EXPECT_FALSE(CGImageWriteToPNGFile(bitmap, (dir / "missing" / "x.png").string(), &error));
    EXPECT_NE(error.find("missing"), std::string::npos);
    // A null image is refused with false.
    EXPECT_FALSE(CGImageWriteToPNGFile(nullptr, path, &error));
    std::filesystem::remove_all(dir);
}

} // namespace
