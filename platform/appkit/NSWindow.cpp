/*
 * Holds a window's content rectangle, its content view and a platform peer that the backend
 * creates on first ordering front. Changes of size, view or scale go down into the content view,
 * and then the whole content is marked as needing display. Dirty areas collect in a short list.
 * The peer is told when the list stops being empty, and takeRectsNeedingDisplay drains it. Mouse
 * events from a press to its release go to the view that was hit and to the gesture recognisers of
 * that view and its ancestors.
 */
#include "platform/appkit/NSWindow.hpp"

#include <cmath>
#include <utility>

#include "platform/appkit/NSApplication.hpp"
#include "platform/appkit/NSEvent.hpp"
#include "platform/appkit/NSGestureRecognizer.hpp"
#include "platform/appkit/NSView.hpp"
#include "platform/appkit/NSViewController.hpp"

NSWindow::NSWindow() = default;
NSWindow::~NSWindow() = default;

void NSWindow::initWithContentRect(CGRect contentRect, NSWindowStyleMask style,
                                   NSBackingStoreType backing, bool defer) {
    (void)backing;
    (void)defer;
    styleMask_ = style;
    contentRect_ = contentRect;
    // The application follows the window in the responder chain; setContentView then places the
    // content view ahead of the window.
    setNextResponder(NSApp());
    setContentView(
        NSView::create(CGRectMake(0, 0, contentRect.size.width, contentRect.size.height)));
}

std::shared_ptr<NSWindow> NSWindow::create(CGRect contentRect, NSWindowStyleMask style,
                                           NSBackingStoreType backing, bool defer) {
    auto window = std::make_shared<NSWindow>();
    window->initWithContentRect(contentRect, style, backing, defer);
    return window;
}

void NSWindow::setTitle(std::string title) {
    title_ = std::move(title);
    if (peer_)
        peer_->setTitle(title_);
}

void NSWindow::setContentSize(CGSize size) {
    contentRect_.size = size;
    if (contentView_)
        contentView_->setFrame(CGRectMake(0, 0, size.width, size.height));
    layoutIfNeeded();
    if (peer_)
        peer_->setContentRect(contentRect_);
    setViewsNeedDisplay();
}

void NSWindow::center() {
    // A fixed fallback screen rectangle, used only when no backend can be asked. A 400 by 300
    // content centred in it gets origin (440, 362).
    CGRect screen = CGRectMake(0, 0, 1280, 1024);
    if (auto backend = NSApplication::backend())
        screen = backend->screenFrame();
    contentRect_.origin =
        CGPointMake(screen.origin.x + (screen.size.width - contentRect_.size.width) * 0.5,
                    screen.origin.y + (screen.size.height - contentRect_.size.height) * 0.5);
    if (peer_)
        peer_->setContentRect(contentRect_);
}

void NSWindow::setContentView(const std::shared_ptr<NSView>& view) {
    if (contentView_ == view)
        return;
    auto self = std::static_pointer_cast<NSWindow>(weak_from_this().lock());
    // Otherwise a press tracked in the old tree would keep sending drags and the release to views
    // that are no longer shown.
    cancelMouseTracking();
    if (contentView_) {
        contentView_->setWindow({});
        contentView_->setChainSuccessor(nullptr);
    }
    contentView_ = view;
    if (view) {
        // Taken out of any superview first, because a content view is a root view whose superview
        // space is the window's.
        view->removeFromSuperview();
        view->setFrame(CGRectMake(0, 0, contentRect_.size.width, contentRect_.size.height));
        view->setWindow(self);
        view->setChainSuccessor(self);
        // The new tree takes the window's current scale. Views whose scale changes are told, and
        // they mark themselves for layout and display.
        view->setBackingScaleFactor(backingScale_);
    }
    setViewsNeedDisplay();
}

void NSWindow::setBackingScaleFactor(CGFloat scale) {
    // Rejects NaN, infinite, zero and negative scales, and also a repeat of the current scale, so
    // an unchanged scale causes no redraw.
    if (!std::isfinite(scale) || !(scale > 0) || scale == backingScale_)
        return;
    backingScale_ = scale;
    if (contentView_)
        contentView_->setBackingScaleFactor(scale);
    setViewsNeedDisplay();
}

void NSWindow::setContentViewController(const std::shared_ptr<NSViewController>& controller) {
    contentViewController_ = controller;
    // view() loads the controller's view if it is not loaded yet, so loadView and viewDidLoad may
    // run here.
    setContentView(controller ? controller->view() : nullptr);
}

void NSWindow::makeKeyAndOrderFront(const std::shared_ptr<NSObject>& sender) {
    (void)sender;
    visible_ = true;
    if (!peer_) {
        if (auto backend = NSApplication::backend())
            peer_ = backend->makePeer(*this);
        // Areas marked before the peer existed never reached it, because only the first area after
        // an empty list tells the peer.
        if (peer_ && viewsNeedDisplay())
            peer_->setNeedsDisplay();
    }
    // After the peer has given the window its screen's scale: the views are
    // laid out once, for that scale.
    layoutIfNeeded();
    if (peer_)
        peer_->orderFront();
    NSApp()->windowDidOrderFront(std::static_pointer_cast<NSWindow>(weak_from_this().lock()));
}

void NSWindow::orderOut(const std::shared_ptr<NSObject>& sender) {
    (void)sender;
    visible_ = false;
    if (peer_)
        peer_->orderOut();
}

