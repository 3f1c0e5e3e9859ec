// Which area of a window needs display after each kind of change to its
// views and layers, how the window collects those areas and tells its real
// window, and drawing only an area of a view tree.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "ViewTestSupport.hpp"
#include "platform/appkit/NSApplication.hpp"
#include "platform/appkit/NSGraphicsContext.hpp"
#include "platform/appkit/NSView.hpp"
#include "platform/appkit/NSViewRendering.hpp"
#include "platform/appkit/NSWindow.hpp"
#include "platform/coregraphics/CGContext.hpp"
#include "platform/quartzcore/CALayer.hpp"
#include "platform/quartzcore/CATransform3D.hpp"

using namespace viewtest;

namespace {

// Each call makes a new 4x4 opaque blue bitmap. Cases that expect new contents to count as a
// change pass one of these, while the case that expects nothing passes Scene::image itself.
CGImageRef smallImage() {
    return filledImage(4, 4, {{CGRectMake(0, 0, 4, 4), 0, 0, 1}});
}

// 20x20 pixels, transparent but for `dot`.
CGImageRef imageWithDot(CGRect dot) {
    // The blue is half transparent. Traced for the contents case: the dot (8, 8, 4, 3) and its
    // upside-down place (8, 9, 4, 3) join to layer x 8 to 12 and y 8 to 12. A pixel wider is 7 to
    // 13 each way, which is y 17 to 23 in the flipped view, so window (42, 27, 6, 6). With
    // CGRectZero nothing is painted.
    return filledImage(20, 20, {{dot, 0, 0, 1, 0.5}});
}

// A 200x100 window; in its content view a flipped, layer-backed view at
// (20, 10, 50, 40) (window x 20 to 70, y 10 to 50) whose backing layer holds
// a 20x20 overlay centred at (25, 20) in the view (window (35, 20, 20, 20)).
struct Scene {
    std::shared_ptr<NSWindow> window =
        NSWindow::create(CGRectMake(0, 0, 200, 100), NSWindowStyleMaskTitled);
    std::shared_ptr<FlippedView> view = NSView::create<FlippedView>(CGRectMake(20, 10, 50, 40));
    std::shared_ptr<CALayer> overlay = CALayer::layer();
    CGImageRef image = smallImage();

