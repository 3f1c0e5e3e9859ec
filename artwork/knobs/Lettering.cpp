/*
 * Turns element constants into paths and fills lettered drawings. outlinePath appends each element
 * in order, mapping every point through groupPoint. drawLettering snaps the group rectangle once
 * from frame, then builds and fills each letter's path separately in white, so no two letters
 * share one fill.
 */
#include "artwork/knobs/Lettering.hpp"

#include <memory>

#include "platform/appkit/NSBezierPath.hpp"
#include "platform/appkit/NSColor.hpp"

namespace artwork {

std::shared_ptr<NSBezierPath> outlinePath(const LetterElement* elements, std::size_t count,
                                          CGRect group) {
    auto path = std::make_shared<NSBezierPath>();
    for (std::size_t i = 0; i < count; ++i) {
        const LetterElement& e = elements[i];
        switch (e.op) {
        case LetterOp::Move:
            path->moveToPoint(groupPoint(group, e.x, e.y));
            break;
        case LetterOp::Line:
            path->lineToPoint(groupPoint(group, e.x, e.y));
            break;
        case LetterOp::Curve:
            // The end point is passed first, then the two control points, matching the field order
            // of LetterElement.
            path->curveToPoint(groupPoint(group, e.x, e.y), groupPoint(group, e.c1x, e.c1y),
                               groupPoint(group, e.c2x, e.c2y));
            break;
        case LetterOp::Close:
            path->closePath();
            break;
        }
    }
    return path;
}

void drawLettering(const LetteredDrawing& drawing, CGRect frame) {
    auto white = NSColor::colorWithRed(1, 1, 1, 1);
    const CGRect group = snapRect(frame, drawing.group);

    for (std::size_t p = 0; p < drawing.pathCount; ++p) {
        const LetterPath& letter = drawing.paths[p];
        auto path = outlinePath(letter.elements, letter.count, group);
        path->setMiterLimit(kLetterMiterLimit);
        white->setFill();
        path->fill();
    }
}

} // namespace artwork
