/*
 * Turns the mouse events a view passes on into gesture states. The base records the latest window
 * location, returns a finished recogniser to Possible on the next down or up, and calls the
 * target's action on entering Began, Changed, Ended or Cancelled. A pan begins once a drag reaches
 * kPanThreshold from the down point and reports Changed on each later drag. A click ends only on
 * an up near the down point with the required click count, and otherwise fails.
 */
#include "platform/appkit/NSGestureRecognizer.hpp"

#include <cmath>

#include "platform/appkit/NSEvent.hpp"
#include "platform/appkit/NSView.hpp"

namespace {

bool isFinished(NSGestureRecognizerState s) {
    return s == NSGestureRecognizerStateEnded || s == NSGestureRecognizerStateCancelled ||
           s == NSGestureRecognizerStateFailed;
}

bool isUnderWay(NSGestureRecognizerState s) {
    return s == NSGestureRecognizerStateBegan || s == NSGestureRecognizerStateChanged;
}

CGFloat distance(CGPoint a, CGPoint b) {
    return std::hypot(b.x - a.x, b.y - a.y);
}

} // namespace

// ---- NSGestureRecognizer -------------------------------------------------

void NSGestureRecognizer::initWithTarget(const std::shared_ptr<NSObject>& target, SEL action) {
    target_ = target;
    action_ = std::move(action);
}

CGPoint NSGestureRecognizer::locationInView(const NSView* view) const {
    if (!view)
        return lastLocationInWindow_;
    return view->convertPointFromView(lastLocationInWindow_, nullptr);
}

void NSGestureRecognizer::mouseDown(NSEvent* event) {
    if (isFinished(state_))
        reset();
    if (event)
        lastLocationInWindow_ = event->locationInWindow();
}

void NSGestureRecognizer::mouseDragged(NSEvent* event) {
    if (event)
        lastLocationInWindow_ = event->locationInWindow();
}

void NSGestureRecognizer::mouseUp(NSEvent* event) {
    if (event)
        lastLocationInWindow_ = event->locationInWindow();
    if (isFinished(state_))
        reset();
}

void NSGestureRecognizer::cancel() {
    if (isUnderWay(state_))
        setState(NSGestureRecognizerStateCancelled);
}

void NSGestureRecognizer::setState(NSGestureRecognizerState state) {
    state_ = state;
    // Failed and Possible are stored silently; only Began, Changed, Ended and Cancelled send the
    // action.
    if (state != NSGestureRecognizerStateBegan && state != NSGestureRecognizerStateChanged &&
        state != NSGestureRecognizerStateEnded && state != NSGestureRecognizerStateCancelled)
        return;
    auto target = target_.lock();
    if (!target || action_.empty())
        return;
    // Keeps this recogniser alive while the action runs, even if the action
    // takes it off its view.
    auto self = weak_from_this().lock();
    target->performSelector(action_, self);
}

void NSGestureRecognizer::reset() {
    state_ = NSGestureRecognizerStatePossible;
}

// ---- NSPanGestureRecognizer ----------------------------------------------

CGPoint NSPanGestureRecognizer::translationInView(const NSView* view) const {
    // Translation is the current location minus the start; a move from (10, 10) to (25, 4) gives
    // (15, -6).
    if (!view)
        return CGPointMake(lastLocationInWindow_.x - startInWindow_.x,
                           lastLocationInWindow_.y - startInWindow_.y);
    const CGPoint now = view->convertPointFromView(lastLocationInWindow_, nullptr);
    const CGPoint start = view->convertPointFromView(startInWindow_, nullptr);
    return CGPointMake(now.x - start.x, now.y - start.y);
}

void NSPanGestureRecognizer::setTranslation(CGPoint translation, const NSView* view) {
    if (!view) {
        // Moves the start so that translationInView returns `translation` now: setting (0, 0)
        // makes later drags report only the motion since this call.
        startInWindow_ = CGPointMake(lastLocationInWindow_.x - translation.x,
                                     lastLocationInWindow_.y - translation.y);
        return;
    }
    const CGPoint now = view->convertPointFromView(lastLocationInWindow_, nullptr);
    startInWindow_ = view->convertPointToView(
        CGPointMake(now.x - translation.x, now.y - translation.y), nullptr);
}

void NSPanGestureRecognizer::mouseDown(NSEvent* event) {
    NSGestureRecognizer::mouseDown(event);
    if (isUnderWay(state()))
        return; // a second button-down during a drag changes nothing
    startInWindow_ = lastLocationInWindow_;
    tracking_ = true;
}

void NSPanGestureRecognizer::mouseDragged(NSEvent* event) {
    NSGestureRecognizer::mouseDragged(event);
    if (!tracking_)
        return;
    if (state() == NSGestureRecognizerStatePossible) {
        // Small moves stay Possible. The first drag whose straight-line distance from the start
        // reaches kPanThreshold begins the pan, and the action sees Began for that drag, not
        // Changed.
        if (distance(startInWindow_, lastLocationInWindow_) >= kPanThreshold)
            setState(NSGestureRecognizerStateBegan);
    } else if (isUnderWay(state())) {
        setState(NSGestureRecognizerStateChanged);
    }
}

void NSPanGestureRecognizer::mouseUp(NSEvent* event) {
    if (event)
        lastLocationInWindow_ = event->locationInWindow();
    if (isUnderWay(state()))
        setState(NSGestureRecognizerStateEnded);
    tracking_ = false;
    // The event was handled above, so null is passed. The base then resets Ended to Possible right
    // after the action has run, ready for the next gesture.
    NSGestureRecognizer::mouseUp(nullptr);
}

void NSPanGestureRecognizer::reset() {
    NSGestureRecognizer::reset();
    tracking_ = false;
}

// ---- NSClickGestureRecognizer --------------------------------------------

void NSClickGestureRecognizer::mouseDown(NSEvent* event) {
    NSGestureRecognizer::mouseDown(event);
    downInWindow_ = lastLocationInWindow_;
    moved_ = false;
    tracking_ = true;
}

void NSClickGestureRecognizer::mouseDragged(NSEvent* event) {
    NSGestureRecognizer::mouseDragged(event);
    // Once moved_ is set it stays set, so a drag out and back still fails the click at mouseUp.
    if (tracking_ &&
        distance(downInWindow_, lastLocationInWindow_) >= NSPanGestureRecognizer::kPanThreshold)
        moved_ = true;
}

void NSClickGestureRecognizer::mouseUp(NSEvent* event) {
    if (event)
        lastLocationInWindow_ = event->locationInWindow();
    if (tracking_ && state() == NSGestureRecognizerStatePossible) {
        // With clicksRequired_ at 2, the first up (clickCount 1) fails and the second ends; an up
        // with no event always fails.
        if (!moved_ &&
            distance(downInWindow_, lastLocationInWindow_) <
                NSPanGestureRecognizer::kPanThreshold &&
            event && event->clickCount() == clicksRequired_)
            setState(NSGestureRecognizerStateEnded);
        else
            setState(NSGestureRecognizerStateFailed);
    }
    tracking_ = false;
    // Resets Ended or Failed, so the state is back at Possible once mouseUp returns.
    NSGestureRecognizer::mouseUp(nullptr);
}
