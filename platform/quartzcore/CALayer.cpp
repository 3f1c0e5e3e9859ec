#include "platform/quartzcore/CALayer.hpp"

#include <algorithm>

CGRect CALayer::frame() const {
    const CGFloat w = bounds_.size.width;
    const CGFloat h = bounds_.size.height;
    return CGRectMake(position_.x - anchorPoint_.x * w, position_.y - anchorPoint_.y * h, w, h);
}

void CALayer::setFrame(CGRect frame) {
    const CGRect f = CGRectStandardize(frame);
    bounds_.size = f.size;
    position_ = CGPointMake(f.origin.x + anchorPoint_.x * f.size.width,
                            f.origin.y + anchorPoint_.y * f.size.height);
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
}

void CALayer::removeFromSuperlayer() {
    auto super = superlayer_.lock();
    superlayer_.reset();
    if (!super)
        return;
    // The superlayer may hold the last reference to this layer.
    auto keep = weak_from_this().lock();
    auto& list = super->sublayers_;
    list.erase(
        std::remove_if(list.begin(), list.end(),
                       [this](const std::shared_ptr<CALayer>& l) { return l.get() == this; }),
        list.end());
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
