/*
 * A rotary knob view that keeps two sublayers on its backing layer, an underlay picture and an
 * overlay picture, and shows the value by rotating only the overlay. Both initialisers run setup,
 * which attaches the layers and adds a pan recogniser and a double-click recogniser; their actions
 * come back through performSelector to handleDrag and handleDoubleClick. setValue clamps the
 * value, maps it linearly to an angle in degrees between lowAngle_ and highAngle_, and turns the
 * overlay without animation. layout redraws both pictures at the new size and then reapplies the
 * rotation.
 */
#include "editor/AURotaryControl.hpp"

#include <bit>
#include <cstdint>

#include "platform/appkit/NSBezierPath.hpp"
#include "platform/appkit/NSColor.hpp"
#include "platform/appkit/NSGestureRecognizer.hpp"
#include "platform/quartzcore/CALayer.hpp"
#include "platform/quartzcore/CATransaction.hpp"
#include "platform/quartzcore/CATransform3D.hpp"

namespace {

// Pi rounded toward zero in single precision: the drag divides by this, not
// by the nearest float to pi.
constexpr float kDragPi = std::bit_cast<float>(std::uint32_t{0x40490FDA});
// Multiplying by this projects the translation onto the diagonal where x grows as y falls: (3, -3)
// gives 6 × 0.7071 ≈ 4.24 points.
constexpr double kHalfSqrt2 = 0.7071067811865476;

// These two selectors are given to the recognisers and are also matched in respondsToSelector and
// performSelector, so both sides must use the same values.
const SEL kHandleDrag{"handleDrag:"};
const SEL kHandleDoubleClick{"handleDoubleClick:"};

// The picture as layer contents: a bitmap at the program's backing scale.
CGImageRef layerContents(const std::shared_ptr<NSImage>& image) {
    // With no image the layer gets an empty CGImageRef, which leaves it without contents.
    return image ? image->CGImageForProposedRect(nullptr, nullptr, nullptr) : CGImageRef();
}

} // namespace

AURotaryControl::AURotaryControl()
    : underlayLayer_(CALayer::layer()), overlayLayer_(CALayer::layer()) {}

void AURotaryControl::initWithFrame(CGRect frame) {
    NSView::initWithFrame(frame);
    setup();
}

bool AURotaryControl::initWithCoder(NSCoder* coder) {
    if (!NSView::initWithCoder(coder))
        return false;
    setup();
    return true;
}

std::shared_ptr<AURotaryControl> AURotaryControl::create(CGRect frame) {
    return NSView::create<AURotaryControl>(frame);
}

void AURotaryControl::setup() {
    setWantsLayer(true);
    // When there is no backing layer the sublayers stay unattached, but later updates still set
    // them.
    if (auto backing = layer()) {
        backing->addSublayer(underlayLayer_);
        backing->addSublayer(overlayLayer_);
    }
    auto pan = std::make_shared<NSPanGestureRecognizer>();
    pan->initWithTarget(self(), kHandleDrag);
    addGestureRecognizer(pan);
    auto doubleClick = std::make_shared<NSClickGestureRecognizer>();
    doubleClick->initWithTarget(self(), kHandleDoubleClick);
    doubleClick->setNumberOfClicksRequired(2);
    addGestureRecognizer(doubleClick);
    // Returns at once while the bounds are empty; layout draws the pictures once the view has a
    // size.
    updateLayers();
}

float AURotaryControl::angleForValue(float value) const {
    const float valueSpan = value - lowerBound_;
    const float angleSpan = highAngle_ - lowAngle_;
    const float product = valueSpan * angleSpan;
    const float quotient = product / (upperBound_ - lowerBound_);
    return lowAngle_ + quotient;
}

float AURotaryControl::valueForAngle(float angle) const {
    // The angle is clamped into [lowAngle_, highAngle_] before the inverse map: with highAngle_ at
    // 135, an angle of 200 gives upperBound_.
    const float a1 = lowAngle_ <= angle ? angle : lowAngle_;
    const float a2 = a1 < highAngle_ ? a1 : highAngle_;
    const float angleSpan = a2 - lowAngle_;
    const float valueSpan = upperBound_ - lowerBound_;
    const float product = angleSpan * valueSpan;
    return lowerBound_ + product / (highAngle_ - lowAngle_);
}

void AURotaryControl::setValue(float value) {
    // The value is clamped to the upper bound and then to the lower bound. When the value is
    // unchanged, the method returns before the rotation and the callback.
    const float t = upperBound_ < value ? upperBound_ : value;
    const float c = lowerBound_ <= t ? t : lowerBound_;
    if (c == _value)
        return;
    _value = c;
    updateRotation();
    if (onValueChanged_)
        onValueChanged_();
}

