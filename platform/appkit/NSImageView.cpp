/*
 * Computes where an image sits inside a rectangle and draws an image view's image there. drawRect
 * asks imageRect, which fits the image's size into the view's bounds under its scaling, and draws
 * only when that rectangle has area.
 */
#include "platform/appkit/NSImageView.hpp"

#include <algorithm>
#include <cmath>

#include "platform/appkit/NSImage.hpp"

CGRect NSImageFitRect(CGSize imageSize, CGRect container, NSImageScaling scaling) {
    const CGRect c = CGRectStandardize(container);
    const CGFloat iw = imageSize.width, ih = imageSize.height;
    // The negated comparisons also reject NaN; the result is then an empty rectangle at the
    // container's centre, which drawRect skips.
    if (!(iw > 0) || !(ih > 0) || !std::isfinite(iw) || !std::isfinite(ih) || !(c.size.width > 0) ||
        !(c.size.height > 0))
        return CGRect{{CGRectGetMidX(c), CGRectGetMidY(c)}, CGSizeZero};
    CGFloat w = iw, h = ih;
    switch (scaling) {
    case NSImageScaleAxesIndependently:
        return c;
    // Natural size, centred, which can overhang the container on any side.
    case NSImageScaleNone:
        break;
    default: {
        // Unknown scalings also land here. E.g. a 200 by 100 image in a 100 by 100 container:
        // scale min(0.5, 1) = 0.5, giving 100 by 50 offset 25 on y.
        CGFloat scale = std::min(c.size.width / iw, c.size.height / ih);
        if (scaling != NSImageScaleProportionallyUpOrDown)
            scale = std::min<CGFloat>(scale, 1);
        w = iw * scale;
        h = ih * scale;
        break;
    }
    }
    return CGRectMake(c.origin.x + (c.size.width - w) * 0.5, c.origin.y + (c.size.height - h) * 0.5,
                      w, h);
}

std::shared_ptr<NSImageView> NSImageView::imageViewWithImage(std::shared_ptr<NSImage> image) {
    // A null image gives a zero-sized frame.
    const CGSize size = image ? image->size() : CGSizeZero;
    auto view = NSView::create<NSImageView>(CGRect{CGPointZero, size});
    view->setImageScaling(NSImageScaleProportionallyUpOrDown);
    view->setImage(std::move(image));
    return view;
}

void NSImageView::setImage(std::shared_ptr<NSImage> image) {
    image_ = std::move(image);
    setNeedsDisplay(true);
}

void NSImageView::setImageScaling(NSImageScaling scaling) {
    scaling_ = scaling;
    setNeedsDisplay(true);
}

CGRect NSImageView::imageRect() const {
    if (!image_)
        return CGRectZero;
    return NSImageFitRect(image_->size(), bounds(), scaling_);
}

void NSImageView::drawRect(CGRect dirtyRect) {
    (void)dirtyRect;
    if (!image_)
        return;
    const CGRect r = imageRect();
    if (r.size.width > 0 && r.size.height > 0)
        image_->drawInRect(r);
}
