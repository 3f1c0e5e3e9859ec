/*
 * Builds, activates and solves a small set of layout constraints: each fixes a view's width or
 * height to a constant, caps it, ties it to a multiple of the superview's dimension, or puts its
 * centre at a multiple of the superview's centre. constraintWithItem checks shape up front and
 * throws invalid_argument; problems found only while solving throw logic_error. Activating stores
 * the constraint in its first view's list and marks layout. NSLayoutSolveSubviews, run for a
 * superview, sizes each constrained subview from its fitting size and constraints, then centres
 * it.
 */
#include "platform/appkit/NSLayoutConstraint.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/appkit/NSView.hpp"

namespace {

bool isDimension(NSLayoutAttribute a) {
    return a == NSLayoutAttributeWidth || a == NSLayoutAttributeHeight;
}
bool isCentre(NSLayoutAttribute a) {
    return a == NSLayoutAttributeCenterX || a == NSLayoutAttributeCenterY;
}

// Every unsupported shape ends here, with the supported set appended to the message.
[[noreturn]] void refuse(const std::string& why) {
    throw std::invalid_argument("NSLayoutConstraint: " + why +
                                " (supported: width/height == or <= a constant or a multiple of "
                                "the superview's width/height, and centerX/centerY == a multiple "
                                "of the superview's centre)");
}

// The value of `attribute` of the superview, as its subviews see it.
CGFloat superviewValue(NSLayoutAttribute attribute, CGSize size) {
    // Measured from zero over the superview's size, so a centre is half the width or height; the
    // bounds origin is not consulted. Any attribute other than the first three is taken as the
    // vertical centre.
    switch (attribute) {
    case NSLayoutAttributeWidth:
        return size.width;
    case NSLayoutAttributeHeight:
        return size.height;
    case NSLayoutAttributeCenterX:
        return size.width * 0.5;
    default:
        return size.height * 0.5;
    }
}

// The right-hand side of `c` for a view whose superview has `size`.
CGFloat rightHandSide(const NSLayoutConstraint& c, const NSView& view, CGSize superviewSize) {
    // A constant-only constraint ignores its multiplier.
    if (c.secondAttribute() == NSLayoutAttributeNotAnAttribute)
        return c.constant();
    auto second = c.secondItem();
    if (!second)
        throw std::logic_error("NSLayoutConstraint: the second item of a constraint is gone");
    // The second item is compared with the view's superview at solve time, so moving the view
    // under another superview makes solving throw.
    if (second != view.superview())
        throw std::logic_error(
            "NSLayoutConstraint: a constraint relates a view to a view other than its superview");
    // e.g. width == 0.5 × superview width + 10 in a 400-wide superview gives 210.
    return c.multiplier() * superviewValue(c.secondAttribute(), superviewSize) + c.constant();
}

// The dimension `attribute` of `view` inside a superview of `superviewSize`.
CGFloat solveDimension(NSView& view, NSLayoutAttribute attribute, CGFloat fitting,
                       CGSize superviewSize) {
    // Equal constraints on one dimension must agree exactly; upper bounds combine to the smallest.
    std::optional<CGFloat> equal;
    std::optional<CGFloat> atMost;
    for (const auto& c : view.constraints()) {
        if (c->firstAttribute() != attribute)
            continue;
        CGFloat value = rightHandSide(*c, view, superviewSize);
        if (c->relation() == NSLayoutRelationEqual) {
            if (equal && *equal != value)
                throw std::logic_error("NSLayoutConstraint: two constraints set one dimension to "
                                       "different values");
            equal = value;
        } else {
            atMost = atMost ? std::min(*atMost, value) : value;
        }
    }
    if (equal && atMost && *equal > *atMost)
        throw std::logic_error("NSLayoutConstraint: a dimension is set above its upper bound");
    // e.g. fitting width 120 with <= 100 and <= 80 gives 80; adding == 50 gives 50, while adding
    // == 90 would have thrown above. A negative result is clamped to 0.
    CGFloat value = equal ? *equal : fitting;
    if (atMost)
        value = std::min(value, *atMost);
    return std::max<CGFloat>(value, 0);
}

} // namespace

// ---- NSLayoutConstraint ----

