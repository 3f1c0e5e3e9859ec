// Stack views: a view that arranges a list of views in a column.
//
// Supported: the vertical orientation with the centre-X alignment. The
// arranged views stand top to bottom in the order they were added, `spacing`
// points apart, each at its solved size (NSLayoutSolvedSize: its own
// constraints and fitting size) made no wider than the stack, and centred
// horizontally, their origins rounded to whole points. The stack's fitting
// size is the widest arranged view by the sum of their heights and the
// spacing between them. Laying out a stack of another orientation or
// alignment throws std::logic_error.
#pragma once

#include <memory>
#include <vector>

#include "platform/appkit/NSView.hpp"

using NSUserInterfaceLayoutOrientation = NSInteger;
enum : NSUserInterfaceLayoutOrientation {
    NSUserInterfaceLayoutOrientationHorizontal = 0,
    NSUserInterfaceLayoutOrientationVertical = 1,
};

class NSStackView : public NSView {
  public:
    // A new stack (horizontal, centre-Y aligned, spacing 8) holding the
    // views in order.
    static std::shared_ptr<NSStackView>
    stackViewWithViews(const std::vector<std::shared_ptr<NSView>>& views);

    NSUserInterfaceLayoutOrientation orientation() const { return orientation_; }
    void setOrientation(NSUserInterfaceLayoutOrientation orientation);
    NSLayoutAttribute alignment() const { return alignment_; }
    void setAlignment(NSLayoutAttribute alignment);
    CGFloat spacing() const { return spacing_; }
    void setSpacing(CGFloat spacing);

    const std::vector<std::shared_ptr<NSView>>& arrangedSubviews() const { return arranged_; }
    // Appends the view to the arranged views and, when it is not one
    // already, to the subviews.
    void addArrangedSubview(const std::shared_ptr<NSView>& view);
    // Takes the view out of the arranged views; it stays a subview.
    void removeArrangedSubview(const std::shared_ptr<NSView>& view);

    CGSize fittingSize() const override;
    void layout() override;

  private:
    void checkSupported() const;
    // The arranged views' sizes for a stack `width` points wide (unbounded
    // when infinite).
    std::vector<CGSize> arrangedSizes(CGFloat width) const;

    NSUserInterfaceLayoutOrientation orientation_ = NSUserInterfaceLayoutOrientationHorizontal;
    NSLayoutAttribute alignment_ = NSLayoutAttributeCenterY;
    CGFloat spacing_ = 8;
    std::vector<std::shared_ptr<NSView>> arranged_;
};
