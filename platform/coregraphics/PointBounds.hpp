// The smallest rectangle holding a run of points; used by the path bounds.
#pragma once

#include <algorithm>

#include "platform/coregraphics/CGGeometry.hpp"

struct PointBounds {
    bool any = false;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;

    void add(CGPoint p) {
        if (!any) {
            x0 = x1 = p.x;
            y0 = y1 = p.y;
            any = true;
            return;
        }
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
    }

    // The rectangle, or `empty` when no point was added.
    CGRect rect(CGRect empty) const { return any ? CGRectMake(x0, y0, x1 - x0, y1 - y0) : empty; }
};