std::shared_ptr<NSLayoutConstraint> NSLayoutConstraint::constraintWithItem(
    const std::shared_ptr<NSView>& view1, NSLayoutAttribute attr1, NSLayoutRelation relation,
    const std::shared_ptr<NSView>& view2, NSLayoutAttribute attr2, CGFloat multiplier,
    CGFloat constant) {
    if (!view1)
        refuse("a constraint needs a first item");
    if (!isDimension(attr1) && !isCentre(attr1))
        refuse("attribute " + std::to_string(attr1) + " is not supported");
    if (relation != NSLayoutRelationEqual && relation != NSLayoutRelationLessThanOrEqual)
        refuse("only the relations == and <= are supported");
    if (!std::isfinite(multiplier) || !std::isfinite(constant))
        refuse("multiplier and constant must be finite");
    // Giving either a second view or a second attribute counts as having a second item, so a lone
    // one is refused rather than dropped.
    bool hasSecond = view2 != nullptr || attr2 != NSLayoutAttributeNotAnAttribute;
    if (hasSecond) {
        if (!view2 || attr2 == NSLayoutAttributeNotAnAttribute)
            refuse("a second item needs both a view and an attribute");
        if (view2 == view1)
            refuse("a view cannot be related to itself");
        // A centre must relate to the same centre; a dimension may relate to either dimension,
        // e.g. width to the superview's height.
        if (isCentre(attr1) ? attr2 != attr1 : !isDimension(attr2))
            refuse("a centre relates to the same centre, a dimension to a dimension");
        // Zero is refused only with a second item; constant-only constraints store multiplier 0
        // below.
        if (multiplier == 0)
            refuse("the multiplier must not be zero");
    }
    if (isCentre(attr1)) {
        if (!hasSecond)
            refuse("a centre cannot equal a constant");
        if (relation != NSLayoutRelationEqual)
            refuse("a centre supports only ==");
    }
    auto c = std::make_shared<NSLayoutConstraint>();
    c->first_ = view1;
    c->firstAttribute_ = attr1;
    c->relation_ = relation;
    c->second_ = view2;
    c->secondAttribute_ = hasSecond ? attr2 : NSLayoutAttributeNotAnAttribute;
    // Constant-only constraints keep 0 whatever multiplier was passed.
    c->multiplier_ = hasSecond ? multiplier : 0;
    c->constant_ = constant;
    return c;
}

void NSLayoutConstraint::activateConstraints(
    const std::vector<std::shared_ptr<NSLayoutConstraint>>& list) {
    for (const auto& c : list)
        c->setActive(true);
}

void NSLayoutConstraint::deactivateConstraints(
    const std::vector<std::shared_ptr<NSLayoutConstraint>>& list) {
    for (const auto& c : list)
        c->setActive(false);
}

void NSLayoutConstraint::setActive(bool active) {
    // Repeated activation or deactivation does nothing, so a constraint is listed at most once.
    if (active == active_)
        return;
    auto view = first_.lock();
    // With the first view gone, active_ stays as it was.
    if (!view)
        return;
    auto& held = view->constraints_;
    if (active) {
        // The view holds the constraint strongly, while the constraint reaches that view only
        // through a weak pointer.
        held.push_back(self<NSLayoutConstraint>());
    } else {
        held.erase(std::remove(held.begin(), held.end(), self<NSLayoutConstraint>()), held.end());
    }
    active_ = active;
    // invalidateIntrinsicContentSize also marks this view and every ancestor for layout.
    view->invalidateIntrinsicContentSize();
    view->setNeedsLayout(true);
}

void NSLayoutConstraint::setConstant(CGFloat constant) {
    if (!std::isfinite(constant))
        refuse("multiplier and constant must be finite");
    constant_ = constant;
    // Only an active constraint marks layout; an inactive one is read again when next activated.
    if (auto view = first_.lock(); view && active_)
        view->invalidateIntrinsicContentSize();
}

// ---- Anchors ----

std::shared_ptr<NSLayoutConstraint> NSLayoutAnchor::make(NSLayoutRelation relation,
                                                         const NSLayoutAnchor* other,
                                                         CGFloat multiplier,
                                                         CGFloat constant) const {
    // A view that is gone yields null, which constraintWithItem refuses as a missing first item.
    auto view = view_.lock();
    std::shared_ptr<NSView> otherView = other ? other->view_.lock() : nullptr;
    if (other && !otherView)
        refuse("the anchor's view is gone");
    return NSLayoutConstraint::constraintWithItem(
        view, attribute_, relation, otherView,
        other ? other->attribute_ : NSLayoutAttributeNotAnAttribute, multiplier, constant);
}

std::shared_ptr<NSLayoutConstraint>
NSLayoutAxisAnchor::constraintEqualToAnchor(const NSLayoutAxisAnchor& anchor,
                                            CGFloat constant) const {
    // Axis anchors always relate with multiplier 1.
    return make(NSLayoutRelationEqual, &anchor, 1, constant);
}

