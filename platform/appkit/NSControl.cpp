/*
 * Hands a non-empty action to the application with this control as sender; an empty one returns
 * false.
 */
#include "platform/appkit/NSControl.hpp"

#include "platform/appkit/NSApplication.hpp"

bool NSControl::sendAction(const SEL& action, const std::shared_ptr<NSObject>& target) {
    if (action.empty())
        return false;
    return NSApp()->sendAction(action, target, weak_from_this().lock());
}
