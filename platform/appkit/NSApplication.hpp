// The application: the end of the responder chain, the main loop and the
// windowing backend.
//
// Headless (no backend set), run() finishes launching (the delegate's
// applicationDidFinishLaunching), then drains the main queue until it is
// empty or stop/terminate is called, and returns. With a backend, run()
// finishes launching and runs the backend's main loop, which drains the
// main queue as tasks arrive, until stop or terminate: is called.
#pragma once

#include <memory>
#include <vector>

#include "platform/appkit/NSResponder.hpp"
#include "platform/coregraphics/CGGeometry.hpp"

class NSMenu;
class NSWindow;
class NSApplication;

class NSApplicationDelegate {
  public:
    virtual ~NSApplicationDelegate() = default;
    virtual void applicationDidFinishLaunching(const std::shared_ptr<NSObject>& notification) {
        (void)notification;
    }
    virtual bool applicationShouldTerminateAfterLastWindowClosed(NSApplication* sender) {
        (void)sender;
        return false;
    }
};

using NSApplicationActivationPolicy = NSInteger;
enum : NSApplicationActivationPolicy {
    NSApplicationActivationPolicyRegular = 0,
    NSApplicationActivationPolicyAccessory = 1,
    NSApplicationActivationPolicyProhibited = 2,
};

// The real window behind an NSWindow, made by a windowing backend.
class NSWindowPeer {
  public:
    virtual ~NSWindowPeer() = default;
    virtual void orderFront() = 0;
    virtual void orderOut() = 0;
    virtual void setTitle(const std::string& title) = 0;
    // The content rectangle changed (size or place) by the program.
    virtual void setContentRect(CGRect contentRect) = 0;
    // Areas of the content need display: the peer takes them from the
    // window (NSWindow::takeRectsNeedingDisplay) and draws them soon. Told
    // once until they are taken.
    virtual void setNeedsDisplay() = 0;
};

// What a windowing library (the GTK backend) provides.
class NSWindowingBackend {
  public:
    virtual ~NSWindowingBackend() = default;
    virtual std::unique_ptr<NSWindowPeer> makePeer(NSWindow& window) = 0;
    // The usable screen rectangle (origin bottom left) and its scale.
    virtual CGRect screenFrame() = 0;
    virtual CGFloat backingScaleFactor() = 0;
    virtual void setMainMenu(const std::shared_ptr<NSMenu>& menu) = 0;
    // The main loop: returns once stop() has been called.
    virtual void run() = 0;
    virtual void stop() = 0;
};

class NSApplication : public NSResponder {
  public:
    static std::shared_ptr<NSApplication> sharedApplication();

    std::shared_ptr<NSApplicationDelegate> delegate() const { return delegate_.lock(); }
    // Held weakly.
    void setDelegate(const std::shared_ptr<NSApplicationDelegate>& delegate) {
        delegate_ = delegate;
    }

    NSApplicationActivationPolicy activationPolicy() const { return policy_; }
    bool setActivationPolicy(NSApplicationActivationPolicy policy);

    std::shared_ptr<NSMenu> mainMenu() const { return mainMenu_; }
    void setMainMenu(const std::shared_ptr<NSMenu>& menu);

    static void setBackend(std::shared_ptr<NSWindowingBackend> backend);
    static std::shared_ptr<NSWindowingBackend> backend();

    void finishLaunching();
    void run();
    bool isRunning() const { return running_; }
    void stop(const std::shared_ptr<NSObject>& sender);
    // Ends the main loop (run returns).
    void terminate(const std::shared_ptr<NSObject>& sender);

    // Sends an action to the target, or, with no target, up the responder
    // chain of the sender (when it is a responder) and finally to the
    // application itself. True when someone took it.
    bool sendAction(const SEL& action, const std::shared_ptr<NSObject>& target,
                    const std::shared_ptr<NSObject>& sender);

    bool respondsToSelector(const SEL& selector) const override;
    bool performSelector(const SEL& selector, const std::shared_ptr<NSObject>& object) override;

    // Windows that are on screen (ordered front and not closed).
    std::vector<std::shared_ptr<NSWindow>> windows() const;
    // Called by NSWindow.
    void windowDidOrderFront(const std::shared_ptr<NSWindow>& window);
    void windowDidClose(NSWindow* window);

  private:
    std::weak_ptr<NSApplicationDelegate> delegate_;
    NSApplicationActivationPolicy policy_ = NSApplicationActivationPolicyProhibited;
    std::shared_ptr<NSMenu> mainMenu_;
    std::vector<std::weak_ptr<NSWindow>> windows_;
    bool running_ = false;
    bool stopRequested_ = false;
    bool launched_ = false;
};

// The shared application (made on first use).
std::shared_ptr<NSApplication> NSApp();
