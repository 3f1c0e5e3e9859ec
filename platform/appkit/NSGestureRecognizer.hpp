// Gesture recognisers. A recogniser is added to a view; the window hands it
// the mouse events that start in that view or one of its subviews (before
// the view itself gets them). When its state becomes Began, Changed, Ended
// (Recognized) or Cancelled it sends its action to its target, which it
// does not retain; a target that has gone is skipped.
#pragma once

#include <memory>

#include "platform/coregraphics/CGGeometry.hpp"
#include "platform/foundation/NSObject.hpp"

class NSEvent;
class NSView;

enum NSGestureRecognizerState : NSInteger {
    NSGestureRecognizerStatePossible = 0,
    NSGestureRecognizerStateBegan = 1,
    NSGestureRecognizerStateChanged = 2,
    NSGestureRecognizerStateEnded = 3,
    NSGestureRecognizerStateCancelled = 4,
    NSGestureRecognizerStateFailed = 5,
    NSGestureRecognizerStateRecognized = NSGestureRecognizerStateEnded,
};

class NSGestureRecognizer : public NSObject {
  public:
    NSGestureRecognizer() = default;
    // The target is held weakly; the action gets the recogniser as argument.
    virtual void initWithTarget(const std::shared_ptr<NSObject>& target, SEL action);

    NSGestureRecognizerState state() const { return state_; }
    std::shared_ptr<NSView> view() const { return view_.lock(); }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    std::shared_ptr<NSObject> target() const { return target_.lock(); }
    const SEL& action() const { return action_; }

    // Where the current (or last) event lies in `view`'s coordinates
    // (window coordinates when `view` is null).
    CGPoint locationInView(const NSView* view) const;

    // Event hooks, called by the window for events that began in the
    // recogniser's view or below it.
    virtual void mouseDown(NSEvent* event);
    virtual void mouseDragged(NSEvent* event);
    virtual void mouseUp(NSEvent* event);
    // Ends a gesture under way as Cancelled (a lost mouse grab, for one);
    // does nothing when none is.
    virtual void cancel();

  protected:
    // Sets the state and sends the action for Began, Changed, Ended and
    // Cancelled. After Ended, Cancelled or Failed the recogniser is reset to
    // Possible when the mouse button goes up.
    void setState(NSGestureRecognizerState state);
    virtual void reset();
    CGPoint lastLocationInWindow_ = CGPointZero;

  private:
    friend class NSView;
    std::weak_ptr<NSView> view_;
    std::weak_ptr<NSObject> target_;
    SEL action_;
    NSGestureRecognizerState state_ = NSGestureRecognizerStatePossible;
    bool enabled_ = true;
};

// A drag. It begins once the mouse has moved kPanThreshold points or more
// from where the button went down (Began, then Changed on every further
// drag event), and ends when the button goes up (Ended). A click without
// that much movement never begins. The translation counts from the
// mouse-down location.
class NSPanGestureRecognizer : public NSGestureRecognizer {
  public:
    static constexpr CGFloat kPanThreshold = 3.0;

    // The total movement since the mouse went down, in `view`'s coordinates
    // (y downwards in a flipped view); window coordinates for null.
    CGPoint translationInView(const NSView* view) const;
    // Makes the current location the new origin of the translation, offset
    // by `translation`.
    void setTranslation(CGPoint translation, const NSView* view);

    void mouseDown(NSEvent* event) override;
    void mouseDragged(NSEvent* event) override;
    void mouseUp(NSEvent* event) override;

  protected:
    void reset() override;

  private:
    CGPoint startInWindow_ = CGPointZero;
    bool tracking_ = false;
};

// A click of a number of clicks (1 by default). It is recognised (Ended)
// when the button goes up on the click whose click count equals the number
// required, without the mouse having moved kPanThreshold points since that
// click's mouse-down; otherwise it fails.
class NSClickGestureRecognizer : public NSGestureRecognizer {
  public:
    NSInteger numberOfClicksRequired() const { return clicksRequired_; }
    void setNumberOfClicksRequired(NSInteger count) { clicksRequired_ = count; }

    void mouseDown(NSEvent* event) override;
    void mouseDragged(NSEvent* event) override;
    void mouseUp(NSEvent* event) override;

  private:
    NSInteger clicksRequired_ = 1;
    CGPoint downInWindow_ = CGPointZero;
    bool moved_ = false;
    bool tracking_ = false;
};
