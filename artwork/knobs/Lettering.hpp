// The outline lettering of the knob captions, the word labels and the footer.
//
// A lettered drawing holds its letters as constants: one closed path per
// letter (the i of ruin has three subpaths), every point a five-decimal
// fraction of the drawing's group rectangle, x to the right and y downwards.
// Drawing one makes the white colour, snaps the group rectangle from the
// frame, and fills each letter's path in turn (nonzero, miter limit 4). No
// transform is applied: letters that stand turned on an arc have their
// turned coordinates as constants.
#pragma once

#include <cstddef>
#include <memory>

#include "artwork/knobs/GroupRect.hpp"
#include "platform/coregraphics/CGGeometry.hpp"

class NSBezierPath;

namespace artwork {

enum class LetterOp : unsigned char { Move, Line, Curve, Close };

// A curve's element holds its end point, then its first and second control
// points; the other elements use only the end point.
struct LetterElement {
    LetterOp op;
    double x = 0, y = 0;
    double c1x = 0, c1y = 0;
    double c2x = 0, c2y = 0;
};

struct LetterPath {
    const LetterElement* elements;
    std::size_t count;
};

struct LetteredDrawing {
    SnapRule group;
    const LetterPath* paths;
    std::size_t pathCount;
};

inline constexpr double kLetterMiterLimit = 4;

// A new path of count elements (a letter, or the knob face's cog), their
// points placed in group by groupPoint.
std::shared_ptr<NSBezierPath> outlinePath(const LetterElement* elements, std::size_t count,
                                          CGRect group);

void drawLettering(const LetteredDrawing& drawing, CGRect frame);

} // namespace artwork
