#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

#include "platform/appkit/NSColor.hpp"
#include "platform/appkit/NSFont.hpp"
#include "platform/appkit/NSTextField.hpp"
#include "platform/appkit/NSViewRendering.hpp"
#include "support/TempDir.hpp"

namespace {

// The columns of the bitmap that hold any ink.
std::pair<int, int> inkColumns(const CGImageRef& image) {
    int first = -1, last = -1;
    for (std::size_t x = 0; x < image->width(); ++x)
        for (std::size_t y = 0; y < image->height(); ++y)
            if (image->pixel(x, y).alpha > 0) {
                if (first < 0)
                    first = static_cast<int>(x);
                last = static_cast<int>(x);
            }
    return {first, last};
}

TEST(SystemFont, IsDejaVuSansMeasuredInPoints) {
    auto font = NSFont::systemFontOfSize(12);
    EXPECT_EQ(font->familyName(), "DejaVu Sans");
    EXPECT_EQ(font->pointSize(), 12);
    EXPECT_EQ(NSFont::systemFontOfSize(0)->pointSize(), NSFont::systemFontSize());
    EXPECT_EQ(NSFont::systemFontOfSize(NAN)->pointSize(), NSFont::systemFontSize());

    // DejaVu Sans's line is 1.164 em high (ascent 0.928, descent 0.236): a
    // stand-in font would not measure so.
    CGSize line = font->sizeOfString("Audio");
    EXPECT_NEAR(line.height, 12 * 1.164, 0.05);
    EXPECT_GT(line.width, 20);
    CGSize twice = NSFont::systemFontOfSize(24)->sizeOfString("Audio");
    EXPECT_NEAR(twice.width, 2 * line.width, 0.5);
    EXPECT_NEAR(twice.height, 2 * line.height, 0.1);
    EXPECT_EQ(font->sizeOfString("").width, 0);
    EXPECT_GT(font->sizeOfString("").height, 0);
}

TEST(Label, IntrinsicSizeIsTheTextExtentRoundedUp) {
    auto label = NSTextField::labelWithString("Audio Unit Effect (AUv3)");
    EXPECT_EQ(label->font()->pointSize(), 13);
    CGSize text = label->font()->sizeOfString("Audio Unit Effect (AUv3)");
    EXPECT_EQ(label->intrinsicContentSize(),
              CGSizeMake(std::ceil(text.width), std::ceil(text.height)));
    EXPECT_EQ(label->frame().size, label->intrinsicContentSize());
    EXPECT_TRUE(label->isFlipped());

    label->setFont(NSFont::systemFontOfSize(26));
    EXPECT_NEAR(label->intrinsicContentSize().width, 2 * text.width, 2);
    label->setStringValue("v1.2 (7)");
    EXPECT_LT(label->intrinsicContentSize().width, text.width);
}

TEST(Label, DrawsItsTextInItsColourPlacedByTheAlignment) {
    auto label = NSTextField::labelWithString("Vantrel");
    label->setTextColor(NSColor::whiteColor());
    const CGSize size = label->intrinsicContentSize();

    auto image = NSViewRenderImage(*label, 2);
    auto [first, last] = inkColumns(image);
    ASSERT_GE(first, 0);
    EXPECT_LT(first, 4);
    EXPECT_GT(last, static_cast<int>(size.width * 2) - 6);
    // White text: every inked pixel is white, only its coverage varies.
    for (std::size_t y = 0; y < image->height(); ++y)
        for (std::size_t x = 0; x < image->width(); ++x) {
            auto p = image->pixel(x, y);
            EXPECT_TRUE(p.red == p.alpha && p.green == p.alpha && p.blue == p.alpha);
        }

    // Wider than its text and centred: the ink sits in the middle.
    label->setFrameSize(CGSizeMake(size.width + 100, size.height));
    label->setAlignment(NSTextAlignmentCenter);
    auto centred = inkColumns(NSViewRenderImage(*label, 1));
    EXPECT_NEAR((centred.first + centred.second) / 2.0, (size.width + 100) / 2, 3);
    label->setAlignment(NSTextAlignmentLeft);
    EXPECT_LT(inkColumns(NSViewRenderImage(*label, 1)).first, 4);
}

// Where pango cannot be loaded (here, in a fresh process, an empty file is
// found first under its name), fonts are still made, but text measures zero
// by zero and draws nothing, and the standard error says so once.
TEST(SystemFont, WithoutPangoTextMeasuresAndDrawsNothingAndSaysSoOnce) {
    TempDir dir;
    std::ofstream(dir.file("libpangocairo-1.0.so.0")).flush();
    ScopedEnv path("LD_LIBRARY_PATH", dir.path());
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto font = NSFont::systemFontOfSize(12);
            auto label = NSTextField::labelWithString("Vantrel");
            bool nothing = font->familyName() == "DejaVu Sans" &&
                           font->sizeOfString("Audio") == CGSizeMake(0, 0) &&
                           label->intrinsicContentSize() == CGSizeMake(0, 0);
            label->setFrameSize(CGSizeMake(80, 20));
            auto image = NSViewRenderImage(*label, 1);
            nothing = nothing && image && inkColumns(image).first < 0;
            std::exit(nothing ? 0 : 1);
        },
        ::testing::ExitedWithCode(0),
        "^libVantrelPlatform: text is neither measured nor drawn: "
        "[^\n]*libpangocairo-1.0.so.0[^\n]*"
        "\n$");
}

} // namespace
