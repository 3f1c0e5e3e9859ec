// Views: a retained tree of rectangles, drawn by the view renderer
// (NSViewRendering.hpp) with cairo.
//
// A view's frame is its rectangle in its superview's coordinates; its bounds
// is its own coordinate space, origin (0, 0) and the frame's size. A flipped
// view has its origin at the top left with y growing downwards; otherwise at
// the bottom left with y upwards. A root view (the window's content view, or
// a view rendered on its own) takes its superview's space to be the window's
// (origin bottom left).
//
// Layout: setting a frame of another size marks the view as needing layout.
// A layout pass (layoutSubtreeIfNeeded, or the window's) runs, top down, for
// every view that needs it: layout(), then, when the view is a view
// controller's view, the controller's viewDidLayout. The base layout() does
// nothing.
//
// Constraints (NSLayoutConstraint.hpp): the base layout() sets the frames
// of the subviews that do not translate their autoresizing mask into
// constraints, from their active constraints and fitting sizes.
//
// Layer backing: setWantsLayer(true) gives the view a backing layer (a plain
// CALayer from makeBackingLayer) whose bounds follow the view's bounds. The
// renderer draws a view as: its layer's background colour over its bounds,
// its own drawRect, its layer's contents and sublayers, then its subviews in
// order.
//
// Needing display: setNeedsDisplay and setNeedsDisplayInRect mark an area of
// the view, and a change in its backing layer's tree marks the area the
// layer reports (CALayer.hpp); so do a new frame (the old and the new place),
// subviews added or removed and layer backing turned on or off. The area,
// clipped to this view and to every view above it as the renderer clips
// them, goes to the window, which collects it until its views are drawn.
#pragma once

#include <memory>
#include <vector>

#include "platform/appkit/NSLayoutConstraint.hpp"
#include "platform/appkit/NSResponder.hpp"
#include "platform/coregraphics/CGGeometry.hpp"

class CALayer;
class NSCoder;
class NSGestureRecognizer;
class NSViewController;
class NSWindow;

class NSView : public NSResponder {
  public:
    NSView() = default;

    // Initialisers; the view must be owned by a shared_ptr already.
    virtual void initWithFrame(CGRect frame);
    // False (and nothing set up) when the coder cannot be decoded.
    virtual bool initWithCoder(NSCoder* coder);
    // make_shared, then initWithFrame.
    template <class V = NSView> static std::shared_ptr<V> create(CGRect frame = CGRectZero) {
        auto view = std::make_shared<V>();
        view->initWithFrame(frame);
        return view;
    }

    CGRect frame() const { return frame_; }
    virtual void setFrame(CGRect frame);
    void setFrameSize(CGSize size);
    void setFrameOrigin(CGPoint origin);
    CGRect bounds() const { return CGRectMake(0, 0, frame_.size.width, frame_.size.height); }

    virtual bool isFlipped() const { return false; }

    // Subviews, back to front.
    const std::vector<std::shared_ptr<NSView>>& subviews() const { return subviews_; }
    // Appends the view on top, taking it from any earlier superview first.
    void addSubview(const std::shared_ptr<NSView>& view);
    void removeFromSuperview();
    std::shared_ptr<NSView> superview() const { return superview_.lock(); }
    // The window the view's tree is the content of, or null.
    std::shared_ptr<NSWindow> window() const;

    bool wantsLayer() const { return wantsLayer_; }
    virtual void setWantsLayer(bool wantsLayer);
    // The backing layer, or null.
    std::shared_ptr<CALayer> layer() const { return layer_; }
    virtual std::shared_ptr<CALayer> makeBackingLayer();

    // Layout.
    bool needsLayout() const { return needsLayout_; }
    void setNeedsLayout(bool needsLayout) { needsLayout_ = needsLayout; }
    virtual void layout();
    // Runs a layout pass over this view and its subtree (see above). While
    // it runs, images made without a context take the backing scale of the
    // view's window (NSImage::backingScaleFactorInEffect), so layer contents
    // made at layout are made for the window's screen.
    void layoutSubtreeIfNeeded();

    // Backing properties: the backing scale of the view's window, 1 for a
    // view that has never been in one. When it changes (the view comes into
    // a window of another scale, or its window's scale changes), the view's
    // backing layer takes it as contentsScale and then the view is told.
    // The base marks the view as needing layout and display, so that what is
    // made at layout (layer contents) is made again at the new scale.
    virtual void viewDidChangeBackingProperties();

