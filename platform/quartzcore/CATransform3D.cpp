/*
 * Implements the CATransform3D helpers on 4x4 matrices in the row-vector convention: exact
 * equality, the identity test, rotation about an axis, the matrix product and extraction of the 2D
 * affine part. None of the functions keeps state; each builds its result from its arguments alone.
 */
#include "platform/quartzcore/CATransform3D.hpp"

#include <cmath>

bool CATransform3DIsIdentity(const CATransform3D& t) {
    // Equality is exact, so a matrix that differs from the identity only by rounding is not the
    // identity.
    return CATransform3DEqualToTransform(t, CATransform3DIdentity);
}

bool CATransform3DEqualToTransform(const CATransform3D& a, const CATransform3D& b) {
    // Plain == on every entry: a NaN entry makes two matrices unequal even to themselves, while 0
    // and -0 compare equal.
    return a.m11 == b.m11 && a.m12 == b.m12 && a.m13 == b.m13 && a.m14 == b.m14 && a.m21 == b.m21 &&
           a.m22 == b.m22 && a.m23 == b.m23 && a.m24 == b.m24 && a.m31 == b.m31 && a.m32 == b.m32 &&
           a.m33 == b.m33 && a.m34 == b.m34 && a.m41 == b.m41 && a.m42 == b.m42 && a.m43 == b.m43 &&
           a.m44 == b.m44;
}

CATransform3D CATransform3DMakeRotation(CGFloat angle, CGFloat x, CGFloat y, CGFloat z) {
    const CGFloat length = std::sqrt(x * x + y * y + z * z);
    // A zero, NaN or infinite length cannot be normalised, so these axes give the identity instead
    // of dividing by it.
    if (!(length > 0) || !std::isfinite(length))
        return CATransform3DIdentity;
    x /= length;
    y /= length;
    z /= length;
    const CGFloat c = std::cos(angle);
    const CGFloat s = std::sin(angle);
    const CGFloat t = 1 - c;
    // The rotation matrix for column vectors, transposed for row vectors
    // (p * M): about z, (1, 0) goes to (cos, sin).
    CATransform3D r = CATransform3DIdentity;
    r.m11 = t * x * x + c;
    // With angle π/2 about (0, 0, 2): length 2 gives z = 1, c = 0, s = 1, t = 1, so m11 = 0, m12 =
    // 1, m21 = -1, m22 = 0, and the point (1, 0) goes to (0, 1).
    r.m12 = t * x * y + s * z;
    r.m13 = t * x * z - s * y;
    r.m21 = t * x * y - s * z;
    r.m22 = t * y * y + c;
    r.m23 = t * y * z + s * x;
    r.m31 = t * x * z + s * y;
    r.m32 = t * y * z - s * x;
    r.m33 = t * z * z + c;
    return r;
}

CATransform3D CATransform3DConcat(const CATransform3D& a, const CATransform3D& b) {
    const CGFloat A[4][4] = {{a.m11, a.m12, a.m13, a.m14},
                             {a.m21, a.m22, a.m23, a.m24},
                             {a.m31, a.m32, a.m33, a.m34},
                             {a.m41, a.m42, a.m43, a.m44}};
    const CGFloat B[4][4] = {{b.m11, b.m12, b.m13, b.m14},
                             {b.m21, b.m22, b.m23, b.m24},
                             {b.m31, b.m32, b.m33, b.m34},
                             {b.m41, b.m42, b.m43, b.m44}};
    CGFloat R[4][4];
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            CGFloat sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += A[i][k] * B[k][j];
            R[i][j] = sum;
        }
    }
    return CATransform3D{R[0][0], R[0][1], R[0][2], R[0][3], R[1][0], R[1][1], R[1][2], R[1][3],
                         R[2][0], R[2][1], R[2][2], R[2][3], R[3][0], R[3][1], R[3][2], R[3][3]};
}

CGAffineTransform CATransform3DGetAffineTransform(const CATransform3D& t) {
    // The z row and column and the perspective entries m14, m24 and m44 are dropped.
    return CGAffineTransform{t.m11, t.m12, t.m21, t.m22, t.m41, t.m42};
}
