/*
 * NSBezierPath wraps a CGPath held in path_: building methods append elements to it, and fill and
 * stroke hand a copy to the current graphics context. bounds() walks the elements, tracking the
 * pen, to find the box of the drawn curves, while controlPointBounds takes the path's own box,
 * which covers control points too. An oval is four cubic quarter arcs starting and ending at the
 * right-middle point. elementAtIndex copies one element's points out and maps its CG type to the
 * NSBezierPath kind.
 */
#include "platform/appkit/NSBezierPath.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "platform/appkit/NSGraphicsContext.hpp"
#include "platform/coregraphics/PointBounds.hpp"

namespace {

// 4/3 * (sqrt(2) - 1): the control distance of a cubic quarter circle, as a
// fraction of the radius.
constexpr double kQuarterArc = 0.55228474983079339840;

// Bernstein form of one coordinate of a cubic: t = 0 gives p0 and t = 1 gives p3; with p0 = 0, c1
// = 0, c2 = 1, p3 = 1 at t = 0.5 it gives 0.375 + 0.125 = 0.5.
double cubicAt(double p0, double c1, double c2, double p3, double t) {
    const double u = 1 - t;
    return u * u * u * p0 + 3 * u * u * t * c1 + 3 * u * t * t * c2 + t * t * t * p3;
}

// Parameters in (0, 1) where one coordinate of a cubic has a turning point.
int cubicExtrema(double p0, double c1, double c2, double p3, double t[2]) {
    // a, b and c are the derivative divided by 3, as a t^2 + b t + c; its roots are the turning
    // points.
    const double a = -p0 + 3 * c1 - 3 * c2 + p3;
    const double b = 2 * (p0 - 2 * c1 + c2);
    const double c = c1 - p0;
    int n = 0;
    auto keep = [&](double r) {
        // Only parameters strictly inside (0, 1) are kept; the ends are added by the caller, and
        // at most two roots fit t.
        if (r > 0 && r < 1)
            t[n++] = r;
    };
    // With a near zero the derivative is linear with one root; if b is also 0, as for p0 = 0, c1 =
    // 1, c2 = 2, p3 = 3, the coordinate moves steadily and has none.
    if (std::fabs(a) < 1e-12) {
        if (b != 0)
            keep(-c / b);
        return n;
    }
    const double disc = b * b - 4 * a * c;
    // No real root: the coordinate is monotone over the curve.
    if (disc < 0)
        return 0;
    const double s = std::sqrt(disc);
    keep((-b + s) / (2 * a));
    keep((-b - s) / (2 * a));
    return n;
}

NSBezierPathElement kindOf(CGPathElementType type) {
    switch (type) {
    case kCGPathElementMoveToPoint:
        return NSBezierPathElementMoveTo;
    case kCGPathElementAddLineToPoint:
        return NSBezierPathElementLineTo;
    case kCGPathElementAddCurveToPoint:
        return NSBezierPathElementCurveTo;
    case kCGPathElementAddQuadCurveToPoint:
        return NSBezierPathElementQuadraticCurveTo;
    case kCGPathElementCloseSubpath:
        break;
    }
    // CloseSubpath, and any value outside the listed cases, maps to ClosePath.
    return NSBezierPathElementClosePath;
}

} // namespace

std::shared_ptr<NSBezierPath> NSBezierPath::bezierPath() {
    return std::make_shared<NSBezierPath>();
}

std::shared_ptr<NSBezierPath> NSBezierPath::bezierPathWithRect(CGRect rect) {
    auto p = bezierPath();
    p->appendBezierPathWithRect(rect);
    return p;
}

std::shared_ptr<NSBezierPath> NSBezierPath::bezierPathWithOvalInRect(CGRect rect) {
    auto p = bezierPath();
    p->appendBezierPathWithOvalInRect(rect);
    return p;
}

void NSBezierPath::moveToPoint(CGPoint point) {
    path_.move(point);
}
void NSBezierPath::lineToPoint(CGPoint point) {
    path_.addLine(point);
}
void NSBezierPath::curveToPoint(CGPoint point, CGPoint controlPoint1, CGPoint controlPoint2) {
    path_.addCurve(point, controlPoint1, controlPoint2);
}
void NSBezierPath::quadraticCurveToPoint(CGPoint point, CGPoint controlPoint) {
    path_.addQuadCurve(point, controlPoint);
}
void NSBezierPath::closePath() {
    path_.closeSubpath();
}

void NSBezierPath::appendBezierPathWithRect(CGRect rect) {
    path_.addRect(rect);
}

void NSBezierPath::appendBezierPathWithOvalInRect(CGRect rect) {
    // Standardising makes a rectangle with negative width or height give the same oval; for 100 by
    // 50, kx is about 27.6 and ky about 13.8.
    const CGRect r = CGRectStandardize(rect);
    const double x0 = r.origin.x, y0 = r.origin.y;
    const double x1 = x0 + r.size.width, y1 = y0 + r.size.height;
    const double mx = x0 + r.size.width * 0.5, my = y0 + r.size.height * 0.5;
    const double kx = r.size.width * 0.5 * kQuarterArc;
    const double ky = r.size.height * 0.5 * kQuarterArc;
    // Arcs go right, top (y1), left, bottom; each first control point continues the tangent at the
    // point before.
    path_.move(CGPointMake(x1, my));
    path_.addCurve(CGPointMake(mx, y1), CGPointMake(x1, my + ky), CGPointMake(mx + kx, y1));
    path_.addCurve(CGPointMake(x0, my), CGPointMake(mx - kx, y1), CGPointMake(x0, my + ky));
    path_.addCurve(CGPointMake(mx, y0), CGPointMake(x0, my - ky), CGPointMake(mx - kx, y0));
    path_.addCurve(CGPointMake(x1, my), CGPointMake(mx + kx, y0), CGPointMake(x1, my - ky));
    path_.closeSubpath();
}

