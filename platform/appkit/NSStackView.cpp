/*
 * Lays out a vertical, centre-X stack: arrangedSizes solves each arranged view's size against the
 * stack, fittingSize adds those sizes up, and layout places the views top to bottom. Both
 * fittingSize and layout call checkSupported first, so another orientation or alignment throws
 * before any size is used.
 */
#include "platform/appkit/NSStackView.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

std::shared_ptr<NSStackView>
NSStackView::stackViewWithViews(const std::vector<std::shared_ptr<NSView>>& views) {
    auto stack = NSView::create<NSStackView>();
    for (const auto& v : views)
        stack->addArrangedSubview(v);
    return stack;
}

void NSStackView::setOrientation(NSUserInterfaceLayoutOrientation orientation) {
    orientation_ = orientation;
    invalidateIntrinsicContentSize();
}

void NSStackView::setAlignment(NSLayoutAttribute alignment) {
    alignment_ = alignment;
    setNeedsLayout(true);
}

void NSStackView::setSpacing(CGFloat spacing) {
    spacing_ = spacing;
    invalidateIntrinsicContentSize();
}

void NSStackView::addArrangedSubview(const std::shared_ptr<NSView>& view) {
    if (!view)
        return;
    // Any earlier entry is dropped first, so adding a view again moves it to the end. A view that
    // is already a subview is not added again, so its subview order stays as it was.
    arranged_.erase(std::remove(arranged_.begin(), arranged_.end(), view), arranged_.end());
    arranged_.push_back(view);
    if (view->superview().get() != this)
        addSubview(view);
    invalidateIntrinsicContentSize();
}

void NSStackView::removeArrangedSubview(const std::shared_ptr<NSView>& view) {
    arranged_.erase(std::remove(arranged_.begin(), arranged_.end(), view), arranged_.end());
    invalidateIntrinsicContentSize();
}

void NSStackView::checkSupported() const {
    if (orientation_ != NSUserInterfaceLayoutOrientationVertical ||
        alignment_ != NSLayoutAttributeCenterX)
        throw std::logic_error("NSStackView: only vertical stacks aligned on their centre X "
                               "are supported");
}

std::vector<CGSize> NSStackView::arrangedSizes(CGFloat width) const {
    std::vector<CGSize> sizes;
    const CGSize own = CGSizeMake(width, frame().size.height);
    for (const auto& v : arranged_) {
        // The stack's width and current frame height are passed as the superview size that the
        // view's constraints are solved against.
        CGSize s = NSLayoutSolvedSize(*v, own);
        s.width = std::min(s.width, width);
        sizes.push_back(s);
    }
    return sizes;
}

CGSize NSStackView::fittingSize() const {
    checkSupported();
    CGSize size = CGSizeZero;
    // An infinite width makes the min a no-op, so each view keeps its solved width. Example:
    // heights 20, 30 and 10 with spacing 8 give 60 + 2 * 8 = 76.
    for (CGSize s : arrangedSizes(std::numeric_limits<CGFloat>::infinity())) {
        size.width = std::max(size.width, s.width);
        size.height += s.height;
    }
    if (arranged_.size() > 1)
        size.height += spacing_ * static_cast<CGFloat>(arranged_.size() - 1);
    return size;
}

void NSStackView::layout() {
    // The solver runs first over the subviews that take their place from constraints. Any frames
    // it gives the arranged views are replaced below.
    NSView::layout();
    checkSupported();
    const CGFloat width = bounds().size.width;
    const std::vector<CGSize> sizes = arrangedSizes(width);
    // Top to bottom; the stack's own origin is at its bottom left unless
    // it is flipped.
    CGFloat top = 0;
    for (std::size_t i = 0; i < arranged_.size(); ++i) {
        const CGSize s = sizes[i];
        CGFloat x = std::round((width - s.width) * 0.5);
        // Example: an unflipped stack 100 by 76 with views 40 by 20, then 30 and 10 high. The
        // first gets x = 30 and y = 76 - 0 - 20 = 56; the second starts at top 28 and gets y = 18;
        // the third starts at 66 and gets y = 0.
        CGFloat y = isFlipped() ? top : bounds().size.height - top - s.height;
        arranged_[i]->setFrame(CGRect{CGPointMake(x, std::round(y)), s});
        top += s.height + spacing_;
    }
}
