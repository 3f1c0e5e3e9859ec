#include <gtest/gtest.h>

#include <cmath>

#include "ViewTestSupport.hpp"
#include "platform/appkit/NSApplication.hpp"
#include "platform/appkit/NSBezierPath.hpp"
#include "platform/appkit/NSColor.hpp"
#include "platform/appkit/NSImage.hpp"
#include "platform/appkit/NSView.hpp"
#include "platform/appkit/NSViewRendering.hpp"
#include "platform/coregraphics/CGContext.hpp"
#include "platform/quartzcore/CALayer.hpp"
#include "platform/quartzcore/CATransaction.hpp"
#include "platform/quartzcore/CATransform3D.hpp"

using namespace viewtest;

namespace {

// A 40x40 bitmap: green top half, blue bottom half, and a white mark at
// the middle of the top edge (rows 0-7, columns 16-23).
CGImageRef markedImage() {
    return filledImage(40, 40,
                       {{CGRectMake(0, 0, 40, 20), 0, 1, 0},
                        {CGRectMake(0, 20, 40, 20), 0, 0, 1},
                        {CGRectMake(16, 0, 8, 8), 1, 1, 1}});
}

// A layer-backed view of 100x100 points with a red backing layer and one
// sublayer covering it, as a knob's overlay does.
template <class V> std::shared_ptr<V> viewWithOverlay(std::shared_ptr<CALayer>& overlay) {
    auto view = NSView::create<V>(CGRectMake(0, 0, 100, 100));
    view->setWantsLayer(true);
    view->layer()->setBackgroundColor(CGColorCreateSRGB(1, 0, 0, 1));
    overlay = CALayer::layer();
    overlay->setBounds(view->bounds());
    overlay->setPosition(CGPointMake(50, 50));
    overlay->setContents(markedImage());
    view->layer()->addSublayer(overlay);
    return view;
}

TEST(Transform3D, RotationAboutZTurnsXTowardsY) {
    const CATransform3D r = CATransform3DMakeRotation(kPi / 2, 0, 0, 1);
    const CGAffineTransform a = CATransform3DGetAffineTransform(r);
    const CGPoint p = CGPointApplyAffineTransform(CGPointMake(1, 0), a);
    EXPECT_NEAR(p.x, 0, 1e-12);
    EXPECT_NEAR(p.y, 1, 1e-12);
    EXPECT_TRUE(CATransform3DIsIdentity(CATransform3DMakeRotation(1, 0, 0, 0)));
    // Two quarter turns make a half turn; the axis need not be of unit length.
    const CATransform3D half = CATransform3DConcat(r, CATransform3DMakeRotation(kPi / 2, 0, 0, 5));
    EXPECT_NEAR(half.m11, -1, 1e-12);
    EXPECT_NEAR(half.m22, -1, 1e-12);
    EXPECT_NEAR(half.m33, 1, 1e-12);
    // A turn about x leaves x alone and turns y towards z.
    const CATransform3D rx = CATransform3DMakeRotation(kPi / 2, 1, 0, 0);
    EXPECT_NEAR(rx.m11, 1, 1e-12);
    EXPECT_NEAR(rx.m23, 1, 1e-12);
}

TEST(Layer, GeometryFollowsPositionAnchorAndTransform) {
    auto l = CALayer::layer();
    l->setBounds(CGRectMake(0, 0, 40, 20));
    l->setPosition(CGPointMake(100, 50));
    EXPECT_EQ(l->frame(), CGRectMake(80, 40, 40, 20));
    l->setAnchorPoint(CGPointMake(0, 0));
    EXPECT_EQ(l->frame(), CGRectMake(100, 50, 40, 20));
    l->setFrame(CGRectMake(10, 20, 30, 40));
    EXPECT_EQ(l->bounds(), CGRectMake(0, 0, 30, 40));
    EXPECT_EQ(l->position(), CGPointMake(10, 20));

    // A quarter turn about the centre anchor: the bounds' (40, 10) corner of
    // a 40x20 layer at (100, 50) lands below the centre.
    l->setAnchorPoint(CGPointMake(0.5, 0.5));
    l->setBounds(CGRectMake(0, 0, 40, 20));
    l->setPosition(CGPointMake(100, 50));
    l->setTransform(CATransform3DMakeRotation(kPi / 2, 0, 0, 1));
    const CGPoint p =
        CGPointApplyAffineTransform(CGPointMake(40, 10), l->affineTransformToSuperlayer());
    EXPECT_NEAR(p.x, 100, 1e-12);
    EXPECT_NEAR(p.y, 70, 1e-12);
}

TEST(Layer, SublayersKeepOrderAndMoveBetweenSuperlayers) {
    auto a = CALayer::layer(), b = CALayer::layer(), x = CALayer::layer(), y = CALayer::layer();
    a->addSublayer(x);
    a->addSublayer(y);
    ASSERT_EQ(a->sublayers().size(), 2u);
    EXPECT_EQ(a->sublayers()[0], x);
    EXPECT_EQ(a->sublayers()[1], y);
    EXPECT_EQ(x->superlayer(), a);
    b->addSublayer(x);
    EXPECT_EQ(a->sublayers().size(), 1u);
    EXPECT_EQ(x->superlayer(), b);
    a->addSublayer(y); // again: moves to the top (it already is)
    EXPECT_EQ(a->sublayers().size(), 1u);
    x->addSublayer(b); // an ancestor cannot become a sublayer
    EXPECT_TRUE(x->sublayers().empty());
    y->removeFromSuperlayer();
    EXPECT_TRUE(a->sublayers().empty());
    EXPECT_EQ(y->superlayer(), nullptr);
}

TEST(Transaction, NestsPerThreadAndKeepsTheFlag) {
    EXPECT_EQ(CATransaction::depth(), 0);
    CATransaction::begin();
    CATransaction::setDisableActions(true);
    CATransaction::begin();
    EXPECT_EQ(CATransaction::depth(), 2);
    EXPECT_TRUE(CATransaction::disableActions()); // inherited
    CATransaction::commit();
    CATransaction::commit();
    CATransaction::commit(); // unmatched: nothing
    EXPECT_EQ(CATransaction::depth(), 0);
    EXPECT_FALSE(CATransaction::disableActions());
    // The layer shows a change at once, inside a transaction or not.
    auto l = CALayer::layer();
    CATransaction::begin();
    l->setTransform(CATransform3DMakeRotation(1, 0, 0, 1));
    EXPECT_FALSE(CATransform3DIsIdentity(l->transform()));
    CATransaction::commit();
}

// Contents are drawn upright and stretched to the bounds, whatever the
// flippedness of the view.
TEST(LayerRendering, ContentsUprightInFlippedAndUnflippedViews) {
    std::shared_ptr<CALayer> overlay;
    auto flipped = viewWithOverlay<FlippedView>(overlay);
    auto plain = viewWithOverlay<NSView>(overlay);
    for (NSView* view : {static_cast<NSView*>(flipped.get()), static_cast<NSView*>(plain.get())}) {
        SCOPED_TRACE(view->isFlipped() ? "flipped" : "unflipped");
        auto image = NSViewRenderImage(*view, 1);
        ASSERT_EQ(image->width(), 100u);
        EXPECT_EQ(px(image, 10, 30), kGreen); // top half
        EXPECT_EQ(px(image, 10, 70), kBlue);  // bottom half
        EXPECT_EQ(px(image, 50, 5), kWhite);  // the mark at the top middle
        EXPECT_EQ(px(image, 50, 95), kBlue);
    }
}

// A positive rotation about z turns clockwise on screen in a flipped view
// (the mark goes from the top to the right) and counter-clockwise in an
// unflipped one; the backing layer's background stays unturned.
TEST(LayerRendering, RotationSenseFollowsFlippedness) {
    struct Case {
        bool flipped;
        double angle;
        int markX, markY;
    } cases[] = {
        {true, kPi / 2, 85, 50},  {true, -kPi / 2, 15, 50},  {true, kPi, 50, 85},
        {false, kPi / 2, 15, 50}, {false, -kPi / 2, 85, 50}, {false, 0, 50, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flipped " << c.flipped << " angle " << c.angle);
        std::shared_ptr<CALayer> overlay;
        std::shared_ptr<NSView> view =
            c.flipped ? std::shared_ptr<NSView>(viewWithOverlay<FlippedView>(overlay))
                      : viewWithOverlay<NSView>(overlay);
        overlay->setBounds(CGRectMake(0, 0, 80, 80)); // leave a red margin of 10
        overlay->setTransform(CATransform3DMakeRotation(c.angle, 0, 0, 1));
        auto image = NSViewRenderImage(*view, 1);
        EXPECT_EQ(px(image, c.markX, c.markY), kWhite);
        EXPECT_EQ(px(image, 2, 2), kRed);
        EXPECT_EQ(px(image, 97, 97), kRed);
    }
}

TEST(LayerRendering, AtScaleTwoEveryPointIsTwoPixels) {
    std::shared_ptr<CALayer> overlay;
    auto view = viewWithOverlay<FlippedView>(overlay);
    overlay->setBounds(CGRectMake(0, 0, 50, 50));
    overlay->setPosition(CGPointMake(25, 75)); // bottom-left quarter in flipped space
    auto image = NSViewRenderImage(*view, 2);
    ASSERT_EQ(image->width(), 200u);
    ASSERT_EQ(image->height(), 200u);
    EXPECT_EQ(px(image, 20, 110), kGreen);
    EXPECT_EQ(px(image, 20, 190), kBlue);
    EXPECT_EQ(px(image, 150, 50), kRed);
    EXPECT_EQ(px(image, 150, 150), kRed);
}

TEST(LayerRendering, BackingLayerBoundsFollowTheView) {
    auto view = NSView::create<FlippedView>(CGRectMake(5, 5, 30, 20));
    view->setWantsLayer(true);
    ASSERT_NE(view->layer(), nullptr);
    EXPECT_EQ(view->layer()->bounds(), CGRectMake(0, 0, 30, 20));
    view->setFrame(CGRectMake(0, 0, 60, 10));
    EXPECT_EQ(view->layer()->bounds(), CGRectMake(0, 0, 60, 10));
    auto image = NSViewRenderImage(*view, 1);
    EXPECT_EQ(px(image, 30, 5), kClear); // no background colour, nothing drawn
}

} // namespace

namespace {

TEST(DefaultBackingScale, ImagesMadeWithoutAContextUseIt) {
    auto image = NSImage::imageWithSize(CGSizeMake(10, 5), true, [](CGRect) { return true; });
    EXPECT_EQ(NSImage::defaultBackingScaleFactor(), 1);
    EXPECT_EQ(image->CGImageForProposedRect(nullptr, nullptr, nullptr)->width(), 10u);
    NSImage::setDefaultBackingScaleFactor(2);
    NSImage::setDefaultBackingScaleFactor(0); // ignored
    NSImage::setDefaultBackingScaleFactor(NAN);
    EXPECT_EQ(NSImage::defaultBackingScaleFactor(), 2);
    auto at2 = image->CGImageForProposedRect(nullptr, nullptr, nullptr);
    EXPECT_EQ(at2->width(), 20u);
    EXPECT_EQ(at2->height(), 10u);
    NSImageHints hints;
    hints.backingScaleFactor = 3; // hints still win
    EXPECT_EQ(image->CGImageForProposedRect(nullptr, nullptr, &hints)->width(), 30u);
    NSImage::setDefaultBackingScaleFactor(1);
}

} // namespace

namespace {

// The chain a layer-backed control uses: a picture painted with lockFocus
// (unflipped, origin bottom left), made into a bitmap with no context and
// set as contents inside a transaction; the line from the centre down to
// the bottom edge shows downwards unturned and leftwards after a quarter
// turn clockwise.
TEST(LayerRendering, LockFocusPictureAsContentsOfAFlippedView) {
    NSImage::setDefaultBackingScaleFactor(2);
    auto picture = std::make_shared<NSImage>(CGSizeMake(40, 40));
    picture->lockFocus();
    NSColor::whiteColor()->setFill();
    NSBezierPath::bezierPathWithRect(CGRectMake(18, 0, 4, 20))->fill();
    picture->unlockFocus();
    auto view = NSView::create<FlippedView>(CGRectMake(0, 0, 40, 40));
    view->setWantsLayer(true);
    auto overlay = CALayer::layer();
    CATransaction::begin();
    CATransaction::setDisableActions(true);
    overlay->setBounds(view->bounds());
    overlay->setPosition(CGPointMake(20, 20));
    overlay->setContents(picture->CGImageForProposedRect(nullptr, nullptr, nullptr));
    CATransaction::commit();
    view->layer()->addSublayer(overlay);
    NSImage::setDefaultBackingScaleFactor(1);
    ASSERT_EQ(overlay->contents()->width(), 80u);

    auto straight = NSViewRenderImage(*view, 2);
    EXPECT_EQ(px(straight, 40, 70), kWhite); // below the centre
    EXPECT_EQ(px(straight, 40, 10), kClear);
    overlay->setTransform(CATransform3DMakeRotation(kPi / 2, 0, 0, 1));
    auto turned = NSViewRenderImage(*view, 2);
    EXPECT_EQ(px(turned, 10, 40), kWhite); // left of the centre
    EXPECT_EQ(px(turned, 40, 70), kClear);
    EXPECT_EQ(px(turned, 70, 40), kClear);
}

} // namespace

namespace {

// Makes its layer's contents at layout from a picture drawn without a
// context, as a layer-backed control does, and counts the times it is told
// that its backing properties changed.
class PictureView : public NSView {
  public:
    int told = 0;
    int laidOut = 0;
    void layout() override {
        ++laidOut;
        NSView::layout();
        auto picture = NSImage::imageWithSize(CGSizeMake(10, 5), true, [](CGRect) { return true; });
        layer()->setContents(picture->CGImageForProposedRect(nullptr, nullptr, nullptr));
    }
    void viewDidChangeBackingProperties() override {
        ++told;
        NSView::viewDidChangeBackingProperties();
    }
};

std::shared_ptr<PictureView> pictureView() {
    auto view = NSView::create<PictureView>(CGRectMake(5, 5, 10, 5));
    view->setWantsLayer(true);
    return view;
}

std::size_t contentsWidth(const NSView& view) {
    auto contents = view.layer()->contents();
    return contents ? contents->width() : 0;
}

TEST(WindowBackingScale, LayerContentsAreMadeAgainAtTheWindowsNewScale) {
    auto window = NSWindow::create(CGRectMake(0, 0, 40, 30), NSWindowStyleMaskTitled);
    auto view = pictureView();
    window->contentView()->addSubview(view);
    window->layoutIfNeeded();
    EXPECT_EQ(contentsWidth(*view), 10u);
    EXPECT_EQ(view->layer()->contentsScale(), 1);

    // Every view of the window is told, its backing layer takes the scale,
    // and the next layout pass makes the contents for two pixels a point.
    window->setBackingScaleFactor(2);
    EXPECT_EQ(view->told, 1);
    EXPECT_EQ(view->layer()->contentsScale(), 2);
    EXPECT_EQ(window->contentView()->layer(), nullptr); // no layer, still told
    EXPECT_TRUE(window->contentView()->needsLayout());
    window->layoutIfNeeded();
    ASSERT_TRUE(view->layer()->contents());
    EXPECT_EQ(view->layer()->contents()->width(), 20u);
    EXPECT_EQ(view->layer()->contents()->height(), 10u);
    // The window's scale holds only while its views are laid out.
    EXPECT_EQ(NSImage::backingScaleFactorInEffect(), 1);

    // The same scale, or none that makes sense, changes nothing.
    for (CGFloat same : {2.0, 0.0, -1.0, double(NAN)})
        window->setBackingScaleFactor(same);
    EXPECT_EQ(window->backingScaleFactor(), 2);
    EXPECT_EQ(view->told, 1);
    EXPECT_FALSE(view->needsLayout());

    // A view whose layer is made in the window starts at its scale.
    auto late = NSView::create(CGRectMake(0, 0, 4, 4));
    window->contentView()->addSubview(late);
    late->setWantsLayer(true);
    EXPECT_EQ(late->layer()->contentsScale(), 2);
}

TEST(WindowBackingScale, AViewLaidOutAloneIsMadeAgainForTheWindowItJoins) {
    // Alone, a view's pictures take the default scale (a snapshot's).
    auto view = pictureView();
    NSImage::setDefaultBackingScaleFactor(3);
    view->layoutSubtreeIfNeeded();
    NSImage::setDefaultBackingScaleFactor(1);
    EXPECT_EQ(contentsWidth(*view), 30u);

    auto window = NSWindow::create(CGRectMake(0, 0, 10, 5), NSWindowStyleMaskTitled);
    window->setBackingScaleFactor(2);
    window->setContentView(view);
    EXPECT_EQ(view->told, 1);
    EXPECT_EQ(view->layer()->contentsScale(), 2);
    window->layoutIfNeeded();
    EXPECT_EQ(contentsWidth(*view), 20u);
}

// A backend whose windows are on a screen of two pixels a point.
class ScaleTwoBackend : public NSWindowingBackend {
    class Peer : public NSWindowPeer {
      public:
        void orderFront() override {}
        void orderOut() override {}
        void setTitle(const std::string&) override {}
        void setContentRect(CGRect) override {}
        void setNeedsDisplay() override {}
    };

  public:
    std::unique_ptr<NSWindowPeer> makePeer(NSWindow& window) override {
        window.setBackingScaleFactor(2);
        return std::make_unique<Peer>();
    }
    CGRect screenFrame() override { return CGRectMake(0, 0, 800, 600); }
    CGFloat backingScaleFactor() override { return 2; }
    void setMainMenu(const std::shared_ptr<NSMenu>&) override {}
    void run() override {}
    void stop() override {}
};

TEST(WindowBackingScale, AWindowShownOnAScaleTwoScreenLaysItsViewsOutOnceForIt) {
    NSApplication::setBackend(std::make_shared<ScaleTwoBackend>());
    auto window = NSWindow::create(CGRectMake(0, 0, 40, 30), NSWindowStyleMaskTitled);
    auto view = pictureView();
    window->contentView()->addSubview(view);
    window->makeKeyAndOrderFront(nullptr);
    EXPECT_EQ(view->laidOut, 1);
    EXPECT_EQ(contentsWidth(*view), 20u);
    window->close();
    NSApplication::setBackend(nullptr);
}

} // namespace
