// The editor's view controller against the real audio unit: initialisers,
// the factory, the root view, the orders in which the factory call and the
// view's loading meet, the ten controls and the layout.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "editor/FlippedView.hpp"
#include "platform/appkit/NSColor.hpp"
#include "platform/foundation/NSCoder.hpp"
#include "platform/quartzcore/CALayer.hpp"
#include "tests/editor/EditorTestSupport.hpp"

using namespace editortest;

namespace {

// 3.8458 is Volume's default 0.3162 taken through the level taper as 0.3162 × 9 + 1, so its log10
// is the knob position that the binding tests expect.
const float kDefaultLevelPosition = std::log10(3.8458f); // about 0.58499

// Checks a controller fresh from either initialiser: nothing built or connected yet, the layout
// sizes still zero, and only the background colour set.
void expectDefaults(const VantrelAUViewControllerMac& c) {
    EXPECT_FALSE(c.audioUnit());
    for (const auto& knob : knobs(c))
        EXPECT_FALSE(knob);
    EXPECT_FALSE(c.bypassButton());
    EXPECT_FALSE(c.chokeButton());
    EXPECT_FALSE(c.bypassLabel());
    EXPECT_FALSE(c.chokeLabel());
    EXPECT_EQ(c.paramObserverToken(), nullptr);
    // This ASSERT returns from this helper only. It guards the colour dereferences that follow.
    ASSERT_TRUE(c.bgColor());
    // Exact comparisons: each colour component must come out as exactly these double literals.
    EXPECT_EQ(c.bgColor()->redComponent(), 0.8);
    EXPECT_EQ(c.bgColor()->greenComponent(), 0.133);
    EXPECT_EQ(c.bgColor()->blueComponent(), 0.267);
    EXPECT_EQ(c.bgColor()->alphaComponent(), 1.0);
    EXPECT_EQ(c.unit(), 0);
    EXPECT_EQ(c.knobSize(), 0);
    EXPECT_EQ(c.radioSize(), 0);
    EXPECT_FALSE(c.isViewLoaded());
}

// Connected to `unit`: the controls show its parameters and a turned knob
// reaches its tree.
void expectConnectedTo(VantrelAUViewControllerMac& c, VantrelAudioUnit& unit) {
    // A failed ASSERT here leaves the rest of the calling test running. Only the checks below are
    // skipped.
    ASSERT_TRUE(c.isViewLoaded());
    EXPECT_NE(c.paramObserverToken(), nullptr);
    EXPECT_EQ(c.audioUnit().get(), &unit);
    // The level knob shows Volume through the taper log10(v × 9 + 1), not the raw parameter.
    EXPECT_NEAR(c.levelKnob()->value(), std::log10(value(unit, 5) * 9 + 1), 1e-6);
    const float before = c.ruinKnob()->value();
    // Picks a value other than the one shown, so the turn is always a change and reaches the tree.
    // Both values are exact in binary, so the exact comparison below holds.
    c.ruinKnob()->setValue(before == 0.625f ? 0.375f : 0.625f);
    EXPECT_EQ(value(unit, 1), c.ruinKnob()->value());
}

// Each test starts from a controller made by the factory function, with no view and no unit yet.
class Controller : public EditorTest {
  protected:
    std::shared_ptr<VantrelAUViewControllerMac> controller = VantrelAUViewControllerMac::create();
};

TEST_F(Controller, BothInitialisersGiveTheDefaults) {
    expectDefaults(*controller);
    auto decoded = std::make_shared<VantrelAUViewControllerMac>();
    NSCoder coder;
    // A default coder lets initWithCoder succeed and give the same defaults. A coder built with
    // false makes it fail.
    ASSERT_TRUE(decoded->initWithCoder(&coder));
    expectDefaults(*decoded);
    auto broken = std::make_shared<VantrelAUViewControllerMac>();
    NSCoder bad(false);
    EXPECT_FALSE(broken->initWithCoder(&bad));
}

// The pending count is read first, so the check below measures only what the factory call itself
// queued.
TEST_F(Controller, FactoryReturnsTheUnitAndQueuesOneConnection) {
    std::shared_ptr<NSError> error;
    const std::size_t queued = DispatchMainQueue::pendingCount();
    auto made = controller->createAudioUnitWithComponentDescription(effectDescription(), &error);
    auto unit = std::dynamic_pointer_cast<VantrelAudioUnit>(made);
    ASSERT_TRUE(unit);
    EXPECT_FALSE(error);
    EXPECT_EQ(controller->audioUnit(), unit);
    EXPECT_EQ(unit->componentDescription(), effectDescription());
    ASSERT_TRUE(unit->parameterTree());
    EXPECT_EQ(DispatchMainQueue::pendingCount(), queued + 1);
    // Nothing is connected inside the call, not even on the main thread.
    EXPECT_EQ(controller->paramObserverToken(), nullptr);
    EXPECT_FALSE(controller->isViewLoaded());
    // The one queued task runs. With no view loaded, it connects nothing.
    EXPECT_EQ(drainMainQueue(), 1u);
    EXPECT_EQ(controller->paramObserverToken(), nullptr); // no view: nothing to connect
}

// The first unit's task is drained first, so a pending count of zero afterwards shows that the
// failing call queued nothing.
TEST_F(Controller, FailedFactoryCallKeepsTheUnitAndQueuesNothing) {
    auto first = makeUnit(*controller);
    drainMainQueue();
    AudioComponentDescription noType = effectDescription();
    // A component type of zero makes the factory fail.
    noType.componentType = 0;
    std::shared_ptr<NSError> error;
    EXPECT_FALSE(controller->createAudioUnitWithComponentDescription(noType, &error));
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->localizedDescription().empty());
    EXPECT_EQ(controller->audioUnit(), first);
    EXPECT_EQ(DispatchMainQueue::pendingCount(), 0u);
    // Without an out-parameter the error is dropped.
    EXPECT_FALSE(controller->createAudioUnitWithComponentDescription(noType, nullptr));
    EXPECT_EQ(controller->audioUnit(), first);
    EXPECT_EQ(DispatchMainQueue::pendingCount(), 0u);
}

