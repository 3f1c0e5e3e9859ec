/*
 * Implements the shared application object: a process-wide backend slot, the run/stop loop, action
 * dispatch and a weak list of on-screen windows. run() clears stopRequested_, sets running_,
 * finishes launching once, then enters the backend's loop or, headless, drains the main dispatch
 * queue. stop() sets stopRequested_ and asks a running backend to stop; terminate() only calls
 * stop(). Closing the last visible window may terminate, if the delegate agrees.
 */
#include "platform/appkit/NSApplication.hpp"

#include <algorithm>

#include "platform/appkit/NSWindow.hpp"
#include "platform/dispatch/Dispatch.hpp"

namespace {

// A function-local static, so the slot exists on first use whatever the order of static
// initialisation; it is shared by every NSApplication.
std::shared_ptr<NSWindowingBackend>& backendSlot() {
    static std::shared_ptr<NSWindowingBackend> backend;
    return backend;
}

const SEL kTerminate("terminate:");
const SEL kStop("stop:");

} // namespace

std::shared_ptr<NSApplication> NSApplication::sharedApplication() {
    static const std::shared_ptr<NSApplication> app = std::make_shared<NSApplication>();
    return app;
}

std::shared_ptr<NSApplication> NSApp() {
    return NSApplication::sharedApplication();
}

bool NSApplication::setActivationPolicy(NSApplicationActivationPolicy policy) {
    policy_ = policy;
    return true;
}

void NSApplication::setMainMenu(const std::shared_ptr<NSMenu>& menu) {
    mainMenu_ = menu;
    if (auto b = backend())
        b->setMainMenu(menu);
}

void NSApplication::setBackend(std::shared_ptr<NSWindowingBackend> backend) {
    backendSlot() = std::move(backend);
}

std::shared_ptr<NSWindowingBackend> NSApplication::backend() {
    return backendSlot();
}

void NSApplication::finishLaunching() {
    if (launched_)
        return;
    launched_ = true;
    if (auto d = delegate())
        d->applicationDidFinishLaunching(nullptr);
}

void NSApplication::run() {
    if (running_)
        return;
    stopRequested_ = false;
    running_ = true;
    finishLaunching();
    if (auto b = backend()) {
        // A stop() from the delegate's applicationDidFinishLaunching has already set
        // stopRequested_, so the backend loop is not entered at all.
        if (!stopRequested_)
            b->run();
    } else {
        // Draining repeats while tasks remain, so tasks queued by other tasks also run; a stop
        // during a drain ends the loop after that drain.
        while (!stopRequested_ && DispatchMainQueue::pendingCount() > 0)
            DispatchMainQueue::drain();
    }
    // Both flags are reset, so a later run() starts afresh.
    running_ = false;
    stopRequested_ = false;
}

void NSApplication::stop(const std::shared_ptr<NSObject>& sender) {
    (void)sender;
    stopRequested_ = true;
    if (running_) {
        if (auto b = backend())
            b->stop();
    }
}

void NSApplication::terminate(const std::shared_ptr<NSObject>& sender) {
    stop(sender);
}

bool NSApplication::sendAction(const SEL& action, const std::shared_ptr<NSObject>& target,
                               const std::shared_ptr<NSObject>& sender) {
    if (action.empty())
        return false;
    // With a target, only the target is asked and its answer returned; the responder chain is not
    // tried.
    if (target)
        return target->performSelector(action, sender);
    if (auto responder = std::dynamic_pointer_cast<NSResponder>(sender)) {
        if (responder->tryToPerform(action, sender))
            return true;
    }
    // The chain may or may not have reached the application; it has not
    // taken the action if we are here.
    if (respondsToSelector(action))
        return performSelector(action, sender);
    return false;
}

bool NSApplication::respondsToSelector(const SEL& selector) const {
    return selector == kTerminate || selector == kStop;
}

bool NSApplication::performSelector(const SEL& selector, const std::shared_ptr<NSObject>& object) {
    if (selector == kTerminate) {
        terminate(object);
        return true;
    }
    if (selector == kStop) {
        stop(object);
        return true;
    }
    return false;
}

std::vector<std::shared_ptr<NSWindow>> NSApplication::windows() const {
    std::vector<std::shared_ptr<NSWindow>> result;
    for (const auto& weak : windows_) {
        if (auto w = weak.lock(); w && w->isVisible())
            result.push_back(std::move(w));
    }
    return result;
}

void NSApplication::windowDidOrderFront(const std::shared_ptr<NSWindow>& window) {
    if (!window)
        return;
    // Expired entries are dropped first, so the duplicate check compares only live windows and the
    // list does not fill with dead ones.
    windows_.erase(std::remove_if(windows_.begin(), windows_.end(),
                                  [](const std::weak_ptr<NSWindow>& w) { return w.expired(); }),
                   windows_.end());
    for (const auto& weak : windows_) {
        if (weak.lock() == window)
            return;
    }
    windows_.push_back(window);
}

void NSApplication::windowDidClose(NSWindow* window) {
    // Removes the closing window, matched by address since only a raw pointer is given, together
    // with any expired entries.
    windows_.erase(std::remove_if(windows_.begin(), windows_.end(),
                                  [window](const std::weak_ptr<NSWindow>& w) {
                                      auto locked = w.lock();
                                      return !locked || locked.get() == window;
                                  }),
                   windows_.end());
    auto d = delegate();
    // windows() counts only visible windows, so an ordered-out but unclosed window does not count;
    // the delegate is asked only when none is visible.
    if (d && windows().empty() && d->applicationShouldTerminateAfterLastWindowClosed(this))
        terminate(nullptr);
}
