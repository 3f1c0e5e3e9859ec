/*
 * Builds paths as a flat list of elements whose points are transformed once, when added, while
 * tracking the current point and the start of the open subpath so that a close can return to it.
 * Rectangles and copied paths go through the same element builders, and the bounding box is taken
 * over every stored point. The C-style functions forward to the methods, reading a null transform
 * as identity.
 */
#include "platform/coregraphics/CGPath.hpp"
#include "platform/coregraphics/PointBounds.hpp"

#include <algorithm>

void CGPath::move(CGPoint to, const CGAffineTransform& transform) {
    CGPathElement e;
    e.type = kCGPathElementMoveToPoint;
    e.points[0] = CGPointApplyAffineTransform(to, transform);
    elements_.push_back(e);
    // A move starts a new subpath, so its point is both the current point and where a later close
    // returns.
    current_ = subpathStart_ = e.points[0];
}

void CGPath::addLine(CGPoint to, const CGAffineTransform& transform) {
    CGPathElement e;
    e.type = kCGPathElementAddLineToPoint;
    e.points[0] = CGPointApplyAffineTransform(to, transform);
    elements_.push_back(e);
    current_ = e.points[0];
}

void CGPath::addCurve(CGPoint to, CGPoint control1, CGPoint control2,
                      const CGAffineTransform& transform) {
    CGPathElement e;
    e.type = kCGPathElementAddCurveToPoint;
    // Controls are stored before the end, so points[2] is always the end and becomes the current
    // point.
    e.points[0] = CGPointApplyAffineTransform(control1, transform);
    e.points[1] = CGPointApplyAffineTransform(control2, transform);
    e.points[2] = CGPointApplyAffineTransform(to, transform);
    elements_.push_back(e);
    current_ = e.points[2];
}

void CGPath::addQuadCurve(CGPoint to, CGPoint control, const CGAffineTransform& transform) {
    CGPathElement e;
    e.type = kCGPathElementAddQuadCurveToPoint;
    e.points[0] = CGPointApplyAffineTransform(control, transform);
    e.points[1] = CGPointApplyAffineTransform(to, transform);
    elements_.push_back(e);
    current_ = e.points[1];
}

void CGPath::closeSubpath() {
    CGPathElement e;
    e.type = kCGPathElementCloseSubpath;
    elements_.push_back(e);
    // A close stores no points; the current point returns to the last move's point, or to (0, 0)
    // if no move was made.
    current_ = subpathStart_;
}

void CGPath::addRect(CGRect rect) {
    // E.g. (10, 10, -4, 6) standardises to origin (6, 10), size (4, 6): a move to (6, 10), lines
    // to (10, 10), (10, 16) and (6, 16), then a close, all untransformed.
    const CGRect r = CGRectStandardize(rect);
    const double x0 = r.origin.x, y0 = r.origin.y;
    const double x1 = x0 + r.size.width, y1 = y0 + r.size.height;
    move(CGPointMake(x0, y0));
    addLine(CGPointMake(x1, y0));
    addLine(CGPointMake(x1, y1));
    addLine(CGPointMake(x0, y1));
    closeSubpath();
}

void CGPath::addPath(const CGPath& other) {
    // By index and by value: other may be this path, growing as it goes.
    const std::size_t count = other.elements_.size();
    for (std::size_t i = 0; i < count; ++i) {
        // Stored points are already transformed, so they are re-added with the identity, reordered
        // because the builders take the end first.
        const CGPathElement e = other.elements_[i];
        switch (e.type) {
        case kCGPathElementMoveToPoint:
            move(e.points[0]);
            break;
        case kCGPathElementAddLineToPoint:
            addLine(e.points[0]);
            break;
        case kCGPathElementAddCurveToPoint:
            addCurve(e.points[2], e.points[0], e.points[1]);
            break;
        case kCGPathElementAddQuadCurveToPoint:
            addQuadCurve(e.points[1], e.points[0]);
            break;
        case kCGPathElementCloseSubpath:
            closeSubpath();
            break;
        }
    }
}

CGRect CGPath::boundingBox() const {
    PointBounds box;
    auto add = [&](CGPoint p) { box.add(p); };
    // Control points count too, so the box can be larger than the drawn curve; closes add no
    // point.
    for (const auto& e : elements_) {
        switch (e.type) {
        case kCGPathElementMoveToPoint:
        case kCGPathElementAddLineToPoint:
            add(e.points[0]);
            break;
        case kCGPathElementAddQuadCurveToPoint:
            add(e.points[0]);
            add(e.points[1]);
            break;
        case kCGPathElementAddCurveToPoint:
            add(e.points[0]);
            add(e.points[1]);
            add(e.points[2]);
            break;
        case kCGPathElementCloseSubpath:
            break;
        }
    }
    return box.rect(CGRectNull);
}

CGMutablePathRef CGPathCreateMutable() {
    return std::make_shared<CGPath>();
}

CGMutablePathRef CGPathCreateMutableCopy(const CGPathRef& path) {
    // A null source gives a new empty path; otherwise the copy holds its own elements, current
    // point and subpath start.
    return path ? std::make_shared<CGPath>(*path) : std::make_shared<CGPath>();
}

static const CGAffineTransform& orIdentity(const CGAffineTransform* m) {
    return m ? *m : CGAffineTransformIdentity;
}

void CGPathMoveToPoint(const CGMutablePathRef& path, const CGAffineTransform* m, CGFloat x,
                       CGFloat y) {
    // path must not be null: it is dereferenced unchecked here and in each builder below.
    path->move(CGPointMake(x, y), orIdentity(m));
}

void CGPathAddLineToPoint(const CGMutablePathRef& path, const CGAffineTransform* m, CGFloat x,
                          CGFloat y) {
    path->addLine(CGPointMake(x, y), orIdentity(m));
}

void CGPathAddCurveToPoint(const CGMutablePathRef& path, const CGAffineTransform* m, CGFloat cp1x,
                           CGFloat cp1y, CGFloat cp2x, CGFloat cp2y, CGFloat x, CGFloat y) {
    // The C order (controls, then end) becomes the method's order (end, control 1, control 2).
    path->addCurve(CGPointMake(x, y), CGPointMake(cp1x, cp1y), CGPointMake(cp2x, cp2y),
                   orIdentity(m));
}

void CGPathAddQuadCurveToPoint(const CGMutablePathRef& path, const CGAffineTransform* m,
                               CGFloat cpx, CGFloat cpy, CGFloat x, CGFloat y) {
    path->addQuadCurve(CGPointMake(x, y), CGPointMake(cpx, cpy), orIdentity(m));
}

void CGPathCloseSubpath(const CGMutablePathRef& path) {
    path->closeSubpath();
}

bool CGPathIsEmpty(const CGPathRef& path) {
    return !path || path->isEmpty();
}
