// Windows. An NSWindow is a model that runs headless: it holds a content
// view the size of its content rectangle, routes mouse events to its views
// and runs layout passes. When the application has a windowing backend
// (NSApplication::setBackend), ordering the window front gives it a real
// window (its peer) that shows the content drawn by the view renderer.
//
// Event routing (sendEvent): a mouse-down goes to the view under the point
// (hit testing from the content view); that view keeps the mouse until the
// button goes up, so drags and the mouse-up go to it wherever the pointer
// is. Each event is handed first to the gesture recognisers of that view
// and of its superviews (the view's own first), then to the view itself
// (mouseDown, mouseDragged, mouseUp).
//
// Redrawing: the window collects the areas its views mark as needing
// display (NSView.hpp), in window coordinates widened to whole points, as a
// few rectangles. The first mark after the areas were taken tells the peer,
// which takes them when it is ready to draw.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/NSResponder.hpp"
#include "platform/coregraphics/CGGeometry.hpp"

class NSEvent;
class NSGestureRecognizer;
class NSView;
class NSViewController;
class NSWindowPeer;

using NSWindowStyleMask = NSUInteger;
enum : NSWindowStyleMask {
    NSWindowStyleMaskBorderless = 0,
    NSWindowStyleMaskTitled = 1 << 0,
    NSWindowStyleMaskClosable = 1 << 1,
    NSWindowStyleMaskMiniaturizable = 1 << 2,
    NSWindowStyleMaskResizable = 1 << 3,
};

using NSBackingStoreType = NSUInteger;
enum : NSBackingStoreType {
    NSBackingStoreRetained = 0,
    NSBackingStoreNonretained = 1,
    NSBackingStoreBuffered = 2,
};

class NSWindow : public NSResponder {
  public:
    NSWindow();
    ~NSWindow() override;

    // The window must be owned by a shared_ptr already. The content
    // rectangle is in screen coordinates (origin bottom left).
    virtual void initWithContentRect(CGRect contentRect, NSWindowStyleMask style,
                                     NSBackingStoreType backing, bool defer);
    // make_shared, then initWithContentRect.
    static std::shared_ptr<NSWindow> create(CGRect contentRect, NSWindowStyleMask style,
                                            NSBackingStoreType backing = NSBackingStoreBuffered,
                                            bool defer = false);

    NSWindowStyleMask styleMask() const { return styleMask_; }
    const std::string& title() const { return title_; }
    void setTitle(std::string title);

    // The content rectangle on the screen.
    CGRect contentRect() const { return contentRect_; }
    // Resizes the content area: the content view's frame follows and a
    // layout pass runs.
    void setContentSize(CGSize size);
    // Places the content rectangle at the centre of the screen (a 1280x1024
    // screen when there is no backend).
    void center();

    std::shared_ptr<NSView> contentView() const { return contentView_; }
    // The view gets the frame (0, 0, content width, content height), this
    // window as its window and next responder.
    void setContentView(const std::shared_ptr<NSView>& view);
    std::shared_ptr<NSViewController> contentViewController() const {
        return contentViewController_;
    }
    // Takes the controller's view (loading it) as the content view.
    void setContentViewController(const std::shared_ptr<NSViewController>& controller);

    // Pixels per point of the screen the window is on (1 headless). The
    // backend sets it; a new (finite, positive) scale tells the views of the
    // window (NSView::viewDidChangeBackingProperties), so their layer
    // contents are made again at that scale by the next layout pass.
    CGFloat backingScaleFactor() const { return backingScale_; }
    void setBackingScaleFactor(CGFloat scale);

    bool isVisible() const { return visible_; }
    void makeKeyAndOrderFront(const std::shared_ptr<NSObject>& sender);
    void orderOut(const std::shared_ptr<NSObject>& sender);
    // The close button: closes the window.
    void performClose(const std::shared_ptr<NSObject>& sender);
    // Hides the window, gives up its peer and tells the application.
    void close();

    // Runs a layout pass over the content view's tree.
    void layoutIfNeeded();
    // Marks the whole content as needing display.
    void setViewsNeedDisplay();
    // Marks a rectangle in window coordinates as needing display.
    void setViewsNeedDisplayInRect(CGRect rect);
    // True while some area needs display.
    bool viewsNeedDisplay() const { return !dirtyRects_.empty(); }
    // The areas that need display, in window coordinates (none overlapping
    // another entirely); they no longer need it afterwards.
    std::vector<CGRect> takeRectsNeedingDisplay();

    // Mouse events in window coordinates (origin at the bottom left of the
    // content area).
    void sendEvent(NSEvent* event);
    // Cancels the gesture recognisers of a mouse drag under way and forgets
    // the view that holds the mouse (a lost pointer grab).
    void cancelMouseTracking();

    // The real window, when there is one.
    NSWindowPeer* peer() const { return peer_.get(); }

  private:
    NSWindowStyleMask styleMask_ = NSWindowStyleMaskBorderless;
    std::string title_;
    CGRect contentRect_ = CGRectZero;
    std::shared_ptr<NSView> contentView_;
    std::shared_ptr<NSViewController> contentViewController_;
    CGFloat backingScale_ = 1;
    bool visible_ = false;
    std::weak_ptr<NSView> mouseView_; // the view that took the last mouse-down
    // The recognisers that the mouse-down was handed to, the view's own first.
    std::vector<std::weak_ptr<NSGestureRecognizer>> trackingRecognizers_;
    std::unique_ptr<NSWindowPeer> peer_;
    std::vector<CGRect> dirtyRects_;
};