void NSWindow::performClose(const std::shared_ptr<NSObject>& sender) {
    (void)sender;
    close();
}

void NSWindow::close() {
    cancelMouseTracking();
    visible_ = false;
    // Moved out first: the peer may be what is calling.
    std::unique_ptr<NSWindowPeer> peer = std::move(peer_);
    // peer_ is left null, so a later makeKeyAndOrderFront asks the backend for a new peer.
    if (peer)
        peer->orderOut();
    NSApp()->windowDidClose(this);
}

void NSWindow::layoutIfNeeded() {
    if (contentView_)
        contentView_->layoutSubtreeIfNeeded();
}

void NSWindow::setViewsNeedDisplay() {
    setViewsNeedDisplayInRect(CGRectMake(0, 0, contentRect_.size.width, contentRect_.size.height));
}

void NSWindow::setViewsNeedDisplayInRect(CGRect rect) {
    const CGRect content = CGRectMake(0, 0, contentRect_.size.width, contentRect_.size.height);
    // The area is clipped to the content, rounded out to whole points, and clipped again. For
    // example, (10.5, 0, 20, 5) in a 100 by 100 content becomes (10, 0, 21, 5).
    const CGRect r = CGRectIntersection(CGRectIntegral(CGRectIntersection(rect, content)),
                                        CGRectIntegral(content));
    if (CGRectIsNull(r) || CGRectIsEmpty(r))
        return;
    auto contains = [](CGRect outer, CGRect inner) {
        return CGRectGetMinX(outer) <= CGRectGetMinX(inner) &&
               CGRectGetMinY(outer) <= CGRectGetMinY(inner) &&
               CGRectGetMaxX(inner) <= CGRectGetMaxX(outer) &&
               CGRectGetMaxY(inner) <= CGRectGetMaxY(outer);
    };
    const bool first = dirtyRects_.empty();
    for (const CGRect& d : dirtyRects_) {
        // An area already inside a collected one adds nothing, and collected areas inside the new
        // one are dropped, so no stored rectangle contains another.
        if (contains(d, r))
            return;
    }
    std::erase_if(dirtyRects_, [&](const CGRect& d) { return contains(r, d); });
    dirtyRects_.push_back(r);
    // Many small areas: one that holds them all.
    constexpr std::size_t kMostRects = 8;
    // When a ninth area arrives, the list collapses into the union of all areas, which can cover
    // parts that were never marked.
    if (dirtyRects_.size() > kMostRects) {
        CGRect all = CGRectNull;
        for (const CGRect& d : dirtyRects_)
            all = CGRectUnion(all, d);
        dirtyRects_.assign(1, all);
    }
    // The peer is told only when the list goes from empty to non-empty; takeRectsNeedingDisplay
    // empties it and so re-arms the notice.
    if (first && peer_)
        peer_->setNeedsDisplay();
}

std::vector<CGRect> NSWindow::takeRectsNeedingDisplay() {
    return std::exchange(dirtyRects_, {});
}

void NSWindow::sendEvent(NSEvent* event) {
    if (!event)
        return;
    switch (event->type()) {
    case NSEventType::LeftMouseDown: {
        cancelMouseTracking();
        if (!contentView_)
            return;
        // The content view's frame starts at the window's origin, so the window location serves
        // directly as a point in its superview's space.
        auto hit = contentView_->hitTest(event->locationInWindow());
        if (!hit)
            return;
        mouseView_ = hit;
        // Recognisers are gathered from the hit view outwards to the root, innermost first. They
        // are held weakly, so one that has been freed is skipped.
        for (auto v = hit; v; v = v->superview()) {
            for (const auto& r : v->gestureRecognizers())
                trackingRecognizers_.push_back(r);
        }
        for (const auto& weak : trackingRecognizers_) {
            if (auto r = weak.lock(); r && r->isEnabled())
                r->mouseDown(event);
        }
        hit->mouseDown(event);
        break;
    }
    case NSEventType::LeftMouseDragged: {
        // The loop walks a copy, so a handler that cancels or restarts tracking does not change
        // the list being walked.
        const auto recognizers = trackingRecognizers_;
        for (const auto& weak : recognizers) {
            if (auto r = weak.lock(); r && r->isEnabled())
                r->mouseDragged(event);
        }
        if (auto v = mouseView_.lock())
            v->mouseDragged(event);
        break;
    }
    case NSEventType::LeftMouseUp: {
        // Tracking is cleared before any handler runs, so tracking started by a handler is not
        // wiped out afterwards. clear() guarantees that the moved-from vector is empty.
        const auto recognizers = std::move(trackingRecognizers_);
        trackingRecognizers_.clear();
        auto v = mouseView_.lock();
        mouseView_.reset();
        for (const auto& weak : recognizers) {
            if (auto r = weak.lock(); r && r->isEnabled())
                r->mouseUp(event);
        }
        if (v)
            v->mouseUp(event);
        break;
    }
    }
}

void NSWindow::cancelMouseTracking() {
    // Once the list and the mouse view are cleared, every recogniser that is still alive gets
    // cancel, whether it is enabled or not.
    const auto recognizers = std::move(trackingRecognizers_);
    trackingRecognizers_.clear();
    mouseView_.reset();
    for (const auto& weak : recognizers) {
        if (auto r = weak.lock())
            r->cancel();
    }
}
