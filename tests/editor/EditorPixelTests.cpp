// Pixels of the rendered editor at its design size: the background, each
// knob's pointer dot as the value turns it, a toggle button off and on, and
// the word labels' ink kept inside their frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "artwork/knobs/KnobFace.hpp"
#include "platform/appkit/NSViewRendering.hpp"
#include "tests/editor/EditorTestSupport.hpp"

using namespace editortest;

namespace {

// Opaque and every channel under 40, so a dot pixel counts as black without being exactly 0;
// isWhite below mirrors this with every channel above 215.
bool isBlack(CGImagePixel p) {
    return p.alpha == 255 && p.red < 40 && p.green < 40 && p.blue < 40;
}
bool isWhite(CGImagePixel p) {
    return p.alpha == 255 && p.red > 215 && p.green > 215 && p.blue > 215;
}
// Opaque and each channel within one step of the fixed background colour, which leaves room for
// rounding in the render.
bool isBackground(CGImagePixel p) {
    return p.alpha == 255 && std::abs(p.red - 204) <= 1 && std::abs(p.green - 34) <= 1 &&
           std::abs(p.blue - 68) <= 1;
}
// Alpha is not checked, only that all three channels are above 128; the background fails because
// its green and blue values, 34 and 68, are not.
bool isInk(CGImagePixel p) {
    return p.red > 128 && p.green > 128 && p.blue > 128;
}
// Strict comparisons: rectangles that only share an edge do not overlap, so the pixel (10, 10, 1,
// 1) does not overlap a rectangle whose left edge is at x = 11.
bool overlaps(CGRect a, CGRect b) {
    return CGRectGetMinX(a) < CGRectGetMaxX(b) && CGRectGetMinX(b) < CGRectGetMaxX(a) &&
           CGRectGetMinY(a) < CGRectGetMaxY(b) && CGRectGetMinY(b) < CGRectGetMaxY(a);
}

class EditorPixels : public EditorTest {
  protected:
    // Declared before c on purpose: members initialise in declaration order, so the editor is
    // built, its view loaded and the main queue drained before c binds to its controller.
    ConnectedEditor editor;
    VantrelAUViewControllerMac& c = *editor.controller;

