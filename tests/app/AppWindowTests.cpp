// The application itself on a (virtual) display: its window shows what the
// headless launch lays out, it quits from Control-Q and when its window is
// closed. Writes screenshots next to the test program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "XProbe.hpp"
#include "app/AppDelegate.hpp"
#include "app/VantrelMain.hpp"
#include "platform/appkit/NSStackView.hpp"
#include "platform/appkit/NSTextField.hpp"
#include "platform/appkit/NSViewRendering.hpp"
#include "platform/appkit/NSWindow.hpp"
#include "platform/foundation/NSBundle.hpp"

namespace {

using namespace std::chrono_literals;

// The background of the content area as an 8-bit pixel.
bool isBackground(CGImagePixel p) {
    return p.red == 204 && p.green == 34 && p.blue == 68;
}

int maxDifference(CGImagePixel a, CGImagePixel b) {
    return std::max(
        {std::abs(a.red - b.red), std::abs(a.green - b.green), std::abs(a.blue - b.blue)});
}

void writePNG(const CGImageRef& image, const std::string& name) {
    cairo_surface_write_to_png(image->surface(), (std::string(SHOT_DIR) + "/" + name).c_str());
}

// The application, started, with its window found and its first frame drawn.
struct Running {
    xprobe::Display x;
    xprobe::Child app{VANTREL_APP};
    Window top = None;
    int left = 0, topY = 0, width = 0, height = 0;
    double firstFrameMs = -1;

    // The content area: the bottom 400 x 300 of the window, under the menu bar.
    CGImageRef content() const { return x.grab(top, 0, height - 300, 400, 300); }

    void launch() {
        ASSERT_TRUE(x) << "no display";
        ASSERT_TRUE(app.started());
        ASSERT_TRUE(xprobe::waitFor([&] { return (top = x.findTopLevel("Vantrel")) != None; }))
            << "no window titled Vantrel";
        ASSERT_TRUE(x.geometry(top, left, topY, width, height));
        ASSERT_GE(height, 300);
        ASSERT_TRUE(xprobe::waitFor([&] {
            auto c = content();
            return c && isBackground(c->pixel(0, 299)) && isBackground(c->pixel(399, 0));
        })) << "the content was never drawn";
        firstFrameMs =
            std::chrono::duration<double, std::milli>(xprobe::Clock::now() - app.startTime())
                .count();
    }

    // Waits for the program to end (a bound stops only a hang); its wait
    // status, none when it never ended.
    std::optional<int> ends() {
        xprobe::waitFor([&] { return app.status().has_value(); }, testsupport::kPatience, 1ms);
        return app.status();
    }
};

// What the headless launch draws, with the version the bundle gives, and
// the row where the logo's top lies.
struct Headless {
    CGImageRef image;
    int logoTop = 0;
};

Headless headlessContent() {
    VantrelMain();
    auto delegate = std::dynamic_pointer_cast<AppDelegate>(NSApp()->delegate());
    auto stack =
        std::dynamic_pointer_cast<NSStackView>(delegate->window()->contentView()->subviews().at(0));
    auto version = std::dynamic_pointer_cast<NSTextField>(stack->arrangedSubviews().at(1));
    auto bundle = NSBundle::bundleWithPath(VANTREL_BUNDLE);
    auto info = bundle ? bundle->infoDictionary() : nullptr;
    EXPECT_NE(info, nullptr);
    if (info) {
        version->setStringValue("v" + *info->find("CFBundleShortVersionString")->string() + " (" +
                                *info->find("CFBundleVersion")->string() + ")");
    }
    delegate->window()->layoutIfNeeded();
    return {NSWindowRenderContent(*delegate->window(), 1),
            300 - static_cast<int>(std::lround(CGRectGetMaxY(stack->frame())))};
}

TEST(AppWindow, ShowsLogoVersionSeparatorAndCaptionInAFixedFourHundredByThreeHundredArea) {
    Running run;
    run.launch();
    if (HasFatalFailure())
        return;
    std::printf("first frame %.1f ms after the start\n", run.firstFrameMs);

    // 400 wide; the content is the bottom 300 rows, the menu bar above it.
    EXPECT_EQ(run.width, 400);
    auto content = run.content();
    writePNG(content, "vantrel-content.png");
    writePNG(run.x.grab(run.top, 0, 0, run.width, run.height), "vantrel-window.png");
    for (auto [cx, cy] : {std::pair{0, 0}, {399, 0}, {0, 299}, {399, 299}})
        EXPECT_TRUE(isBackground(content->pixel(cx, cy))) << cx << "," << cy;
    if (run.height > 300) {
        auto above = run.x.grab(run.top, 0, run.height - 301, 400, 1);
        EXPECT_FALSE(isBackground(above->pixel(0, 0))) << "the content reaches above 300 rows";
    }

    // Not resizable: the size hints pin the window to its size.
    XSizeHints hints;
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(run.x.get(), run.top, &hints, &supplied));
    EXPECT_TRUE((hints.flags & PMinSize) && (hints.flags & PMaxSize));
    EXPECT_EQ(hints.min_width, run.width);
    EXPECT_EQ(hints.max_width, run.width);
    EXPECT_EQ(hints.min_height, run.height);
    EXPECT_EQ(hints.max_height, run.height);

