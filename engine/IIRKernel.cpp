#include "engine/IIRKernel.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/accelerate/vDSP.hpp"

namespace {

float finiteOrZero(float v) { return std::isfinite(v) ? v : 0.0f; }

void sinCos(double x, double* s, double* c) {
#if defined(__GLIBC__)
    ::sincos(x, s, c);
#else
    *s = std::sin(x);
    *c = std::cos(x);
#endif
}

}  // namespace

IIRKernel::IIRKernel(int64_t frames)
    : inBuf(static_cast<std::size_t>(frames + 2), 0.0f),
      outBuf(static_cast<std::size_t>(frames + 2), 0.0f),
      maxFrames(frames + 2) {}

int64_t IIRKernel::load(const float* samples, int64_t count) {
    const int64_t n = std::min(count, maxFrames - 2);
    if (n < 1) return 0;
    float* in = inBuf.data();
    float* out = outBuf.data();
    in[0] = carryIn[0];
    in[1] = carryIn[1];
    std::memcpy(in + 2, samples, static_cast<std::size_t>(n) * sizeof(float));
    out[0] = carryOut[0];
    out[1] = carryOut[1];
    return n;
}

void IIRKernel::unload(float* samples, int64_t n) {
    const float* in = inBuf.data();
    const float* out = outBuf.data();
    // Memory for the next block; the recursion continues from the unclipped output.
    carryIn = {finiteOrZero(in[n]), finiteOrZero(in[n + 1])};
    carryOut = {finiteOrZero(out[n]), finiteOrZero(out[n + 1])};

    if (squeeze) {
        vDSP_vtabi(out + 2, 1, &squashF, &squashG, squashTable.data(), squashTable.size(), samples,
                   1, static_cast<vDSP_Length>(n));
    } else {
        std::memcpy(samples, out + 2, static_cast<std::size_t>(n) * sizeof(float));
    }
}

void IIRKernel::process(float* samples, int64_t count) {
    const int64_t n = load(samples, count);
    if (n < 1) return;
    vDSP_deq22(inBuf.data(), 1, coefficients.data(), outBuf.data(), 1, static_cast<vDSP_Length>(n));
    unload(samples, n);
}

void IIRKernel::processPair(IIRKernel& a, float* aSamples, IIRKernel& b, float* bSamples,
                            int64_t count) {
    const int64_t n = a.load(aSamples, count);
    if (n != b.load(bSamples, count) || n < 1) {  // differing capacities: one at a time
        a.process(aSamples, count);
        b.process(bSamples, count);
        return;
    }
    // The recursion of vDSP_deq22 for both filters in one loop: the two chains
    // are independent, so the processor overlaps their latencies. Each output
    // is evaluated in exactly the same order as vDSP_deq22 does.
    const float* ai = a.inBuf.data();
    const float* bi = b.inBuf.data();
    float* ao = a.outBuf.data();
    float* bo = b.outBuf.data();
    const auto [ab0, ab1, ab2, aa1, aa2] = a.coefficients;
    const auto [bb0, bb1, bb2, ba1, ba2] = b.coefficients;
    float ax2 = ai[0], ax1 = ai[1], ay2 = ao[0], ay1 = ao[1];
    float bx2 = bi[0], bx1 = bi[1], by2 = bo[0], by1 = bo[1];
    for (int64_t k = 2; k < n + 2; ++k) {
        const float ax0 = ai[k], bx0 = bi[k];
        const float ay0 = ab0 * ax0 + ab1 * ax1 + ab2 * ax2 - aa1 * ay1 - aa2 * ay2;
        const float by0 = bb0 * bx0 + bb1 * bx1 + bb2 * bx2 - ba1 * by1 - ba2 * by2;
        ao[k] = ay0;
        bo[k] = by0;
        ax2 = ax1;
        ax1 = ax0;
        ay2 = ay1;
        ay1 = ay0;
        bx2 = bx1;
        bx1 = bx0;
        by2 = by1;
        by1 = by0;
    }
    a.unload(aSamples, n);
    b.unload(bSamples, n);
}

void IIRKernel::setFromCookbook(double b0, double b1, double b2, double a1, double a2) {
    coefficients = {static_cast<float>(b0), static_cast<float>(b1), static_cast<float>(b2),
                    static_cast<float>(a1), static_cast<float>(a2)};
}

namespace {

struct CookbookTerms {
    double c;
    double alpha;
    double a0;
};

CookbookTerms cookbookTerms(double frequency, double q, double sampleRate) {
    double f = frequency;
    const double cap = 0.45 * sampleRate;
    if (cap < f) f = cap;  // a frequency that is not a number passes unchanged
    const double w0 = f * 6.283185307179586 / sampleRate;
    double s, c;
    sinCos(w0, &s, &c);
    const double alpha = s / (2.0 * q);
    return {c, alpha, 1.0 + alpha};
}

}  // namespace

void IIRKernel::notch(double frequency, double q) {
    const auto [c, alpha, a0] = cookbookTerms(frequency, q, sampleRate);
    const double b0 = 1.0 / a0;
    const double b1 = -2.0 * c / a0;
    setFromCookbook(b0, b1, b0, b1, (1.0 - alpha) / a0);
}

void IIRKernel::lowPass(double frequency, double q) {
    const auto [c, alpha, a0] = cookbookTerms(frequency, q, sampleRate);
    const double b0 = ((1.0 - c) * 0.5) / a0;
    setFromCookbook(b0, (1.0 - c) / a0, b0, -2.0 * c / a0, (1.0 - alpha) / a0);
}

void IIRKernel::highPass(double frequency, double q) {
    const auto [c, alpha, a0] = cookbookTerms(frequency, q, sampleRate);
    const double b0 = ((1.0 + c) * 0.5) / a0;
    setFromCookbook(b0, -(1.0 + c) / a0, b0, -2.0 * c / a0, (1.0 - alpha) / a0);
}

void IIRKernel::setResonator(float gain, float radius, float angle) {
    coefficients = {gain, 0.0f, -gain, (radius * -2.0f) * std::cos(angle), radius * radius};
}

void IIRKernel::setSquash(float inRange, float outRange) {
    float a = std::fabs(inRange);
    const float b = std::fabs(outRange);
    squashG = 5.0f;
    if (a <= 0.001f) a = 0.001f;
    squashF = 5.0f / a;
    static constexpr float kShape[11] = {-1.0f, -0.95f, -0.88f, -0.8f, -0.7f, 0.0f,
                                         0.7f,  0.8f,   0.88f,  0.95f, 1.0f};
    squashTable[0] = -b;
    for (int k = 1; k < 10; ++k) squashTable[k] = b * kShape[k];
    squashTable[10] = b;
}
