// Small helpers shared by the view tests: a flipped view, a target that logs
// the actions it receives, mouse events, bitmaps of filled rectangles and
// pixels of rendered bitmaps.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "platform/appkit/NSEvent.hpp"
#include "platform/appkit/NSGestureRecognizer.hpp"
#include "platform/appkit/NSView.hpp"
#include "platform/appkit/NSWindow.hpp"
#include "platform/coregraphics/CGContext.hpp"
#include "platform/coregraphics/CGImage.hpp"

namespace viewtest {

class FlippedView : public NSView {
  public:
    bool isFlipped() const override { return true; }
};

// Answers the selectors it is given; logs each action with the sender.
class Recorder : public NSResponder {
  public:
    explicit Recorder(std::vector<std::string> selectors = {}) : selectors_(std::move(selectors)) {}

    struct Entry {
        std::string selector;
        std::shared_ptr<NSObject> sender;
        NSGestureRecognizerState state = NSGestureRecognizerStatePossible; // for recognisers
    };
    std::vector<Entry> log;
    std::function<void(const Entry&)> onAction;

    bool respondsToSelector(const SEL& s) const override {
        for (const auto& name : selectors_)
            if (s.name == name)
                return true;
        return false;
    }
    bool performSelector(const SEL& s, const std::shared_ptr<NSObject>& sender) override {
        if (!respondsToSelector(s))
            return false;
        Entry e{s.name, sender};
        if (auto g = std::dynamic_pointer_cast<NSGestureRecognizer>(sender))
            e.state = g->state();
        log.push_back(e);
        if (onAction)
            onAction(log.back());
        return true;
    }

  private:
    std::vector<std::string> selectors_;
};

inline constexpr double kPi = std::numbers::pi;

// A rectangle of a bitmap (pixels from the top left) and its colour.
struct Fill {
    CGRect rect;
    CGFloat red, green, blue, alpha = 1;
};

// A bitmap of `width` by `height` pixels, transparent but for `fills`, each
// painted over those before.
inline CGImageRef filledImage(std::size_t width, std::size_t height,
                              std::initializer_list<Fill> fills) {
    auto c = CGBitmapContextCreate(width, height);
    for (const Fill& f : fills) {
        CGContextSetRGBFillColor(c, f.red, f.green, f.blue, f.alpha);
        CGContextFillRect(c, f.rect);
    }
    return CGBitmapContextCreateImage(c);
}

inline const CGImagePixel kRed{255, 0, 0, 255};
inline const CGImagePixel kGreen{0, 255, 0, 255};
inline const CGImagePixel kBlue{0, 0, 255, 255};
inline const CGImagePixel kWhite{255, 255, 255, 255};
inline const CGImagePixel kClear{0, 0, 0, 0};

inline CGImagePixel px(const CGImageRef& image, int x, int y) {
    return image->pixel(static_cast<std::size_t>(x), static_cast<std::size_t>(y));
}

inline std::shared_ptr<NSEvent> mouse(NSEventType type, double x, double y,
                                      const std::shared_ptr<NSWindow>& window = nullptr,
                                      NSInteger clicks = 1) {
    return NSEvent::mouseEventWithType(type, CGPointMake(x, y), 0, 0, window, clicks);
}

inline void send(NSWindow& w, NSEventType type, double x, double y, NSInteger clicks = 1) {
    auto e = mouse(type, x, y, nullptr, clicks);
    w.sendEvent(e.get());
}

} // namespace viewtest