// loadView alone leaves the preferred content size at zero. viewDidLoad then sets it to the root's
// 560 × 320.
TEST_F(Controller, LoadViewMakesAFlippedRedRootAndViewDidLoadThePreferredSize) {
    controller->loadView();
    auto root = std::dynamic_pointer_cast<FlippedView>(controller->view());
    ASSERT_TRUE(root);
    EXPECT_TRUE(root->isFlipped());
    EXPECT_TRUE(CGRectEqualToRect(root->frame(), CGRectMake(0, 0, 560, 320)));
    EXPECT_TRUE(root->wantsLayer());
    ASSERT_TRUE(root->layer());
    ASSERT_TRUE(root->layer()->backgroundColor());
    EXPECT_TRUE(
        CGColorEqualToColor(root->layer()->backgroundColor(), controller->bgColor()->CGColor()));
    EXPECT_EQ(controller->preferredContentSize().width, 0);
    controller->viewDidLoad();
    EXPECT_EQ(controller->preferredContentSize().width, 560);
    EXPECT_EQ(controller->preferredContentSize().height, 320);
}

// ---- the orders of the factory call and the view's loading ----

TEST_F(Controller, FactoryThenItsTaskThenTheView) {
    auto unit = makeUnit(*controller);
    // The task runs before any view exists, so it finds nothing to connect.
    EXPECT_EQ(drainMainQueue(), 1u); // the task finds no view
    EXPECT_EQ(controller->paramObserverToken(), nullptr);
    // view() loads the view lazily. Its viewDidLoad makes the connection.
    controller->view(); // viewDidLoad connects
    expectConnectedTo(*controller, *unit);
}

