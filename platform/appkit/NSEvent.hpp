// Events. Only mouse events of the primary button exist here: down, drag
// and up, each with its location in the window and its click count.
//
// Window coordinates have their origin at the bottom left of the window's
// content area, y growing upwards, in points.
#pragma once

#include <memory>

#include "platform/coregraphics/CGGeometry.hpp"
#include "platform/foundation/NSObject.hpp"

class NSWindow;

enum class NSEventType : NSUInteger {
    LeftMouseDown = 1,
    LeftMouseUp = 2,
    LeftMouseDragged = 6,
};

using NSEventModifierFlags = NSUInteger;
enum : NSEventModifierFlags {
    NSEventModifierFlagShift = 1 << 17,
    NSEventModifierFlagControl = 1 << 18,
    NSEventModifierFlagOption = 1 << 19,
    NSEventModifierFlagCommand = 1 << 20,
};

class NSEvent : public NSObject {
  public:
    NSEvent(NSEventType type, CGPoint locationInWindow, NSEventModifierFlags flags,
            double timestamp, std::weak_ptr<NSWindow> window, NSInteger clickCount);

    static std::shared_ptr<NSEvent>
    mouseEventWithType(NSEventType type, CGPoint locationInWindow, NSEventModifierFlags flags,
                       double timestamp, const std::shared_ptr<NSWindow>& window,
                       NSInteger clickCount);

    NSEventType type() const { return type_; }
    CGPoint locationInWindow() const { return location_; }
    NSEventModifierFlags modifierFlags() const { return flags_; }
    double timestamp() const { return timestamp_; }
    std::shared_ptr<NSWindow> window() const { return window_.lock(); }
    // 1 for a single click, 2 for the second click of a double click, ...
    NSInteger clickCount() const { return clickCount_; }

  private:
    NSEventType type_;
    CGPoint location_;
    NSEventModifierFlags flags_;
    double timestamp_;
    std::weak_ptr<NSWindow> window_;
    NSInteger clickCount_;
};
