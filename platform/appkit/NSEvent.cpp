/*
 * Builds mouse events. The factory turns the window's shared pointer into the weak one the event
 * stores, so an event keeps no window alive and window() returns null once the window is gone.
 */
#include "platform/appkit/NSEvent.hpp"

#include "platform/appkit/NSWindow.hpp"

NSEvent::NSEvent(NSEventType type, CGPoint locationInWindow, NSEventModifierFlags flags,
                 double timestamp, std::weak_ptr<NSWindow> window, NSInteger clickCount)
    : type_(type), location_(locationInWindow), flags_(flags), timestamp_(timestamp),
      window_(std::move(window)), clickCount_(clickCount) {}

std::shared_ptr<NSEvent> NSEvent::mouseEventWithType(NSEventType type, CGPoint locationInWindow,
                                                     NSEventModifierFlags flags, double timestamp,
                                                     const std::shared_ptr<NSWindow>& window,
                                                     NSInteger clickCount) {
    return std::make_shared<NSEvent>(type, locationInWindow, flags, timestamp, window, clickCount);
}
