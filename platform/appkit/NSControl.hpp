// Controls: views that send an action to a target. The target is not
// retained. sendAction goes to the target when it is set and still exists;
// with no target, it goes up the responder chain from the control to the
// application (NSApplication::sendAction).
#pragma once

#include <memory>

#include "platform/appkit/NSView.hpp"

using NSControlStateValue = NSInteger;
enum : NSControlStateValue {
    NSControlStateValueMixed = -1,
    NSControlStateValueOff = 0,
    NSControlStateValueOn = 1,
};

class NSControl : public NSView {
  public:
    std::shared_ptr<NSObject> target() const { return target_.lock(); }
    void setTarget(const std::shared_ptr<NSObject>& target) { target_ = target; }
    const SEL& action() const { return action_; }
    void setAction(SEL action) { action_ = std::move(action); }

    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }

    // Sends `action` with this control as sender; true when someone took it.
    bool sendAction(const SEL& action, const std::shared_ptr<NSObject>& target);

  private:
    std::weak_ptr<NSObject> target_;
    SEL action_;
    bool enabled_ = true;
};
