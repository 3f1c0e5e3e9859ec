// The rotary knob: its initial fields, the value setter, the overlay's turn,
// drags and double clicks delivered as real mouse events through a window,
// and its default pictures.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "editor/AURotaryControl.hpp"
#include "platform/appkit/NSEvent.hpp"
#include "platform/appkit/NSGestureRecognizer.hpp"
#include "platform/appkit/NSViewRendering.hpp"
#include "platform/appkit/NSWindow.hpp"
#include "platform/foundation/NSCoder.hpp"
#include "platform/quartzcore/CALayer.hpp"

namespace {

// NaN and the infinities feed the clamping cases below.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The overlay's turn in degrees, clockwise on screen.
double overlayDegrees(const AURotaryControl& knob) {
    const CATransform3D t = knob.overlayLayer()->transform();
    // For a turn by θ about z, m11 is cos θ and m12 is sin θ, so atan2 gives θ back in the range
    // -180 to 180 degrees, which holds ±160 without wrapping.
    return std::atan2(t.m12, t.m11) * 180.0 / std::numbers::pi;
}

// A knob whose callback counts its calls and records the value it sees, which shows the value is
// stored before the callback runs.
struct Counted {
    std::shared_ptr<AURotaryControl> knob = AURotaryControl::create(CGRectMake(0, 0, 100, 100));
    int calls = 0;
    float seenInCallback = -1;
    Counted() {
        // The lambda keeps this, so each Counted below is built where it is used; a copy would
        // leave the callback counting into the original.
        knob->setOnValueChanged([this] {
            ++calls;
            seenInCallback = knob->value();
        });
    }
};

TEST(RotaryControl, BothInitialisersGiveTheSameFields) {
    // The two ways to make a knob: from a frame, and default-constructed then initialised from a
    // coder that decodes; both must end with the same fields.
    auto fromFrame = AURotaryControl::create(CGRectZero);
    auto fromCoder = std::make_shared<AURotaryControl>();
    NSCoder coder;
    ASSERT_TRUE(fromCoder->initWithCoder(&coder));
    for (const auto& knob : {fromFrame, fromCoder}) {
        EXPECT_EQ(knob->lowerBound(), 0.0f);
        EXPECT_EQ(knob->upperBound(), 1.0f);
        EXPECT_EQ(knob->resetValue(), 0.0f);
        EXPECT_EQ(knob->label(), "");
        EXPECT_FALSE(knob->underlayImageProvider());
        EXPECT_FALSE(knob->overlayImageProvider());
        EXPECT_EQ(knob->lowAngle(), -160.0f);
        EXPECT_EQ(knob->highAngle(), 160.0f);
        EXPECT_FALSE(knob->onValueChanged());
        EXPECT_EQ(knob->value(), 0.0f);
        EXPECT_EQ(knob->dragHome(), 0.0f);
        // speedFraction is static, so this checks the one value shared by every knob.
        EXPECT_EQ(AURotaryControl::speedFraction, 0.25);
        EXPECT_TRUE(knob->isFlipped());
        // setup: layer-backed, underlay below overlay, a pan and a double click.
        ASSERT_TRUE(knob->layer());
        ASSERT_EQ(knob->layer()->sublayers().size(), 2u);
        // Underlay at index 0 draws below the overlay at index 1.
        EXPECT_EQ(knob->layer()->sublayers()[0], knob->underlayLayer());
        EXPECT_EQ(knob->layer()->sublayers()[1], knob->overlayLayer());
        const auto& recognizers = knob->gestureRecognizers();
        ASSERT_EQ(recognizers.size(), 2u);
        auto pan = std::dynamic_pointer_cast<NSPanGestureRecognizer>(recognizers[0]);
        auto click = std::dynamic_pointer_cast<NSClickGestureRecognizer>(recognizers[1]);
        ASSERT_TRUE(pan && click);
        EXPECT_EQ(pan->target(), knob);
        EXPECT_EQ(pan->action(), SEL("handleDrag:"));
        EXPECT_EQ(click->target(), knob);
        EXPECT_EQ(click->action(), SEL("handleDoubleClick:"));
        EXPECT_EQ(click->numberOfClicksRequired(), 2);
        // No size yet: no pictures.
        EXPECT_FALSE(knob->underlayLayer()->contents());
        EXPECT_FALSE(knob->overlayLayer()->contents());
    }
    EXPECT_TRUE(fromFrame->respondsToSelector("handleDrag:"));
    EXPECT_TRUE(fromFrame->respondsToSelector("handleDoubleClick:"));
    // The selectors are named with their colon; the bare name is not answered.
    EXPECT_FALSE(fromFrame->respondsToSelector("handleDrag"));
}

TEST(RotaryControl, FailedDecodingSkipsSetup) {
    auto knob = std::make_shared<AURotaryControl>();
    // With this coder initWithCoder fails, and the knob then gets neither a layer nor gesture
    // recognizers.
    NSCoder broken(false);
    EXPECT_FALSE(knob->initWithCoder(&broken));
    EXPECT_FALSE(knob->layer());
    EXPECT_TRUE(knob->gestureRecognizers().empty());
}

TEST(RotaryControl, ValueSetterClampsUpperBoundFirstAndFiresOnlyOnChange) {
    struct Case {
        float start, set, stored;
        int calls;
    };
    // Fields are start, value set, value stored and callback count. NaN from 0.5 stores the lower
    // bound 0 and fires once, but from 0 it stores 0 again and fires nothing; -0.0 equals 0.0, so
    // it is no change either.
    const Case cases[] = {
        {0.5f, 0.25f, 0.25f, 1}, {0.5f, 2.0f, 1.0f, 1}, {0.5f, -1.0f, 0.0f, 1},
        {0.5f, kNaN, 0.0f, 1},   {0.5f, kInf, 1.0f, 1}, {0.5f, -kInf, 0.0f, 1},
        {0.5f, 0.5f, 0.5f, 0},   {1.0f, 7.0f, 1.0f, 0}, {0.0f, -0.0f, 0.0f, 0},
        {0.0f, kNaN, 0.0f, 0},
    };
    for (const Case& c : cases) {
        Counted t;
        // Writing the field directly sets the start without firing the callback.
        t.knob->_value = c.start;
        t.knob->setValue(c.set);
        EXPECT_EQ(t.knob->value(), c.stored) << c.start << " <- " << c.set;
        EXPECT_EQ(t.calls, c.calls) << c.start << " <- " << c.set;
        if (c.calls) {
            EXPECT_EQ(t.seenInCallback, c.stored);
        }
    }
    // Bounds the wrong way round: every value becomes the lower bound.
    Counted t;
    t.knob->setLowerBound(0.8f);
    t.knob->setUpperBound(0.2f);
    // Upper bound first, then lower: 0.5 becomes min(0.5, 0.2) = 0.2 and then max(0.2, 0.8) = 0.8,
    // and NaN also ends at 0.8. Only the first set changes the value from 0, so one call.
    for (float v : {0.1f, 0.5f, 0.9f, kNaN})
        t.knob->setValue(v);
    EXPECT_EQ(t.knob->value(), 0.8f);
    EXPECT_EQ(t.calls, 1);
}

TEST(RotaryControl, OverlayTurnsFromMinus160To160Degrees) {
    // The turn is -160 + 320 × value; 0.25 gives -160 + 80 = -80.
    const std::pair<float, double> cases[] = {{0.0f, -160}, {0.25f, -80}, {0.5f, 0}, {1.0f, 160}};
    for (const auto& [value, degrees] : cases) {
        auto knob = AURotaryControl::create(CGRectMake(0, 0, 64, 64));
        knob->_value = -1; // anything else, so the set below is a change
        knob->setValue(value);
        EXPECT_NEAR(overlayDegrees(*knob), degrees, 1e-9) << value;
        // About the centre of the control: the anchor stays in the middle.
        EXPECT_EQ(knob->overlayLayer()->anchorPoint().x, 0.5);
        // 32 is the middle of the 64-point frame.
        EXPECT_EQ(knob->overlayLayer()->position().x, 32);
        EXPECT_EQ(knob->overlayLayer()->position().y, 32);
        // Only the overlay turns; the underlay keeps the identity transform.
        EXPECT_TRUE(CATransform3DIsIdentity(knob->underlayLayer()->transform()));
    }
}

TEST(RotaryControl, StoredValueWrittenDirectlyShowsAtTheNextLayerUpdate) {
    Counted t;
    t.knob->_value = 1.0f;
    // Still the turn of the initial value 0, because writing the field skips the layers.
    EXPECT_NEAR(overlayDegrees(*t.knob), -160, 1e-9);
    EXPECT_EQ(t.calls, 0);
    // updateLayers reads the stored value and turns the overlay to 160 without firing the
    // callback.
    t.knob->updateLayers();
    EXPECT_NEAR(overlayDegrees(*t.knob), 160, 1e-9);
    EXPECT_EQ(t.calls, 0);
}

TEST(RotaryControl, EmptyBoundsLeaveTheLayersButValueStillTurns) {
    // Zero width, then zero height.
    for (CGRect frame : {CGRectMake(0, 0, 0, 50), CGRectMake(0, 0, 50, 0)}) {
        int provided = 0;
        auto knob = AURotaryControl::create(frame);
        knob->setUnderlayImageProvider([&provided](CGSize s) {
            ++provided;
            return std::make_shared<NSImage>(s);
        });
        knob->updateLayers();
        // With an empty size the provider is never asked, and the underlay keeps empty bounds and
        // no contents.
        EXPECT_EQ(provided, 0);
        EXPECT_FALSE(knob->underlayLayer()->contents());
        EXPECT_TRUE(CGRectEqualToRect(knob->underlayLayer()->bounds(), CGRectZero));
        knob->_value = 1.0f;
        knob->updateLayers(); // does not turn the overlay either
        EXPECT_TRUE(CATransform3DIsIdentity(knob->overlayLayer()->transform()));
        knob->setValue(0.25f);
        // setValue turns the overlay even though updateLayers would not: -160 + 320 × 0.25 = -80.
        EXPECT_NEAR(overlayDegrees(*knob), -80, 1e-9);
    }
}

TEST(RotaryControl, LayersAreRebuiltFromTheProvidersAtEveryLayerUpdate) {
    auto knob = AURotaryControl::create(CGRectMake(0, 0, 30, 20));
    std::vector<CGSize> asked;
    knob->setOverlayImageProvider([&asked](CGSize s) {
        asked.push_back(s);
        return std::make_shared<NSImage>(s);
    });
    knob->updateLayers();
    // Both updateLayers and layout ask the provider, each time at the full frame size 30 by 20.
    knob->layout();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].width, 30);
    EXPECT_EQ(asked[0].height, 20);
    // The underlay has no provider set yet still gets contents, the default picture, at the same
    // size.
    for (const auto& layer : {knob->underlayLayer(), knob->overlayLayer()}) {
        EXPECT_TRUE(CGRectEqualToRect(layer->bounds(), CGRectMake(0, 0, 30, 20)));
        // Layers sit at the centre of the frame, (15, 10).
        EXPECT_EQ(layer->position().x, 15);
        EXPECT_EQ(layer->position().y, 10);
        ASSERT_TRUE(layer->contents());
        EXPECT_EQ(CGImageGetWidth(layer->contents()), 30u);
    }
}

