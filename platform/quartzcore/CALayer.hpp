// Layers: a retained tree of rectangles with a background colour, a bitmap
// as contents and a transform, drawn by the view renderer.
//
// Geometry: a layer's bounds is its own coordinate space; its position is
// where its anchor point (a unit-square fraction of the bounds, default the
// centre) lies in the superlayer's space; the transform applies about the
// anchor point. A view's backing layer shares the view's coordinate space
// (flipped when the view is), so a sublayer whose bounds equal the view's
// bounds and whose position is the view's centre covers the view exactly,
// and a rotation about z by a positive angle turns it clockwise on screen in
// a flipped view.
//
// Drawing order of one layer: background colour over its bounds, then its
// contents stretched to the bounds (the image's top row at the top of the
// layer whatever the flippedness), then its sublayers in order. Changes are
// never animated.
//
// Needing display: a change that alters what is seen (contents, background
// colour, bounds, position, anchor point, transform, sublayers added or
// removed) marks the area it touches as needing display, and so does
// setNeedsDisplay. A geometry change marks the bounding box of the area the
// layer and its sublayers covered before and cover after. The mark travels
// up to the root of the layer tree, through each layer's transform, and on
// to the root's display observer (a view, for the layer that backs it), in
// the root's bounds space. The area of contents is where their pixels are
// not transparent. Setting a property to the value it has marks
// nothing, and neither does moving the root (what shows it, such as the
// view a backing layer belongs to, marks its own area).
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/coregraphics/CGColor.hpp"
#include "platform/coregraphics/CGGeometry.hpp"
#include "platform/coregraphics/CGImage.hpp"
#include "platform/foundation/NSObject.hpp"
#include "platform/quartzcore/CATransform3D.hpp"

class CALayer : public NSObject {
  public:
    CALayer() = default;
    static std::shared_ptr<CALayer> layer() { return std::make_shared<CALayer>(); }

    CGColorRef backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(CGColorRef color);

    CGRect bounds() const { return bounds_; }
    void setBounds(CGRect bounds);
    CGPoint position() const { return position_; }
    void setPosition(CGPoint position);
    CGPoint anchorPoint() const { return anchorPoint_; }
    void setAnchorPoint(CGPoint anchorPoint);
    // The untransformed rectangle in the superlayer's space that the bounds
    // occupy; setting it sets the bounds' size and the position.
    CGRect frame() const;
    void setFrame(CGRect frame);

    CATransform3D transform() const { return transform_; }
    void setTransform(const CATransform3D& transform);

    // The bitmap the layer shows, or none.
    CGImageRef contents() const { return contents_; }
    void setContents(CGImageRef contents);

    // Marks the layer's bounds, or a rectangle in its bounds space, as
    // needing display (see above).
    void setNeedsDisplay();
    void setNeedsDisplayInRect(CGRect rect);
    // Told the areas, in this layer's bounds space, that need display when
    // this layer is the root of its tree. Replaces any earlier observer; an
    // empty function removes it.
    void setDisplayObserver(std::function<void(CGRect)> observer);

    const std::vector<std::shared_ptr<CALayer>>& sublayers() const { return sublayers_; }
    // Appends the layer on top of the others, taking it from any earlier
    // superlayer first.
    void addSublayer(const std::shared_ptr<CALayer>& layer);
    void removeFromSuperlayer();
    std::shared_ptr<CALayer> superlayer() const { return superlayer_.lock(); }

    // Pixels of the contents per point of the bounds that the contents are
    // made for (1 until set). The contents are stretched over the bounds
    // whatever this says; a view sets its backing layer's to its window's
    // backing scale.
    CGFloat contentsScale() const { return contentsScale_; }
    void setContentsScale(CGFloat scale) { contentsScale_ = scale; }

    // The transform from this layer's bounds space to its superlayer's:
    // translate the anchor to the origin, apply the transform, move to the
    // position.
    CGAffineTransform affineTransformToSuperlayer() const;

  private:
    // What the layer and its sublayers may paint: in its bounds space, and
    // in its superlayer's.
    CGRect paintedRect() const;
    // Where the contents paint in the bounds (see contentsBox_).
    CGRect contentsRect() const;
    CGRect coveredRect() const;
    // Marks what the layer covered before `change` and covers after it.
    template <class Change> void changeGeometry(Change change);

    CGColorRef backgroundColor_;
    CGRect bounds_ = CGRectZero;
    CGPoint position_ = CGPointZero;
    CGPoint anchorPoint_ = {0.5, 0.5};
    CATransform3D transform_ = CATransform3DIdentity;
    CGImageRef contents_;
    CGFloat contentsScale_ = 1;
    // The part of the unit square of the bounds where the contents have
    // pixels that are not transparent (widened by one pixel, and mirrored
    // top to bottom: the contents show either way up), or null.
    CGRect contentsBox_ = CGRectNull;
    std::vector<std::shared_ptr<CALayer>> sublayers_;
    std::weak_ptr<CALayer> superlayer_;
    std::function<void(CGRect)> displayObserver_;
};