    // Rendered at scale 1, so one image pixel is one point and at() can index the image with view
    // coordinates directly.
    CGImageRef render() { return NSViewRenderImage(*c.view(), 1); }
    // Floors both coordinates, so the point (63.7, 12.2) reads pixel (63, 12).
    static CGImagePixel at(const CGImageRef& image, CGPoint p) {
        return image->pixel(static_cast<std::size_t>(std::floor(p.x)),
                            static_cast<std::size_t>(std::floor(p.y)));
    }
};

TEST_F(EditorPixels, BackgroundIsTheDeepRed) {
    CGImageRef image = render();
    // The size is checked first so the corner probe at (559, 319) stays inside the image.
    ASSERT_EQ(CGImageGetWidth(image), 560u);
    ASSERT_EQ(CGImageGetHeight(image), 320u);
    for (CGPoint p : {CGPointMake(0, 0), CGPointMake(300, 5), CGPointMake(5, 315),
                      CGPointMake(559, 319), CGPointMake(150, 100)})
        EXPECT_TRUE(isBackground(at(image, p))) << p.x << "," << p.y;
}

TEST_F(EditorPixels, EachKnobsPointerDotTurnsWithItsValue) {
    // Where the two dots of the face lie, relative to the knob's centre, when
    // the face stands upright: both at 12 o'clock.
    const CGRect face = CGRectMake(0, 0, 128, 128);
    const CGRect group = artwork::snapRect(face, artwork::knobface::kGroup);
    const CGRect pointer = artwork::snapRect(group, artwork::knobface::kPointerDot);
    const CGRect top = artwork::snapRect(group, artwork::knobface::kTopDot);
    // The face is 128 wide, so its centre is at 64; an upright dot lies above the centre, and 64
    // minus the dot's middle y is its distance from it. The asserts keep the pointer dot clear of
    // the centre and the top dot further out.
    const double pointerRadius = 64 - CGRectGetMidY(pointer);
    const double topRadius = 64 - CGRectGetMidY(top);
    ASSERT_GT(pointerRadius, 10);
    ASSERT_GT(topRadius, pointerRadius);

    // Each value paired with its turn, -160 + 320 × value: 0 gives -160, 0.5 gives 0 and 1 gives
    // 160.
    const std::pair<float, double> cases[] = {{0.0f, -160}, {0.5f, 0}, {1.0f, 160}};
    const auto all = knobs(c);
    for (std::size_t k = 0; k < all.size(); ++k) {
        for (const auto& [value, degrees] : cases) {
            // Every knob goes back to 0.5, upright, before knob k alone is set, so only its dot
            // moves between renders.
            for (const auto& knob : all)
                knob->setValue(0.5f);
            all[k]->setValue(value);
            CGImageRef image = render();
            const CGRect frame = all[k]->frame();
            const CGPoint centre = CGPointMake(CGRectGetMidX(frame), CGRectGetMidY(frame));
            // Clockwise on screen with y growing downwards.
            auto turned = [&](double radius, double deg) {
                // Degrees to radians; at 90 degrees the point lands a radius to the right of the
                // centre, at 180 a radius below it.
                const double a = deg * std::numbers::pi / 180;
                return CGPointMake(centre.x + radius * std::sin(a),
                                   centre.y - radius * std::cos(a));
            };
            EXPECT_TRUE(isBlack(at(image, turned(pointerRadius, degrees))))
                << "knob " << k << " value " << value;
            EXPECT_TRUE(isWhite(at(image, turned(topRadius, degrees))))
                << "knob " << k << " value " << value;
            if (degrees != 0) { // the disc is white where the dot stood upright
                EXPECT_TRUE(isWhite(at(image, turned(pointerRadius, 0))))
                    << "knob " << k << " value " << value;
            }
        }
    }
}

TEST_F(EditorPixels, ButtonShowsTheRingOffAndTheDiscOn) {
    for (const auto& button : {c.bypassButton(), c.chokeButton()}) {
        const CGRect f = button->frame();
        const CGPoint middle = CGPointMake(CGRectGetMidX(f), CGRectGetMidY(f));
        button->setState(NSControlStateValueOff);
        CGImageRef off = render();
        EXPECT_TRUE(isBackground(at(off, middle))); // the ring is empty
        // Any white pixel along the middle row of the frame shows the ring drawn around the empty
        // middle.
        bool ring = false;
        for (double x = f.origin.x; x < CGRectGetMaxX(f); x += 1)
            ring = ring || isWhite(at(off, CGPointMake(x, middle.y)));
        EXPECT_TRUE(ring);
        button->setState(NSControlStateValueOn);
        CGImageRef on = render();
        EXPECT_TRUE(isBlack(at(on, middle))); // the disc
    }
}

TEST_F(EditorPixels, LabelInkStaysInsideTheLabelsFrame) {
    CGImageRef image = render();
    // Each label is paired with its button so the button's ring can be left out of the ink count.
    const std::pair<std::shared_ptr<NSImageView>, std::shared_ptr<NSButton>> labels[] = {
        {c.bypassLabel(), c.bypassButton()}, {c.chokeLabel(), c.chokeButton()}};
    for (const auto& [label, button] : labels) {
        const CGRect frame = label->frame();
        // The search reaches 8 points past the label on every side and is clipped to the 560 by
        // 320 image below.
        const CGRect around = CGRectInset(frame, -8, -8);
        const CGRect ring = CGRectInset(button->frame(), -1, -1);
        int inside = 0, outside = 0;
        const double yEnd = std::min(CGRectGetMaxY(around), 320.0);
        const double xEnd = std::min(CGRectGetMaxX(around), 560.0);
        for (double y = std::max(0.0, std::floor(around.origin.y)); y < yEnd; y += 1) {
            for (double x = std::max(0.0, std::floor(around.origin.x)); x < xEnd; x += 1) {
                const CGRect px = CGRectMake(x, y, 1, 1);
                if (!isInk(image->pixel(static_cast<std::size_t>(x), static_cast<std::size_t>(y))))
                    continue;
                if (overlaps(px, ring))
                    continue; // the button's own ring
                if (overlaps(px, frame))
                    ++inside;
                else
                    ++outside;
            }
        }
        // More than 50 ink pixels inside shows the label was drawn; none outside shows it did not
        // spill past its frame.
        EXPECT_GT(inside, 50);
        EXPECT_EQ(outside, 0);
    }
}

} // namespace
