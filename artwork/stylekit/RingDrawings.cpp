// The toggle-button rings and the two spare icons.
#include "artwork/stylekit/RingDrawings.hpp"

#include <memory>

#include "artwork/stylekit/KnobsStyleKit.hpp"
#include "platform/appkit/NSBezierPath.hpp"
#include "platform/appkit/NSColor.hpp"

using namespace artwork;
using namespace artwork::rings;

namespace {

// The white band between the ellipse inscribed in g and the one inscribed in
// g inset by an eighth. Both run the same way, so the even-odd rule is what
// keeps the middle open.
std::shared_ptr<NSBezierPath> ringPath(CGRect g) {
    // Outer contour: four cubic arcs from the top through the right, bottom and left points, each
    // control point 0.27596 of the width from its arc's end, which on a radius of 0.5 is the usual
    // quarter-circle ratio of about 0.552.
    auto ring = std::make_shared<NSBezierPath>();
    ring->moveToPoint(groupPoint(g, 0.5, 0));
    ring->curveToPoint(groupPoint(g, 1, 0.5), groupPoint(g, 0.77596, 0), groupPoint(g, 1, 0.22404));
    ring->curveToPoint(groupPoint(g, 0.5, 1), groupPoint(g, 1, 0.77596), groupPoint(g, 0.77596, 1));
    ring->curveToPoint(groupPoint(g, 0, 0.5), groupPoint(g, 0.22404, 1), groupPoint(g, 0, 0.77596));
    ring->curveToPoint(groupPoint(g, 0.5, 0), groupPoint(g, 0, 0.22404), groupPoint(g, 0.22404, 0));
    ring->closePath();
    // Inner contour at radius 0.375 with the same ratio (0.20697 ≈ 0.552 × 0.375); in a 16-point
    // group the band is 16 × 0.125 = 2 points wide.
    ring->moveToPoint(groupPoint(g, 0.5, 0.125));
    ring->curveToPoint(groupPoint(g, 0.875, 0.5), groupPoint(g, 0.70697, 0.125),
                       groupPoint(g, 0.875, 0.29303));
    ring->curveToPoint(groupPoint(g, 0.5, 0.875), groupPoint(g, 0.875, 0.70697),
                       groupPoint(g, 0.70697, 0.875));
    ring->curveToPoint(groupPoint(g, 0.125, 0.5), groupPoint(g, 0.29303, 0.875),
                       groupPoint(g, 0.125, 0.70697));
    ring->curveToPoint(groupPoint(g, 0.5, 0.125), groupPoint(g, 0.125, 0.29303),
                       groupPoint(g, 0.29303, 0.125));
    ring->closePath();
    ring->setWindingRule(NSWindingRuleEvenOdd);
    return ring;
}

// Leaves white as the current fill colour after drawing.
void fillRing(CGRect g) {
    auto ring = ringPath(g);
    NSColor::whiteColor()->setFill();
    ring->fill();
}

// The X: two bars crossing at the centre at 45 degrees, square-ended.
constexpr double kCross[12][2] = {
    {0.64174, 0.25}, {0.75, 0.35826}, {0.60826, 0.5},  {0.75, 0.64174},
    {0.64174, 0.75}, {0.5, 0.60826},  {0.35826, 0.75}, {0.25, 0.64174},
    {0.39174, 0.5},  {0.25, 0.35826}, {0.35826, 0.25}, {0.5, 0.39174},
};

} // namespace

// The off state is the bare ring in the group snapped by kRingGroup.
void KnobsStyleKit::drawRadioOff(CGRect frame) {
    const CGRect group = snapRect(frame, kRingGroup);
    fillRing(group);
}

// The black disc spans 0.25 to 0.75 of the group and the ring's inner edge sits at 0.125 and
// 0.875, so a band an eighth of the group wide stays unpainted between them.
void KnobsStyleKit::drawRadioOn(CGRect frame) {
    const CGRect group = snapRect(frame, kRingGroup);

    auto disc = std::make_shared<NSBezierPath>();
    disc->appendBezierPathWithOvalInRect(snapRect(group, kDisc));
    NSColor::blackColor()->setFill();
    disc->fill();

    fillRing(group);
}

// The cross spans 0.25 to 0.75, and its farthest corner lies about 0.287 from the centre, inside
// the ring's inner radius of 0.375, so the cross and the ring never touch.
void KnobsStyleKit::drawClose(CGRect frame) {
    const CGRect group = snapRect(frame, kRingGroup);
    fillRing(group);

    auto cross = std::make_shared<NSBezierPath>();
    // Twelve corners traced in order; each bar's square end is 0.10826 × √2 ≈ 0.153 of the group
    // wide.
    cross->moveToPoint(groupPoint(group, kCross[0][0], kCross[0][1]));
    for (int i = 1; i < 12; ++i)
        cross->lineToPoint(groupPoint(group, kCross[i][0], kCross[i][1]));
    cross->lineToPoint(groupPoint(group, kCross[0][0], kCross[0][1]));
    cross->closePath();
    cross->setMiterLimit(4);
    NSColor::whiteColor()->setFill();
    cross->fill();
}

// Snaps with kSquareGroup twice, first for the group and then for the square inside it; the square
// fills the group in white and the black disc, the group's middle half, is painted over it.
void KnobsStyleKit::drawRecoff(CGRect frame) {
    auto black = NSColor::colorWithRed(0, 0, 0, 1);
    const CGRect group = snapRect(frame, kSquareGroup);

    auto square = NSBezierPath::bezierPathWithRect(snapRect(group, kSquareGroup));
    NSColor::whiteColor()->setFill();
    square->fill();

    auto disc = std::make_shared<NSBezierPath>();
    disc->appendBezierPathWithOvalInRect(snapRect(group, kDisc));
    black->setFill();
    disc->fill();
}