TEST_F(Controller, FactoryThenTheViewThenItsTask) {
    auto unit = makeUnit(*controller);
    controller->view();
    EXPECT_NE(controller->paramObserverToken(), nullptr); // connected by viewDidLoad
    const auto token = controller->paramObserverToken();
    // The factory's task connects again to the same tree. The token stays the same, so no second
    // registration is made.
    drainMainQueue(); // a second connection to the same tree
    EXPECT_EQ(controller->paramObserverToken(), token);
    expectConnectedTo(*controller, *unit);
}

TEST_F(Controller, ViewFirstThenTheFactory) {
    // The view loads with no unit, so its controls hold their initial zeros until the queued
    // connection runs.
    controller->view();
    EXPECT_EQ(controller->paramObserverToken(), nullptr);
    EXPECT_EQ(controller->levelKnob()->value(), 0.0f); // initial values, unconnected
    auto unit = makeUnit(*controller);
    EXPECT_EQ(controller->paramObserverToken(), nullptr);
    EXPECT_EQ(controller->levelKnob()->value(), 0.0f);
    drainMainQueue();
    expectConnectedTo(*controller, *unit);
}

TEST_F(Controller, FactoryWithoutTheViewEverLoading) {
    auto unit = makeUnit(*controller);
    drainMainQueue();
    EXPECT_FALSE(controller->isViewLoaded());
    EXPECT_FALSE(controller->gruntKnob());
    EXPECT_EQ(controller->paramObserverToken(), nullptr);
}

// The queued task holds no strong reference to the controller. After the reset it still runs once
// and does nothing.
TEST_F(Controller, ControllerGoneBeforeItsTaskRuns) {
    auto unit = makeUnit(*controller);
    std::weak_ptr<VantrelAUViewControllerMac> weak = controller;
    controller.reset();
    EXPECT_TRUE(weak.expired()); // the queued task does not keep it
    EXPECT_EQ(drainMainQueue(), 1u);
    EXPECT_TRUE(unit->parameterTree()); // the host's unit lives on
}

// No unit is ever made here, so turning a knob or clicking a button changes only that control.
TEST_F(Controller, FailedFactoryLeavesALoadedViewUnconnected) {
    controller->view();
    AudioComponentDescription noType = effectDescription();
    noType.componentType = 0;
    EXPECT_FALSE(controller->createAudioUnitWithComponentDescription(noType, nullptr));
    drainMainQueue();
    EXPECT_EQ(controller->paramObserverToken(), nullptr);
    controller->gruntKnob()->setValue(0.8f); // reaches nothing, changes the control only
    controller->bypassButton()->performClick(nullptr);
    EXPECT_EQ(controller->gruntKnob()->value(), 0.8f);
    EXPECT_EQ(controller->bypassButton()->state(), NSControlStateValueOn);
}

TEST_F(Controller, SecondFactoryCallConnectsTheNewUnit) {
    auto first = makeUnit(*controller);
    controller->view();
    drainMainQueue();
    auto second = makeUnit(*controller);
    EXPECT_EQ(controller->audioUnit(), second);
    drainMainQueue();
    expectConnectedTo(*controller, *second);
    // expectConnectedTo turned the ruin knob (address 1) above. The first unit must still read
    // zero there.
    EXPECT_EQ(value(*first, 1), 0.0f); // the knob turned above reached only the new unit
}

// ---- controls ----

