// Responders: objects that take part in the responder chain. A view's next
// responder is its view controller when it is one's view, else its
// superview; a controller's next responder is its view's superview; the
// content view's chain ends at its window, and a window's at the
// application.
#pragma once

#include <memory>

#include "platform/foundation/NSObject.hpp"

class NSEvent;

class NSResponder : public NSObject {
  public:
    std::shared_ptr<NSResponder> nextResponder() const { return next_.lock(); }
    void setNextResponder(const std::shared_ptr<NSResponder>& responder) { next_ = responder; }

    // Sends the action to the first object along the chain, this one first,
    // that responds to it; true when one did.
    bool tryToPerform(const SEL& action, const std::shared_ptr<NSObject>& sender);

    // Mouse events; the default hands the event to the next responder.
    virtual void mouseDown(NSEvent* event);
    virtual void mouseDragged(NSEvent* event);
    virtual void mouseUp(NSEvent* event);

  private:
    std::weak_ptr<NSResponder> next_;
};
