// Geometry value types: points, sizes, rectangles and affine transforms.
//
// Coordinates are doubles. The rectangle accessors work on the standardised
// rectangle: a negative width or height is read as the rectangle that spans
// the same area with a positive size, so GetMinX is always the smaller x edge
// and GetWidth the absolute width.
#pragma once

#include <cmath>

using CGFloat = double;

struct CGPoint {
    CGFloat x = 0;
    CGFloat y = 0;
    friend bool operator==(const CGPoint&, const CGPoint&) = default;
};

struct CGSize {
    CGFloat width = 0;
    CGFloat height = 0;
    friend bool operator==(const CGSize&, const CGSize&) = default;
};

struct CGRect {
    CGPoint origin;
    CGSize size;
    friend bool operator==(const CGRect&, const CGRect&) = default;
};

inline constexpr CGPoint CGPointZero{0, 0};
inline constexpr CGSize CGSizeZero{0, 0};
inline constexpr CGRect CGRectZero{{0, 0}, {0, 0}};

inline constexpr CGPoint CGPointMake(CGFloat x, CGFloat y) {
    return CGPoint{x, y};
}
inline constexpr CGSize CGSizeMake(CGFloat width, CGFloat height) {
    return CGSize{width, height};
}
inline constexpr CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat width, CGFloat height) {
    return CGRect{{x, y}, {width, height}};
}

// The same area with a non-negative width and height.
inline CGRect CGRectStandardize(CGRect r) {
    if (r.size.width < 0) {
        r.origin.x += r.size.width;
        r.size.width = -r.size.width;
    }
    if (r.size.height < 0) {
        r.origin.y += r.size.height;
        r.size.height = -r.size.height;
    }
    return r;
}

inline CGFloat CGRectGetMinX(CGRect r) {
    return CGRectStandardize(r).origin.x;
}
inline CGFloat CGRectGetMinY(CGRect r) {
    return CGRectStandardize(r).origin.y;
}
inline CGFloat CGRectGetWidth(CGRect r) {
    return std::fabs(r.size.width);
}
inline CGFloat CGRectGetHeight(CGRect r) {
    return std::fabs(r.size.height);
}
inline CGFloat CGRectGetMaxX(CGRect r) {
    CGRect s = CGRectStandardize(r);
    return s.origin.x + s.size.width;
}
inline CGFloat CGRectGetMaxY(CGRect r) {
    CGRect s = CGRectStandardize(r);
    return s.origin.y + s.size.height;
}
inline CGFloat CGRectGetMidX(CGRect r) {
    CGRect s = CGRectStandardize(r);
    return s.origin.x + s.size.width * 0.5;
}
inline CGFloat CGRectGetMidY(CGRect r) {
    CGRect s = CGRectStandardize(r);
    return s.origin.y + s.size.height * 0.5;
}

inline bool CGRectIsEmpty(CGRect r) {
    return r.size.width == 0 || r.size.height == 0;
}
inline bool CGRectEqualToRect(CGRect a, CGRect b) {
    return CGRectStandardize(a) == CGRectStandardize(b);
}

// The null rectangle: what an inset that leaves nothing returns.
inline constexpr CGRect CGRectNull{{INFINITY, INFINITY}, {0, 0}};
inline bool CGRectIsNull(CGRect r) {
    return std::isinf(r.origin.x) || std::isinf(r.origin.y);
}

// True when the origin and the size are all finite (not the null rectangle,
// no infinity, no NaN).
inline bool CGRectIsFinite(CGRect r) {
    return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width) &&
           std::isfinite(r.size.height);
}

// The standardised rectangle moved in by dx on the left and right and by dy
// on the top and bottom (negative values grow it). When that would leave a
// negative width or height the result is CGRectNull.
inline CGRect CGRectInset(CGRect r, CGFloat dx, CGFloat dy) {
    CGRect s = CGRectStandardize(r);
    s.origin.x += dx;
    s.origin.y += dy;
    s.size.width -= 2 * dx;
    s.size.height -= 2 * dy;
    if (s.size.width < 0 || s.size.height < 0)
        return CGRectNull;
    return s;
}