std::shared_ptr<NSLayoutConstraint>
NSLayoutDimension::constraintEqualToConstant(CGFloat constant) const {
    // Multiplier 0 passes validation because there is no second item.
    return make(NSLayoutRelationEqual, nullptr, 0, constant);
}

std::shared_ptr<NSLayoutConstraint>
NSLayoutDimension::constraintLessThanOrEqualToConstant(CGFloat constant) const {
    return make(NSLayoutRelationLessThanOrEqual, nullptr, 0, constant);
}

std::shared_ptr<NSLayoutConstraint>
NSLayoutDimension::constraintEqualToAnchor(const NSLayoutDimension& anchor, CGFloat multiplier,
                                           CGFloat constant) const {
    return make(NSLayoutRelationEqual, &anchor, multiplier, constant);
}

std::shared_ptr<NSLayoutConstraint>
NSLayoutDimension::constraintLessThanOrEqualToAnchor(const NSLayoutDimension& anchor,
                                                     CGFloat multiplier, CGFloat constant) const {
    return make(NSLayoutRelationLessThanOrEqual, &anchor, multiplier, constant);
}

// ---- NSView's part ----

void NSView::setTranslatesAutoresizingMaskIntoConstraints(bool translates) {
    translatesMask_ = translates;
    // The superview's solve pass decides which subviews it places, so it is the one marked.
    if (auto super = superview())
        super->setNeedsLayout(true);
}

NSLayoutXAxisAnchor NSView::centerXAnchor() {
    return NSLayoutXAxisAnchor(weakSelf<NSView>(), NSLayoutAttributeCenterX);
}
NSLayoutYAxisAnchor NSView::centerYAnchor() {
    return NSLayoutYAxisAnchor(weakSelf<NSView>(), NSLayoutAttributeCenterY);
}
NSLayoutDimension NSView::widthAnchor() {
    return NSLayoutDimension(weakSelf<NSView>(), NSLayoutAttributeWidth);
}
NSLayoutDimension NSView::heightAnchor() {
    return NSLayoutDimension(weakSelf<NSView>(), NSLayoutAttributeHeight);
}

CGSize NSView::intrinsicContentSize() const {
    return CGSizeMake(NSViewNoIntrinsicMetric, NSViewNoIntrinsicMetric);
}

void NSView::invalidateIntrinsicContentSize() {
    // Marks every ancestor too, since each may size itself from this view.
    setNeedsLayout(true);
    // Every view up to the root may size itself from this one.
    for (auto v = superview(); v; v = v->superview())
        v->setNeedsLayout(true);
}

// Axes without an intrinsic metric keep the current frame size, so a view with no constraint on
// that axis keeps its size across layout.
CGSize NSView::fittingSize() const {
    CGSize intrinsic = intrinsicContentSize();
    return CGSizeMake(
        intrinsic.width == NSViewNoIntrinsicMetric ? frame().size.width : intrinsic.width,
        intrinsic.height == NSViewNoIntrinsicMetric ? frame().size.height : intrinsic.height);
}

// ---- Solving ----

CGSize NSLayoutSolvedSize(NSView& view, CGSize superviewSize) {
    // Width and height are solved independently, each from its own constraints.
    CGSize fitting = view.fittingSize();
    return CGSizeMake(solveDimension(view, NSLayoutAttributeWidth, fitting.width, superviewSize),
                      solveDimension(view, NSLayoutAttributeHeight, fitting.height, superviewSize));
}

void NSLayoutSolveSubviews(NSView& view) {
    // Superview values come from this view's bounds size, not its frame.
    const CGSize size = view.bounds().size;
    for (const auto& sub : view.subviews()) {
        if (sub->translatesAutoresizingMaskIntoConstraints()) {
            // A translating subview is left where it is, but it may not also carry constraints.
            if (!sub->constraints().empty())
                throw std::logic_error("NSLayoutConstraint: a view with constraints still "
                                       "translates its autoresizing mask into constraints");
            continue;
        }
        CGSize subSize = NSLayoutSolvedSize(*sub, size);
        // Starting from the current origin keeps the position on any axis without a centre
        // constraint; with several on one axis, the last listed wins.
        CGPoint origin = sub->frame().origin;
        for (const auto& c : sub->constraints()) {
            if (c->firstAttribute() == NSLayoutAttributeCenterX)
                origin.x = std::round(rightHandSide(*c, *sub, size) - subSize.width * 0.5);
            else if (c->firstAttribute() == NSLayoutAttributeCenterY)
                origin.y = std::round(rightHandSide(*c, *sub, size) - subSize.height * 0.5);
        }
        sub->setFrame(CGRect{origin, subSize});
    }
}
