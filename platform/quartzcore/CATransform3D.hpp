// 4x4 transforms of Core Animation, row-vector convention: a point p is
// transformed as p * M, so m41, m42, m43 hold the translation.
#pragma once

#include "platform/coregraphics/CGGeometry.hpp"

struct CATransform3D {
    CGFloat m11, m12, m13, m14;
    CGFloat m21, m22, m23, m24;
    CGFloat m31, m32, m33, m34;
    CGFloat m41, m42, m43, m44;
};

inline constexpr CATransform3D CATransform3DIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

bool CATransform3DIsIdentity(const CATransform3D& t);
bool CATransform3DEqualToTransform(const CATransform3D& a, const CATransform3D& b);
// A rotation by `angle` radians about the axis (x, y, z); the identity when
// the axis has no length. About (0, 0, 1) it turns x towards y.
CATransform3D CATransform3DMakeRotation(CGFloat angle, CGFloat x, CGFloat y, CGFloat z);
CATransform3D CATransform3DConcat(const CATransform3D& a, const CATransform3D& b);
// The 2D part (m11 m12 m21 m22 m41 m42) as an affine transform.
CGAffineTransform CATransform3DGetAffineTransform(const CATransform3D& t);