    Scene() {
        window->contentView()->addSubview(view);
        view->setWantsLayer(true);
        overlay->setBounds(CGRectMake(0, 0, 20, 20));
        // With the centred anchor this puts the overlay at view (15, 10, 20, 20). The view is
        // flipped, so that is window y 50 - 30 = 20 up to 40.
        overlay->setPosition(CGPointMake(25, 20));
        overlay->setContents(image);
        view->layer()->addSublayer(overlay);
    }
};

// setUp runs before the window's marked areas are cleared, so only what change marks is compared
// with expected, in the order the window returns the rectangles.
struct Case {
    const char* what;
    std::function<void(Scene&)> setUp; // before the areas are taken
    std::function<void(Scene&)> change;
    std::vector<CGRect> expected; // window coordinates
};

// A layer with a background.
std::shared_ptr<CALayer> layerAt(CGRect frame) {
    auto layer = CALayer::layer();
    layer->setBackgroundColor(CGColorCreateSRGB(0, 1, 0, 1));
    layer->setFrame(frame);
    return layer;
}

// Traced with the overlay at window (35, 20, 20, 20). Position (30, 20) moves it to x 40 to 60,
// joined with the old area to (35, 20, 25, 20). A sublayer at (-5, -5, 5, 5) reaches window x 30
// and y 45, so moving the overlay 5 down covers x 30 to 55 and y 15 to 45 across both places. The
// subview (40, 30, 30, 30) is cut to the 50x40 view, giving window (60, 10, 10, 10).
const std::vector<Case>& cases() {
    // A 45° turn about the overlay's centre, window (45, 30), gives a box 28.3 wide, x 30.9 to
    // 59.1, widened to (30, 15, 30, 30); that box holds the old area. Anchor (0, 0) puts the
    // overlay's top left at view (25, 20), window (45, 10, 20, 20), joined to (35, 10, 30, 30).
    // Position (45, 35) reaches view x 55 and y 45; cut to the view, that is window x 55 to 70 and
    // y 10 to 25, joined to (35, 10, 35, 30).
    static const std::vector<Case> all = {
        {"a view's setNeedsDisplay: its frame",
         nullptr,
         [](Scene& s) { s.view->setNeedsDisplay(true); },
         {CGRectMake(20, 10, 50, 40)}},
        {"setNeedsDisplayInRect in a flipped view",
         nullptr,
         [](Scene& s) { s.view->setNeedsDisplayInRect(CGRectMake(0, 0, 10, 5)); },
         {CGRectMake(20, 45, 10, 5)}},
        {"a fraction of a point widens to whole points",
         nullptr,
         [](Scene& s) { s.view->setNeedsDisplayInRect(CGRectMake(0.5, 0.5, 1, 1)); },
         {CGRectMake(20, 48, 2, 2)}},
        {"setNeedsDisplay(false) marks nothing",
         nullptr,
         [](Scene& s) { s.view->setNeedsDisplay(false); },
         {}},
        {"contents: the layer",
         nullptr,
         [](Scene& s) { s.overlay->setContents(smallImage()); },
         {CGRectMake(35, 20, 20, 20)}},
        {"contents: where their pixels are not transparent, a pixel wider, either way up",
         [](Scene& s) { s.overlay->setContents(nullptr); },
         [](Scene& s) { s.overlay->setContents(imageWithDot(CGRectMake(8, 8, 4, 3))); },
         {CGRectMake(42, 27, 6, 6)}},
        {"contents that are all transparent: nothing",
         [](Scene& s) { s.overlay->setContents(nullptr); },
         [](Scene& s) { s.overlay->setContents(imageWithDot(CGRectZero)); },
         {}},
        {"background: the layer",
         nullptr,
         [](Scene& s) { s.overlay->setBackgroundColor(CGColorCreateSRGB(1, 0, 0, 1)); },
         {CGRectMake(35, 20, 20, 20)}},
        {"layer setNeedsDisplay: the layer",
         nullptr,
         [](Scene& s) { s.overlay->setNeedsDisplay(); },
         {CGRectMake(35, 20, 20, 20)}},
        {"the backing layer's background: the whole view",
         nullptr,
         [](Scene& s) { s.view->layer()->setBackgroundColor(CGColorCreateSRGB(0, 0, 1, 1)); },
         {CGRectMake(20, 10, 50, 40)}},
        {"transform: the bounding box of before and after",
         nullptr,
         [](Scene& s) { s.overlay->setTransform(CATransform3DMakeRotation(kPi / 4, 0, 0, 1)); },
         {CGRectMake(30, 15, 30, 30)}},
        {"position: where it was and where it is",
         nullptr,
         [](Scene& s) { s.overlay->setPosition(CGPointMake(30, 20)); },
         {CGRectMake(35, 20, 25, 20)}},
        {"smaller bounds: where it was",
         nullptr,
         [](Scene& s) { s.overlay->setBounds(CGRectMake(0, 0, 10, 10)); },
         {CGRectMake(35, 20, 20, 20)}},
        {"anchor point",
         nullptr,
         [](Scene& s) { s.overlay->setAnchorPoint(CGPointMake(0, 0)); },
         {CGRectMake(35, 10, 30, 30)}},
        {"frame",
         nullptr,
         [](Scene& s) { s.overlay->setFrame(CGRectMake(0, 0, 10, 10)); },
         {CGRectMake(20, 20, 35, 30)}},
        {"a sublayer added: its area",
         nullptr,
         [](Scene& s) { s.overlay->addSublayer(layerAt(CGRectMake(0, 0, 5, 5))); },
         {CGRectMake(35, 35, 5, 5)}},
        {"a layer that shows nothing: nothing",
         nullptr,
         [](Scene& s) {
             // This layer has neither contents nor a background, so neither adding it nor giving
             // it a frame marks any area.
             auto empty = CALayer::layer();
             s.overlay->addSublayer(empty);
             empty->setFrame(CGRectMake(0, 0, 5, 5));
         },
         {}},
        {"a sublayer removed: its area",
         nullptr,
         [](Scene& s) { s.overlay->removeFromSuperlayer(); },
         {CGRectMake(35, 20, 20, 20)}},
        {"a layer moved partly out of its view: clipped to the view",
         nullptr,
         [](Scene& s) { s.overlay->setPosition(CGPointMake(45, 35)); },
         {CGRectMake(35, 10, 35, 30)}},
        {"a layer's sublayer through both layers",
         [](Scene& s) { s.overlay->addSublayer(layerAt(CGRectMake(0.5, 0.5, 4, 4))); },
         [](Scene& s) { s.overlay->sublayers()[0]->setContents(smallImage()); },
         {CGRectMake(35, 35, 5, 5)}},
        {"a sublayer of a turned layer: the box of the turned area",
         [](Scene& s) {
             // The 4x4 square at (0.5, 0.5) widens to (0, 0, 5, 5), window (35, 35, 5, 5), as in
             // the case before. Here a quarter turn about the overlay's centre (10, 10) carries it
             // to the overlay's top right, x 15.5 to 19.5, window x 50.5 to 54.5, widened to (50,
             // 35, 5, 5).
             s.overlay->addSublayer(layerAt(CGRectMake(0.5, 0.5, 4, 4)));
             s.overlay->setTransform(CATransform3DMakeRotation(kPi / 2, 0, 0, 1));
         },
         [](Scene& s) { s.overlay->sublayers()[0]->setContents(smallImage()); },
         {CGRectMake(50, 35, 5, 5)}},
        {"a layer's move marks what its sublayers cover outside it too",
         [](Scene& s) { s.overlay->addSublayer(layerAt(CGRectMake(-5, -5, 5, 5))); },
         [](Scene& s) { s.overlay->setPosition(CGPointMake(25, 25)); },
         {CGRectMake(30, 15, 25, 30)}},
        {"setting what is set marks nothing",
         nullptr,
         [](Scene& s) {
             // Each setter gets the value already held. (15, 10, 20, 20) is the frame that
             // position (25, 20) and 20x20 bounds already give, and the view's frame is the one
             // Scene made.
             s.overlay->setContents(s.image);
             s.overlay->setPosition(CGPointMake(25, 20));
             s.overlay->setBounds(CGRectMake(0, 0, 20, 20));
             s.overlay->setTransform(CATransform3DIdentity);
             s.overlay->setFrame(CGRectMake(15, 10, 20, 20));
             s.view->setFrame(CGRectMake(20, 10, 50, 40));
         },
         {}},
        {"a subview partly outside its superview: clipped by it",
         [](Scene& s) { s.view->addSubview(NSView::create(CGRectMake(40, 30, 30, 30))); },
         [](Scene& s) { s.view->subviews()[0]->setNeedsDisplay(true); },
         {CGRectMake(60, 10, 10, 10)}},
        {"a view outside the window: nothing",
         [](Scene& s) {
             // At x 300 the view lies past the 200-wide window. It is the content view's second
             // subview, index 1, after Scene's view.
             s.window->contentView()->addSubview(NSView::create(CGRectMake(300, 0, 10, 10)));
         },
         [](Scene& s) { s.window->contentView()->subviews()[1]->setNeedsDisplay(true); },
         {}},
        {"a view moved: where it was and where it is",
         nullptr,
         [](Scene& s) { s.view->setFrameOrigin(CGPointMake(30, 10)); },
         {CGRectMake(20, 10, 50, 40), CGRectMake(30, 10, 50, 40)}},
        {"a subview added: its frame",
         nullptr,
         [](Scene& s) { s.view->addSubview(NSView::create(CGRectMake(1, 2, 3, 4))); },
         {CGRectMake(21, 44, 3, 4)}},
        {"a view removed: its frame",
         nullptr,
         [](Scene& s) { s.view->removeFromSuperview(); },
         {CGRectMake(20, 10, 50, 40)}},
        {"the content view's layer: the whole window",
         [](Scene& s) { s.window->contentView()->setWantsLayer(true); },
         [](Scene& s) {
             // The layer-backed content view fills the 200x100 window, so a change to its layer
             // covers all of it.
             s.window->contentView()->layer()->setBackgroundColor(CGColorCreateSRGB(0, 1, 0, 1));
         },
         {CGRectMake(0, 0, 200, 100)}},
        {"layer backing turned off: the whole view",
         nullptr,
         [](Scene& s) { s.view->setWantsLayer(false); },
         {CGRectMake(20, 10, 50, 40)}},
        {"a layer no longer backing a view marks nothing",
         [](Scene& s) {
             // The overlay is taken out before the view drops its backing layer, so afterwards it
             // is in no view's layer tree.
             s.overlay->removeFromSuperlayer();
             s.view->setWantsLayer(false);
         },
         [](Scene& s) { s.overlay->setContents(smallImage()); },
         {}},
    };
    return all;
}

// Prints the rectangles for a failure message, each as (x, y, width, height) with std::to_string's
// six decimals.
std::string describe(const std::vector<CGRect>& rects) {
    std::string out;
    for (const CGRect& r : rects)
        out += "(" + std::to_string(r.origin.x) + ", " + std::to_string(r.origin.y) + ", " +
               std::to_string(r.size.width) + ", " + std::to_string(r.size.height) + ") ";
    return out;
}

// Traced: setNeedsDisplayInRect(0, 0, 10, 5) in the flipped view is view y 0 to 5 below its top
// edge at window y 50, so window (20, 45, 10, 5). (0.5, 0.5, 1, 1) spans 0.5 to 1.5 each way,
// widened to 0 to 2, so window (20, 48, 2, 2).
TEST(NeedsDisplay, EachChangeMarksTheAreaItTouchesInWindowCoordinates) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        // A fresh Scene per case, so no case sees another's changes.
        Scene scene;
        if (c.setUp)
            c.setUp(scene);
        // Throws away what building the Scene and setUp marked, so the next take holds only what
        // change marked.
        scene.window->takeRectsNeedingDisplay();
        c.change(scene);
        const auto rects = scene.window->takeRectsNeedingDisplay();
        EXPECT_EQ(rects, c.expected) << describe(rects);
        EXPECT_FALSE(scene.window->viewsNeedDisplay());
    }
}