    // The content area, under the menu bar, is centred on the 1280 x 1024
    // screen exactly.
    EXPECT_EQ(run.left, (1280 - 400) / 2);
    EXPECT_EQ(run.topY + run.height - 300, (1024 - 300) / 2);

    // The same pixels as the headless launch: logo, version, separator and
    // caption in their places. The window's surface smooths the edges of
    // the logo's paths in its own way: there, and only there, pixels may
    // differ by a part of their range.
    auto [expected, logoTop] = headlessContent();
    ASSERT_TRUE(expected);
    writePNG(expected, "vantrel-content-headless.png");
    int worstInLogo = 0, worstElsewhere = 0;
    for (int py = 0; py < 300; ++py)
        for (int px = 0; px < 400; ++px) {
            int d = maxDifference(
                content->pixel(static_cast<std::size_t>(px), static_cast<std::size_t>(py)),
                expected->pixel(static_cast<std::size_t>(px), static_cast<std::size_t>(py)));
            bool inLogo = px >= 150 && px < 250 && py >= logoTop && py < logoTop + 100;
            int& worst = inLogo ? worstInLogo : worstElsewhere;
            worst = std::max(worst, d);
        }
    std::printf("largest difference from the headless drawing: %d in the logo, %d elsewhere\n",
                worstInLogo, worstElsewhere);
    EXPECT_LE(worstInLogo, 48);
    EXPECT_LE(worstElsewhere, 2);
    // And there is something besides the background: the white of the logo's
    // disc at the middle of the logo.
    auto disc = content->pixel(200, static_cast<std::size_t>(logoTop + 50));
    EXPECT_TRUE(disc.red > 240 && disc.green > 240 && disc.blue > 240);
}

TEST(AppWindow, ControlQEndsTheProgramWithStatusZero) {
    Running run;
    run.launch();
    if (HasFatalFailure())
        return;
    const auto pressed = xprobe::Clock::now();
    run.x.pressControlAnd(run.top, XK_q);
    auto status = run.ends();
    ASSERT_TRUE(status) << "still running long after Control-Q";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
    const double ms =
        std::chrono::duration<double, std::milli>(run.app.endTime() - pressed).count();
    std::printf("ended %.1f ms after Control-Q\n", ms);
}

TEST(AppWindow, ClosingTheWindowEndsTheProgram) {
    Running run;
    run.launch();
    if (HasFatalFailure())
        return;
    const auto asked = xprobe::Clock::now();
    run.x.askToClose(run.top);
    auto status = run.ends();
    ASSERT_TRUE(status) << "still running long after the window was closed";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
    const double ms = std::chrono::duration<double, std::milli>(run.app.endTime() - asked).count();
    std::printf("ended %.1f ms after the close\n", ms);
}

// Another program destroying the window (as `xdotool windowclose` does)
// ends the program as closing it does.
TEST(AppWindow, AWindowDestroyedByAnotherProgramEndsTheProgram) {
    Running run;
    run.launch();
    if (HasFatalFailure())
        return;
    XDestroyWindow(run.x.get(), run.top);
    XSync(run.x.get(), False);
    auto status = run.ends();
    ASSERT_TRUE(status) << "still running long after the window was destroyed";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
}

TEST(AppWindow, TheMenuBarOpensOnQuitVantrel) {
    Running run;
    run.launch();
    if (HasFatalFailure())
        return;
    ASSERT_GT(run.height, 300) << "no menu bar";
    // Click the application menu's title in the bar.
    ::Display* d = run.x.get();
    XTestFakeMotionEvent(d, -1, run.left + 15, run.topY + (run.height - 300) / 2, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XSync(d, False);
    // The menu opens in a window of its own, below the bar.
    Window menu = None;
    EXPECT_TRUE(xprobe::waitFor([&] {
        Window root, parent, *children = nullptr;
        unsigned count = 0;
        XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count);
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes a;
            if (children[i] != run.top && XGetWindowAttributes(d, children[i], &a) &&
                a.map_state == IsViewable && a.override_redirect && a.width > 50)
                menu = children[i];
        }
        if (children)
            XFree(children);
        return menu != None;
    }));
    if (menu == None)
        return;
    int mx = 0, my = 0, mw = 0, mh = 0;
    run.x.geometry(menu, mx, my, mw, mh);
    // Drawn: its items show (not one colour all over) the same in two grabs.
    testsupport::waitForSteady(
        [&] { return run.x.grab(menu, 0, 0, mw, mh); },
        [&](const CGImageRef& a, const CGImageRef& b) {
            for (int y = 0; a && b && y < mh; ++y)
                for (int x = 0; x < mw; ++x)
                    if (a->pixel(x, y) != b->pixel(x, y))
                        return false;
            return a && b;
        },
        [&](const CGImageRef& m) {
            for (int y = 0; y < mh; ++y)
                for (int x = 0; x < mw; ++x)
                    if (m->pixel(x, y) != m->pixel(0, 0))
                        return true;
            return false;
        });
    // A screenshot of the window and the open menu together.
    const int right = std::max(run.left + run.width, mx + mw);
    const int bottom = std::max(run.topY + run.height, my + mh);
    writePNG(
        run.x.grab(DefaultRootWindow(d), run.left, run.topY, right - run.left, bottom - run.topY),
        "vantrel-menu.png");
}

} // namespace
