// The snapping shared by every drawing of the artwork.
//
// A drawing places its picture in a group rectangle derived from its frame by
// one (f, a, b) triple per edge: f is the edge's fraction of the frame's size,
// a is added before rounding down and b after it. For the right and bottom
// edges b is added to the width and the height. Points are then fractions of
// the group rectangle, x following its width and y its height.
#pragma once

#include <cmath>

#include "platform/coregraphics/CGGeometry.hpp"

namespace artwork {

struct SnapEdge {
    double f;
    double a;
    double b;
};

struct SnapRule {
    SnapEdge x0, x1, y0, y1;
};

// The rectangle snapped from outer by rule, all additions made from left to
// right as written:
//   minX   = outer.minX + floor(W*f_x0 + a_x0) + b_x0
//   width  = floor(W*f_x1 + a_x1) - floor(W*f_x0 + a_x0) + b_x1
// and likewise minY and height from the height. outer is read through the
// standardising accessors.
inline CGRect snapRect(CGRect outer, const SnapRule& r) {
    const double minX = CGRectGetMinX(outer);
    const double minY = CGRectGetMinY(outer);
    const double w = CGRectGetWidth(outer);
    const double h = CGRectGetHeight(outer);
    const double left = std::floor(w * r.x0.f + r.x0.a);
    const double right = std::floor(w * r.x1.f + r.x1.a);
    const double top = std::floor(h * r.y0.f + r.y0.a);
    const double bottom = std::floor(h * r.y1.f + r.y1.a);
    return CGRectMake(minX + left + r.x0.b, minY + top + r.y0.b, right - left + r.x1.b,
                      bottom - top + r.y1.b);
}

// The point at fractions (fx, fy) of g: (g.minX + g.width*fx, g.minY + g.height*fy),
// g read through the standardising accessors.
inline CGPoint groupPoint(CGRect g, double fx, double fy) {
    return CGPointMake(CGRectGetMinX(g) + CGRectGetWidth(g) * fx,
                       CGRectGetMinY(g) + CGRectGetHeight(g) * fy);
}

} // namespace artwork
