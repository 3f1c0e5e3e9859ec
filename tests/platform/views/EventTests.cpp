/*
 * Sends mouse events through a window into views and gesture recognisers, and checks where each
 * event lands. Scene builds one 200x100 window with two logging views, and puts a pan recogniser
 * and a double-click recogniser on the flipped knob; both recognisers report to one Recorder. Its
 * down, drag and up helpers post left-button events at window points. The tests cover which view
 * keeps a drag, the order in which recognisers and views see events, the pan's three-point start
 * and its translations, cancelling, click counting, a dropped target and a button's inside-up
 * rule.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ViewTestSupport.hpp"
#include "platform/appkit/NSButton.hpp"

using namespace viewtest;

namespace {

using enum NSEventType;

// A view that logs the mouse events it receives.
template <class Base> class MouseView : public Base {
  public:
    // Both views of a Scene share this pointer; it must be set before any mouse event, because
    // each handler writes through it unchecked.
    std::vector<std::string>* log = nullptr;
    std::string name;
    void mouseDown(NSEvent*) override { log->push_back(name + ".down"); }
    void mouseDragged(NSEvent*) override { log->push_back(name + ".drag"); }
    void mouseUp(NSEvent*) override { log->push_back(name + ".up"); }
};

// A 200x100 window. `knob` is a flipped 60x60 view whose top left lies at
// window (20, 80); `other` an unflipped 40x40 view at window (120, 20).
struct Scene {
    std::vector<std::string> log;
    std::shared_ptr<NSWindow> window = NSWindow::create(CGRectMake(0, 0, 200, 100), 0);
    std::shared_ptr<MouseView<FlippedView>> knob =
        NSView::create<MouseView<FlippedView>>(CGRectMake(20, 20, 60, 60));
    std::shared_ptr<MouseView<NSView>> other =
        NSView::create<MouseView<NSView>>(CGRectMake(120, 20, 40, 40));
    std::shared_ptr<Recorder> target =
        std::make_shared<Recorder>(std::vector<std::string>{"handleDrag:", "handleClick:"});
    std::shared_ptr<NSPanGestureRecognizer> pan = std::make_shared<NSPanGestureRecognizer>();
    std::shared_ptr<NSClickGestureRecognizer> click = std::make_shared<NSClickGestureRecognizer>();

    Scene() {
        // Both views append to the Scene's one log, so a test can check the order of events across
        // views.
        knob->log = other->log = &log;
        knob->name = "knob";
        other->name = "other";
        window->contentView()->addSubview(knob);
        window->contentView()->addSubview(other);
        pan->initWithTarget(target, "handleDrag:");
        click->initWithTarget(target, "handleClick:");
        // Requiring two clicks keeps the single clicks of the pan tests from firing handleClick:.
        click->setNumberOfClicksRequired(2);
        knob->addGestureRecognizer(pan);
        knob->addGestureRecognizer(click);
    }
    // The click count comes from the caller and is sent with the event, so a double click is two
    // down/up pairs where the second pair passes 2.
    void down(double x, double y, NSInteger clicks = 1) {
        send(*window, LeftMouseDown, x, y, clicks);
    }
    void drag(double x, double y) { send(*window, LeftMouseDragged, x, y); }
    void up(double x, double y, NSInteger clicks = 1) { send(*window, LeftMouseUp, x, y, clicks); }
    // Collects, in order, the recogniser state of each action the target logged for one selector;
    // target must not be null.
    std::vector<NSGestureRecognizerState> states(const std::string& selector) const {
        std::vector<NSGestureRecognizerState> out;
        for (const auto& e : target->log)
            if (e.selector == selector)
                out.push_back(e.state);
        return out;
    }
};

using States = std::vector<NSGestureRecognizerState>;

TEST(EventRouting, TheViewThatTookTheMouseDownKeepsTheDragAndTheUp) {
    Scene s;
    // (30, 30) lies in the knob, which covers window x 20 to 80 and y 20 to 80; once the knob
    // takes the down, drags over other or outside the window and the up elsewhere still go to it.
    s.down(30, 30);
    s.drag(140, 40);  // over `other`
    s.drag(500, -20); // outside the window
    s.up(140, 40);
    // (130, 30) lies in other, which then keeps the up at (10, 10) even though that point is
    // outside it.
    s.down(130, 30);
    s.up(10, 10);
    s.down(199, 99); // the content view: goes up its chain, nobody logs it
    s.up(199, 99);
    EXPECT_EQ(s.log, (std::vector<std::string>{"knob.down", "knob.drag", "knob.drag", "knob.up",
                                               "other.down", "other.up"}));
    EXPECT_EQ(s.pan->view(), s.knob);
}

TEST(EventRouting, RecognisersOfTheViewAndItsSuperviewsSeeEventsBeforeTheView) {
    Scene s;
    // A recogniser on the content view sees events that start in the knob.
    auto outer = std::make_shared<NSPanGestureRecognizer>();
    auto watcher = std::make_shared<Recorder>(std::vector<std::string>{"outer:"});
    watcher->onAction = [&](const Recorder::Entry&) { s.log.push_back("outer"); };
    outer->initWithTarget(watcher, "outer:");
    s.window->contentView()->addGestureRecognizer(outer);
    s.target->onAction = [&](const Recorder::Entry& e) { s.log.push_back(e.selector); };
    // The 10-point drag starts both pans at once; the knob's own recogniser acts before its
    // superview's, and both act before the knob's mouseDragged.
    s.down(30, 30);
    s.drag(40, 30);
    EXPECT_EQ(s.log, (std::vector<std::string>{"knob.down", "handleDrag:", "outer", "knob.drag"}));
    // A disabled recogniser is passed over.
    s.up(40, 30);
    s.log.clear();
    s.pan->setEnabled(false);
    s.down(30, 30);
    s.drag(40, 30);
    EXPECT_EQ(s.log, (std::vector<std::string>{"knob.down", "outer", "knob.drag"}));
}

TEST(PanGesture, BeginsAtThreePointsAndCountsFromTheMouseDown) {
    Scene s;
    std::vector<CGPoint> translations;
    s.target->onAction = [&](const Recorder::Entry&) {
        translations.push_back(s.pan->translationInView(s.knob.get()));
    };
    // Distances from this down: (51, 49) is 1.41 points, (52, 48) is 2.83 and (53, 50) is exactly
    // 3, the first that begins the pan.
    s.down(50, 50);
    s.drag(51, 49);
    s.drag(52, 48); // 2.83 points away: not yet
    EXPECT_TRUE(s.target->log.empty());
    EXPECT_EQ(s.pan->state(), NSGestureRecognizerStatePossible);
    s.drag(53, 50); // 3 points: begins
    s.drag(60, 40); // right 10, down 10 on screen
    s.drag(45, 55);
    // In window coordinates and in an unflipped view y grows upwards.
    EXPECT_EQ(s.pan->translationInView(nullptr), CGPointMake(-5, 5));
    EXPECT_EQ(s.pan->translationInView(s.window->contentView().get()), CGPointMake(-5, 5));
    // Window point (45, 55) in the knob: x is 45 - 20 = 25, and with the knob's top at window y 80
    // the flipped y is 80 - 55 = 25.
    EXPECT_EQ(s.pan->locationInView(s.knob.get()), CGPointMake(25, 25));
    s.up(45, 60);
    EXPECT_EQ(s.states("handleDrag:"),
              (States{NSGestureRecognizerStateBegan, NSGestureRecognizerStateChanged,
                      NSGestureRecognizerStateChanged, NSGestureRecognizerStateEnded}));
    // Translations count from the mouse-down, not from where the pan began, so the first is (3,
    // 0). In the flipped knob the window y is negated: the drag to (60, 40) moves window (10, -10)
    // and reads (10, 10), and the up at (45, 60) reads (-5, -10).
    EXPECT_EQ(translations, (std::vector<CGPoint>{{3, 0}, {10, 10}, {-5, -5}, {-5, -10}}));
    EXPECT_EQ(s.pan->state(), NSGestureRecognizerStatePossible); // ready for the next
    EXPECT_TRUE(s.states("handleClick:").empty());
}

TEST(PanGesture, AClickWithoutMovementNeverBegins) {
    Scene s;
    s.down(50, 50);
    // (52, 51) is 2.24 points from the down, below the three needed to begin.
    s.drag(52, 51);
    s.up(52, 51);
    EXPECT_TRUE(s.states("handleDrag:").empty());
}

TEST(PanGesture, CancelEndsTheDragAndTheNextOneStartsAfresh) {
    Scene s;
    s.down(50, 50);
    s.drag(50, 40);
    // Cancelling sends Cancelled to the pan and stops routing this mouse to the knob, so the later
    // drag and up reach neither.
    s.window->cancelMouseTracking();
    s.drag(50, 30); // the mouse is no longer tracked
    s.up(50, 30);
    EXPECT_EQ(s.states("handleDrag:"),
              (States{NSGestureRecognizerStateBegan, NSGestureRecognizerStateCancelled}));
    EXPECT_EQ(s.log, (std::vector<std::string>{"knob.down", "knob.drag"}));
    s.target->log.clear();
    s.down(30, 30);
    // The new pan counts from the new down at (30, 30), so a 4-point move reads (4, 0) with
    // nothing carried over from the cancelled one.
    s.drag(34, 30);
    EXPECT_EQ(s.states("handleDrag:"), (States{NSGestureRecognizerStateBegan}));
    EXPECT_EQ(s.pan->translationInView(s.knob.get()), CGPointMake(4, 0));
    // Cancelling when nothing is under way does nothing.
    s.up(34, 30);
    s.pan->cancel();
    // The two states are Began and Ended from the second drag; cancel() after the up adds no
    // third.
    EXPECT_EQ(s.states("handleDrag:").size(), 2u);
}

TEST(PanGesture, SetTranslationMovesTheOrigin) {
    Scene s;
    s.down(50, 50);
    s.drag(60, 50);
    // After the 10-point drag the knob translation is (10, 0). Setting (1, 2) rebases it, so the
    // next drag of window (+1, -1), flipped to (+1, +1), gives (2, 3).
    s.pan->setTranslation(CGPointMake(1, 2), s.knob.get());
    EXPECT_EQ(s.pan->translationInView(s.knob.get()), CGPointMake(1, 2));
    s.drag(61, 49);
    EXPECT_EQ(s.pan->translationInView(s.knob.get()), CGPointMake(2, 3));
    // A null view means window coordinates.
    s.pan->setTranslation(CGPointZero, nullptr);
    EXPECT_EQ(s.pan->translationInView(nullptr), CGPointZero);
}

TEST(ClickGesture, RecognisesTheClickWithTheRequiredCount) {
    // Each case makes a first click of count 1 and a second click of count 2 at x 30. A click is
    // recognised only when its count matches the required one; moving the second up 2 points still
    // passes, while 3 points fails. With one click required, only the first click counts.
    struct Case {
        const char* what;
        NSInteger required;
        double secondUpX; // where the last click's button goes up (down at 30)
        std::size_t recognised;
    } cases[] = {
        {"double click", 2, 30, 1},
        {"double click, moved 2 points", 2, 32, 1},
        {"double click, moved 3 points", 2, 33, 0},
        {"single click required", 1, 30, 1}, // the second click has count 2
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene s;
        s.click->setNumberOfClicksRequired(c.required);
        s.down(30, 30, 1);
        s.up(30, 30, 1);
        s.down(30, 30, 2);
        if (c.secondUpX != 30)
            s.drag(c.secondUpX, 30);
        s.up(c.secondUpX, 30, 2);
        const auto states = s.states("handleClick:");
        EXPECT_EQ(states.size(), c.recognised);
        for (auto st : states)
            EXPECT_EQ(st, NSGestureRecognizerStateEnded);
        // Whether it recognised the click or failed, the recogniser is back at Possible for the
        // next click.
        EXPECT_EQ(s.click->state(), NSGestureRecognizerStatePossible);
    }
}

TEST(Gestures, AGoneTargetIsSkipped) {
    Scene s;
    // With the Scene's reference dropped, the actions are skipped; states() must not be called
    // after this, because it reads target's log.
    s.target.reset();
    s.down(50, 50);
    s.drag(60, 50);
    s.up(60, 50);
    s.down(60, 50, 2);
    s.up(60, 50, 2);
    // The five are knob.down, knob.drag and knob.up, then the down and up of the count-2 click.
    EXPECT_EQ(s.log.size(), 5u); // the view still gets its events
}

TEST(ButtonEvents, AClickNeedsTheButtonToGoUpInside) {
    Scene s;
    auto target = std::make_shared<Recorder>(std::vector<std::string>{"changed"});
    // The button covers window x 100 to 120 and y 70 to 90.
    auto button = NSView::create<NSButton>(CGRectMake(100, 70, 20, 20));
    button->setButtonType(NSButtonTypeToggle);
    button->setTarget(target);
    button->setAction("changed");
    s.window->contentView()->addSubview(button);

    send(*s.window, LeftMouseDown, 110, 80);
    send(*s.window, LeftMouseDragged, 150, 80);
    // (150, 80) is outside the button, so no action is sent and the toggle stays Off.
    send(*s.window, LeftMouseUp, 150, 80); // outside: no click
    EXPECT_TRUE(target->log.empty());
    EXPECT_EQ(button->state(), NSControlStateValueOff);
    send(*s.window, LeftMouseDown, 110, 80);
    // (119, 71) is still inside the frame, so the click counts and toggles the state to On.
    send(*s.window, LeftMouseUp, 119, 71);
    ASSERT_EQ(target->log.size(), 1u);
    EXPECT_EQ(target->log[0].sender, button);
    EXPECT_EQ(button->state(), NSControlStateValueOn);
}

} // namespace