// A 100-point knob at (50, 50) in an unflipped 200-point window content;
// mouse positions are in window coordinates (y up).
class KnobGestures : public ::testing::Test {
  protected:
    // The knob covers 50 to 150 in both axes of the window, so its centre is (100, 100).
    void SetUp() override {
        window = NSWindow::create(CGRectMake(0, 0, 200, 200), NSWindowStyleMaskTitled);
        auto content = NSView::create(CGRectMake(0, 0, 200, 200));
        window->setContentView(content);
        knob = AURotaryControl::create(CGRectMake(50, 50, 100, 100));
        content->addSubview(knob);
        knob->setOnValueChanged([this] { ++changes; });
    }
    void send(NSEventType type, CGFloat x, CGFloat y, NSInteger clicks = 1) {
        // Each event is stamped 0.01 seconds after the last, so timestamps always increase.
        auto e =
            NSEvent::mouseEventWithType(type, CGPointMake(x, y), 0, time += 0.01, window, clicks);
        window->sendEvent(e.get());
    }
    // Down at the centre, a small move to begin the pan, then to (dx, dy)
    // from the centre.
    void dragTo(CGFloat dx, CGFloat dy) {
        send(NSEventType::LeftMouseDown, 100, 100);
        send(NSEventType::LeftMouseDragged, 100 + dx / 2, 100 + dy / 2);
        send(NSEventType::LeftMouseDragged, 100 + dx, 100 + dy);
    }
    void moveTo(CGFloat dx, CGFloat dy) { send(NSEventType::LeftMouseDragged, 100 + dx, 100 + dy); }
    void release(CGFloat dx, CGFloat dy) { send(NSEventType::LeftMouseUp, 100 + dx, 100 + dy); }

