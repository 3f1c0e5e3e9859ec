// AURotaryControl: the editor's knob. A layer-backed, flipped view showing
// two pictures stacked: a fixed underlay (the caption) and an overlay (the
// knob face) turned by the value, from lowAngle at lowerBound to highAngle at
// upperBound, clockwise on screen.
//
// The value changes by a drag anywhere on the control (a quarter of the
// control's width along the up-right diagonal turns it by one radian), by a
// double click (back to resetValue), or from code through setValue. Every
// change of the stored value turns the overlay at once and then calls
// onValueChanged, synchronously. The control draws nothing itself: its whole
// look is its two sublayers, whose pictures come from the image providers
// (or plain default pictures without them), rendered at layout time.
//
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/appkit/NSImage.hpp"
#include "platform/appkit/NSView.hpp"

class CALayer;
class NSCoder;
class NSGestureRecognizer;
class NSPanGestureRecognizer;
class NSClickGestureRecognizer;

// A picture for a size in points: a new image each call.
using ImageProvider = std::function<std::shared_ptr<NSImage>(CGSize size)>;

class AURotaryControl : public NSView {
  public:
    // Fields only (both layers made); send initWithFrame or initWithCoder.
    AURotaryControl();

    // The platform initialiser, then setup.
    void initWithFrame(CGRect frame) override;
    // The platform initialiser; setup only when that succeeded.
    bool initWithCoder(NSCoder* coder) override;
    // make_shared, then initWithFrame.
    static std::shared_ptr<AURotaryControl> create(CGRect frame = CGRectZero);

    float lowerBound() const { return lowerBound_; }
    void setLowerBound(float bound) { lowerBound_ = bound; }
    float upperBound() const { return upperBound_; }
    void setUpperBound(float bound) { upperBound_ = bound; }
    float resetValue() const { return resetValue_; }
    void setResetValue(float value) { resetValue_ = value; }
    // The creator's name for the knob; stored only, never drawn.
    const std::string& label() const { return label_; }
    void setLabel(std::string label) { label_ = std::move(label); }
    const ImageProvider& underlayImageProvider() const { return underlayImageProvider_; }
    void setUnderlayImageProvider(ImageProvider provider) {
        underlayImageProvider_ = std::move(provider);
    }
    const ImageProvider& overlayImageProvider() const { return overlayImageProvider_; }
    void setOverlayImageProvider(ImageProvider provider) {
        overlayImageProvider_ = std::move(provider);
    }
    // Overlay angles in degrees at the two bounds.
    float lowAngle() const { return lowAngle_; }
    void setLowAngle(float angle) { lowAngle_ = angle; }
    float highAngle() const { return highAngle_; }
    void setHighAngle(float angle) { highAngle_ = angle; }
    const std::function<void()>& onValueChanged() const { return onValueChanged_; }
    void setOnValueChanged(std::function<void()> handler) { onValueChanged_ = std::move(handler); }

    float value() const { return _value; }
    // Clamps (upper bound first, then lower: not-a-number gives lowerBound);
    // when the result differs from the stored value, stores it, turns the
    // overlay and calls onValueChanged.
    void setValue(float value);

    // The stored value. Writing it directly neither clamps, turns the
    // overlay nor calls onValueChanged; the next updateLayers shows it.
    float _value = 0;

    const std::shared_ptr<CALayer>& underlayLayer() const { return underlayLayer_; }
    const std::shared_ptr<CALayer>& overlayLayer() const { return overlayLayer_; }
    // Overlay angle, in degrees, at which the current drag began.
    float dragHome() const { return dragHome_; }
    // Share of the width that a drag covers along the diagonal to turn the
    // knob by one radian.
    static constexpr CGFloat speedFraction = 0.25;

    // Re-renders both pictures at the current bounds, then turns the overlay;
    // does nothing while the bounds have no area.
    void updateLayers();
    // Turns the overlay to the angle of the stored value.
    void updateRotation();

    // Gesture actions.
    void handleDrag(NSPanGestureRecognizer& recognizer);
    void handleDoubleClick(NSClickGestureRecognizer& recognizer);

    void layout() override;
    bool isFlipped() const override { return true; }

    // "handleDrag:" and "handleDoubleClick:".
    bool respondsToSelector(const SEL& selector) const override;
    bool performSelector(const SEL& selector, const std::shared_ptr<NSObject>& object) override;

    // The picture shown without an overlay provider: a white 2-point line
    // from the centre down to 4 points above the bottom edge.
    static std::shared_ptr<NSImage> defaultOverlayImage(CGSize size);
    // The picture shown without an underlay provider: a dark grey oval
    // inset by 2 points.
    static std::shared_ptr<NSImage> defaultUnderlayImage(CGSize size);

    // The overlay angle of a value, in degrees.
    float angleForValue(float value) const;
    // The value of an overlay angle (clamped to the angle range first).
    float valueForAngle(float angle) const;

  private:
    // Shared tail of both initialisers.
    void setup();

    float lowerBound_ = 0;
    float upperBound_ = 1;
    float resetValue_ = 0;
    std::string label_;
    ImageProvider underlayImageProvider_;
    ImageProvider overlayImageProvider_;
    float lowAngle_ = -160;
    float highAngle_ = 160;
    std::function<void()> onValueChanged_;
    std::shared_ptr<CALayer> underlayLayer_;
    std::shared_ptr<CALayer> overlayLayer_;
    float dragHome_ = 0;
};