TEST_F(Controller, ViewDidLoadBuildsTheTenControlsInOrder) {
    auto root = controller->view();
    const auto& c = *controller;
    // The subviews are expected in this order: the five linear knobs, the level knob, the two
    // buttons, then the two labels.
    const std::vector<std::shared_ptr<NSView>> expected = {
        c.gruntKnob(), c.ruinKnob(),     c.wrackKnob(),   c.fluxKnob(),    c.oozeKnob(),
        c.levelKnob(), c.bypassButton(), c.chokeButton(), c.bypassLabel(), c.chokeLabel()};
    ASSERT_EQ(root->subviews().size(), 10u);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_TRUE(expected[i]) << i;
        EXPECT_EQ(root->subviews()[i], expected[i]) << i;
    }

    const char* labels[] = {"GRUNT", "RUIN", "WRACK", "FLUX", "OOZE", "LEVEL"};
    const auto all = knobs(c);
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i]->label(), labels[i]);
        EXPECT_EQ(all[i]->lowerBound(), 0.0f);
        EXPECT_EQ(all[i]->upperBound(), 1.0f);
        EXPECT_EQ(all[i]->resetValue(), 0.0f);
        EXPECT_EQ(all[i]->value(), 0.0f);
        EXPECT_TRUE(all[i]->underlayImageProvider());
        EXPECT_TRUE(all[i]->overlayImageProvider());
        EXPECT_TRUE(all[i]->onValueChanged());
    }

    // Spelling out SEL in the first pair fixes the pair's type, so the second pair's string
    // literal converts to a selector.
    for (const auto& [button, action] :
         {std::pair{c.bypassButton(), SEL("bypassChanged")}, {c.chokeButton(), "chokeChanged"}}) {
        EXPECT_EQ(button->buttonType(), NSButtonTypeToggle);
        EXPECT_EQ(button->bezelStyle(), 15u);
        EXPECT_EQ(button->title(), "");
        EXPECT_EQ(button->imagePosition(), NSImageOnly);
        EXPECT_FALSE(button->isBordered());
        EXPECT_EQ(button->state(), NSControlStateValueOff);
        // Each button targets the controller itself, and the controller must answer the action.
        EXPECT_EQ(button->target(), controller);
        EXPECT_EQ(button->action(), action);
        EXPECT_TRUE(controller->respondsToSelector(action));
    }
    for (const auto& label : {c.bypassLabel(), c.chokeLabel()})
        EXPECT_EQ(label->imageScaling(), 3u);
    EXPECT_EQ(controller->paramObserverToken(), nullptr);
}

// Each provider must make a new image per call (two calls give different pointers), flipped, at
// the requested size.
TEST_F(Controller, ImageProvidersMakeANewFlippedImageOfTheSize) {
    const ImageProvider providers[] = {
        VantrelAUViewControllerMac::gruntUnderlayProvider,
        VantrelAUViewControllerMac::ruinUnderlayProvider,
        VantrelAUViewControllerMac::wrackUnderlayProvider,
        VantrelAUViewControllerMac::fluxUnderlayProvider,
        VantrelAUViewControllerMac::oozeUnderlayProvider,
        VantrelAUViewControllerMac::levelUnderlayProvider,
        VantrelAUViewControllerMac::neoOverlayProvider,
    };
    for (const auto& provider : providers) {
        auto a = provider(CGSizeMake(128, 128));
        auto b = provider(CGSizeMake(128, 128));
        ASSERT_TRUE(a && b);
        EXPECT_NE(a, b);
        EXPECT_TRUE(a->isFlipped());
        EXPECT_EQ(a->size().width, 128);
        EXPECT_EQ(a->size().height, 128);
    }
}

// The knob outlives its controller. Turning it then still moves the knob but leaves parameter 0 at
// zero.
TEST_F(Controller, KnobOfADestroyedControllerTouchesNoParameter) {
    auto editor = std::make_unique<ConnectedEditor>();
    auto knob = editor->controller->gruntKnob();
    auto unit = editor->unit;
    editor.reset(); // the controller goes; the knob lives on here
    knob->setValue(0.9f);
    EXPECT_EQ(knob->value(), 0.9f);
    EXPECT_EQ(value(*unit, 0), 0.0f);
}

// ---- layout ----

