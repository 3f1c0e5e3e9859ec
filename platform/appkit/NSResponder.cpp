/*
 * Walks the responder chain to deliver actions and, by default, forwards mouse events to the next
 * responder.
 */
#include "platform/appkit/NSResponder.hpp"

bool NSResponder::tryToPerform(const SEL& action, const std::shared_ptr<NSObject>& sender) {
    if (action.empty())
        return false;
    if (respondsToSelector(action))
        return performSelector(action, sender);
    // Only the first responder that responds gets the action. Its result is returned even when
    // false, and the walk ends when the chain runs out.
    for (auto r = nextResponder(); r; r = r->nextResponder()) {
        if (r->respondsToSelector(action))
            return r->performSelector(action, sender);
    }
    return false;
}

void NSResponder::mouseDown(NSEvent* event) {
    if (auto next = nextResponder())
        next->mouseDown(event);
}

void NSResponder::mouseDragged(NSEvent* event) {
    if (auto next = nextResponder())
        next->mouseDragged(event);
}

void NSResponder::mouseUp(NSEvent* event) {
    if (auto next = nextResponder())
        next->mouseUp(event);
}
