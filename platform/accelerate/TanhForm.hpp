// The arithmetic of vvtanhf, written once for a single float and for vectors
// of floats (the compiler's vector extension), so that every width gives the
// same bits: each lane goes through the same IEEE additions, multiplications
// and one division in the same order, with no fused multiply-add and no
// rounding-mode dependent conversion.
//
// The form is the classic single-precision one of Moshier's Cephes library
// (tanhf and expf):
//   |x| < 0.625:  x + x * s * P(s), s = x^2, P of degree 4
//   otherwise:    1 - 2 / (exp(2|x|) + 1), exp(v) = 2^n * (1 + r + r^2 Q(r))
//                 with v = n ln 2 + r, ln 2 split in two parts, Q of degree 5,
// with |x| held at 10 (where the result is exactly 1) so that the exponential
// cannot overflow, and the sign of x put back at the end. Both branches are
// worked out for every lane and one is chosen, so the code has no branches.
//
// Measured against a long-double tanh over every float: at most 1.34 units in
// the last place, just above the switch at 0.625 (bench/engine/tanh_accuracy).
#pragma once

#include <cstdint>

namespace vforce {

// Vectors of 4, 8 and 16 floats, and the bits of a float or of each lane.
using Floats4 = float __attribute__((vector_size(16)));
using Floats8 = float __attribute__((vector_size(32)));
using Floats16 = float __attribute__((vector_size(64)));

template <class V> struct LaneBits;
template <> struct LaneBits<float> { using type = uint32_t; };
template <> struct LaneBits<Floats4> { using type = uint32_t __attribute__((vector_size(16))); };
template <> struct LaneBits<Floats8> { using type = uint32_t __attribute__((vector_size(32))); };
template <> struct LaneBits<Floats16> { using type = uint32_t __attribute__((vector_size(64))); };

// The vector forms are only ever inlined into code built for their width, so
// the calling convention of a wide vector without those instructions, which
// the compiler warns about, never comes into play.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

// Helpers of tanhLanes: a constant in every lane, and the bits of the lanes.
template <class V> [[gnu::always_inline]] inline V splat(float c) {
    return V{} + c;
}
template <class V> [[gnu::always_inline]] inline typename LaneBits<V>::type bits(V v) {
    return __builtin_bit_cast(typename LaneBits<V>::type, v);
}
template <class V> [[gnu::always_inline]] inline V fromBits(typename LaneBits<V>::type i) {
    return __builtin_bit_cast(V, i);
}

// |x|, held at 10; a value that is not a number stays one.
template <class V> [[gnu::always_inline]] inline V magnitude(V x) {
    const V a = fromBits<V>(bits(x) & 0x7fffffffu);
    // Beyond 10 the result is 1 either way.
    return a > splat<V>(10.0f) ? splat<V>(10.0f) : a;
}

// Below the switch (a < 0.625): the odd polynomial, a + a s P(s).
template <class V> [[gnu::always_inline]] inline V nearForm(V a) {
    const V s = a * a;
    V p = splat<V>(-5.70498872745e-3f);
    p = p * s + splat<V>(2.06390887954e-2f);
    p = p * s + splat<V>(-5.37397155531e-2f);
    p = p * s + splat<V>(1.33314422036e-1f);
    p = p * s + splat<V>(-3.33332819422e-1f);
    return p * s * a + a;
}

// From the switch on: 1 - 2 / (exp(2a) + 1). The nearest whole multiple n of
// ln 2 comes from adding 1.5 x 2^23, which leaves n in the low bits of the sum.
template <class V> [[gnu::always_inline]] inline V farForm(V a) {
    constexpr float kShift = 12582912.0f;
    const V v = a + a;
    const V t = v * splat<V>(1.44269504088896341f) + splat<V>(kShift);
    const V n = t - splat<V>(kShift);
    const V r = (v - n * splat<V>(0.693359375f)) - n * splat<V>(-2.12194440e-4f);
    V q = splat<V>(1.9875691500e-4f);
    q = q * r + splat<V>(1.3981999507e-3f);
    q = q * r + splat<V>(8.3334519073e-3f);
    q = q * r + splat<V>(4.1665795894e-2f);
    q = q * r + splat<V>(1.6666665459e-1f);
    q = q * r + splat<V>(5.0000001201e-1f);
    const V er = (q * (r * r) + r) + splat<V>(1.0f); // exp(r)
    const V scale = fromBits<V>(((bits(t) - __builtin_bit_cast(uint32_t, kShift)) + 127u) << 23);
    return splat<V>(1.0f) - splat<V>(2.0f) / (er * scale + splat<V>(1.0f));
}

// Where the near form gives way to the far one.
inline constexpr float kSwitch = 0.625f;

// y with the sign of x.
template <class V> [[gnu::always_inline]] inline V withSignOf(V y, V x) {
    return fromBits<V>(bits(y) | (bits(x) & 0x80000000u));
}

template <class V> [[gnu::always_inline]] inline V tanhLanes(V x) {
    const V a = magnitude(x);
    const V y = a < splat<V>(kSwitch) ? nearForm(a) : farForm(a);
    return withSignOf(y, x);
}

#pragma GCC diagnostic pop

// tanh of one float, with the bits of vvtanhf.
inline float tanh(float x) {
    return tanhLanes(x);
}

} // namespace vforce
