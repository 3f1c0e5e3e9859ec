/*
 * Layers keep geometry, a background color, image contents and sublayers, and report the areas
 * that need redrawing up the tree. Each setter returns early when nothing changes; otherwise it
 * marks the area covered before and after. setNeedsDisplayInRect converts that area into each
 * superlayer's space until it reaches a root layer, which passes it, standardized, to its display
 * observer. An image is scanned once in setContents for its painted part, which is kept as
 * fractions of the unit square so that contentsRect follows later bounds changes without another
 * scan.
 */
#include "platform/quartzcore/CALayer.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// The part of the unit square where the image has pixels that are not
// transparent, widened by a pixel (what filtering spreads when the image is
// scaled or turned) and mirrored top to bottom; null when all are.
CGRect paintedBox(const CGImage& image) {
    cairo_surface_t* surface = image.surface();
    const int w = cairo_image_surface_get_width(surface);
    const int h = cairo_image_surface_get_height(surface);
    if (w <= 0 || h <= 0)
        return CGRectNull;
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    // The bounds start inverted so the first opaque pixel sets all four; if x2 is still -1 after
    // the scan, no pixel was opaque.
    int x1 = w, y1 = h, x2 = -1, y2 = -1;
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * stride);
        for (int x = 0; x < w; ++x) {
            // The top byte of each native 32-bit pixel is read as alpha, as in cairo's ARGB32
            // layout.
            if ((row[x] >> 24) == 0)
                continue;
            x1 = std::min(x1, x);
            x2 = std::max(x2, x);
            y1 = std::min(y1, y);
            y2 = std::max(y2, y);
        }
    }
    if (x2 < 0)
        return CGRectNull;
    x1 = std::max(0, x1 - 1);
    y1 = std::max(0, y1 - 1);
    // Widens by one pixel and makes x2 and y2 exclusive ends: a single opaque pixel at (5,5) in a
    // 10x10 image gives columns 4 to 7, a 3-pixel box.
    x2 = std::min(w, x2 + 2);
    y2 = std::min(h, y2 + 2);
    // The box is joined with its mirror, so it holds for either row order: rows 1 to 4 of 10 give
    // y1 1 and y2 4, so top is min(1,6)=1 and bottom is max(4,9)=9.
    const int top = std::min(y1, h - y2), bottom = std::max(y2, h - y1);
    return CGRectMake(double(x1) / w, double(top) / h, double(x2 - x1) / w,
                      double(bottom - top) / h);
}

// Two null references count as equal, and so do two colors that compare equal; a null and a
// non-null color never do.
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
    // Both the old and the new painted parts are marked, so an area that the old image covered and
    // a smaller new image leaves bare is still redrawn.
    const CGRect before = contentsRect();
    contents_ = std::move(contents);
    contentsBox_ = contents_ ? paintedBox(*contents_) : CGRectNull;
    setNeedsDisplayInRect(CGRectUnion(before, contentsRect()));
}

// Scales the stored fractions into the standardized bounds: a box (0.25,0,0.5,1) in bounds
// (0,0,200,100) gives (50,0,100,100).
CGRect CALayer::contentsRect() const {
    if (CGRectIsNull(contentsBox_))
        return CGRectNull;
    const CGRect b = CGRectStandardize(bounds_);
    return CGRectMake(b.origin.x + contentsBox_.origin.x * b.size.width,
                      b.origin.y + contentsBox_.origin.y * b.size.height,
                      contentsBox_.size.width * b.size.width,
                      contentsBox_.size.height * b.size.height);
}

template <class Change> void CALayer::changeGeometry(Change change) {
    // A root layer is placed by what shows it (a view its backing layer),
    // which marks its own area when it moves.
    auto super = superlayer();
    if (!super) {
        change();
        return;
    }
    // The covered rect is taken before the change and again after it, so both the area left and
    // the area entered are redrawn.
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

// Ignores the transform: with position (100,50), anchor (0.5,0.5) and bounds 40x20, the frame's
// origin is (80,40).
CGRect CALayer::frame() const {
    const CGFloat w = bounds_.size.width;
    const CGFloat h = bounds_.size.height;
    return CGRectMake(position_.x - anchorPoint_.x * w, position_.y - anchorPoint_.y * h, w, h);
}

// The bounds origin is kept and only their size changes; the position is placed where the anchor
// falls within the new frame.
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
    // A layer has one superlayer, so it leaves its old one first; keep holds it alive through that
    // removal.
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

// Each level converts the rect into its superlayer's space before passing it up.
void CALayer::setNeedsDisplayInRect(CGRect rect) {
    // Nothing shows of an empty or unbounded area.
    if (CGRectIsNull(rect) || CGRectIsEmpty(rect) || !CGRectIsFinite(rect))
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
    // A background paints the whole bounds; without one, only the painted part of the contents
    // counts, and then the sublayers' covered areas are added in this layer's space.
    CGRect r = backgroundColor_ ? CGRectStandardize(bounds_) : contentsRect();
    for (const auto& sub : sublayers_)
        r = CGRectUnion(r, sub->coveredRect());
    return r;
}

CGRect CALayer::coveredRect() const {
    const CGRect r = CGRectApplyAffineTransform(paintedRect(), affineTransformToSuperlayer());
    // A non-finite rect becomes null, which setNeedsDisplayInRect then ignores.
    return CGRectIsFinite(r) ? r : CGRectNull;
}

// With an identity transform, bounds (0,0,40,20), anchor (0.5,0.5) and position (100,50), ax is 20
// and ay is 10, so tx is 80 and ty is 40, and point (0,0) lands at the frame's origin (80,40).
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