// Traced: (12, 12, 5, 5) lies inside (10, 10, 20, 20) and adds nothing. (40, 0, 30, 30) holds (50,
// 10, 5, 5) and takes its place. (190, 90, 30, 30) reaches 220 each way and is cut to (190, 90,
// 10, 10).
TEST(NeedsDisplay, TheWindowKeepsAFewRectanglesThatHoldEveryArea) {
    auto window = NSWindow::create(CGRectMake(0, 0, 200, 100), NSWindowStyleMaskTitled);
    window->takeRectsNeedingDisplay();
    // Inside one already marked: nothing new; holding others: replaces them;
    // outside the content: clipped.
    window->setViewsNeedDisplayInRect(CGRectMake(10, 10, 20, 20));
    window->setViewsNeedDisplayInRect(CGRectMake(12, 12, 5, 5));
    window->setViewsNeedDisplayInRect(CGRectMake(50, 10, 5, 5));
    window->setViewsNeedDisplayInRect(CGRectMake(40, 0, 30, 30));
    window->setViewsNeedDisplayInRect(CGRectMake(190, 90, 30, 30));
    EXPECT_EQ(window->takeRectsNeedingDisplay(),
              (std::vector<CGRect>{CGRectMake(10, 10, 20, 20), CGRectMake(40, 0, 30, 30),
                                   CGRectMake(190, 90, 10, 10)}));
    // Many small areas become the one that holds them all.
    for (int i = 0; i < 9; ++i)
        window->setViewsNeedDisplayInRect(CGRectMake(i * 10, i % 3, 2, 2));
    // With i % 3 at most 2, the nine 2x2 squares run from x 0 to 80 + 2 and y 0 to 2 + 2, so the
    // single rectangle is (0, 0, 82, 4).
    EXPECT_EQ(window->takeRectsNeedingDisplay(), (std::vector<CGRect>{CGRectMake(0, 0, 82, 4)}));
}

