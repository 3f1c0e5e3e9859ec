/*
 * Implements button clicks and image drawing. mouseDown arms tracking only while the button is
 * enabled, mouseUp calls performClick when the release lands inside the bounds, and performClick
 * flips the state for toggling types before sending the action. Setting either image or the state
 * asks for a redraw, and drawRect picks the image from the type and state.
 */
#include "platform/appkit/NSButton.hpp"

#include "platform/appkit/NSEvent.hpp"
#include "platform/appkit/NSImage.hpp"
#include "platform/appkit/NSImageLayout.hpp"

namespace {

// True for the four types whose click flips the state; radio and the momentary types keep theirs.
bool toggles(NSButtonType type) {
    return type == NSButtonTypePushOnPushOff || type == NSButtonTypeToggle ||
           type == NSButtonTypeSwitch || type == NSButtonTypeOnOff;
}

} // namespace

void NSButton::setImage(std::shared_ptr<NSImage> image) {
    image_ = std::move(image);
    setNeedsDisplay(true);
}

void NSButton::setAlternateImage(std::shared_ptr<NSImage> image) {
    alternateImage_ = std::move(image);
    setNeedsDisplay(true);
}

void NSButton::setState(NSControlStateValue state) {
    state_ = state;
    setNeedsDisplay(true);
}

void NSButton::performClick(const std::shared_ptr<NSObject>& sender) {
    (void)sender;
    if (!isEnabled())
        return;
    if (toggles(buttonType_))
        setState(state_ == NSControlStateValueOn ? NSControlStateValueOff : NSControlStateValueOn);
    sendAction(action(), target());
}

void NSButton::mouseDown(NSEvent* event) {
    (void)event;
    tracking_ = isEnabled();
}

void NSButton::mouseUp(NSEvent* event) {
    if (!tracking_)
        return;
    tracking_ = false;
    if (!event)
        return;
    const CGPoint p = convertPointFromView(event->locationInWindow(), nullptr);
    const CGRect b = bounds();
    // A half-open test in the button's own coordinates: with bounds 80 by 20, a release at (80, 5)
    // is outside and sends nothing.
    if (p.x >= 0 && p.x < b.size.width && p.y >= 0 && p.y < b.size.height)
        performClick(weak_from_this().lock());
}

void NSButton::drawRect(CGRect dirtyRect) {
    (void)dirtyRect;
    std::shared_ptr<NSImage> shown = image_;
    if (toggles(buttonType_) && state_ == NSControlStateValueOn && alternateImage_)
        shown = alternateImage_;
    if (!shown || imagePosition_ == NSNoImage)
        return;
    const CGRect r = NSImageFitRect(shown->size(), bounds(), NSImageScaleProportionallyDown);
    if (r.size.width > 0 && r.size.height > 0)
        shown->drawInRect(r);
}