inline CGRect CGRectOffset(CGRect r, CGFloat dx, CGFloat dy) {
    r.origin.x += dx;
    r.origin.y += dy;
    return r;
}

// x' = a*x + c*y + tx, y' = b*x + d*y + ty
struct CGAffineTransform {
    CGFloat a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
    friend bool operator==(const CGAffineTransform&, const CGAffineTransform&) = default;
};

inline constexpr CGAffineTransform CGAffineTransformIdentity{1, 0, 0, 1, 0, 0};

inline CGPoint CGPointApplyAffineTransform(CGPoint p, CGAffineTransform t) {
    return CGPoint{t.a * p.x + t.c * p.y + t.tx, t.b * p.x + t.d * p.y + t.ty};
}

// The smallest rectangle holding both (standardised); the null rectangle
// adds nothing.
inline CGRect CGRectUnion(CGRect a, CGRect b) {
    if (CGRectIsNull(a))
        return CGRectStandardize(b);
    if (CGRectIsNull(b))
        return CGRectStandardize(a);
    const CGFloat x1 = std::fmin(CGRectGetMinX(a), CGRectGetMinX(b));
    const CGFloat y1 = std::fmin(CGRectGetMinY(a), CGRectGetMinY(b));
    const CGFloat x2 = std::fmax(CGRectGetMaxX(a), CGRectGetMaxX(b));
    const CGFloat y2 = std::fmax(CGRectGetMaxY(a), CGRectGetMaxY(b));
    return CGRectMake(x1, y1, x2 - x1, y2 - y1);
}

// The area both share (standardised), or CGRectNull when they do not meet.
inline CGRect CGRectIntersection(CGRect a, CGRect b) {
    if (CGRectIsNull(a) || CGRectIsNull(b))
        return CGRectNull;
    const CGFloat x1 = std::fmax(CGRectGetMinX(a), CGRectGetMinX(b));
    const CGFloat y1 = std::fmax(CGRectGetMinY(a), CGRectGetMinY(b));
    const CGFloat x2 = std::fmin(CGRectGetMaxX(a), CGRectGetMaxX(b));
    const CGFloat y2 = std::fmin(CGRectGetMaxY(a), CGRectGetMaxY(b));
    if (x2 < x1 || y2 < y1)
        return CGRectNull;
    return CGRectMake(x1, y1, x2 - x1, y2 - y1);
}

// The smallest rectangle with whole-number edges that holds the rectangle.
inline CGRect CGRectIntegral(CGRect r) {
    if (CGRectIsNull(r))
        return r;
    const CGFloat x1 = std::floor(CGRectGetMinX(r)), y1 = std::floor(CGRectGetMinY(r));
    const CGFloat x2 = std::ceil(CGRectGetMaxX(r)), y2 = std::ceil(CGRectGetMaxY(r));
    return CGRectMake(x1, y1, x2 - x1, y2 - y1);
}

// The smallest rectangle that holds the transformed rectangle's corners.
inline CGRect CGRectApplyAffineTransform(CGRect r, CGAffineTransform t) {
    if (CGRectIsNull(r))
        return r;
    const CGRect s = CGRectStandardize(r);
    const CGFloat xs[2] = {s.origin.x, s.origin.x + s.size.width};
    const CGFloat ys[2] = {s.origin.y, s.origin.y + s.size.height};
    CGFloat x1 = INFINITY, y1 = INFINITY, x2 = -INFINITY, y2 = -INFINITY;
    for (CGFloat x : xs) {
        for (CGFloat y : ys) {
            const CGPoint p = CGPointApplyAffineTransform(CGPointMake(x, y), t);
            x1 = std::fmin(x1, p.x);
            y1 = std::fmin(y1, p.y);
            x2 = std::fmax(x2, p.x);
            y2 = std::fmax(y2, p.y);
        }
    }
    return CGRectMake(x1, y1, x2 - x1, y2 - y1);
}
