/*
 * Paints the knob face into the current context in four layers, each covering the ones before it:
 * the cog, the disc, the pointer dot and the top dot. The group rectangle is snapped once from
 * frame by kGroup. The cog's points are fractions of it and become a path through outlinePath, and
 * the three ovals sit in rectangles snapped from that group rectangle, not from frame. The cog's
 * outer outline and its hole run in opposite directions, so the hole stays empty under the nonzero
 * rule as well as even-odd.
 */
#include "artwork/knobs/KnobFace.hpp"

#include <iterator>
#include <memory>

#include "artwork/knobs/Lettering.hpp"
#include "platform/appkit/NSBezierPath.hpp"
#include "platform/appkit/NSColor.hpp"

namespace artwork {
namespace {

// The cog's outline (twelve teeth, anticlockwise as seen, from the right end
// of the top tooth) and its hole (clockwise from 12 o'clock), as fractions of
// the group rectangle. The values are the drawing's own; they differ from
// exact rotations of one tooth in the fifth decimal and stay as they are.
constexpr LetterElement kCog[] = {
    {LetterOp::Move, 0.55517, 0.00306, 0, 0, 0, 0},
    {LetterOp::Curve, 0.44483, 0.00306, 0.5185, -0.00102, 0.48149, -0.00102},
    {LetterOp::Line, 0.40122, 0.06762, 0, 0, 0, 0},
    {LetterOp::Curve, 0.36936, 0.07616, 0.39049, 0.07007, 0.37987, 0.07291},
    {LetterOp::Line, 0.2993, 0.04205, 0, 0, 0, 0},
    {LetterOp::Curve, 0.20375, 0.09722, 0.26551, 0.05686, 0.23346, 0.07536},
    {LetterOp::Line, 0.19826, 0.17494, 0, 0, 0, 0},
    {LetterOp::Curve, 0.17493, 0.19826, 0.1902, 0.18242, 0.18242, 0.1902},
    {LetterOp::Line, 0.09721, 0.20375, 0, 0, 0, 0},
    {LetterOp::Curve, 0.04205, 0.29931, 0.07536, 0.23347, 0.05685, 0.26552},
    {LetterOp::Line, 0.07615, 0.36936, 0, 0, 0, 0},
    {LetterOp::Curve, 0.06762, 0.40122, 0.07291, 0.37987, 0.07006, 0.3905},
    {LetterOp::Line, 0.00305, 0.44483, 0, 0, 0, 0},
    {LetterOp::Curve, 0.00305, 0.55517, -0.00102, 0.4815, -0.00102, 0.51851},
    {LetterOp::Line, 0.06762, 0.59878, 0, 0, 0, 0},
    {LetterOp::Curve, 0.07615, 0.63064, 0.07006, 0.60951, 0.07291, 0.62013},
    {LetterOp::Line, 0.04205, 0.7007, 0, 0, 0, 0},
    {LetterOp::Curve, 0.09721, 0.79625, 0.05685, 0.73449, 0.07536, 0.76654},
    {LetterOp::Line, 0.17493, 0.80174, 0, 0, 0, 0},
    {LetterOp::Curve, 0.19826, 0.82507, 0.18242, 0.8098, 0.1902, 0.81758},
    {LetterOp::Line, 0.20375, 0.90279, 0, 0, 0, 0},
    {LetterOp::Curve, 0.2993, 0.95795, 0.23346, 0.92464, 0.26551, 0.94315},
    {LetterOp::Line, 0.36936, 0.92385, 0, 0, 0, 0},
    {LetterOp::Curve, 0.40122, 0.93238, 0.37987, 0.92709, 0.39049, 0.92994},
    {LetterOp::Line, 0.44483, 0.99695, 0, 0, 0, 0},
    {LetterOp::Curve, 0.55517, 0.99695, 0.48149, 1.00102, 0.5185, 1.00102},
    {LetterOp::Line, 0.59878, 0.93238, 0, 0, 0, 0},
    {LetterOp::Curve, 0.63064, 0.92385, 0.6095, 0.92994, 0.62013, 0.92709},
    {LetterOp::Line, 0.70069, 0.95795, 0, 0, 0, 0},
    {LetterOp::Curve, 0.79625, 0.90279, 0.73448, 0.94315, 0.76653, 0.92464},
    {LetterOp::Line, 0.80174, 0.82507, 0, 0, 0, 0},
    {LetterOp::Curve, 0.82506, 0.80174, 0.8098, 0.81758, 0.81758, 0.8098},
    {LetterOp::Line, 0.90278, 0.79625, 0, 0, 0, 0},
    {LetterOp::Curve, 0.95795, 0.7007, 0.92464, 0.76654, 0.94314, 0.73449},
    {LetterOp::Line, 0.92384, 0.63064, 0, 0, 0, 0},
    {LetterOp::Curve, 0.93238, 0.59878, 0.92709, 0.62013, 0.92993, 0.60951},
    {LetterOp::Line, 0.99694, 0.55517, 0, 0, 0, 0},
    {LetterOp::Curve, 0.99694, 0.44483, 1.00102, 0.51851, 1.00102, 0.4815},
    {LetterOp::Line, 0.93238, 0.40122, 0, 0, 0, 0},
    {LetterOp::Curve, 0.92384, 0.36936, 0.92993, 0.3905, 0.92709, 0.37987},
    {LetterOp::Line, 0.95795, 0.29931, 0, 0, 0, 0},
    {LetterOp::Curve, 0.90278, 0.20375, 0.94314, 0.26552, 0.92464, 0.23347},
    {LetterOp::Line, 0.82506, 0.19826, 0, 0, 0, 0},
    {LetterOp::Curve, 0.80174, 0.17494, 0.81758, 0.1902, 0.8098, 0.18242},
    {LetterOp::Line, 0.79625, 0.09722, 0, 0, 0, 0},
    {LetterOp::Curve, 0.70069, 0.04205, 0.76653, 0.07536, 0.73448, 0.05686},
    {LetterOp::Line, 0.63064, 0.07616, 0, 0, 0, 0},
    {LetterOp::Curve, 0.59878, 0.06762, 0.62013, 0.07291, 0.6095, 0.07007},
    {LetterOp::Line, 0.55517, 0.00306, 0, 0, 0, 0},
    {LetterOp::Close, 0, 0, 0, 0, 0, 0},
    {LetterOp::Move, 0.5, 0.13895, 0, 0, 0, 0},
    {LetterOp::Curve, 0.86105, 0.5, 0.69927, 0.13895, 0.86105, 0.30073},
    {LetterOp::Curve, 0.5, 0.86106, 0.86105, 0.69927, 0.69927, 0.86106},
    {LetterOp::Curve, 0.13894, 0.5, 0.30073, 0.86106, 0.13894, 0.69927},
    {LetterOp::Curve, 0.5, 0.13895, 0.13894, 0.30073, 0.30073, 0.13895},
    {LetterOp::Close, 0, 0, 0, 0, 0, 0},
};

} // namespace

void drawKnobFace(CGRect frame) {
    using namespace knobface;

    // Colours, all made before anything is drawn.
    auto fillColor = NSColor::colorWithRed(0, 0, 0, 1);
    // fillColor and strokeColor are the same opaque black, and the two colours ending in 2 are the
    // same opaque white. The names only tell which use each is meant for.
    auto strokeColor = NSColor::colorWithRed(0, 0, 0, 1);
    auto fillColor2 = NSColor::colorWithRed(1, 1, 1, 1);
    auto strokeColor2 = NSColor::colorWithRed(1, 1, 1, 1);

    // For example, a 100 by 100 frame at the origin gives floor(19.945) = 19 and floor(81.056) =
    // 81 across, and likewise down, so the group is (19, 19, 62, 62).
    const CGRect group = snapRect(frame, kGroup);

    // Cog
    auto cog = outlinePath(kCog, std::size(kCog), group);
    cog->setMiterLimit(kCogMiterLimit);
    fillColor->setFill();
    cog->fill();
    strokeColor2->setStroke();
    cog->setLineWidth(kCogLineWidth);
    // The cog is stroked after filling so that the 1-point white outline lies over the edge of the
    // black fill.
    cog->stroke();

    // Disc
    auto disc = std::make_shared<NSBezierPath>();
    // With the 62-point group, the disc is (33.55, 33.55, 32.89, 32.89): left is floor(14.48) = 14
    // plus 0.55, and width is 47 - 14 - 0.11.
    disc->appendBezierPathWithOvalInRect(snapRect(group, kDisc));
    fillColor2->setFill();
    disc->fill();
    strokeColor->setStroke();
    disc->setLineWidth(kDiscLineWidth);
    disc->stroke();

    // Pointer dot
    auto pointerDot = std::make_shared<NSBezierPath>();
    // The pointer dot uses the same horizontal rule as the top dot, so the two line up. In the
    // 62-point group it is 6 by 5 at (47, 34.97).
    pointerDot->appendBezierPathWithOvalInRect(snapRect(group, kPointerDot));
    fillColor->setFill();
    pointerDot->fill();

    // Top dot
    auto topDot = std::make_shared<NSBezierPath>();
    // In the 62-point group: x is 19 + 27 + 1 = 47, width 34 - 27 - 1 = 6, y 19 + 1 + 0.54 = 20.54
    // and height 6 - 1 = 5. It has no outline.
    topDot->appendBezierPathWithOvalInRect(snapRect(group, kTopDot));
    fillColor2->setFill();
    topDot->fill();
}

} // namespace artwork