    std::shared_ptr<NSWindow> window;
    std::shared_ptr<AURotaryControl> knob;
    int changes = 0;
    double time = 0;
};

// A quarter of the width (25 points) along the up-right diagonal is one radian.
constexpr double kDiagonalRadian = 25 * std::numbers::sqrt2;
// About 57.3 degrees, which over the 320-degree span is a value change of about 0.179.
constexpr double kDegreesPerRadian = 180 / std::numbers::pi;

TEST_F(KnobGestures, DragAlongTheDiagonalTurnsOneRadianPerQuarterWidth) {
    struct Case {
        const char* name;
        double dx, dy, start, expected;
    };
    // Only the movement along the up-right diagonal counts: straight right by 25√2 points projects
    // to 25 points on it, one radian, as does 25 points along the diagonal itself. The other
    // diagonal projects to nothing, so 0.3 stays 0.3. One radian adds 57.3 / 320, about 0.179.
    const Case cases[] = {
        {"right", kDiagonalRadian, 0, 0.5, 0.5 + kDegreesPerRadian / 320},
        {"up", 0, kDiagonalRadian, 0.5, 0.5 + kDegreesPerRadian / 320},
        {"left", -kDiagonalRadian, 0, 0.5, 0.5 - kDegreesPerRadian / 320},
        {"down", 0, -kDiagonalRadian, 0.5, 0.5 - kDegreesPerRadian / 320},
        {"up-right diagonal", 25 / std::numbers::sqrt2, 25 / std::numbers::sqrt2, 0.25,
         0.25 + kDegreesPerRadian / 320},
        {"along the other diagonal", 30, -30, 0.3, 0.3},
    };
    for (const Case& c : cases) {
        knob->_value = static_cast<float>(c.start);
        dragTo(c.dx, c.dy);
        EXPECT_NEAR(knob->value(), c.expected, 2e-6) << c.name;
        // dragHome is the angle where the drag began, -160 + 320 × start: 0 degrees for a start of
        // 0.5.
        EXPECT_FLOAT_EQ(knob->dragHome(), -160 + 320 * static_cast<float>(c.start)) << c.name;
        release(c.dx, c.dy);
        EXPECT_NEAR(knob->value(), c.expected, 2e-6) << c.name << " (ended keeps the value)";
    }
}