void AURotaryControl::updateRotation() {
    const float degrees = angleForValue(_value);
    const double radians = static_cast<double>(degrees) * 3.141592653589793 / 180.0;
    CATransaction::begin();
    // Actions are turned off so the new transform shows at once and is not animated.
    CATransaction::setDisableActions(true);
    overlayLayer_->setTransform(CATransform3DMakeRotation(radians, 0, 0, 1));
    CATransaction::commit();
}

void AURotaryControl::updateLayers() {
    const CGRect box = bounds();
    // The negated tests also reject NaN sizes.
    if (!(box.size.width > 0) || !(box.size.height > 0))
        return;
    const CGPoint centre = CGPointMake(CGRectGetMidX(box), CGRectGetMidY(box));
    const CGSize size = box.size;

    CATransaction::begin();
    CATransaction::setDisableActions(true);
    underlayLayer_->setBounds(box);
    underlayLayer_->setPosition(centre);
    underlayLayer_->setContents(layerContents(underlayImageProvider_ ? underlayImageProvider_(size)
                                                                     : defaultUnderlayImage(size)));
    overlayLayer_->setBounds(box);
    overlayLayer_->setPosition(centre);
    overlayLayer_->setContents(layerContents(overlayImageProvider_ ? overlayImageProvider_(size)
                                                                   : defaultOverlayImage(size)));
    CATransaction::commit();

    // Reapplies the value's rotation to the overlay after its bounds change.
    updateRotation();
}

void AURotaryControl::layout() {
    NSView::layout();
    updateLayers();
}

void AURotaryControl::handleDrag(NSPanGestureRecognizer& recognizer) {
    switch (recognizer.state()) {
    case NSGestureRecognizerStateBegan:
        // Stores the start angle. Each Changed event then works from the total translation since
        // the drag began, not from the last event.
        dragHome_ = angleForValue(_value);
        break;
    case NSGestureRecognizerStateChanged: {
        const CGPoint t = recognizer.translationInView(this);
        // The diagonal distance over width × speedFraction, in radians. For example, if that
        // product is 64 and t is (32, -32), d = 45.25 / 64 ≈ 0.707, which is about 40.5 degrees.
        const double d = ((t.x - t.y) * kHalfSqrt2) / (bounds().size.width * speedFraction);
        const float angle = dragHome_ + (static_cast<float>(d) * 180.0f) / kDragPi;
        setValue(valueForAngle(angle));
        break;
    }
    // A cancelled drag restores the value from the drag's start; an ended drag keeps its last
    // value.
    case NSGestureRecognizerStateCancelled:
        setValue(valueForAngle(dragHome_));
        break;
    default:
        break;
    }
}

void AURotaryControl::handleDoubleClick(NSClickGestureRecognizer&) {
    setValue(resetValue_);
}

bool AURotaryControl::respondsToSelector(const SEL& selector) const {
    return selector == kHandleDrag || selector == kHandleDoubleClick ||
           NSView::respondsToSelector(selector);
}

bool AURotaryControl::performSelector(const SEL& selector,
                                      const std::shared_ptr<NSObject>& object) {
    // Returns true for its own selectors even when the object is not the expected recogniser, in
    // which case nothing runs.
    if (selector == kHandleDrag) {
        if (auto pan = std::dynamic_pointer_cast<NSPanGestureRecognizer>(object))
            handleDrag(*pan);
        return true;
    }
    if (selector == kHandleDoubleClick) {
        if (auto click = std::dynamic_pointer_cast<NSClickGestureRecognizer>(object))
            handleDoubleClick(*click);
        return true;
    }
    return NSView::performSelector(selector, object);
}

std::shared_ptr<NSImage> AURotaryControl::defaultUnderlayImage(CGSize size) {
    auto image = std::make_shared<NSImage>(size);
    image->lockFocus();
    NSColor::darkGrayColor()->setFill();
    NSBezierPath::bezierPathWithOvalInRect(
        CGRectInset(CGRectMake(0, 0, size.width, size.height), 2, 2))
        ->fill();
    image->unlockFocus();
    return image;
}

std::shared_ptr<NSImage> AURotaryControl::defaultOverlayImage(CGSize size) {
    auto image = std::make_shared<NSImage>(size);
    image->lockFocus();
    NSColor::whiteColor()->setStroke();
    auto line = NSBezierPath::bezierPath();
    line->moveToPoint(CGPointMake(size.width * 0.5, size.height * 0.5));
    line->lineToPoint(CGPointMake(size.width * 0.5, 4));
    line->setLineWidth(2);
    line->stroke();
    image->unlockFocus();
    return image;
}
