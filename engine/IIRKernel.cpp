#include "engine/IIRKernel.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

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
    carryIn = {in[n], in[n + 1]};
    carryOut = {out[n], out[n + 1]};
    endBlock();

    std::memcpy(samples, out + 2, static_cast<std::size_t>(n) * sizeof(float));
    squash(samples, n);
}

void IIRKernel::process(float* samples, int64_t count) {
    const int64_t n = load(samples, count);
    if (n < 1) return;
    vDSP_deq22(inBuf.data(), 1, coefficients.data(), outBuf.data(), 1, static_cast<vDSP_Length>(n));
    unload(samples, n);
}

void IIRKernel::processPair(IIRKernel& a, float* aSamples, IIRKernel& b, float* bSamples,
                            int64_t count) {
    const int64_t n = std::min(count, a.maxFrames - 2);
    if (n != std::min(count, b.maxFrames - 2) || n < 1) {  // differing capacities: one at a time
        a.process(aSamples, count);
        b.process(bSamples, count);
        return;
    }
    IIRKernel* const kernels[] = {&a, &b};
    float* const samples[] = {aSamples, bSamples};
    filterPieces(kernels, samples, 2, n);
    for (int i = 0; i < 2; ++i) {
        kernels[i]->squash(samples[i], n);
        kernels[i]->endBlock();
    }
}

// The recursion of vDSP_deq22 split in two passes with the same arithmetic:
//   y[k] = ((b0*x[k] + b1*x[k-1]) + b2*x[k-2]) - a1*y[k-1] - a2*y[k-2]
// The feed-forward sum in brackets needs no earlier output, so it is worked
// out for the whole piece first, in vector registers. What remains is the
// feedback, whose latency (a multiply and two subtractions per sample) sets
// the pace; filterPieces runs the feedback of several kernels in one loop so
// that the processor overlaps their chains.
void IIRKernel::feedForward(const float* samples, int64_t count) {
    const float b0 = coefficients[0], b1 = coefficients[1], b2 = coefficients[2];
    const float* __restrict x = samples;
    float* __restrict f = inBuf.data();
    f[0] = b0 * x[0] + b1 * carryIn[1] + b2 * carryIn[0];
    if (count > 1) f[1] = b0 * x[1] + b1 * x[0] + b2 * carryIn[1];
    for (int64_t k = 2; k < count; ++k) f[k] = b0 * x[k] + b1 * x[k - 1] + b2 * x[k - 2];
    carryIn = count > 1 ? std::array{x[count - 2], x[count - 1]} : std::array{carryIn[1], x[0]};
}

namespace {

// The feedback pass of K kernels over count samples, interleaved:
//   y[k] = (forward[k] - a1*y[k-1]) - a2*y[k-2]
// reading the feed-forward sums from each kernel's inBuf and continuing from,
// and updating, its carryOut.
template <int K>
void feedBack(IIRKernel* const* kernels, float* const* samples, int64_t count) {
    const float* forward[K];
    float* out[K];
    float a1[K], a2[K], y2[K], y1[K];
    for (int j = 0; j < K; ++j) {
        forward[j] = kernels[j]->inBuf.data();
        out[j] = samples[j];
        a1[j] = kernels[j]->coefficients[3];
        a2[j] = kernels[j]->coefficients[4];
        y2[j] = kernels[j]->carryOut[0];
        y1[j] = kernels[j]->carryOut[1];
    }
    for (int64_t k = 0; k < count; ++k) {
#pragma GCC unroll 16
        for (int j = 0; j < K; ++j) {
            const float y = (forward[j][k] - a1[j] * y1[j]) - a2[j] * y2[j];
            out[j][k] = y;
            y2[j] = y1[j];
            y1[j] = y;
        }
    }
    for (int j = 0; j < K; ++j) kernels[j]->carryOut = {y2[j], y1[j]};
}

// The widest loop compiled. Beyond six kernels their running outputs no
// longer fit in the registers (sixteen with SSE2) and some would travel through
// memory on every sample, lengthening the recursion; two loops of half the
// kernels each run faster. More kernels are taken in even groups of at most
// this many.
constexpr int kMaxLanes = 6;

template <std::size_t... K>
constexpr auto feedBackTable(std::index_sequence<K...>) {
    return std::array{&feedBack<static_cast<int>(K) + 1>...};
}
constexpr auto kFeedBack = feedBackTable(std::make_index_sequence<kMaxLanes>{});

}  // namespace

void IIRKernel::filterPieces(IIRKernel* const* kernels, float* const* samples, int lanes,
                             int64_t count) {
    if (count < 1) return;
    for (int i = 0; i < lanes; ++i) kernels[i]->feedForward(samples[i], count);
    // As few groups as the widest loop allows, of even size.
    const int groups = (lanes + kMaxLanes - 1) / kMaxLanes;
    const int group = (lanes + groups - 1) / groups;
    for (int i = 0; i < lanes; i += group)
        kFeedBack[static_cast<std::size_t>(std::min(lanes - i, group) - 1)](kernels + i,
                                                                           samples + i, count);
}

void IIRKernel::squash(float* samples, int64_t count) const {
    if (!squeeze || count < 1) return;
    vDSP_vtabi(samples, 1, &squashF, &squashG, squashTable.data(), squashTable.size(), samples, 1,
               static_cast<vDSP_Length>(count));
}

void IIRKernel::endBlock() {
    carryIn = {finiteOrZero(carryIn[0]), finiteOrZero(carryIn[1])};
    carryOut = {finiteOrZero(carryOut[0]), finiteOrZero(carryOut[1])};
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

void IIRKernel::copySettings(const IIRKernel& other) {
    coefficients = other.coefficients;
    squeeze = other.squeeze;
    squashF = other.squashF;
    squashG = other.squashG;
    squashTable = other.squashTable;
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
