/*
 * Keeps a tree of views with their frames, optional backing layers, backing scale and gesture
 * recognizers, and links each view into the responder chain through its superview or its
 * controller. Redraw requests climb from a view to its window, clipped and mapped through each
 * frame on the way. Layout runs top down, with each view's own layout before its subviews'. Points
 * convert between views by composing each view's transform to its superview up to the root,
 * flipping vertically wherever a view and its superview differ in isFlipped. The links come from
 * weak_from_this, so views must be owned by a shared pointer.
 */
#include "platform/appkit/NSView.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "platform/appkit/NSGestureRecognizer.hpp"
#include "platform/appkit/NSImage.hpp"
#include "platform/appkit/NSViewController.hpp"
#include "platform/appkit/NSWindow.hpp"
#include "platform/foundation/NSCoder.hpp"
#include "platform/quartzcore/CALayer.hpp"

namespace {

// first, then second
CGAffineTransform concat(const CGAffineTransform& first, const CGAffineTransform& second) {
    // CoreGraphics applies a transform to a row vector (x, y, 1), so this product maps a point by
    // first and then by second. Example: a view at origin (10, 20) inside an unflipped superview
    // placed at (5, 0) sends (1, 1) to (11, 21), then to (16, 21).
    return CGAffineTransform{
        first.a * second.a + first.b * second.c,
        first.a * second.b + first.b * second.d,
        first.c * second.a + first.d * second.c,
        first.c * second.b + first.d * second.d,
        first.tx * second.a + first.ty * second.c + second.tx,
        first.tx * second.b + first.ty * second.d + second.ty,
    };
}

CGAffineTransform invert(const CGAffineTransform& t) {
    const CGFloat det = t.a * t.d - t.b * t.c;
    // The transforms built here are translations with d of 1 or -1, and concat keeps that form, so
    // their determinant is never zero.
    if (det == 0)
        return t;
    const CGFloat a = t.d / det, b = -t.b / det, c = -t.c / det, d = t.a / det;
    return CGAffineTransform{a, b, c, d, -(a * t.tx + c * t.ty), -(b * t.tx + d * t.ty)};
}

} // namespace

void NSView::initWithFrame(CGRect frame) {
    frame_ = frame;
    if (layer_)
        layer_->setBounds(bounds());
}

bool NSView::initWithCoder(NSCoder* coder) {
    if (!coder || !coder->decodingSucceeds())
        return false;
    // A decoded view starts with a zero frame.
    frame_ = CGRectZero;
    return true;
}

void NSView::setFrame(CGRect frame) {
    // An unchanged frame still re-places the layer but marks nothing for display.
    if (frame == frame_) {
        placeLayer();
        return;
    }
    // Only a change of size asks for layout; a move alone leaves the subviews where they are.
    if (frame.size != frame_.size)
        needsLayout_ = true;
    const CGRect old = frame_;
    frame_ = frame;
    placeLayer();
    // Where the view was, and where it is.
    if (auto super = superview())
        super->setNeedsDisplayInRect(old);
    else if (auto w = window_.lock())
        w->setViewsNeedDisplayInRect(old);
    setNeedsDisplay(true);
}

void NSView::placeLayer() {
    if (!layer_)
        return;
    layer_->setBounds(bounds());
    // The layer is positioned at the frame's centre, in the superview's coordinates.
    layer_->setPosition(CGPointMake(CGRectGetMidX(frame_), CGRectGetMidY(frame_)));
}

void NSView::setFrameSize(CGSize size) {
    setFrame(CGRect{frame_.origin, size});
}

void NSView::setFrameOrigin(CGPoint origin) {
    setFrame(CGRect{origin, frame_.size});
}

void NSView::addSubview(const std::shared_ptr<NSView>& view) {
    if (!view || view.get() == this)
        return;
    // A view cannot hold one of its own ancestors.
    for (auto up = superview(); up; up = up->superview()) {
        if (up == view)
            return;
    }
    // This copy is needed because `view` may refer to the very pointer in the old superview's
    // subviews_ that removeFromSuperview erases.
    std::shared_ptr<NSView> keep = view;
    keep->removeFromSuperview();
    subviews_.push_back(keep);
    auto self = std::static_pointer_cast<NSView>(weak_from_this().lock());
    keep->superview_ = self;
    // The subview's controller, when it has one, and otherwise the subview itself, gets this view
    // as its next responder.
    keep->setChainSuccessor(self);
    // Only a subtree that is already in a window takes the window's backing scale here.
    if (auto w = window())
        keep->setBackingScaleFactor(w->backingScaleFactor());
    setNeedsDisplayInRect(keep->frame_);
}