void expectFrame(const std::shared_ptr<NSView>& view, double x, double y, double w, double h,
                 const char* name) {
    // The tolerance allows for expected frames rounded to four decimals, such as 148.2667.
    const CGRect f = view->frame();
    EXPECT_NEAR(f.origin.x, x, 5e-5) << name;
    EXPECT_NEAR(f.origin.y, y, 5e-5) << name;
    EXPECT_NEAR(f.size.width, w, 5e-5) << name;
    EXPECT_NEAR(f.size.height, h, 5e-5) << name;
}

// At 560 × 320 the unit is 128, and the radio size is a fifth of it, 25.6.
TEST_F(Controller, LayoutAtTheDesignSize) {
    controller->view();
    const auto& c = *controller;
    EXPECT_EQ(c.unit(), 128);
    EXPECT_EQ(c.knobSize(), 128);
    EXPECT_EQ(c.radioSize(), 25.6);
    // The margins are a tenth of the unit, 12.8. The level knob sits at 560 − 12.8 − 128 = 419.2.
    // The four columns share the spare (534.4 − 512) / 3 ≈ 7.4667, so grunt sits at 12.8 + 128 +
    // 7.4667.
    expectFrame(c.wrackKnob(), 12.8, 25.6, 128, 128, "wrack");
    expectFrame(c.gruntKnob(), 148.2667, 115.2, 128, 128, "grunt");
    expectFrame(c.ruinKnob(), 283.7333, 25.6, 128, 128, "ruin");
    expectFrame(c.fluxKnob(), 12.8, 179.2, 128, 128, "flux");
    expectFrame(c.oozeKnob(), 283.7333, 179.2, 128, 128, "ooze");
    expectFrame(c.levelKnob(), 419.2, 115.2, 128, 128, "level");
    // The buttons sit in the right margin at 560 − 12.8 − 25.6 = 521.6, one at the top and one at
    // 320 − 12.8 − 25.6 = 281.6.
    expectFrame(c.chokeButton(), 521.6, 12.8, 25.6, 25.6, "choke button");
    expectFrame(c.bypassButton(), 521.6, 281.6, 25.6, 25.6, "bypass button");
    // Each label ends 2 before its button. For example, 521.6 − 84.48 − 2 = 435.12, and 521.6 −
    // 69.12 − 2 = 450.48.
    expectFrame(c.bypassLabel(), 435.12, 281.6, 84.48, 25.6, "bypass label");
    expectFrame(c.chokeLabel(), 450.48, 12.8, 69.12, 25.6, "choke label");
    const std::pair<std::shared_ptr<NSImage>, CGSize> images[] = {
        {c.bypassButton()->image(), {25.6, 25.6}},
        {c.bypassButton()->alternateImage(), {25.6, 25.6}},
        {c.chokeButton()->image(), {25.6, 25.6}},
        {c.chokeButton()->alternateImage(), {25.6, 25.6}},
        {c.bypassLabel()->image(), {84.48, 25.6}},
        {c.chokeLabel()->image(), {69.12, 25.6}},
    };
    for (const auto& [image, size] : images) {
        ASSERT_TRUE(image);
        EXPECT_NEAR(image->size().width, size.width, 1e-9);
        EXPECT_NEAR(image->size().height, size.height, 1e-9);
    }
    // The knobs' layers were drawn for their size.
    ASSERT_TRUE(c.gruntKnob()->overlayLayer()->contents());
    EXPECT_EQ(CGImageGetWidth(c.gruntKnob()->overlayLayer()->contents()), 128u);
}

// The unit depends on both width and height, not on one side alone. Sizes of 1 × 1 give 0, and 4 ×
// 4 gives 1.
TEST_F(Controller, LayoutUnitForEverySize) {
    struct Case {
        double w, h, unit;
    };
    const Case cases[] = {
        {560, 320, 128},  {320, 560, 128}, {400, 400, 113}, {2000, 320, 139},
        {1120, 640, 257}, {1, 1, 0},       {4, 4, 1},
    };
    controller->view();
    for (const Case& k : cases) {
        controller->layoutControls(CGSizeMake(k.w, k.h));
        EXPECT_EQ(controller->unit(), k.unit) << k.w << "x" << k.h;
        EXPECT_EQ(controller->knobSize(), k.unit) << k.w << "x" << k.h;
        // The radio size is compared exactly with a fifth of the unit.
        EXPECT_EQ(controller->radioSize(), k.unit / 5) << k.w << "x" << k.h;
    }
}

