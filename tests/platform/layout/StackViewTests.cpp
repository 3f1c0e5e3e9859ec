/*
 * Tests a vertical, centre-aligned stack view laid out by the constraint solver. fixedView makes a
 * view sized only by constant constraints. Column centres a stack with spacing 10 in a 400 x 300
 * root and caps its width at 0.85 of the root's, which is 340. The stack's size follows from its
 * arranged subviews and is worked out again on each layout pass, while other orientations or
 * alignments make layout throw.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/appkit/NSStackView.hpp"
#include "platform/appkit/NSTextField.hpp"

namespace {

std::shared_ptr<NSView> fixedView(CGFloat width, CGFloat height) {
    auto v = NSView::create();
    // Required for the constraints to apply: a view that still translates its mask while it has
    // active constraints makes layout throw.
    v->setTranslatesAutoresizingMaskIntoConstraints(false);
    NSLayoutConstraint::activateConstraints({v->widthAnchor().constraintEqualToConstant(width),
                                             v->heightAnchor().constraintEqualToConstant(height)});
    return v;
}

struct Column {
    std::shared_ptr<NSView> root = NSView::create(CGRectMake(0, 0, 400, 300));
    std::shared_ptr<NSStackView> stack = NSView::create<NSStackView>();
    Column() {
        stack->setOrientation(NSUserInterfaceLayoutOrientationVertical);
        stack->setAlignment(NSLayoutAttributeCenterX);
        stack->setSpacing(10);
        stack->setTranslatesAutoresizingMaskIntoConstraints(false);
        root->addSubview(stack);
        NSLayoutConstraint::activateConstraints({
            stack->centerXAnchor().constraintEqualToAnchor(root->centerXAnchor()),
            stack->centerYAnchor().constraintEqualToAnchor(root->centerYAnchor()),
            stack->widthAnchor().constraintLessThanOrEqualToAnchor(root->widthAnchor(), 0.85),
        });
    }
};

TEST(StackView, ArrangesTopToBottomCentredAndSpaced) {
    Column c;
    auto a = fixedView(100, 100), b = fixedView(180, 1), d = fixedView(61, 15);
    for (const auto& v : {a, b, d})
        c.stack->addArrangedSubview(v);
    ASSERT_EQ(c.stack->arrangedSubviews(), (std::vector<std::shared_ptr<NSView>>{a, b, d}));
    // Arranged subviews are also added as ordinary subviews.
    EXPECT_EQ(c.stack->subviews().size(), 3u);
    // The stack's width is its widest view, 180, so its origin is (400 - 180) / 2 = 110 and (300 -
    // 136) / 2 = 82. Inside it y runs up: d at 0, b at 15 + 10 = 25 and a at 25 + 1 + 10 = 36,
    // with each view centred, a at (180 - 100) / 2 = 40.
    c.root->layoutSubtreeIfNeeded();

    // 180 wide, 100 + 1 + 15 + 2 * 10 = 136 high, centred in 400 x 300.
    EXPECT_EQ(c.stack->frame(), CGRectMake(110, 82, 180, 136));
    // The stack is not flipped: the first view is at the top.
    EXPECT_EQ(a->frame(), CGRectMake(40, 36, 100, 100));
    EXPECT_EQ(b->frame(), CGRectMake(0, 25, 180, 1));
    EXPECT_EQ(d->frame(), CGRectMake(60, 0, 61, 15)); // 59.5 rounds to 60
    // Both gaps between neighbouring views equal the spacing of 10.
    EXPECT_EQ(a->frame().origin.y - (b->frame().origin.y + 1), 10);
    EXPECT_EQ(b->frame().origin.y - (d->frame().origin.y + 15), 10);
}

TEST(StackView, NeverWiderThanItsBoundAndNarrowsWideViews) {
    Column c;
    auto label = NSTextField::labelWithString(std::string(200, 'W'));
    label->setTranslatesAutoresizingMaskIntoConstraints(false);
    ASSERT_GT(label->intrinsicContentSize().width, 340);
    auto small = fixedView(100, 100);
    c.stack->addArrangedSubview(small);
    c.stack->addArrangedSubview(label);
    c.root->layoutSubtreeIfNeeded();
    // The label's text is wider than 340, so the stack is held at the bound and centred at (400 -
    // 340) / 2 = 30. The label is narrowed to the full stack width, and the small view sits at
    // (340 - 100) / 2 = 120.
    EXPECT_DOUBLE_EQ(c.stack->frame().size.width, 340);
    EXPECT_DOUBLE_EQ(c.stack->frame().origin.x, 30);
    EXPECT_DOUBLE_EQ(label->frame().size.width, 340);
    EXPECT_DOUBLE_EQ(label->frame().origin.x, 0);
    EXPECT_DOUBLE_EQ(small->frame().origin.x, 120);

    // Shorter text: the stack shrinks back on the next pass.
    label->setStringValue("short");
    c.root->layoutSubtreeIfNeeded();
    // The short text is narrower than 100, so the 100-point view sets the width again.
    EXPECT_DOUBLE_EQ(c.stack->frame().size.width, 100);
}

TEST(StackView, OtherOrientationsAndAlignmentsAreRefused) {
    Column c;
    c.stack->addArrangedSubview(fixedView(10, 10));
    c.stack->setAlignment(NSLayoutAttributeLeading);
    // Setting an unsupported alignment is accepted; only the layout pass throws.
    EXPECT_THROW(c.root->layoutSubtreeIfNeeded(), std::logic_error);
    c.stack->setAlignment(NSLayoutAttributeCenterX);
    c.stack->setOrientation(NSUserInterfaceLayoutOrientationHorizontal);
    EXPECT_THROW(c.root->layoutSubtreeIfNeeded(), std::logic_error);
}

TEST(StackView, AnEmptyStackHasNoSize) {
    Column c;
    c.root->layoutSubtreeIfNeeded();
    // With no arranged subviews the stack is 0 x 0, so centring puts its origin at the root's
    // centre, (200, 150).
    EXPECT_EQ(c.stack->frame(), CGRectMake(200, 150, 0, 0));
}

} // namespace