    // Constraint-based layout (NSLayoutConstraint.hpp). A view translates
    // its autoresizing mask (keeps the frame it is given) until this is
    // turned off.
    bool translatesAutoresizingMaskIntoConstraints() const { return translatesMask_; }
    void setTranslatesAutoresizingMaskIntoConstraints(bool translates);
    NSLayoutXAxisAnchor centerXAnchor();
    NSLayoutYAxisAnchor centerYAnchor();
    NSLayoutDimension widthAnchor();
    NSLayoutDimension heightAnchor();
    // The active constraints whose first item is this view.
    const std::vector<std::shared_ptr<NSLayoutConstraint>>& constraints() const {
        return constraints_;
    }
    // The natural size of the content, NSViewNoIntrinsicMetric along an axis
    // that has none (the base view has none on either).
    virtual CGSize intrinsicContentSize() const;
    // Asks the superview for a layout pass.
    void invalidateIntrinsicContentSize();
    // The size the view takes when no "==" constraint sets it: the
    // intrinsic content size, and the frame's size along an axis without one.
    virtual CGSize fittingSize() const;

    // Drawing. drawRect runs with a graphics context current whose user
    // space is the view's bounds (flipped as the view is).
    virtual void drawRect(CGRect dirtyRect);
    bool needsDisplay() const { return needsDisplay_; }
    // True marks the whole view for redrawing (see above); false only
    // clears the flag.
    void setNeedsDisplay(bool needsDisplay);
    // Marks a rectangle of the view's bounds for redrawing.
    void setNeedsDisplayInRect(CGRect rect);

    // Gesture recognisers, owned by the view.
    const std::vector<std::shared_ptr<NSGestureRecognizer>>& gestureRecognizers() const {
        return recognizers_;
    }
    void addGestureRecognizer(const std::shared_ptr<NSGestureRecognizer>& recognizer);
    void removeGestureRecognizer(const std::shared_ptr<NSGestureRecognizer>& recognizer);

    // The farthest descendant (or this view) that contains `point`, given in
    // the superview's coordinates; null when the point is outside the frame.
    // Later subviews are tested first.
    virtual std::shared_ptr<NSView> hitTest(CGPoint point);

    // Point conversion between this view and another in the same window, or
    // the window's coordinates when `view` is null.
    CGPoint convertPointFromView(CGPoint point, const NSView* view) const;
    CGPoint convertPointToView(CGPoint point, const NSView* view) const;

    // The controller whose view this is, if any.
    std::shared_ptr<NSViewController> viewController() const { return controller_.lock(); }

  private:
    friend class NSViewController;
    friend class NSWindow;

    // Transform from this view's bounds to its superview's (the window's
    // for a root view), and to window coordinates.
    CGAffineTransform transformToSuperview() const;
    CGAffineTransform transformToWindow() const;
    // Makes the backing layer tell this view what of it needs display.
    void observeLayer();
    // Makes `next` follow this view in the responder chain, after the view's
    // controller when it has one (view -> controller -> next).
    void setChainSuccessor(const std::shared_ptr<NSResponder>& next);
    // Gives the backing layer, if any, the view's bounds and its frame's
    // centre as position.
    void placeLayer();
    void setWindow(const std::weak_ptr<NSWindow>& window);
    // The layout pass itself, this view and its subtree.
    void layoutSubtree();
    // Gives this view and its subtree the backing scale, telling each view
    // whose scale it changes, top down.
    void setBackingScaleFactor(CGFloat scale);

    CGRect frame_ = CGRectZero;
    std::vector<std::shared_ptr<NSView>> subviews_;
    std::weak_ptr<NSView> superview_;
    std::weak_ptr<NSWindow> window_; // set on the content view only
    std::weak_ptr<NSViewController> controller_;
    bool wantsLayer_ = false;
    std::shared_ptr<CALayer> layer_;
    bool needsLayout_ = true;
    bool needsDisplay_ = true;
    CGFloat backingScale_ = 1;
    std::vector<std::shared_ptr<NSGestureRecognizer>> recognizers_;
    friend class NSLayoutConstraint;
    bool translatesMask_ = true;
    std::vector<std::shared_ptr<NSLayoutConstraint>> constraints_;
};