void NSView::removeFromSuperview() {
    auto super = superview_.lock();
    // The link is cleared before anything else, so a view with no superview returns at once.
    superview_.reset();
    if (!super)
        return;
    setChainSuccessor(nullptr);
    // The superview may hold the last reference to this view.
    auto keep = weak_from_this().lock();
    auto& list = super->subviews_;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [this](const std::shared_ptr<NSView>& v) { return v.get() == this; }),
               list.end());
    // The frame is in the old superview's coordinates, so this marks the area the view leaves.
    super->setNeedsDisplayInRect(frame_);
}

std::shared_ptr<NSWindow> NSView::window() const {
    const NSView* root = this;
    std::shared_ptr<NSView> up = superview();
    while (up) {
        root = up.get();
        up = up->superview();
    }
    // Only the root view's window_ counts; a subview's own window_ is not read.
    return root->window_.lock();
}

void NSView::setChainSuccessor(const std::shared_ptr<NSResponder>& next) {
    if (auto controller = viewController())
        controller->setNextResponder(next);
    else
        setNextResponder(next);
}

void NSView::setWindow(const std::weak_ptr<NSWindow>& window) {
    window_ = window;
}

void NSView::setWantsLayer(bool wantsLayer) {
    wantsLayer_ = wantsLayer;
    if (wantsLayer && !layer_) {
        // A new layer takes the current backing scale and the view's geometry, and reports its
        // redraw requests back through observeLayer.
        layer_ = makeBackingLayer();
        layer_->setContentsScale(backingScale_);
        placeLayer();
        observeLayer();
    } else if (!wantsLayer && layer_) {
        // The observer is cleared so the dropped layer no longer calls back into this view.
        layer_->setDisplayObserver(nullptr);
        layer_ = nullptr;
    }
    setNeedsDisplay(true);
}

void NSView::observeLayer() {
    if (!layer_)
        return;
    // The backing layer's space is the view's bounds.
    std::weak_ptr<NSView> weak = std::static_pointer_cast<NSView>(weak_from_this().lock());
    // The callback holds the view weakly, so the layer the view owns does not keep the view alive.
    // Once the view is gone, the callback does nothing.
    layer_->setDisplayObserver([weak](CGRect rect) {
        if (auto view = weak.lock())
            view->setNeedsDisplayInRect(rect);
    });
}

std::shared_ptr<CALayer> NSView::makeBackingLayer() {
    return CALayer::layer();
}

void NSView::layout() {
    NSLayoutSolveSubviews(*this);
}

void NSView::layoutSubtreeIfNeeded() {
    // With a window, its backing scale is held by a BackingScaleScope for the whole pass and
    // released on return. Without a window, no scale is set.
    std::optional<NSImage::BackingScaleScope> scale;
    if (auto w = window())
        scale.emplace(w->backingScaleFactor());
    layoutSubtree();
}

void NSView::layoutSubtree() {
    // Keeps this view alive should its own layout take it out of the tree.
    auto keep = weak_from_this().lock();
    if (needsLayout_) {
        // The flag is cleared before layout, so a request made during layout is kept for the next
        // pass instead of being lost.
        needsLayout_ = false;
        auto controller = viewController();
        if (controller)
            controller->viewWillLayout();
        layout();
        if (controller)
            controller->viewDidLayout();
    }
    // A copy: layout code may add or remove subviews.
    const auto children = subviews_;
    // Children are laid out after their parent, so they see the frames the parent's layout gave
    // them.
    for (const auto& child : children)
        child->layoutSubtree();
}

void NSView::viewDidChangeBackingProperties() {
    needsLayout_ = true;
    setNeedsDisplay(true);
}

void NSView::setBackingScaleFactor(CGFloat scale) {
    auto keep = weak_from_this().lock();
    // Children are visited even when this view's scale did not change, so every view below ends at
    // `scale`.
    if (scale != backingScale_) {
        backingScale_ = scale;
        if (layer_)
            layer_->setContentsScale(scale);
        viewDidChangeBackingProperties();
    }
    const auto children = subviews_;
    for (const auto& child : children)
        child->setBackingScaleFactor(scale);
}

void NSView::drawRect(CGRect dirtyRect) {
    (void)dirtyRect;
}

void NSView::setNeedsDisplay(bool needsDisplay) {
    // Clearing applies only to this view's flag; nothing is passed up.
    if (needsDisplay)
        setNeedsDisplayInRect(bounds());
    else
        needsDisplay_ = false;
}