TEST_F(KnobGestures, DraggingPastAnEndHoldsTheBoundWithoutReanchoring) {
    knob->_value = 0.5f;
    // 200 / 35.36 points is 5.66 radians, about 324 degrees on a home of 0, past 160, so the value
    // holds at 1.
    dragTo(200, 0); // about 324 degrees
    EXPECT_EQ(knob->value(), 1.0f);
    moveTo(120, 0); // about 194 degrees: still past the end
    EXPECT_EQ(knob->value(), 1.0f);
    // Measured from the original home, not from where the bound was hit: 81 degrees gives 0.5 + 81
    // / 320, about 0.753.
    moveTo(50, 0); // about 81 degrees
    EXPECT_NEAR(knob->value(), 0.5 + (50 / kDiagonalRadian) * kDegreesPerRadian / 320, 2e-6);
    // Far past the low end, so the value holds at 0.
    moveTo(-400, 0);
    EXPECT_EQ(knob->value(), 0.0f);
    release(-400, 0);
}

TEST_F(KnobGestures, CancelledDragReturnsToWhereItBegan) {
    knob->_value = 0.3f;
    dragTo(40, 10);
    EXPECT_GT(knob->value(), 0.3f);
    const int before = changes;
    // Cancelling puts back the value from the start of the drag and fires the callback once.
    window->cancelMouseTracking();
    EXPECT_NEAR(knob->value(), 0.3f, 1e-6);
    EXPECT_EQ(changes, before + 1);
}

TEST_F(KnobGestures, PanThatNeverChangesLeavesTheValue) {
    knob->_value = 0.4f;
    send(NSEventType::LeftMouseDown, 100, 100);
    send(NSEventType::LeftMouseDragged, 101, 101); // below the pan threshold
    send(NSEventType::LeftMouseUp, 101, 101);
    EXPECT_EQ(knob->value(), 0.4f);
    // The pan never began, so no callback fired.
    EXPECT_EQ(changes, 0);
}

