#include "platform/quartzcore/CALayer.hpp"

#include <algorithm>
#include <cmath>

namespace {

bool finiteRect(CGRect r) {
    return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width) &&
           std::isfinite(r.size.height);
}

bool sameColor(const CGColorRef& a, const CGColorRef& b) {
    if (a == b)
        return true;
    return a && b && *a == *b;
}

} // namespace

void CALayer::setBackgroundColor(CGColorRef color) {
    if (sameColor(color, backgroundColor_))
        return;
    backgroundColor_ = std::move(color);
    setNeedsDisplay();
}

void CALayer::setContents(CGImageRef contents) {
    if (contents == contents_)
        return;
    contents_ = std::move(contents);
    setNeedsDisplay();
}

template <class Change> void CALayer::changeGeometry(Change change) {
    // A root layer is placed by what shows it (a view its backing layer),
    // which marks its own area when it moves.
    auto super = superlayer();
    if (!super) {
        change();
        return;
    }
    const CGRect before = coveredRect();
    change();
    super->setNeedsDisplayInRect(CGRectUnion(before, coveredRect()));
}

void CALayer::setBounds(CGRect bounds) {
    if (bounds == bounds_)
        return;
    changeGeometry([&] { bounds_ = bounds; });
}

void CALayer::setPosition(CGPoint position) {
    if (position == position_)
        return;
    changeGeometry([&] { position_ = position; });
}

void CALayer::setAnchorPoint(CGPoint anchorPoint) {
    if (anchorPoint == anchorPoint_)
        return;
    changeGeometry([&] { anchorPoint_ = anchorPoint; });
}

void CALayer::setTransform(const CATransform3D& transform) {
    if (CATransform3DEqualToTransform(transform, transform_))
        return;
    changeGeometry([&] { transform_ = transform; });
}

CGRect CALayer::frame() const {
    const CGFloat w = bounds_.size.width;
    const CGFloat h = bounds_.size.height;
    return CGRectMake(position_.x - anchorPoint_.x * w, position_.y - anchorPoint_.y * h, w, h);
}

void CALayer::setFrame(CGRect frame) {
    const CGRect f = CGRectStandardize(frame);
    const CGRect bounds{bounds_.origin, f.size};
    const CGPoint position = CGPointMake(f.origin.x + anchorPoint_.x * f.size.width,
                                         f.origin.y + anchorPoint_.y * f.size.height);
    if (bounds == bounds_ && position == position_)
        return;
    changeGeometry([&] {
        bounds_ = bounds;
        position_ = position;
    });
}

void CALayer::addSublayer(const std::shared_ptr<CALayer>& layer) {
    if (!layer || layer.get() == this)
        return;
    // A layer cannot hold one of its own ancestors.
    for (auto up = superlayer(); up; up = up->superlayer()) {
        if (up == layer)
            return;
    }
    std::shared_ptr<CALayer> keep = layer;
    keep->removeFromSuperlayer();
    sublayers_.push_back(keep);
    keep->superlayer_ = std::static_pointer_cast<CALayer>(weak_from_this().lock());
    setNeedsDisplayInRect(keep->coveredRect());
}

void CALayer::removeFromSuperlayer() {
    auto super = superlayer_.lock();
    if (!super) {
        superlayer_.reset();
        return;
    }
    const CGRect covered = coveredRect();
    superlayer_.reset();
    // The superlayer may hold the last reference to this layer.
    auto keep = weak_from_this().lock();
    auto& list = super->sublayers_;
    list.erase(
        std::remove_if(list.begin(), list.end(),
                       [this](const std::shared_ptr<CALayer>& l) { return l.get() == this; }),
        list.end());
    super->setNeedsDisplayInRect(covered);
}

void CALayer::setNeedsDisplay() {
    setNeedsDisplayInRect(bounds_);
}

void CALayer::setNeedsDisplayInRect(CGRect rect) {
    // Nothing shows of an empty or unbounded area.
    if (CGRectIsNull(rect) || CGRectIsEmpty(rect) || !finiteRect(rect))
        return;
    if (auto super = superlayer()) {
        super->setNeedsDisplayInRect(
            CGRectApplyAffineTransform(rect, affineTransformToSuperlayer()));
        return;
    }
    if (displayObserver_) {
        // A copy: the observer may replace itself.
        auto observer = displayObserver_;
        observer(CGRectStandardize(rect));
    }
}

void CALayer::setDisplayObserver(std::function<void(CGRect)> observer) {
    displayObserver_ = std::move(observer);
}

CGRect CALayer::paintedRect() const {
    CGRect r = CGRectStandardize(bounds_);
    for (const auto& sub : sublayers_)
        r = CGRectUnion(r, sub->coveredRect());
    return r;
}

CGRect CALayer::coveredRect() const {
    const CGRect r = CGRectApplyAffineTransform(paintedRect(), affineTransformToSuperlayer());
    return finiteRect(r) ? r : CGRectNull;
}

CGAffineTransform CALayer::affineTransformToSuperlayer() const {
    const CGAffineTransform t = CATransform3DGetAffineTransform(transform_);
    const CGFloat ax = bounds_.origin.x + anchorPoint_.x * bounds_.size.width;
    const CGFloat ay = bounds_.origin.y + anchorPoint_.y * bounds_.size.height;
    // p -> position + t(p - anchor)
    CGAffineTransform r = t;
    r.tx = position_.x + t.tx - (t.a * ax + t.c * ay);
    r.ty = position_.y + t.ty - (t.b * ax + t.d * ay);
    return r;
}