// ---- the peer: told once, until it takes the areas --------------------------

struct PeerLog {
    int told = 0;
};

// Counts only setNeedsDisplay calls; every other request is ignored.
class CountingPeer : public NSWindowPeer {
  public:
    explicit CountingPeer(std::shared_ptr<PeerLog> log) : log_(std::move(log)) {}
    void orderFront() override {}
    void orderOut() override {}
    void setTitle(const std::string&) override {}
    void setContentRect(CGRect) override {}
    void setNeedsDisplay() override { ++log_->told; }

  private:
    std::shared_ptr<PeerLog> log_;
};

class CountingBackend : public NSWindowingBackend {
  public:
    // Every peer this backend makes writes to this one log, so the count can be read through the
    // backend.
    std::shared_ptr<PeerLog> log = std::make_shared<PeerLog>();
    std::unique_ptr<NSWindowPeer> makePeer(NSWindow&) override {
        return std::make_unique<CountingPeer>(log);
    }
    CGRect screenFrame() override { return CGRectMake(0, 0, 1000, 600); }
    CGFloat backingScaleFactor() override { return 1; }
    void setMainMenu(const std::shared_ptr<NSMenu>&) override {}
    void run() override {}
    void stop() override {}
};

// The counts go 1, 1, 2, 2. Each take of the areas lets the next mark tell the peer once more, and
// marks made while areas are still untaken add no call.
TEST(NeedsDisplay, ThePeerIsToldOnceUntilItTakesTheAreas) {
    auto backend = std::make_shared<CountingBackend>();
    NSApplication::setBackend(backend);
    auto window = NSWindow::create(CGRectMake(0, 0, 100, 50), NSWindowStyleMaskTitled);
    auto view = NSView::create(CGRectMake(0, 0, 10, 10));
    window->contentView()->addSubview(view);
    // Areas marked before there is a real window: told when it is made.
    window->makeKeyAndOrderFront(nullptr);
    EXPECT_EQ(backend->log->told, 1);
    view->setNeedsDisplay(true);
    view->setNeedsDisplayInRect(CGRectMake(1, 1, 1, 1));
    EXPECT_EQ(backend->log->told, 1);
    window->takeRectsNeedingDisplay();
    view->setNeedsDisplay(true);
    view->setNeedsDisplay(true);
    EXPECT_EQ(backend->log->told, 2);
    window->takeRectsNeedingDisplay();
    // Nothing changed: not told.
    view->setFrame(view->frame());
    EXPECT_EQ(backend->log->told, 2);
    // Closing the window and clearing the backend keep this backend away from tests that run
    // later.
    window->close();
    NSApplication::setBackend(nullptr);
}

