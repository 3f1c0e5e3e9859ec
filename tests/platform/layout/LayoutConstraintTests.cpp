/*
 * Tests the constraint solver through NSView and NSLayoutConstraint. It covers which constraint
 * forms are accepted, how widths, heights and centres are resolved by layoutSubtreeIfNeeded, and
 * which setups make a layout pass throw. Scene gives each test a 400 x 300 superview with one
 * subview that does not translate its autoresizing mask, so only that subview is placed by
 * constraints. Constraints apply only once activated, and frames are read after layout.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/appkit/NSLayoutConstraint.hpp"
#include "platform/appkit/NSView.hpp"

namespace {

struct Scene {
    std::shared_ptr<NSView> super = NSView::create(CGRectMake(0, 0, 400, 300));
    // The subview starts at (3, 4) and is 500 wide, wider than its superview, so the tests can see
    // when its fitting width gets bounded.
    std::shared_ptr<NSView> sub = NSView::create(CGRectMake(3, 4, 500, 20));
    Scene() {
        super->addSubview(sub);
        // Without this opt-out, an active constraint on sub makes layout throw, as the last case
        // of the unsatisfiable test shows.
        sub->setTranslatesAutoresizingMaskIntoConstraints(false);
    }
    void layout() { super->layoutSubtreeIfNeeded(); }
};

TEST(LayoutConstraint, RefusesEveryFormTheSolverDoesNotHandle) {
    auto a = NSView::create();
    auto b = NSView::create();
    struct Case {
        const char* what;
        NSLayoutAttribute attr1;
        NSLayoutRelation relation;
        bool second;
        NSLayoutAttribute attr2;
        CGFloat multiplier;
    };
    // Every row must be refused at construction with std::invalid_argument: edges, >= relations,
    // centres with <= or a constant, mixed axes, width against a centre, a zero multiplier and
    // relation value 5.
    const Case cases[] = {
        {"left edge", NSLayoutAttributeLeft, NSLayoutRelationEqual, true, NSLayoutAttributeLeft, 1},
        {"top edge", NSLayoutAttributeTop, NSLayoutRelationEqual, true, NSLayoutAttributeTop, 1},
        {"at least", NSLayoutAttributeWidth, NSLayoutRelationGreaterThanOrEqual, false,
         NSLayoutAttributeNotAnAttribute, 0},
        {"centre at most", NSLayoutAttributeCenterX, NSLayoutRelationLessThanOrEqual, true,
         NSLayoutAttributeCenterX, 1},
        {"centre to a constant", NSLayoutAttributeCenterY, NSLayoutRelationEqual, false,
         NSLayoutAttributeNotAnAttribute, 0},
        {"centre X to centre Y", NSLayoutAttributeCenterX, NSLayoutRelationEqual, true,
         NSLayoutAttributeCenterY, 1},
        {"width to a centre", NSLayoutAttributeWidth, NSLayoutRelationEqual, true,
         NSLayoutAttributeCenterX, 1},
        {"zero multiplier", NSLayoutAttributeWidth, NSLayoutRelationEqual, true,
         NSLayoutAttributeWidth, 0},
        {"unknown relation", NSLayoutAttributeWidth, 5, false, NSLayoutAttributeNotAnAttribute, 0},
    };
    for (const Case& c : cases) {
        // When second is false, the second item is null with multiplier 0, the form used for
        // constant constraints.
        EXPECT_THROW(NSLayoutConstraint::constraintWithItem(
                         a, c.attr1, c.relation, c.second ? b : nullptr, c.attr2, c.multiplier, 0),
                     std::invalid_argument)
            << c.what;
    }
    // Even a width-to-height pairing is refused when both items are the same view.
    EXPECT_THROW(NSLayoutConstraint::constraintWithItem(a, NSLayoutAttributeWidth,
                                                        NSLayoutRelationEqual, a,
                                                        NSLayoutAttributeHeight, 1, 0),
                 std::invalid_argument)
        << "a view related to itself";
}

TEST(LayoutConstraint, SizesFromConstantsMultiplesAndUpperBounds) {
    Scene s;
    NSLayoutConstraint::activateConstraints({
        s.sub->widthAnchor().constraintLessThanOrEqualToAnchor(s.super->widthAnchor(), 0.85),
        s.sub->heightAnchor().constraintEqualToAnchor(s.super->heightAnchor(), 0.5, 7),
    });
    s.layout();
    // The frame's width (500) is the fitting width, bounded by 0.85 * 400.
    EXPECT_DOUBLE_EQ(s.sub->frame().size.width, 340);
    // The height is 0.5 * 300 + 7 = 157.
    EXPECT_DOUBLE_EQ(s.sub->frame().size.height, 157);
    // No centre constraint: the origin stays.
    EXPECT_EQ(s.sub->frame().origin, CGPointMake(3, 4));

    // An "==" below the bound wins over the fitting size.
    auto width = s.sub->widthAnchor().constraintEqualToConstant(120);
    // An equality of 120 lies under the 340 bound, so it replaces the fitting width.
    width->setActive(true);
    s.layout();
    EXPECT_DOUBLE_EQ(s.sub->frame().size.width, 120);
    // Deactivated, the fitting size (the frame's) is bounded again.
    width->setActive(false);
    // Deactivating the width constant leaves the two constraints activated earlier.
    EXPECT_EQ(s.sub->constraints().size(), 2u);
    s.sub->setFrameSize(CGSizeMake(90, 10));
    s.layout();
    // The new fitting width of 90 is under the 340 bound, so it is kept.
    EXPECT_DOUBLE_EQ(s.sub->frame().size.width, 90);
}

TEST(LayoutConstraint, CentresOnTheSuperviewWithConstantsAndWholePointOrigins) {
    Scene s;
    NSLayoutConstraint::activateConstraints({
        s.sub->widthAnchor().constraintEqualToConstant(101),
        s.sub->heightAnchor().constraintEqualToConstant(50),
        s.sub->centerXAnchor().constraintEqualToAnchor(s.super->centerXAnchor()),
        s.sub->centerYAnchor().constraintEqualToAnchor(s.super->centerYAnchor(), -20),
    });
    s.layout();
    // 200 - 50.5 = 149.5 rounds to 150; 150 - 20 - 25 = 105.
    EXPECT_EQ(s.sub->frame(), CGRectMake(150, 105, 101, 50));
    // The superview grows: the next pass centres again.
    s.super->setFrameSize(CGSizeMake(600, 300));
    s.layout();
    // 600 / 2 - 50.5 = 249.5 rounds to 250; y stays 105 because the height did not change.
    EXPECT_EQ(s.sub->frame().origin, CGPointMake(250, 105));
}

TEST(LayoutConstraint, UnsatisfiableOrForeignRelationsStopTheLayoutPass) {
    {
        Scene s;
        NSLayoutConstraint::activateConstraints(
            {s.sub->widthAnchor().constraintEqualToConstant(10),
             s.sub->widthAnchor().constraintEqualToConstant(11)});
        // Two unequal width equalities cannot both hold.
        EXPECT_THROW(s.layout(), std::logic_error);
    }
    {
        Scene s;
        NSLayoutConstraint::activateConstraints(
            {s.sub->widthAnchor().constraintEqualToConstant(50),
             s.sub->widthAnchor().constraintLessThanOrEqualToConstant(40)});
        // An equality of 50 conflicts with an upper bound of 40.
        EXPECT_THROW(s.layout(), std::logic_error);
    }
    {
        Scene s;
        auto stranger = NSView::create(CGRectMake(0, 0, 10, 10));
        s.sub->widthAnchor().constraintEqualToAnchor(stranger->widthAnchor())->setActive(true);
        // The other view is outside the laid-out tree, so the relation cannot be resolved in this
        // pass.
        EXPECT_THROW(s.layout(), std::logic_error);
    }
    {
        Scene s;
        s.sub->widthAnchor().constraintEqualToConstant(50)->setActive(true);
        s.sub->setTranslatesAutoresizingMaskIntoConstraints(true);
        // Turning mask translation back on while a constraint is active makes the pass throw.
        EXPECT_THROW(s.layout(), std::logic_error);
    }
}

TEST(LayoutConstraint, ViewsThatTranslateTheirMaskKeepTheirFrames) {
    auto super = NSView::create(CGRectMake(0, 0, 400, 300));
    auto plain = NSView::create(CGRectMake(1, 2, 3, 4));
    super->addSubview(plain);
    // This subview still translates its mask, so layout keeps the frame it was made with.
    super->layoutSubtreeIfNeeded();
    EXPECT_EQ(plain->frame(), CGRectMake(1, 2, 3, 4));
    EXPECT_EQ(plain->intrinsicContentSize(),
              CGSizeMake(NSViewNoIntrinsicMetric, NSViewNoIntrinsicMetric));
}

} // namespace