TEST_F(KnobGestures, DoubleClickSetsTheClampedResetValue) {
    auto doubleClick = [this] {
        // The clicks argument counts the click in a run; the second down with 2 completes the
        // double click, and (90, 110) lies inside the knob.
        send(NSEventType::LeftMouseDown, 90, 110, 1);
        send(NSEventType::LeftMouseUp, 90, 110, 1);
        send(NSEventType::LeftMouseDown, 90, 110, 2);
        send(NSEventType::LeftMouseUp, 90, 110, 2);
    };
    knob->_value = 0.7f;
    knob->setResetValue(0.25f);
    doubleClick();
    EXPECT_EQ(knob->value(), 0.25f);
    EXPECT_EQ(changes, 1);
    doubleClick(); // already there: nothing fires
    EXPECT_EQ(changes, 1);
    knob->setResetValue(3.0f); // outside the bounds
    doubleClick();
    // The reset value is clamped like any set: 3 becomes the upper bound 1.
    EXPECT_EQ(knob->value(), 1.0f);
    EXPECT_EQ(changes, 2);
    // A single click changes nothing.
    knob->setResetValue(0.0f);
    // With a click count of 1 the recognizer's requirement of two clicks is never met.
    send(NSEventType::LeftMouseDown, 90, 110, 1);
    send(NSEventType::LeftMouseUp, 90, 110, 1);
    EXPECT_EQ(knob->value(), 1.0f);
}

// The knob's pictures become layer contents with no context: they are made
// for the screen of the knob's window, again when that changes, and the
// turn stays.
TEST(RotaryControlPictures, AreMadeAtTheBackingScaleOfTheKnobsWindow) {
    auto window = NSWindow::create(CGRectMake(0, 0, 200, 200), NSWindowStyleMaskTitled);
    auto knob = AURotaryControl::create(CGRectMake(10, 10, 100, 100));
    // Set before the knob joins the window; the pictures are made at the window's layout.
    knob->setValue(1.0f);
    window->contentView()->addSubview(knob);
    window->layoutIfNeeded();
    for (const auto& layer : {knob->underlayLayer(), knob->overlayLayer()}) {
        ASSERT_TRUE(layer->contents());
        // 100 pixels for the 100-point knob at the window's starting scale.
        EXPECT_EQ(layer->contents()->width(), 100u);
    }
    // At scale 2 the same knob needs 200 by 200 pixels, and the layout makes the pictures again.
    window->setBackingScaleFactor(2);
    window->layoutIfNeeded();
    for (const auto& layer : {knob->underlayLayer(), knob->overlayLayer()}) {
        ASSERT_TRUE(layer->contents());
        EXPECT_EQ(layer->contents()->width(), 200u);
        EXPECT_EQ(layer->contents()->height(), 200u);
    }
    // The rebuilt pictures keep the turn of value 1, 160 degrees.
    EXPECT_NEAR(overlayDegrees(*knob), 160, 1e-4);
}

TEST(RotaryControlPictures, DefaultsAreAGreyOvalUnderAWhiteLineDown) {
    auto knob = AURotaryControl::create(CGRectMake(0, 0, 40, 40));
    // 0.5 is a turn of -160 + 160 = 0 degrees, so the line points straight down.
    knob->setValue(0.5f); // unturned
    CGImageRef image = NSViewRenderImage(*knob, 1);
    ASSERT_TRUE(image);
    // Exact pixel values are compared: the white line, the grey oval and fully clear.
    const CGImagePixel white{255, 255, 255, 255};
    const CGImagePixel grey{85, 85, 85, 255};
    const CGImagePixel clear{};
    EXPECT_EQ(image->pixel(19, 30), white); // the line, centre down
    // The knob is 40 points and the line stops 4 above the bottom, so row 35 is its last and row
    // 36 is oval.
    EXPECT_EQ(image->pixel(20, 35), white); // to 4 points above the bottom
    EXPECT_EQ(image->pixel(20, 36), grey);  // below its end: the oval
    EXPECT_EQ(image->pixel(20, 10), grey);  // above the centre: the oval
    EXPECT_EQ(image->pixel(20, 0), clear);  // outside the 2-point inset
    EXPECT_EQ(image->pixel(1, 1), clear);

    // At the upper bound the line has turned 160 degrees clockwise: up and
    // a little to the left.
    knob->setValue(1.0f);
    image = NSViewRenderImage(*knob, 1);
    const double a = 160 * std::numbers::pi / 180;
    // The line's end, 10 points from the centre, turned 160 degrees clockwise from straight down:
    // x = 20 - 10 × 0.342 ≈ 16.6, y = 20 + 10 × (-0.940) ≈ 10.6, read as pixel (16, 10).
    const double x = 20 - 10 * std::sin(a), y = 20 + 10 * std::cos(a);
    EXPECT_EQ(image->pixel(static_cast<std::size_t>(x), static_cast<std::size_t>(y)), white);
    // Where the unturned line was is now the oval's grey.
    EXPECT_EQ(image->pixel(20, 30), grey);
}

} // namespace