void NSView::setNeedsDisplayInRect(CGRect rect) {
    needsDisplay_ = true;
    // Up to the root view, clipped by each view on the way.
    CGRect r = CGRectStandardize(rect);
    const NSView* view = this;
    std::shared_ptr<NSView> hold;
    for (;;) {
        // Example: a rect (90, 0, 20, 10) in a view 100 wide is clipped to (90, 0, 10, 10) before
        // it moves up. A rect that falls wholly outside any view on the way is dropped without
        // reaching the window.
        r = CGRectIntersection(r, view->bounds());
        if (CGRectIsNull(r) || CGRectIsEmpty(r) || !CGRectIsFinite(r))
            return;
        r = CGRectApplyAffineTransform(r, view->transformToSuperview());
        auto super = view->superview();
        if (!super)
            break;
        // `hold` keeps each superview alive while `view` points into it.
        hold = std::move(super);
        view = hold.get();
    }
    // A root with no window ends the request here; only the starting view's needsDisplay_ was set.
    if (auto w = view->window_.lock())
        w->setViewsNeedDisplayInRect(r);
}

void NSView::addGestureRecognizer(const std::shared_ptr<NSGestureRecognizer>& recognizer) {
    if (!recognizer)
        return;
    // A recognizer belongs to one view at a time; moving it takes it away from its old view first.
    if (auto old = recognizer->view())
        old->removeGestureRecognizer(recognizer);
    recognizers_.push_back(recognizer);
    recognizer->view_ = std::static_pointer_cast<NSView>(weak_from_this().lock());
}

void NSView::removeGestureRecognizer(const std::shared_ptr<NSGestureRecognizer>& recognizer) {
    auto it = std::find(recognizers_.begin(), recognizers_.end(), recognizer);
    if (it == recognizers_.end())
        return;
    recognizer->view_.reset();
    recognizers_.erase(it);
}

std::shared_ptr<NSView> NSView::hitTest(CGPoint point) {
    const CGRect f = CGRectStandardize(frame_);
    // The point is in the superview's coordinates. The test is half-open, so a point on the
    // frame's maximum x or y edge misses.
    if (!(point.x >= f.origin.x && point.x < f.origin.x + f.size.width && point.y >= f.origin.y &&
          point.y < f.origin.y + f.size.height))
        return nullptr;
    // The point in this view's bounds.
    auto super = superview();
    const bool superFlipped = super ? super->isFlipped() : false;
    CGPoint local{point.x - frame_.origin.x, point.y - frame_.origin.y};
    // Example: for a view 30 high whose superview differs in flipping, a point 5 from the frame's
    // origin edge becomes local y 25.
    if (superFlipped != isFlipped())
        local.y = frame_.size.height - local.y;
    // Subviews are tried last to first, so where they overlap, the one added last wins. When no
    // subview is hit, the view itself is returned.
    for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
        if (auto hit = (*it)->hitTest(local))
            return hit;
    }
    return std::static_pointer_cast<NSView>(weak_from_this().lock());
}

CGAffineTransform NSView::transformToSuperview() const {
    auto super = superview();
    const bool superFlipped = super ? super->isFlipped() : false;
    CGAffineTransform toSuper{1, 0, 0, 1, frame_.origin.x, frame_.origin.y};
    if (superFlipped != isFlipped()) {
        // Example: with frame origin y 20, height 30, a flipped superview and an unflipped view,
        // y' = 50 - y. The view's bottom (y 0) lands at 50, the frame's lower edge in the flipped
        // superview.
        toSuper.d = -1;
        toSuper.ty = frame_.origin.y + frame_.size.height;
    }
    return toSuper;
}

CGAffineTransform NSView::transformToWindow() const {
    const CGAffineTransform toSuper = transformToSuperview();
    auto super = superview();
    if (!super)
        return toSuper;
    // This view's step is applied first, then each superview's up to the root, including the
    // root's own frame origin.
    return concat(toSuper, super->transformToWindow());
}

CGPoint NSView::convertPointFromView(CGPoint point, const NSView* view) const {
    const CGPoint inWindow =
        view ? CGPointApplyAffineTransform(point, view->transformToWindow()) : point;
    return CGPointApplyAffineTransform(inWindow, invert(transformToWindow()));
}

CGPoint NSView::convertPointToView(CGPoint point, const NSView* view) const {
    const CGPoint inWindow = CGPointApplyAffineTransform(point, transformToWindow());
    return view ? CGPointApplyAffineTransform(inWindow, invert(view->transformToWindow()))
                : inWindow;
}