void NSBezierPath::appendBezierPath(const NSBezierPath& other) {
    path_.addPath(other.path_);
}

void NSBezierPath::removeAllPoints() {
    path_ = CGPath();
}

void NSBezierPath::fill() const {
    CGContextRef c = NSGraphicsContext::currentCGContext();
    // With no current context nothing is drawn.
    if (!c)
        return;
    CGContextBeginPath(c);
    // The context takes a shared pointer to a const path, so a copy of path_ is made; later edits
    // to this object do not change what was added.
    CGContextAddPath(c, std::make_shared<const CGPath>(path_));
    CGContextDrawPath(c, windingRule_ == NSWindingRuleEvenOdd ? kCGPathEOFill : kCGPathFill);
}

void NSBezierPath::stroke() const {
    CGContextRef c = NSGraphicsContext::currentCGContext();
    if (!c)
        return;
    // Saving and restoring keeps this path's line width and miter limit out of later drawing in
    // the context.
    CGContextSaveGState(c);
    CGContextSetLineWidth(c, lineWidth_);
    CGContextSetMiterLimit(c, miterLimit_);
    CGContextBeginPath(c);
    CGContextAddPath(c, std::make_shared<const CGPath>(path_));
    CGContextStrokePath(c);
    CGContextRestoreGState(c);
}

CGRect NSBezierPath::bounds() const {
    PointBounds box;
    // current gives each curve its start point; start remembers the last move so a close returns
    // the pen there.
    CGPoint current{};
    CGPoint start{};
    for (const auto& e : path_.elements()) {
        switch (e.type) {
        case kCGPathElementMoveToPoint:
            current = start = e.points[0];
            box.add(current);
            break;
        case kCGPathElementAddLineToPoint:
            current = e.points[0];
            box.add(current);
            break;
        case kCGPathElementAddCurveToPoint: {
            const CGPoint c1 = e.points[0], c2 = e.points[1], p3 = e.points[2];
            double t[2];
            // Turning points in x and in y are found separately, and at each one the full point on
            // the curve is added; the start is already in the box from the element before.
            int n = cubicExtrema(current.x, c1.x, c2.x, p3.x, t);
            for (int i = 0; i < n; ++i)
                box.add(CGPointMake(cubicAt(current.x, c1.x, c2.x, p3.x, t[i]),
                                    cubicAt(current.y, c1.y, c2.y, p3.y, t[i])));
            n = cubicExtrema(current.y, c1.y, c2.y, p3.y, t);
            for (int i = 0; i < n; ++i)
                box.add(CGPointMake(cubicAt(current.x, c1.x, c2.x, p3.x, t[i]),
                                    cubicAt(current.y, c1.y, c2.y, p3.y, t[i])));
            box.add(p3);
            current = p3;
            break;
        }
        case kCGPathElementAddQuadCurveToPoint: {
            const CGPoint q = e.points[0], p = e.points[1];
            auto at = [&](double t) {
                const double u = 1 - t;
                return CGPointMake(u * u * current.x + 2 * u * t * q.x + t * t * p.x,
                                   u * u * current.y + 2 * u * t * q.y + t * t * p.y);
            };
            // The quadratic's derivative is zero at t = (p0 - q) / (p0 - 2q + p); for p0 = 0, q =
            // 2, p = 0 that is t = 0.5, giving x = 1.
            const double dx = current.x - 2 * q.x + p.x;
            const double dy = current.y - 2 * q.y + p.y;
            if (dx != 0) {
                const double t = (current.x - q.x) / dx;
                if (t > 0 && t < 1)
                    box.add(at(t));
            }
            if (dy != 0) {
                const double t = (current.y - q.y) / dy;
                if (t > 0 && t < 1)
                    box.add(at(t));
            }
            box.add(p);
            current = p;
            break;
        }
        // Close adds no point: its line ends at start, already in the box.
        case kCGPathElementCloseSubpath:
            current = start;
            break;
        }
    }
    return box.rect(CGRectZero);
}

CGRect NSBezierPath::controlPointBounds() const {
    const CGRect r = path_.boundingBox();
    // A null bounding box is reported as CGRectZero.
    return CGRectIsNull(r) ? CGRectZero : r;
}

NSBezierPathElement NSBezierPath::elementAtIndex(long index, CGPoint* points) const {
    // A negative or past-the-end index throws std::out_of_range.
    if (index < 0 || static_cast<std::size_t>(index) >= path_.elementCount())
        throw std::out_of_range("NSBezierPath element index out of range");
    const CGPathElement& e = path_.element(static_cast<std::size_t>(index));
    // points may be null to ask only for the kind; otherwise it must hold three points for a
    // cubic, two for a quadratic, one for a move or line, and none are written for a close.
    if (points) {
        switch (e.type) {
        case kCGPathElementMoveToPoint:
        case kCGPathElementAddLineToPoint:
            points[0] = e.points[0];
            break;
        case kCGPathElementAddCurveToPoint:
            points[0] = e.points[0];
            points[1] = e.points[1];
            points[2] = e.points[2];
            break;
        case kCGPathElementAddQuadCurveToPoint:
            points[0] = e.points[0];
            points[1] = e.points[1];
            break;
        case kCGPathElementCloseSubpath:
            break;
        }
    }
    return kindOf(e.type);
}
