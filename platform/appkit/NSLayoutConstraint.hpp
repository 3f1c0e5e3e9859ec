// Layout constraints: a small solver for the relations this layer supports.
//
// A constraint reads  first.attribute  RELATION  multiplier * second.attribute + constant
// (or  first.attribute RELATION constant  when it has no second item). The
// supported forms, and no others, are:
//
//   width or height  ==  constant
//   width or height  <=  constant
//   width or height  ==  multiplier * superview.(width or height) + constant
//   width or height  <=  multiplier * superview.(width or height) + constant
//   centerX          ==  multiplier * superview.centerX + constant
//   centerY          ==  multiplier * superview.centerY + constant
//
// Making a constraint of any other form (another attribute, a
// greater-or-equal relation, a centre "at most", a constant centre, a zero
// multiplier) throws std::invalid_argument naming what is wrong. A second
// item that is not the first item's superview when layout runs throws
// std::logic_error from the layout pass.
//
// Solving, in a view's layout pass, for each subview that does not
// translate its autoresizing mask into constraints (in subview order):
//   size    each dimension is the value of its "==" constraint, else the
//           view's fitting size (NSView::fittingSize: its intrinsic content
//           size, or its frame's size when it has none); then it is made no
//           larger than every "<=" bound. Two "==" constraints that disagree,
//           or an "==" above a "<=" bound, throw std::logic_error.
//   place   the centre follows the "==" centre constraint of that axis;
//           without one the frame keeps its origin on that axis. Origins
//           are rounded to whole points so that bitmaps land on pixels.
// Subviews that translate their autoresizing mask keep the frames they are
// given.
#pragma once

#include <memory>
#include <vector>

#include "platform/coregraphics/CGGeometry.hpp"
#include "platform/foundation/NSObject.hpp"

class NSView;

using NSLayoutAttribute = NSInteger;
enum : NSLayoutAttribute {
    NSLayoutAttributeNotAnAttribute = 0,
    NSLayoutAttributeLeft = 1,
    NSLayoutAttributeRight = 2,
    NSLayoutAttributeTop = 3,
    NSLayoutAttributeBottom = 4,
    NSLayoutAttributeLeading = 5,
    NSLayoutAttributeTrailing = 6,
    NSLayoutAttributeWidth = 7,
    NSLayoutAttributeHeight = 8,
    NSLayoutAttributeCenterX = 9,
    NSLayoutAttributeCenterY = 10,
    NSLayoutAttributeLastBaseline = 11,
    NSLayoutAttributeFirstBaseline = 12,
};

using NSLayoutRelation = NSInteger;
enum : NSLayoutRelation {
    NSLayoutRelationLessThanOrEqual = -1,
    NSLayoutRelationEqual = 0,
    NSLayoutRelationGreaterThanOrEqual = 1,
};

// "No intrinsic size" along an axis.
inline constexpr CGFloat NSViewNoIntrinsicMetric = -1;

class NSLayoutConstraint : public NSObject {
  public:
    // Checks the form (see above); throws std::invalid_argument for any
    // other. The items are held weakly; the constraint starts inactive.
    static std::shared_ptr<NSLayoutConstraint>
    constraintWithItem(const std::shared_ptr<NSView>& view1, NSLayoutAttribute attr1,
                       NSLayoutRelation relation, const std::shared_ptr<NSView>& view2,
                       NSLayoutAttribute attr2, CGFloat multiplier, CGFloat constant);

    // Activates (or deactivates) every constraint of the list.
    static void activateConstraints(const std::vector<std::shared_ptr<NSLayoutConstraint>>& list);
    static void deactivateConstraints(const std::vector<std::shared_ptr<NSLayoutConstraint>>& list);

    // An active constraint is held by its first item and takes part in the
    // layout of that item's superview. Changing it asks for a layout pass.
    bool isActive() const { return active_; }
    void setActive(bool active);

    std::shared_ptr<NSView> firstItem() const { return first_.lock(); }
    NSLayoutAttribute firstAttribute() const { return firstAttribute_; }
    NSLayoutRelation relation() const { return relation_; }
    std::shared_ptr<NSView> secondItem() const { return second_.lock(); }
    NSLayoutAttribute secondAttribute() const { return secondAttribute_; }
    CGFloat multiplier() const { return multiplier_; }
    CGFloat constant() const { return constant_; }
    void setConstant(CGFloat constant);

  private:
    std::weak_ptr<NSView> first_;
    NSLayoutAttribute firstAttribute_ = NSLayoutAttributeNotAnAttribute;
    NSLayoutRelation relation_ = NSLayoutRelationEqual;
    std::weak_ptr<NSView> second_;
    NSLayoutAttribute secondAttribute_ = NSLayoutAttributeNotAnAttribute;
    CGFloat multiplier_ = 1;
    CGFloat constant_ = 0;
    bool active_ = false;
};

// Anchors: a view's attribute, for making constraints. Each kind offers
// only the relations the solver supports.
class NSLayoutAnchor {
  public:
    NSLayoutAnchor(std::weak_ptr<NSView> view, NSLayoutAttribute attribute)
        : view_(std::move(view)), attribute_(attribute) {}
    std::shared_ptr<NSView> view() const { return view_.lock(); }
    NSLayoutAttribute attribute() const { return attribute_; }

  protected:
    std::shared_ptr<NSLayoutConstraint> make(NSLayoutRelation relation, const NSLayoutAnchor* other,
                                             CGFloat multiplier, CGFloat constant) const;

  private:
    std::weak_ptr<NSView> view_;
    NSLayoutAttribute attribute_;
};

// centerX and centerY.
class NSLayoutAxisAnchor : public NSLayoutAnchor {
  public:
    using NSLayoutAnchor::NSLayoutAnchor;
    std::shared_ptr<NSLayoutConstraint> constraintEqualToAnchor(const NSLayoutAxisAnchor& anchor,
                                                                CGFloat constant = 0) const;
};
using NSLayoutXAxisAnchor = NSLayoutAxisAnchor;
using NSLayoutYAxisAnchor = NSLayoutAxisAnchor;

// width and height.
class NSLayoutDimension : public NSLayoutAnchor {
  public:
    using NSLayoutAnchor::NSLayoutAnchor;
    std::shared_ptr<NSLayoutConstraint> constraintEqualToConstant(CGFloat constant) const;
    std::shared_ptr<NSLayoutConstraint> constraintLessThanOrEqualToConstant(CGFloat constant) const;
    std::shared_ptr<NSLayoutConstraint> constraintEqualToAnchor(const NSLayoutDimension& anchor,
                                                                CGFloat multiplier = 1,
                                                                CGFloat constant = 0) const;
    std::shared_ptr<NSLayoutConstraint>
    constraintLessThanOrEqualToAnchor(const NSLayoutDimension& anchor, CGFloat multiplier = 1,
                                      CGFloat constant = 0) const;
};

// Sets the frames of the subviews of `view` that take their place from
// constraints (see above). Run by NSView::layout.
void NSLayoutSolveSubviews(NSView& view);

// The size the solver gives `view` inside a superview of size
// `superviewSize`, from the view's own active constraints and fitting size.
CGSize NSLayoutSolvedSize(NSView& view, CGSize superviewSize);
