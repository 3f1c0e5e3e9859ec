/*
 * Exercises the view layer without a screen: the subview tree and its responder links, geometry
 * and hit testing in flipped and unflipped views, lazy view loading and layout passes,
 * target/action along the responder chain, toggle buttons and image scaling, the renderer's
 * pixels, the application's run over the main dispatch queue, and the window's backend peer. Most
 * tests build a small tree, act on it and compare its state, a call log or sampled pixels with
 * traced values. The application and peer tests share global state through NSApp(),
 * NSApplication::setBackend and the main queue, and clear the delegate, backend or queue they used
 * before ending.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ViewTestSupport.hpp"
#include "platform/appkit/NSApplication.hpp"
#include "platform/appkit/NSBezierPath.hpp"
#include "platform/appkit/NSButton.hpp"
#include "platform/appkit/NSColor.hpp"
#include "platform/appkit/NSImage.hpp"
#include "platform/appkit/NSImageView.hpp"
#include "platform/appkit/NSViewController.hpp"
#include "platform/appkit/NSViewRendering.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/NSCoder.hpp"
#include "platform/quartzcore/CALayer.hpp"

using namespace viewtest;

namespace {

// A view that fills the rectangle (0, 0, 10, 10) of its own space.
template <class Base> class CornerView : public Base {
  public:
    std::shared_ptr<NSColor> color = NSColor::colorWithRed(0, 0, 1, 1);
    int draws = 0;
    bool contextFlipped = false;
    CGFloat contextScale = 0;
    // Records whether the current context is flipped and its scale, then fills (0, 0, 10, 10) of
    // the view's own space. The square therefore sits at the bottom left of an unflipped view and
    // at the top left of a flipped one.
    void drawRect(CGRect) override {
        ++draws;
        auto ctx = NSGraphicsContext::currentContext();
        contextFlipped = ctx->isFlipped();
        contextScale = ctx->backingScaleFactor();
        color->setFill();
        NSBezierPath::bezierPathWithRect(CGRectMake(0, 0, 10, 10))->fill();
    }
};

// ---- hierarchy -----------------------------------------------------------

TEST(ViewHierarchy, SubviewsKeepOrderAndMoveBetweenSuperviews) {
    auto a = NSView::create(), b = NSView::create();
    auto x = NSView::create(), y = NSView::create();
    a->addSubview(x);
    a->addSubview(y);
    ASSERT_EQ(a->subviews().size(), 2u);
    EXPECT_EQ(a->subviews()[0], x);
    EXPECT_EQ(a->subviews()[1], y);
    EXPECT_EQ(x->superview(), a);
    EXPECT_EQ(x->nextResponder(), a);
    a->addSubview(x); // taken out and put on top again
    EXPECT_EQ(a->subviews()[1], x);
    // Adding x to b takes it out of a first.
    b->addSubview(x);
    EXPECT_EQ(a->subviews().size(), 1u);
    EXPECT_EQ(x->superview(), b);
    x->addSubview(b); // an ancestor cannot become a subview
    EXPECT_TRUE(x->subviews().empty());
    x->removeFromSuperview();
    EXPECT_TRUE(b->subviews().empty());
    EXPECT_EQ(x->superview(), nullptr);
    // Removal also clears the link up the responder chain.
    EXPECT_EQ(x->nextResponder(), nullptr);
}

TEST(ViewHierarchy, FrameBoundsAndDecoding) {
    auto v = NSView::create(CGRectMake(10, 20, 30, 40));
    EXPECT_EQ(v->bounds(), CGRectMake(0, 0, 30, 40));
    v->setFrameOrigin(CGPointMake(1, 2));
    v->setFrameSize(CGSizeMake(5, 6));
    EXPECT_EQ(v->frame(), CGRectMake(1, 2, 5, 6));
    EXPECT_FALSE(v->isFlipped());
    EXPECT_TRUE(NSView::create<FlippedView>()->isFlipped());

    auto decoded = std::make_shared<NSView>();
    NSCoder good(true), bad(false);
    EXPECT_TRUE(decoded->initWithCoder(&good));
    EXPECT_FALSE(decoded->initWithCoder(&bad));
    EXPECT_FALSE(decoded->initWithCoder(nullptr));
}

// The tree used for hit testing and conversion: an unflipped 200x100 root
// holding a flipped child at (10, 10, 80, 60) (its top edge at y 70 of the
// root), which holds an unflipped grandchild at (5, 5, 20, 20) from the
// child's top left.
struct Tree {
    std::shared_ptr<NSView> root = NSView::create(CGRectMake(0, 0, 200, 100));
    std::shared_ptr<FlippedView> child = NSView::create<FlippedView>(CGRectMake(10, 10, 80, 60));
    std::shared_ptr<NSView> grandchild = NSView::create(CGRectMake(5, 5, 20, 20));
    // Not in the tree until the hit-testing test adds it on top of the child.
    std::shared_ptr<NSView> sibling = NSView::create(CGRectMake(50, 0, 100, 100));
    Tree() {
        root->addSubview(child);
        child->addSubview(grandchild);
    }
};

TEST(ViewGeometry, HitTestingFindsTheDeepestViewAndLaterSubviewsFirst) {
    Tree t;
    struct Case {
        double x, y;
        const char* expect;
    } cases[] = {
        {20, 60, "grandchild"}, // 10 right and 10 down from the child's top left
        {20, 40, "child"},      // 30 down: below the grandchild
        {150, 50, "root"},      {95, 50, "root"}, {200, 50, "none"}, {-1, 50, "none"},
    };
    // Traced: the child spans root x 10 to 90 and y 10 to 70, measured down from 70 since it is
    // flipped. (20, 60) is child (10, 10), inside the grandchild's 5 to 25; (20, 40) is child (10,
    // 30), below the grandchild. (95, 50) misses the child. x 200 is the root's right edge and
    // finds nothing, as does x -1.
    for (const Case& c : cases) {
        auto hit = t.root->hitTest(CGPointMake(c.x, c.y));
        const char* name = !hit                  ? "none"
                           : hit == t.grandchild ? "grandchild"
                           : hit == t.child      ? "child"
                           : hit == t.root       ? "root"
                                                 : "other";
        EXPECT_STREQ(name, c.expect) << c.x << ", " << c.y;
    }
    // A later sibling on top takes the point.
    t.root->addSubview(t.sibling);
    // The sibling spans root x 50 to 150, and (60, 60) is also inside the child; the later subview
    // wins.
    EXPECT_EQ(t.root->hitTest(CGPointMake(60, 60)), t.sibling);
}

TEST(ViewGeometry, PointConversionFlippedAndNot) {
    Tree t;
    // Window (20, 60) is 10 right and 10 down from the child's top left.
    EXPECT_EQ(t.child->convertPointFromView(CGPointMake(20, 60), nullptr), CGPointMake(10, 10));
    // The grandchild is unflipped, 20 high, its top left at the child's (5, 5).
    EXPECT_EQ(t.grandchild->convertPointFromView(CGPointMake(20, 60), nullptr), CGPointMake(5, 15));
    // The child's top left lies 25 above the grandchild's bottom edge and 5 to its left.
    EXPECT_EQ(t.grandchild->convertPointFromView(CGPointMake(0, 0), t.child.get()),
              CGPointMake(-5, 25));
    EXPECT_EQ(t.grandchild->convertPointToView(CGPointMake(0, 0), t.root.get()),
              CGPointMake(15, 45)); // its bottom left: 25 below the child's top at 70
    // 3.5 and 7.25 are exact in binary, so the round trip can be compared for exact equality.
    const CGPoint p{3.5, 7.25};
    EXPECT_EQ(t.child->convertPointFromView(t.child->convertPointToView(p, t.grandchild.get()),
                                            t.grandchild.get()),
              p);
}

// ---- layout and view controllers -----------------------------------------

class LoggingView : public NSView {
  public:
    // Points at the owning controller's log, so view and controller entries interleave in call
    // order.
    std::vector<std::string>* log = nullptr;
    std::string name;
    // Logs only and does not touch subviews, so a child's entry in the log shows the pass itself
    // visits each view.
    void layout() override { log->push_back(name + ".layout"); }
};

class LoggingController : public NSViewController {
  public:
    std::vector<std::string> log;
    CGRect frame = CGRectMake(0, 0, 300, 200);
    // Builds a 300x200 LoggingView as the root, wired to this controller's log, and hands it to
    // setView.
    void loadView() override {
        log.push_back("loadView");
        auto v = NSView::create<LoggingView>(frame);
        v->log = &log;
        v->name = "root";
        setView(v);
    }
    void viewDidLoad() override {
        // Records whether the view already counts as loaded when viewDidLoad runs; the test
        // expects that it does.
        log.push_back(isViewLoaded() ? "viewDidLoad(loaded)" : "viewDidLoad");
    }
    void viewDidLayout() override { log.push_back("viewDidLayout"); }
};

TEST(ViewController, LoadsItsViewLazilyOnce) {
    auto c = std::make_shared<LoggingController>();
    // init loads nothing. The first view() call runs loadView then viewDidLoad, and later calls
    // return that same view.
    c->initWithNibName(std::nullopt, nullptr);
    EXPECT_FALSE(c->isViewLoaded());
    EXPECT_TRUE(c->log.empty());
    auto v = c->view();
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(c->isViewLoaded());
    EXPECT_EQ(c->view(), v);
    EXPECT_EQ(c->log, (std::vector<std::string>{"loadView", "viewDidLoad(loaded)"}));
    EXPECT_EQ(v->viewController(), c);
    // The view's next responder is its controller, which puts the controller on the action chain.
    EXPECT_EQ(v->nextResponder(), c);

    c->setPreferredContentSize(CGSizeMake(560, 320));
    EXPECT_EQ(c->preferredContentSize(), CGSizeMake(560, 320));

    auto plain = std::make_shared<NSViewController>();
    NSCoder bad(false), good(true);
    EXPECT_FALSE(plain->initWithCoder(&bad));
    EXPECT_TRUE(plain->initWithCoder(&good));
    ASSERT_NE(plain->view(), nullptr); // the base makes an empty view
    EXPECT_EQ(plain->view()->frame(), CGRectZero);
}

TEST(ViewLayout, APassRunsLayoutThenViewDidLayoutTopDownOnlyWhereNeeded) {
    auto c = std::make_shared<LoggingController>();
    // view() loads the LoggingView that loadView made, so the cast holds; the clear below drops
    // the load entries.
    auto root = std::static_pointer_cast<LoggingView>(c->view());
    auto child = NSView::create<LoggingView>(CGRectMake(0, 0, 10, 10));
    child->log = &c->log;
    child->name = "child";
    root->addSubview(child);
    c->log.clear();

    root->layoutSubtreeIfNeeded();
    // The controller's viewDidLayout runs right after its own view's layout and before the
    // subviews' layout.
    EXPECT_EQ(c->log, (std::vector<std::string>{"root.layout", "viewDidLayout", "child.layout"}));
    EXPECT_FALSE(root->needsLayout());
    c->log.clear();
    root->layoutSubtreeIfNeeded();
    // The pass cleared every needs-layout flag, so a second pass runs nothing.
    EXPECT_TRUE(c->log.empty());

    root->setFrame(CGRectMake(5, 5, 300, 200)); // same size: no layout needed
    EXPECT_FALSE(root->needsLayout());
    // A new width, 300 to 400, marks the root but not the child, so the pass below runs only the
    // root.
    root->setFrame(CGRectMake(0, 0, 400, 200));
    EXPECT_TRUE(root->needsLayout());
    root->layoutSubtreeIfNeeded();
    EXPECT_EQ(c->log, (std::vector<std::string>{"root.layout", "viewDidLayout"}));

    // The window runs a pass when its content size changes.
    auto w = NSWindow::create(CGRectMake(0, 0, 100, 100), NSWindowStyleMaskTitled);
    w->setContentViewController(c);
    // The controller's view takes the window's 100x100 content size.
    EXPECT_EQ(root->frame(), CGRectMake(0, 0, 100, 100));
    c->log.clear();
    w->setContentSize(CGSizeMake(120, 80));
    EXPECT_EQ(root->frame(), CGRectMake(0, 0, 120, 80));
    EXPECT_EQ(c->log, (std::vector<std::string>{"root.layout", "viewDidLayout"}));
}

// ---- target/action and the responder chain -------------------------------

TEST(TargetAction, TheTargetIsWeakAndAMissingOneGoesUpTheChain) {
    auto controller = std::make_shared<NSViewController>();
    auto chainEnd = std::make_shared<Recorder>(std::vector<std::string>{"act"});
    auto root = controller->view();
    // Puts chainEnd after the controller, as the last link the action can reach.
    controller->setNextResponder(chainEnd);
    auto button = NSView::create<NSButton>(CGRectMake(0, 0, 10, 10));
    root->addSubview(button);
    button->setAction("act");

    // A target of its own, not retained.
    auto target = std::make_shared<Recorder>(std::vector<std::string>{"act"});
    button->setTarget(target);
    button->performClick(nullptr);
    ASSERT_EQ(target->log.size(), 1u);
    EXPECT_EQ(target->log[0].sender, button);
    std::weak_ptr<Recorder> weak = target;
    target.reset();
    // The button's target does not keep the Recorder alive.
    EXPECT_TRUE(weak.expired());

    // The target has gone: button -> root view -> controller -> chainEnd.
    EXPECT_TRUE(button->sendAction("act", button->target()));
    EXPECT_EQ(chainEnd->log.size(), 1u);

    // Nobody on the chain answers: the application does, for its actions.
    EXPECT_FALSE(button->sendAction("nobodyAnswers", nullptr));
    EXPECT_TRUE(button->sendAction("stop:", nullptr));
    EXPECT_TRUE(NSApp()->sendAction("stop:", nullptr, nullptr));
}

// ---- buttons and image views ---------------------------------------------

TEST(Button, ClickFlipsTheStateThenSendsTheActionAndSetStateSendsNothing) {
    auto target = std::make_shared<Recorder>(std::vector<std::string>{"changed"});
    auto button = NSView::create<NSButton>(CGRectZero);
    button->setButtonType(NSButtonTypeToggle);
    button->setTarget(target);
    button->setAction("changed");
    std::vector<NSControlStateValue> seen;
    // Reads the state while the action runs, so seen shows the state each click left behind.
    target->onAction = [&](const Recorder::Entry&) { seen.push_back(button->state()); };

    EXPECT_EQ(button->state(), NSControlStateValueOff);
    // Setting the state, even from On to Mixed, sends no action.
    button->setState(NSControlStateValueOn);
    button->setState(NSControlStateValueMixed);
    EXPECT_EQ(button->state(), NSControlStateValueMixed);
    EXPECT_TRUE(seen.empty());

    button->performClick(nullptr); // mixed -> on
    button->performClick(nullptr); // on -> off
    button->performClick(nullptr); // off -> on
    EXPECT_EQ(seen, (std::vector<NSControlStateValue>{1, 0, 1}));

    // A momentary button keeps its state; a disabled one does nothing.
    button->setButtonType(NSButtonTypeMomentaryPushIn);
    button->performClick(nullptr);
    // The momentary click still sends the action, the fourth entry in seen, but leaves the state
    // On.
    EXPECT_EQ(button->state(), NSControlStateValueOn);
    EXPECT_EQ(seen.size(), 4u);
    button->setEnabled(false);
    button->performClick(nullptr);
    EXPECT_EQ(seen.size(), 4u);
}

// An image of the given size whose drawing handler fills all of it with one opaque colour.
std::shared_ptr<NSImage> solidImage(CGSize size, double r, double g, double b) {
    return NSImage::imageWithSize(size, false, [=](CGRect) {
        NSColor::colorWithRed(r, g, b, 1)->setFill();
        NSBezierPath::bezierPathWithRect(CGRectMake(0, 0, size.width, size.height))->fill();
        return true;
    });
}

TEST(Button, DrawsItsImageOffAndItsAlternateImageOn) {
    auto button = NSView::create<NSButton>(CGRectMake(0, 0, 20, 20));
    button->setButtonType(NSButtonTypeToggle);
    button->setImagePosition(NSImageOnly);
    button->setImage(solidImage(CGSizeMake(40, 40), 1, 0, 0));
    button->setAlternateImage(solidImage(CGSizeMake(40, 40), 0, 1, 0));
    EXPECT_EQ(px(NSViewRenderImage(*button, 1), 10, 10), kRed);
    button->setState(NSControlStateValueOn);
    // At scale 2 the render is 40x40 pixels, so green at (1, 1) and (38, 38), near opposite
    // corners, shows the 40x40 image fills the whole button.
    auto on = NSViewRenderImage(*button, 2);
    EXPECT_EQ(px(on, 1, 1), kGreen); // scaled down to fill the 20x20 bounds
    EXPECT_EQ(px(on, 38, 38), kGreen);
    // Mixed is treated like Off here: the plain image is drawn.
    button->setState(NSControlStateValueMixed);
    EXPECT_EQ(px(NSViewRenderImage(*button, 1), 10, 10), kRed);
}

// Traced for the 100x100 bounds. 40x20 scaled by 2.5 is 100x50, at y 25. 400x100 scaled by 0.25 is
// 100x25, at y 37.5. 10x50 scaled by 2 is 20x100, at x 40. Scaling only down leaves 40x20 as it
// is, centred at (30, 40). With no scaling, 400x100 is centred at x (100 - 400) / 2 = -150. The
// frame's origin (7, 9) plays no part.
TEST(ImageView, ScalesByItsImageScaling) {
    struct Case {
        NSImageScaling scaling;
        CGSize image;
        CGRect expect; // in the 100x100 bounds
    } cases[] = {
        {NSImageScaleProportionallyUpOrDown, {40, 20}, {{0, 25}, {100, 50}}},
        {NSImageScaleProportionallyUpOrDown, {400, 100}, {{0, 37.5}, {100, 25}}},
        {NSImageScaleProportionallyUpOrDown, {10, 50}, {{40, 0}, {20, 100}}},
        {NSImageScaleProportionallyDown, {40, 20}, {{30, 40}, {40, 20}}},
        {NSImageScaleProportionallyDown, {400, 100}, {{0, 37.5}, {100, 25}}},
        {NSImageScaleAxesIndependently, {40, 20}, {{0, 0}, {100, 100}}},
        {NSImageScaleNone, {400, 100}, {{-150, 0}, {400, 100}}},
    };
    auto view = std::make_shared<NSImageView>();
    view->initWithFrame(CGRectMake(7, 9, 100, 100));
    EXPECT_EQ(view->imageRect(), CGRectZero); // no image
    for (const Case& c : cases) {
        view->setImageScaling(c.scaling);
        view->setImage(std::make_shared<NSImage>(c.image));
        EXPECT_EQ(view->imageRect(), c.expect) << c.scaling << " " << c.image.width;
    }
    auto made = NSImageView::imageViewWithImage(std::make_shared<NSImage>(CGSizeMake(30, 12)));
    // Made from an image, the view's frame takes the 30x12 image size, and its scaling is
    // proportional up or down.
    EXPECT_EQ(made->frame(), CGRectMake(0, 0, 30, 12));
    EXPECT_EQ(made->imageScaling(), NSImageScaleProportionallyUpOrDown);
}

TEST(ImageView, DrawsItsImageUprightAndScaledUp) {
    // A 20x10 image, red in its upper half (unflipped image: y 5 to 10).
    auto image = NSImage::imageWithSize(CGSizeMake(20, 10), false, [](CGRect) {
        NSColor::colorWithRed(1, 0, 0, 1)->setFill();
        NSBezierPath::bezierPathWithRect(CGRectMake(0, 5, 20, 5))->fill();
        return true;
    });
    auto flipped = NSView::create<FlippedView>(CGRectMake(0, 0, 40, 40));
    auto view = NSView::create<NSImageView>(CGRectMake(0, 0, 40, 40));
    view->setImageScaling(NSImageScaleProportionallyUpOrDown);
    view->setImage(image);
    flipped->addSubview(view);
    // The 40x40 view scales the 20x10 image by 2 to 40x20, centred from row 10 to row 30. Row 25
    // falls in the image's lower half, which the handler left clear.
    auto out = NSViewRenderImage(*flipped, 1);
    // Drawn into (0, 10, 40, 20) of the view: red from row 10 to 19.
    EXPECT_EQ(px(out, 20, 5), kClear);
    EXPECT_EQ(px(out, 20, 12), kRed);
    EXPECT_EQ(px(out, 20, 25), kClear);
}

// ---- rendering -----------------------------------------------------------

TEST(Renderer, DrawsEachViewInItsBoundsFlippedOrNot) {
    // Unflipped 100x100 root with two 40x40 subviews at the origin of its
    // space (its bottom left) and at (50, 50); each fills its own (0,0,10,10).
    auto root = NSView::create<CornerView<NSView>>(CGRectMake(0, 0, 100, 100));
    root->color = NSColor::colorWithRed(1, 0, 0, 1);
    auto plain = NSView::create<CornerView<NSView>>(CGRectMake(0, 0, 40, 40));
    auto flipped = NSView::create<CornerView<FlippedView>>(CGRectMake(50, 50, 40, 40));
    flipped->color = NSColor::colorWithRed(0, 1, 0, 1);
    root->addSubview(plain);
    root->addSubview(flipped);
    auto out = NSViewRenderImage(*root, 1);
    // Root (unflipped): its corner square at the bottom left, under `plain`'s.
    EXPECT_EQ(px(out, 5, 95), kBlue); // plain draws on top of the root
    // Row 85 is above both 10-point squares, and plain's square covers the root's.
    EXPECT_EQ(px(out, 5, 85), kClear);
    // Row 65 is inside plain's frame, rows 60 to 100, but outside its square; plain has no
    // background, so that part stays clear.
    EXPECT_EQ(px(out, 5, 65), kClear);
    // Flipped subview: frame top left at root y 90 = row 10; its square at
    // its top left.
    EXPECT_EQ(px(out, 55, 15), kGreen);
    // Row 45 is still inside the flipped view, rows 10 to 50, but below its square.
    EXPECT_EQ(px(out, 55, 45), kClear);
    EXPECT_FALSE(plain->contextFlipped);
    EXPECT_TRUE(flipped->contextFlipped);
    EXPECT_EQ(plain->contextScale, 1);
}

TEST(Renderer, DrawsBackgroundThenOwnDrawingThenSublayersThenSubviewsClipped) {
    auto root = NSView::create<CornerView<FlippedView>>(CGRectMake(0, 0, 40, 40));
    root->color = NSColor::colorWithRed(0, 0, 1, 1); // (0,0,10,10) blue
    root->setWantsLayer(true);
    root->layer()->setBackgroundColor(CGColorCreateSRGB(1, 0, 0, 1));
    auto sub = CALayer::layer();
    sub->setFrame(CGRectMake(5, 0, 10, 40)); // over part of the blue square
    sub->setBackgroundColor(CGColorCreateSRGB(0, 1, 0, 1));
    root->layer()->addSublayer(sub);
    auto child = NSView::create<FlippedView>(CGRectMake(10, 0, 100, 10)); // reaches past the root
    child->setWantsLayer(true);
    child->layer()->setBackgroundColor(CGColorCreateSRGB(1, 1, 1, 1));
    root->addSubview(child);

    for (double scale : {1.0, 2.0}) {
        auto out = NSViewRenderImage(*root, scale);
        ASSERT_EQ(out->width(), std::size_t(40 * scale));
        // Turns a point into the pixel holding it at this scale; for example, 39.5 at scale 2 is
        // pixel 79, the last column.
        auto at = [&](double x, double y) { return px(out, int(x * scale), int(y * scale)); };
        EXPECT_EQ(at(2, 2), kBlue);   // own drawing over the background
        EXPECT_EQ(at(7, 20), kGreen); // sublayer over both
        EXPECT_EQ(at(12, 5), kWhite); // subview over the sublayer
        EXPECT_EQ(at(30, 30), kRed);  // background
        // The subview reaches past x 40, but the render stays 40 points wide; its white runs up to
        // the root's last column.
        EXPECT_EQ(at(39.5, 5), kWhite);
    }
}

TEST(Renderer, ScaleTwoDrawsSharper) {
    // A line half a point wide covers one whole pixel row at scale 2.
    class Line : public FlippedView {
        void drawRect(CGRect) override {
            NSColor::whiteColor()->setFill();
            NSBezierPath::bezierPathWithRect(CGRectMake(0, 2, 10, 0.5))->fill();
        }
    };
    auto v = NSView::create<Line>(CGRectMake(0, 0, 10, 5.5));
    auto one = NSViewRenderImage(*v, 1);
    auto two = NSViewRenderImage(*v, 2);
    // 5.5 points at scale 1 round up to 6 rows; at scale 2 they make exactly 11.
    EXPECT_EQ(one->height(), 6u); // rounded up
    EXPECT_EQ(two->height(), 11u);
    // The line, y 2 to 2.5, is exactly row 4 at scale 2. At scale 1 it covers half of row 2, which
    // comes out partly transparent.
    EXPECT_EQ(px(two, 5, 4), kWhite);
    EXPECT_EQ(px(two, 5, 5), kClear);
    EXPECT_LT(px(one, 5, 2).alpha, 255);
    EXPECT_EQ(NSViewRenderImage(*v, 0), nullptr);
}

TEST(Renderer, WindowContentIsLaidOutAndRendered) {
    auto c = std::make_shared<LoggingController>();
    auto w = NSWindow::create(CGRectMake(0, 0, 30, 20), NSWindowStyleMaskTitled);
    w->setContentViewController(c);
    c->log.clear();
    // Rendering lays the content out first, hence the log entries; 30x20 content at scale 2 is
    // 60x40 pixels.
    auto out = NSWindowRenderContent(*w, 2);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->width(), 60u);
    EXPECT_EQ(out->height(), 40u);
    EXPECT_EQ(c->log, (std::vector<std::string>{"root.layout", "viewDidLayout"}));
    w->setContentView(nullptr);
    EXPECT_EQ(NSWindowRenderContent(*w, 1), nullptr);
}

} // namespace

namespace {

// ---- the application -----------------------------------------------------

class Delegate : public NSApplicationDelegate {
  public:
    int launched = 0;
    // The answer given when the application asks whether to terminate after the last window
    // closes.
    bool quitAfterLastWindow = false;
    void applicationDidFinishLaunching(const std::shared_ptr<NSObject>&) override { ++launched; }
    bool applicationShouldTerminateAfterLastWindowClosed(NSApplication*) override {
        return quitAfterLastWindow;
    }
};

TEST(Application, RunsHeadlessUntilTheQueueIsEmptyOrItIsTerminated) {
    // Leftovers from earlier tests would run inside run() below; draining first leaves only this
    // test's tasks.
    DispatchMainQueue::drainUntilEmpty();
    auto app = NSApp();
    EXPECT_EQ(app, NSApplication::sharedApplication());
    auto delegate = std::make_shared<Delegate>();
    app->setDelegate(delegate);
    std::vector<int> ran;
    dispatch_async(dispatch_get_main_queue(), [&] {
        ran.push_back(1);
        // Queued while the queue is being drained; run() still runs it before returning, since it
        // runs until the queue is empty.
        dispatch_async(dispatch_get_main_queue(), [&] { ran.push_back(2); });
    });
    app->run();
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    EXPECT_FALSE(app->isRunning());
    EXPECT_EQ(delegate->launched, 1);

    dispatch_async(dispatch_get_main_queue(), [&] {
        ran.push_back(3);
        EXPECT_TRUE(NSApp()->isRunning());
        NSApp()->terminate(nullptr);
    });
    // Queued before run(), so it is already waiting when task 3 terminates.
    dispatch_async(dispatch_get_main_queue(), [&] { ran.push_back(4); });
    app->run();
    EXPECT_EQ(ran.back(), 4); // the drain under way finishes its tasks
    dispatch_async(dispatch_get_main_queue(), [&] {
        NSApp()->terminate(nullptr);
        // Queued after terminate, inside the drain that ends the run, so it is left on the queue.
        dispatch_async(dispatch_get_main_queue(), [&] { ran.push_back(5); });
    });
    app->run();
    EXPECT_EQ(ran.back(), 4);
    EXPECT_EQ(DispatchMainQueue::pendingCount(), 1u);
    // Runs task 5, so later tests start with an empty queue.
    DispatchMainQueue::drainUntilEmpty();
    app->setDelegate(nullptr);
}

TEST(Application, KeepsTheWindowsOnScreen) {
    auto app = NSApp();
    auto delegate = std::make_shared<Delegate>();
    delegate->quitAfterLastWindow = true;
    app->setDelegate(delegate);
    auto a = NSWindow::create(CGRectMake(0, 0, 10, 10), NSWindowStyleMaskTitled);
    auto b = NSWindow::create(CGRectMake(0, 0, 10, 10), NSWindowStyleMaskTitled);
    // Made but not yet ordered front, so the application lists neither window.
    EXPECT_TRUE(app->windows().empty());
    a->makeKeyAndOrderFront(nullptr);
    b->makeKeyAndOrderFront(nullptr);
    a->makeKeyAndOrderFront(nullptr);
    // Ordering a front twice lists it only once.
    EXPECT_EQ(app->windows().size(), 2u);
    b->orderOut(nullptr);
    EXPECT_EQ(app->windows(), (std::vector<std::shared_ptr<NSWindow>>{a}));
    a->performClose(nullptr);
    EXPECT_FALSE(a->isVisible());
    EXPECT_TRUE(app->windows().empty());
    // The content view's chain ends at the window, the window's at the app.
    EXPECT_EQ(a->contentView()->nextResponder(), a);
    EXPECT_EQ(a->nextResponder(), app);
    a->center();
    EXPECT_EQ(a->contentRect(), CGRectMake(635, 507, 10, 10));
    app->setDelegate(nullptr);
}

} // namespace

namespace {

// ---- the windowing backend's side ----------------------------------------

struct FakePeerLog {
    // Every call the peer receives, in order, with its destruction last.
    std::vector<std::string> calls;
};

class FakePeer : public NSWindowPeer {
  public:
    explicit FakePeer(std::shared_ptr<FakePeerLog> log) : log_(std::move(log)) {}
    ~FakePeer() override { log_->calls.push_back("destroyed"); }
    void orderFront() override { log_->calls.push_back("orderFront"); }
    void orderOut() override { log_->calls.push_back("orderOut"); }
    void setTitle(const std::string& t) override { log_->calls.push_back("title " + t); }
    void setContentRect(CGRect r) override {
        log_->calls.push_back("rect " + std::to_string(int(r.size.width)) + "x" +
                              std::to_string(int(r.size.height)));
    }
    void setNeedsDisplay() override { log_->calls.push_back("display"); }

  private:
    std::shared_ptr<FakePeerLog> log_;
};

class FakeBackend : public NSWindowingBackend {
  public:
    // Shared with each peer, so the log outlives them and can be read after the backend is
    // cleared.
    std::shared_ptr<FakePeerLog> log = std::make_shared<FakePeerLog>();
    std::unique_ptr<NSWindowPeer> makePeer(NSWindow&) override {
        log->calls.push_back("makePeer");
        return std::make_unique<FakePeer>(log);
    }
    // A 1000x600 screen whose bottom edge is at y 40; center() places windows on it.
    CGRect screenFrame() override { return CGRectMake(0, 40, 1000, 600); }
    CGFloat backingScaleFactor() override { return 2; }
    void setMainMenu(const std::shared_ptr<NSMenu>&) override {}
    void run() override {}
    void stop() override {}
};

TEST(WindowPeer, OrderingFrontMakesAPeerThatFollowsTheWindowUntilItCloses) {
    auto backend = std::make_shared<FakeBackend>();
    NSApplication::setBackend(backend);
    auto w = NSWindow::create(CGRectMake(0, 0, 100, 50), NSWindowStyleMaskTitled);
    w->setTitle("before");
    EXPECT_EQ(w->peer(), nullptr); // no real window until ordered front
    w->makeKeyAndOrderFront(nullptr);
    ASSERT_NE(w->peer(), nullptr);
    w->setTitle("Vantrel");
    // Centred on the backend's screen: x (1000 - 100) / 2 = 450, y 40 + (600 - 50) / 2 = 315.
    w->center();
    auto leaf = NSView::create(CGRectMake(0, 0, 5, 5));
    w->contentView()->addSubview(leaf);
    // Drops the calls from making the peer, the title and centring; only what follows is checked.
    backend->log->calls.clear();
    // Without this take, areas marked earlier, such as by adding leaf, would still be waiting. The
    // leaf's mark would then not tell the peer, and no display call would be logged.
    w->takeRectsNeedingDisplay(); // as the peer does when it draws
    leaf->setNeedsDisplay(true);
    w->setContentSize(CGSizeMake(120, 60));
    w->close();
    EXPECT_EQ(w->peer(), nullptr);
    EXPECT_EQ(w->contentRect(), CGRectMake(450, 315, 120, 60)); // centred before the resize
    // The backend is cleared before the log is read; the log lives on through the shared pointer.
    NSApplication::setBackend(nullptr);
    // Told of the areas to draw once until it takes them.
    const std::vector<std::string> expect{"display", "rect 120x60", "orderOut", "destroyed"};
    EXPECT_EQ(backend->log->calls, expect);
}

} // namespace
