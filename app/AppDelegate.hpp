// The application delegate: builds the menu and the about window when
// launching has finished, and asks for the program to end when its window
// is closed.
#pragma once

#include <memory>

#include "platform/appkit/NSApplication.hpp"
#include "platform/coregraphics/CGGeometry.hpp"
#include "platform/foundation/NSObject.hpp"

class NSView;
class NSWindow;

class AppDelegate : public NSObject, public NSApplicationDelegate {
  public:
    AppDelegate();
    ~AppDelegate() override;

    std::shared_ptr<NSWindow> window() const { return window_; }
    void setWindow(std::shared_ptr<NSWindow> window) { window_ = std::move(window); }

    void applicationDidFinishLaunching(const std::shared_ptr<NSObject>& notification) override;
    bool applicationShouldTerminateAfterLastWindowClosed(NSApplication* sender) override;

  private:
    std::shared_ptr<NSView> makeSeparator(CGFloat width);

    std::shared_ptr<NSWindow> window_;
};
