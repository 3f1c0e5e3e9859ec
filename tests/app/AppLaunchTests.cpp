/*
 * Launches the application headless through VantrelMain and checks what it builds: the menu, the
 * window, the layout of the stack's four views, the drawn logo and separator, the width limit of
 * the stack, and how the application ends. Launched runs the launch and picks the views out of the
 * tree by position, so each test reads them as fields. inContent brings frames into the content
 * view's space for comparisons across views. stopsRightAfter queues an action on the main queue
 * before launching and reports whether the run ended before a follow-up task could run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cairo.h>
#include <cmath>

#include "app/AppDelegate.hpp"
#include "app/VantrelMain.hpp"
#include "artwork/stylekit/KnobsStyleKit.hpp"
#include "platform/appkit/NSApplication.hpp"
#include "platform/appkit/NSColor.hpp"
#include "platform/appkit/NSFont.hpp"
#include "platform/appkit/NSImageView.hpp"
#include "platform/appkit/NSMenu.hpp"
#include "platform/appkit/NSStackView.hpp"
#include "platform/appkit/NSTextField.hpp"
#include "platform/appkit/NSViewRendering.hpp"
#include "platform/appkit/NSWindow.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/quartzcore/CALayer.hpp"

namespace {

std::shared_ptr<AppDelegate> appDelegate() {
    // dynamic_pointer_cast gives null when there is no delegate or it is of another type.
    return std::dynamic_pointer_cast<AppDelegate>(NSApp()->delegate());
}

// The launched application's views. Each test runs in a process of its own,
// so each launches once.
struct Launched {
    std::shared_ptr<NSWindow> window;
    std::shared_ptr<NSView> content;
    std::shared_ptr<NSStackView> stack;
    std::shared_ptr<NSImageView> logo;
    std::shared_ptr<NSTextField> version;
    std::shared_ptr<NSView> separator;
    std::shared_ptr<NSTextField> caption;

    Launched() {
        EXPECT_EQ(VantrelMain(), 0); // headless: returns once launched
        window = appDelegate()->window();
        content = window->contentView();
        // at() throws when a view is missing, so a changed tree fails the test instead of reading
        // out of range; a wrong type leaves a null pointer for the test's own checks.
        stack = std::dynamic_pointer_cast<NSStackView>(content->subviews().at(0));
        const auto& views = stack->arrangedSubviews();
        logo = std::dynamic_pointer_cast<NSImageView>(views.at(0));
        version = std::dynamic_pointer_cast<NSTextField>(views.at(1));
        separator = views.at(2);
        caption = std::dynamic_pointer_cast<NSTextField>(views.at(3));
    }
};

// A frame in the content view's coordinates.
CGRect inContent(const std::shared_ptr<NSView>& view, const std::shared_ptr<NSView>& content) {
    // The two opposite corners of the bounds are converted; when the conversion reverses an axis
    // their difference is negative, and CGRectStandardize turns it back into a positive size.
    CGPoint origin = view->convertPointToView(CGPointZero, content.get());
    CGPoint far = view->convertPointToView(
        CGPointMake(view->bounds().size.width, view->bounds().size.height), content.get());
    return CGRectStandardize(CGRectMake(origin.x, origin.y, far.x - origin.x, far.y - origin.y));
}

TEST(AppLaunch, MenuHasOneItemThatQuitsThroughTheResponderChain) {
    Launched app;
    EXPECT_EQ(NSApp()->activationPolicy(), NSApplicationActivationPolicyRegular);
    ASSERT_NE(appDelegate(), nullptr);
    auto menu = NSApp()->mainMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->numberOfItems(), 1);
    auto top = menu->itemAtIndex(0);
    EXPECT_EQ(top->title(), "");
    ASSERT_NE(top->submenu(), nullptr);
    ASSERT_EQ(top->submenu()->numberOfItems(), 1);
    auto quit = top->submenu()->itemAtIndex(0);
    EXPECT_EQ(quit->title(), "Quit Vantrel");
    EXPECT_EQ(quit->action(), SEL("terminate:"));
    EXPECT_EQ(quit->keyEquivalent(), "q");
    EXPECT_EQ(quit->keyEquivalentModifierMask(), NSEventModifierFlagCommand);
    // No target, so the terminate: action is sent along the responder chain.
    EXPECT_EQ(quit->target(), nullptr);
}

TEST(AppLaunch, WindowIsAFixedSizeTitledCentredAboutWindow) {
    Launched app;
    // Centring 400 by 300 on the 1280 by 1024 screen gives the origin ((1280 - 400) / 2, (1024 -
    // 300) / 2) = (440, 362) checked below.
    EXPECT_EQ(app.window->contentRect().size, CGSizeMake(400, 300));
    EXPECT_EQ(app.window->styleMask(), NSWindowStyleMaskTitled | NSWindowStyleMaskClosable |
                                           NSWindowStyleMaskMiniaturizable);
    EXPECT_EQ(app.window->styleMask() & NSWindowStyleMaskResizable, 0u);
    EXPECT_EQ(app.window->title(), "Vantrel");
    // Headless the screen is 1280 by 1024.
    EXPECT_EQ(app.window->contentRect().origin, CGPointMake(440, 362));
    EXPECT_TRUE(app.window->isVisible());
    EXPECT_EQ(NSApp()->windows(), std::vector<std::shared_ptr<NSWindow>>{app.window});

    EXPECT_EQ(app.content->frame(), CGRectMake(0, 0, 400, 300));
    ASSERT_NE(app.content->layer(), nullptr);
    // In 8 bits this colour is 204, 34, 68.
    EXPECT_TRUE(CGColorEqualToColor(app.content->layer()->backgroundColor(),
                                    CGColorCreateSRGB(0.8, 0.133, 0.267, 1.0)));
}

TEST(AppLaunch, StackHoldsLogoVersionSeparatorCaptionTenPointsApartAndCentred) {
    Launched app;
    ASSERT_TRUE(app.stack && app.logo && app.version && app.separator && app.caption);
    EXPECT_EQ(app.stack->arrangedSubviews().size(), 4u);
    EXPECT_EQ(app.stack->orientation(), NSUserInterfaceLayoutOrientationVertical);
    EXPECT_EQ(app.stack->alignment(), NSLayoutAttributeCenterX);
    EXPECT_EQ(app.stack->spacing(), 10);

    // Top to bottom (y grows upwards), 10 points apart, each centred.
    const auto& views = app.stack->arrangedSubviews();
    for (std::size_t i = 0; i < views.size(); ++i) {
        CGRect f = inContent(views[i], app.content);
        // 200 is half the content width of 400.
        EXPECT_NEAR(CGRectGetMidX(f), 200, 0.5) << i;
        if (i > 0) {
            CGRect above = inContent(views[i - 1], app.content);
            // y grows upwards, so the gap runs from the bottom of the view above to the top of
            // this one.
            EXPECT_EQ(CGRectGetMinY(above) - CGRectGetMaxY(f), 10) << i;
        }
    }
    // The stack is centred both ways and spans its views exactly.
    CGRect stack = app.stack->frame();
    EXPECT_NEAR(CGRectGetMidX(stack), 200, 0.5);
    // 150 is half the content height of 300.
    EXPECT_NEAR(CGRectGetMidY(stack), 150, 0.5);
    EXPECT_EQ(CGRectGetMaxY(inContent(app.logo, app.content)), CGRectGetMaxY(stack));
    EXPECT_EQ(CGRectGetMinY(inContent(app.caption, app.content)), CGRectGetMinY(stack));
    // 340 is 85 % of the 400-point width.
    EXPECT_LE(stack.size.width, 340);

    // The labels.
    EXPECT_EQ(app.caption->stringValue(), "Audio Unit Effect (AUv3)");
    EXPECT_EQ(app.caption->font()->pointSize(), 13);
    EXPECT_EQ(app.caption->alignment(), NSTextAlignmentCenter);
    EXPECT_EQ(app.version->font()->pointSize(), 12);
    for (const auto& label : {app.version, app.caption}) {
        EXPECT_EQ(label->font()->familyName(), "DejaVu Sans");
        EXPECT_TRUE(
            CGColorEqualToColor(label->textColor()->CGColor(), CGColorCreateSRGB(1, 1, 1, 1)));
        EXPECT_FALSE(label->translatesAutoresizingMaskIntoConstraints());
        // Each label is exactly its intrinsic size, neither stretched nor clipped.
        EXPECT_EQ(label->frame().size, label->intrinsicContentSize());
    }
}

TEST(AppLaunch, LogoIsTheKnobFaceAtOneHundredPoints) {
    Launched app;
    EXPECT_EQ(app.logo->frame().size, CGSizeMake(100, 100));
    for (CGFloat scale : {1.0, 2.0}) {
        // The logo alone is drawn at each scale and compared pixel for pixel with the style kit's
        // image made for the same backing scale.
        auto shown = NSViewRenderImage(*app.logo, scale);
        NSImageHints hints;
        hints.backingScaleFactor = scale;
        auto face = KnobsStyleKit::imageOfNeoOverlay(CGRectMake(0, 0, 100, 100))
                        ->CGImageForProposedRect(nullptr, nullptr, &hints);
        ASSERT_TRUE(shown && face);
        EXPECT_TRUE(shown->pixelsEqual(*face)) << "scale " << scale;
    }

    // In the window too, over the background, where the layout put it. The
    // window draws the face straight over the background, the expectation
    // composites its bitmap: edge pixels may round one unit apart.
    auto window = NSWindowRenderContent(*app.window, 1);
    CGRect f = inContent(app.logo, app.content);
    // The expectation is built by hand: the background painted over 100 by 100, then the face at
    // scale 1 composited on it.
    cairo_surface_t* expected = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 100, 100);
    cairo_t* cr = cairo_create(expected);
    cairo_set_source_rgba(cr, 0.8, 0.133, 0.267, 1.0);
    cairo_paint(cr);
    NSImageHints hints;
    auto face = KnobsStyleKit::imageOfNeoOverlay(CGRectMake(0, 0, 100, 100))
                    ->CGImageForProposedRect(nullptr, nullptr, &hints);
    cairo_set_source_surface(cr, face->surface(), 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(expected);
    auto expectedImage = std::make_shared<CGImage>(expected);
    const auto left = static_cast<std::size_t>(f.origin.x);
    // Image rows count down from the top, and the content is 300 high: a logo whose top lies at y
    // = 250 starts at row 50.
    const auto top = static_cast<std::size_t>(300 - CGRectGetMaxY(f));
    int differing = 0;
    for (std::size_t y = 0; y < 100; ++y)
        for (std::size_t x = 0; x < 100; ++x) {
            auto a = window->pixel(left + x, top + y), b = expectedImage->pixel(x, y);
            int d = std::max({std::abs(a.red - b.red), std::abs(a.green - b.green),
                              std::abs(a.blue - b.blue), std::abs(a.alpha - b.alpha)});
            // Only differences above one unit in any channel count.
            if (d > 1)
                ++differing;
        }
    EXPECT_EQ(differing, 0);
}

TEST(AppLaunch, SeparatorIsOnePointOfWhiteAtThirtyPercent) {
    Launched app;
    EXPECT_EQ(app.separator->frame().size, CGSizeMake(180, 1));
    ASSERT_NE(app.separator->layer(), nullptr);
    EXPECT_TRUE(CGColorEqualToColor(app.separator->layer()->backgroundColor(),
                                    CGColorCreateSRGB(1, 1, 1, 0.3)));
    // On screen: white at 30 % over the background, and only in its rectangle.
    auto window = NSWindowRenderContent(*app.window, 1);
    CGRect f = inContent(app.separator, app.content);
    const auto row = static_cast<std::size_t>(300 - CGRectGetMaxY(f));
    auto on = [&](std::size_t x, std::size_t y) { return window->pixel(x, y); };
    auto mid = on(200, row);
    // White at alpha 0.3 over the background gives c * 0.7 + 0.3 per channel; for red 255 * (0.56
    // + 0.3) ≈ 219.
    EXPECT_NEAR(mid.red, 255 * (0.8 * 0.7 + 0.3), 1.5);
    EXPECT_NEAR(mid.green, 255 * (0.133 * 0.7 + 0.3), 1.5);
    EXPECT_NEAR(mid.blue, 255 * (0.267 * 0.7 + 0.3), 1.5);
    EXPECT_EQ(on(static_cast<std::size_t>(f.origin.x), row).red, mid.red);
    EXPECT_EQ(on(static_cast<std::size_t>(CGRectGetMaxX(f)) - 1, row).red, mid.red);
    // One pixel outside each edge the red is the background's 204 (0.8 * 255), so the separator
    // covers exactly its 180 columns and one row.
    EXPECT_NEAR(on(static_cast<std::size_t>(f.origin.x) - 1, row).red, 204, 1);
    EXPECT_NEAR(on(static_cast<std::size_t>(CGRectGetMaxX(f)), row).red, 204, 1);
    EXPECT_NEAR(on(200, row - 1).red, 204, 1);
    EXPECT_NEAR(on(200, row + 1).red, 204, 1);
}

TEST(AppLaunch, StackIsNeverWiderThanEightyFivePercentOfTheWindow) {
    Launched app;
    // 120 eights make the version wider than the 340-point limit.
    app.version->setStringValue("v" + std::string(120, '8') + " (1)");
    app.window->layoutIfNeeded();
    EXPECT_GT(app.version->intrinsicContentSize().width, 340);
    EXPECT_DOUBLE_EQ(app.stack->frame().size.width, 340);
    // (400 - 340) / 2 = 30 keeps the clamped stack centred.
    EXPECT_DOUBLE_EQ(app.stack->frame().origin.x, 30);
    EXPECT_DOUBLE_EQ(app.version->frame().size.width, 340);
    // The other views stay as they were, centred.
    EXPECT_EQ(app.logo->frame(), CGRectMake(120, app.logo->frame().origin.y, 100, 100));
    EXPECT_EQ(app.separator->frame().size, CGSizeMake(180, 1));
}

// Runs the application with `action` queued for after the launch; true when
// the application stopped before a task queued by the action could run.
bool stopsRightAfter(std::function<void()> action) {
    bool later = false;
    dispatch_async(dispatch_get_main_queue(), [&] {
        action();
        // This task runs only if the run loop is still turning after `action` returns.
        dispatch_async(dispatch_get_main_queue(), [&] { later = true; });
    });
    EXPECT_EQ(VantrelMain(), 0);
    // Read before the drain, since the drain would run the follow-up task and set `later`.
    bool stopped = !later;
    // The queued tasks capture `action` and `later` by reference, so they are run here, before
    // those locals go away.
    DispatchMainQueue::drainUntilEmpty();
    return stopped;
}

TEST(AppLaunch, ClosingTheWindowEndsTheApplication) {
    EXPECT_TRUE(stopsRightAfter([] { appDelegate()->window()->performClose(nullptr); }));
    EXPECT_TRUE(NSApp()->windows().empty());
    // The delegate asks for termination once the last window closes, which is how closing ends the
    // run.
    EXPECT_TRUE(appDelegate()->applicationShouldTerminateAfterLastWindowClosed(NSApp().get()));
}

TEST(AppLaunch, TheQuitKeyEquivalentEndsTheApplication) {
    EXPECT_TRUE(stopsRightAfter([] {
        // performKeyEquivalent answers true when a menu item took the key.
        EXPECT_TRUE(NSApp()->mainMenu()->performKeyEquivalent("q", NSEventModifierFlagCommand));
    }));
    // The window is still there: quitting is not closing.
    EXPECT_EQ(NSApp()->windows().size(), 1u);
}

TEST(AppLaunch, WithoutAnActionTheHeadlessApplicationJustLaunches) {
    // With nothing to stop it, the follow-up task runs before VantrelMain returns, so the run
    // counts as not stopped.
    EXPECT_FALSE(stopsRightAfter([] {}));
}

} // namespace