// ---- drawing an area only ----------------------------------------------------

class CountingView : public NSView {
  public:
    // How many times drawRect ran, so the test can see which views were drawn.
    int draws = 0;
    CGColorRef color = CGColorCreateSRGB(0, 0, 1, 1);
    void drawRect(CGRect) override {
        ++draws;
        CGContextRef c = NSGraphicsContext::currentCGContext();
        CGContextSetRGBFillColor(c, color->red(), color->green(), color->blue(), 1);
        CGContextFillRect(c, CGRectMake(2, 2, 6, 6));
    }
};

// The left view, its turned half-transparent sublayer and the root's background must come out the
// same inside the clip. The right view, wholly outside the clip, must not be drawn.
TEST(NeedsDisplay, DrawingAnAreaGivesTheSamePixelsThereAndSkipsViewsOutsideIt) {
    auto root = NSView::create<FlippedView>(CGRectMake(0, 0, 60, 40));
    root->setWantsLayer(true);
    root->layer()->setBackgroundColor(CGColorCreateSRGB(1, 0, 0, 1));
    auto left = NSView::create<CountingView>(CGRectMake(5, 5, 20, 20));
    auto right = NSView::create<CountingView>(CGRectMake(35, 5, 20, 20));
    left->setWantsLayer(true);
    left->layer()->addSublayer(layerAt(CGRectMake(3, 3, 10, 10)));
    left->layer()->sublayers()[0]->setBackgroundColor(CGColorCreateSRGB(0, 1, 0, 0.5));
    left->layer()->sublayers()[0]->setTransform(CATransform3DMakeRotation(0.3, 0, 0, 1));
    root->addSubview(left);
    root->addSubview(right);
    // At scale 2 this is a 120x80 bitmap of the 60x40 root, the reference for the left half.
    auto whole = NSViewRenderImage(*root, 2);
    // The whole render drew both views, so the counts restart to measure the clipped draw alone.
    left->draws = right->draws = 0;

    // The left half only, on a bitmap holding something else.
    auto c = CGBitmapContextCreate(120, 80);
    CGContextSetRGBFillColor(c, 1, 1, 1, 1);
    CGContextFillRect(c, CGRectMake(0, 0, 120, 80));
    // The scale comes before the clip path, so (0, 0, 30, 40) is in points: pixels x 0 to 60 of
    // 120, all 80 rows.
    CGContextScaleCTM(c, 2, 2);
    cairo_rectangle(c->cairo(), 0, 0, 30, 40);
    cairo_clip(c->cairo());
    // The left view, at x 5 to 25, is inside the 30-point clip; the right one, at 35 to 55, is
    // wholly outside it.
    NSViewDrawHierarchy(*root, c, 2);
    auto part = CGBitmapContextCreateImage(c);
    EXPECT_EQ(left->draws, 1);
    EXPECT_EQ(right->draws, 0);
    for (std::size_t y = 0; y < 80; ++y) {
        for (std::size_t x = 0; x < 120; ++x) {
            // Pixel 60 is point 30, the clip's right edge.
            if (x < 60)
                ASSERT_EQ(part->pixel(x, y), whole->pixel(x, y)) << x << ", " << y;
            else
                ASSERT_EQ(part->pixel(x, y), kWhite) << x << ", " << y;
        }
    }
}

} // namespace