TEST_F(Controller, TallLayoutOverlapsAndTinyLayoutIsEmpty) {
    controller->view();
    const auto& c = *controller;
    controller->layoutControls(CGSizeMake(320, 560));
    expectFrame(c.wrackKnob(), 12.8, 25.6, 128, 128, "wrack");
    // At 320 wide the ruin knob starts at 123.7333, inside wrack's right edge at 140.8, so the
    // knobs overlap.
    expectFrame(c.ruinKnob(), 123.7333, 25.6, 128, 128, "ruin");
    expectFrame(c.gruntKnob(), 68.2667, 235.2, 128, 128, "grunt");
    expectFrame(c.levelKnob(), 179.2, 235.2, 128, 128, "level");

    // At 1 × 1 the unit is zero. The knobs get empty frames, the labels sit at x = −1, and the
    // images have zero width.
    controller->layoutControls(CGSizeMake(1, 1));
    for (const auto& knob : knobs(c))
        EXPECT_TRUE(CGRectIsEmpty(knob->frame()));
    EXPECT_EQ(c.bypassLabel()->frame().origin.x, -1);
    EXPECT_EQ(c.chokeLabel()->frame().origin.x, -1);
    EXPECT_EQ(c.bypassButton()->image()->size().width, 0);
    EXPECT_EQ(c.chokeLabel()->image()->size().width, 0);
    // The knobs keep the layers of their last size.
    ASSERT_TRUE(c.gruntKnob()->overlayLayer()->contents());
    EXPECT_EQ(CGImageGetWidth(c.gruntKnob()->overlayLayer()->contents()), 128u);
}

TEST_F(Controller, LayoutIgnoresEmptyOrInvalidSizesAndRepeatsExactly) {
    controller->view();
    const auto& c = *controller;
    const auto image = c.bypassLabel()->image();
    const CGRect level = c.levelKnob()->frame();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Zero, negative and NaN sides are all skipped: the unit, the label image object and the level
    // frame stay as they were.
    for (CGSize s : {CGSizeMake(0, 320), CGSizeMake(560, 0), CGSizeMake(-5, 10),
                     CGSizeMake(nan, 320), CGSizeMake(560, nan)}) {
        controller->layoutControls(s);
        EXPECT_EQ(c.unit(), 128);
        EXPECT_EQ(c.bypassLabel()->image(), image);
        EXPECT_TRUE(CGRectEqualToRect(c.levelKnob()->frame(), level));
    }
    // A valid size lays out again with fresh image objects, but the same sizes and frames as
    // before.
    controller->layoutControls(CGSizeMake(560, 320));
    EXPECT_NE(c.bypassLabel()->image(), image); // new images every run
    EXPECT_EQ(c.bypassLabel()->image()->size().width, image->size().width);
    EXPECT_TRUE(CGRectEqualToRect(c.levelKnob()->frame(), level));
}

TEST_F(Controller, EveryLayoutPassLaysTheControlsOutAgain) {
    auto root = controller->view();
    // Resizing the root and running layout calls the layout with the new size, so the unit and
    // knob sizes follow (1120 × 640 gives 257).
    root->setFrameSize(CGSizeMake(1120, 640));
    root->layoutSubtreeIfNeeded();
    EXPECT_EQ(controller->unit(), 257);
    EXPECT_EQ(controller->levelKnob()->frame().size.width, 257);
    root->setFrameSize(CGSizeMake(400, 400));
    root->layoutSubtreeIfNeeded();
    EXPECT_EQ(controller->unit(), 113);
}

} // namespace
