#include "engine/VantrelDSPKernel.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "platform/accelerate/vDSP.hpp"
#include "platform/accelerate/vForce.hpp"

#if defined(__SSE__) || defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// The processor's features as the C library found them when the process
// started (the compiler's own check asks the processor again in every module
// that uses it, which is slow where a hypervisor answers).
#include <sys/platform/x86.h>
#endif

namespace {

constexpr std::memory_order kRelaxed = std::memory_order_relaxed;

// Flushes subnormal results and operands to zero while alive, and restores the
// caller's floating-point mode on exit. When the input falls silent the filter
// memories decay through the subnormal range, which is many times slower on
// x86; flushing keeps silence as cheap as signal.
class FlushDenormals {
public:
#if defined(__SSE__) || defined(__x86_64__) || defined(_M_X64)
    FlushDenormals() : saved_(_mm_getcsr()) {
        _mm_setcsr(saved_ | 0x8040u);  // FTZ (bit 15) | DAZ (bit 6)
    }
    ~FlushDenormals() { _mm_setcsr(saved_); }

private:
    unsigned int saved_;
#elif defined(__aarch64__)
    FlushDenormals() {
        __asm__ __volatile__("mrs %0, fpcr" : "=r"(saved_));
        const unsigned long long flushed = saved_ | (1ull << 24);  // FZ
        __asm__ __volatile__("msr fpcr, %0" : : "r"(flushed));
    }
    ~FlushDenormals() { __asm__ __volatile__("msr fpcr, %0" : : "r"(saved_)); }

private:
    unsigned long long saved_;
#else
    FlushDenormals() = default;
#endif
public:
    FlushDenormals(const FlushDenormals&) = delete;
    FlushDenormals& operator=(const FlushDenormals&) = delete;
};

template <typename T>
std::vector<T> makeArray(int64_t count, auto&&... args) {
    std::vector<T> v;
    v.reserve(static_cast<std::size_t>(count));
    for (int64_t c = 0; c < count; ++c) v.emplace_back(args...);
    return v;
}

}  // namespace

void VantrelDSPKernel::allocate(int64_t newChannelCount, int64_t maxFrames, double newSampleRate) {
    // Everything is built first and then put in place, so a failed allocation
    // leaves the kernel as it was.
    auto newReso1 = makeArray<IIRKernel>(newChannelCount, maxFrames);
    auto newReso2 = makeArray<IIRKernel>(newChannelCount, maxFrames);
    auto newReso3 = makeArray<IIRKernel>(newChannelCount, maxFrames);
    auto newHicut = makeArray<IIRKernel>(newChannelCount, maxFrames);
    auto newLocut = makeArray<IIRKernel>(newChannelCount, maxFrames);
    auto newFlux = makeArray<FluxKernel>(newChannelCount);
    for (FluxKernel& f : newFlux) f.configure(2.0f, 16.0f, 1.0f);

    for (int64_t c = 0; c < newChannelCount; ++c) {
        for (auto* role : {&newReso1, &newReso2, &newReso3, &newHicut, &newLocut})
            (*role)[c].sampleRate = newSampleRate;
        newReso1[c].squeeze = true;
        newReso3[c].notch(100.0, 0.707);
        newReso3[c].squeeze = true;
        newHicut[c].lowPass(10000.0, 1.0);
        newLocut[c].highPass(30.0, 1.0);
    }

    // The wet buffer only grows, and with it working space of three times its
    // size for the second channel of a pair and the two gathered channels of
    // an interleaved buffer.
    std::unique_ptr<float[]> newWet, newScratch;
    if (wetBufSize < maxFrames) {
        newWet = std::make_unique_for_overwrite<float[]>(static_cast<std::size_t>(maxFrames));
        newScratch =
            std::make_unique_for_overwrite<float[]>(3 * static_cast<std::size_t>(maxFrames));
    }

    channelCount = newChannelCount;
    sampleRate = newSampleRate;
    lowPass_.valid = false;
    highPass_.valid = false;
    maxFrames_ = maxFrames;
    reso1 = std::move(newReso1);
    reso2 = std::move(newReso2);
    reso3 = std::move(newReso3);
    hicut = std::move(newHicut);
    locut = std::move(newLocut);
    flux = std::move(newFlux);
    if (newWet) {
        wetBuf = std::move(newWet);
        scratch_ = std::move(newScratch);
        wetBufSize = maxFrames;
    }
}

void VantrelDSPKernel::deallocate() {
    wetBuf.reset();
    wetBufSize = 0;
    scratch_.reset();
    reso1 = std::vector<IIRKernel>();
    reso2 = std::vector<IIRKernel>();
    reso3 = std::vector<IIRKernel>();
    hicut = std::vector<IIRKernel>();
    locut = std::vector<IIRKernel>();
    flux = std::vector<FluxKernel>();
    channelCount = 0;
    maxFrames_ = 0;
}

void VantrelDSPKernel::reset() {
    for (int64_t c = 0; c < channelCount; ++c) {
        for (auto* role : {&reso1, &reso2, &reso3, &hicut, &locut}) {
            IIRKernel& k = (*role)[c];
            k.carryIn = {0.0f, 0.0f};
            k.carryOut = {0.0f, 0.0f};
        }
    }
    modulation.phase1 = 0.0f;
    modulation.phase2 = 0.0f;
}

void VantrelDSPKernel::process(AudioBufferList* bufferList, uint32_t frameCount) {
    if (frameCount == 0 || channelCount < 1) return;
    FlushDenormals flush;

    // A call longer than the frame limit runs as consecutive calls of at most
    // maxFrames frames. With a limit of 0 there is nowhere to put a sample:
    // the call still steps the oscillators and settings, but changes no sample.
    const uint32_t slice =
        maxFrames_ < 1 ? frameCount
                       : static_cast<uint32_t>(std::min<int64_t>(maxFrames_, frameCount));
    for (uint32_t done = 0; done < frameCount;) {
        const uint32_t n = std::min(slice, frameCount - done);
        processSlice(bufferList, done, n);
        done += n;
    }
}

void VantrelDSPKernel::processSlice(AudioBufferList* bufferList, uint32_t offset, uint32_t n) {
    modulation.advance(static_cast<float>(static_cast<double>(n) / sampleRate));
    if (modulation.bypass.load(kRelaxed)) return;
    updateCoefficients();
    if (static_cast<int64_t>(n) > maxFrames_ || bufferList == nullptr) return;

    const uint32_t buffers = bufferList->mNumberBuffers;
    if (buffers >= 2) {
        // Channels go through the chain two at a time where they can.
        const int64_t count = std::min<int64_t>(channelCount, buffers);
        int64_t pending = -1;
        float* pendingData = nullptr;
        for (int64_t i = 0; i < count; ++i) {
            auto* data = static_cast<float*>(bufferList->mBuffers[i].mData);
            if (data == nullptr) continue;
            if (pending < 0) {
                pending = i;
                pendingData = data + offset;
            } else {
                processChannelPair(pending, pendingData, i, data + offset, n);
                pending = -1;
            }
        }
        if (pending >= 0) processChannel(pending, pendingData, n);
    } else if (buffers == 1) {
        const AudioBuffer& buffer = bufferList->mBuffers[0];
        auto* data = static_cast<float*>(buffer.mData);
        if (data == nullptr) return;
        if (buffer.mNumberChannels == 2) {
            if (!wetBuf) return;
            float* frames = data + 2 * static_cast<std::size_t>(offset);
            float* left = scratch_.get() + wetBufSize;
            float* right = left + wetBufSize;
            for (uint32_t k = 0; k < n; ++k) left[k] = frames[2 * k];
            if (channelCount >= 2) {
                for (uint32_t k = 0; k < n; ++k) right[k] = frames[2 * k + 1];
                processChannelPair(0, left, 1, right, n);
                for (uint32_t k = 0; k < n; ++k) {
                    frames[2 * k] = left[k];
                    frames[2 * k + 1] = right[k];
                }
            } else {
                processChannel(0, left, n);
                for (uint32_t k = 0; k < n; ++k) frames[2 * k] = left[k];
            }
        } else {
            processChannel(0, data + offset, n);
        }
    }
}

float VantrelDSPKernel::CosMemo::of(float x) {
    const auto bits = std::bit_cast<uint32_t>(x);
    if (bits != angle) {
        angle = bits;
        value = std::cos(x);
    }
    return value;
}

namespace {

// Sets k by (k.*setter)(frequency, q), or, when frequency, q and the sample
// rate are those of the last time, to the coefficients that gave.
void setCut(IIRKernel& k, void (IIRKernel::*setter)(double, double), double frequency, double q,
            auto& memo) {
    const auto f = std::bit_cast<uint64_t>(frequency);
    const auto qBits = std::bit_cast<uint64_t>(q);
    const auto rate = std::bit_cast<uint64_t>(k.sampleRate);
    if (memo.valid && memo.frequency == f && memo.q == qBits && memo.sampleRate == rate) {
        k.coefficients = memo.coefficients;
        return;
    }
    (k.*setter)(frequency, q);
    memo.frequency = f;
    memo.q = qBits;
    memo.sampleRate = rate;
    memo.coefficients = k.coefficients;
    memo.valid = true;
}

}  // namespace

void VantrelDSPKernel::updateCoefficients() {
    const float G = modulation.grunt.load(kRelaxed);
    const float ruin = modulation.ruin.load(kRelaxed);
    const float wrack = modulation.wrack.load(kRelaxed);
    const float F = modulation.flux.load(kRelaxed);
    const float O = modulation.ooze.load(kRelaxed);
    const bool choke = modulation.choke.load(kRelaxed);
    const float L1 = modulation.lfo1;
    const float L2 = modulation.lfo2;

    // Ruin and Wrack share 1 in proportion when together they exceed it.
    float R = ruin;
    float W = wrack;
    if (!(ruin + wrack <= 1.0f)) {
        W = wrack / (ruin + wrack);
        R = 1.0f - W;
    }
    if (channelCount == 0) return;

    const float total = (((G + ruin) + wrack) + F) + O;
    const float g = 3.0f * R + 1.0f;
    const float rG = 0.1f * G + 0.88f;
    const float thetaG = (0.1f * W + 1.57f) + 0.01f;
    const float rW = 0.1f * W + 0.88f;
    const float thetaW = (F - 0.5f) * 0.4f + 1.57f;
    const float b1 = rG * (g * -2.0f) * cosG_.of(thetaG);
    const float b2 = (rG * rG) * g;
    const float a1 = cosW_.of(thetaW) * (rW * -2.0f);
    const float a2 = rW * rW;
    const float reso1Squash = 20.0f - O * 10.0f;
    const float reso2Radius = W * ((R + 0.5f) * 0.06f) + 0.88f;
    const float reso2Angle = (((1.0f - G) * 0.1f + 0.01f) + (L1 * 0.01f) * L2) * 3.14f;
    const float shaperFrequency = W * 3.0f + 0.5f;
    const float shaperRange = G * 11.0f + (total + 5.0f);
    const float reso3Squash = F * 10.0f + 5.0f;
    const double notchFrequency = O * ((L1 + 1.0f) * 1000.0f) + 100.0f;
    const double notchQ = F * (L2 + 1.0f) + 0.5f;
    const double lowPassFrequency = O * 7000.0f + 6000.0f;
    const double highPassFrequency = F * -30.0f + 60.0f;
    constexpr double kCutQ = 0.7;

    // Every channel gets the same settings: they are worked out on channel 0's
    // kernels and copied to the others.
    reso1[0].coefficients = {g, b1, b2, a1, a2};
    reso1[0].setSquash(reso1Squash, reso1Squash);
    reso2[0].setResonator(g, reso2Radius, reso2Angle);
    flux[0].configure(shaperFrequency, shaperRange, shaperRange);
    reso3[0].setSquash(reso3Squash, reso3Squash);
    reso3[0].notch(notchFrequency, notchQ);
    reso3[0].squeeze = choke;
    setCut(hicut[0], &IIRKernel::lowPass, lowPassFrequency, kCutQ, lowPass_);
    setCut(locut[0], &IIRKernel::highPass, highPassFrequency, kCutQ, highPass_);
    for (int64_t c = 1; c < channelCount; ++c) {
        for (auto* role : {&reso1, &reso2, &reso3, &hicut, &locut})
            (*role)[c].copySettings((*role)[0]);
        flux[c] = flux[0];
    }
}

namespace {

// The per-call scalars of the mix, from one read of the six float parameters.
struct Mix {
    float total, dry, level;
};

Mix readMix(const ModulationModel& m) {
    const float grunt = m.grunt.load(kRelaxed);
    const float ruin = m.ruin.load(kRelaxed);
    const float wrack = m.wrack.load(kRelaxed);
    const float flux = m.flux.load(kRelaxed);
    const float ooze = m.ooze.load(kRelaxed);
    const float volume = m.volume.load(kRelaxed);
    const float total = grunt + ruin + wrack + flux + ooze;
    float dry = std::fmin(2.0f * (1.0f - total), 1.0f);
    if (dry < 0.0f) dry = 0.0f;
    return {total, dry, ::exp10f(volume)};
}

// A wet sample held to -100 .. 100, and 0 if it is not a number.
[[gnu::always_inline]] inline float held(float v) {
    const float clipped = v < -100.0f ? -100.0f : (v > 100.0f ? 100.0f : v);
    return clipped == clipped ? clipped : 0.0f;  // only a non-number passes the clip
}

// x = tanh(((level - 1) / 9) * (dry * x + wetGain * held(w))), in that order of
// operations; w is read only.
[[gnu::always_inline]] inline void mixLoops(float* __restrict x, const float* __restrict w,
                                            vDSP_Length n, const Mix& mix) {
    const float wetGain = std::fmin(mix.total, 0.1f);
    const float gain = (mix.level - 1.0f) / 9.0f;
    const float dry = mix.dry;
    for (vDSP_Length k = 0; k < n; ++k) x[k] = (dry * x[k] + wetGain * held(w[k])) * gain;
    const int count = static_cast<int>(n);
    vvtanhf(x, x, &count);
    // 0 x infinity (an overflowing level) or a non-numeric input must not reach the host.
    for (vDSP_Length k = 0; k < n; ++k) x[k] = x[k] == x[k] ? x[k] : 0.0f;
}

void mixOutPlain(float* x, const float* w, vDSP_Length n, const Mix& mix) {
    mixLoops(x, w, n, mix);
}

using MixOut = void (*)(float*, const float*, vDSP_Length, const Mix&);
MixOut mixOut = mixOutPlain;

#if defined(__x86_64__) && defined(__GNUC__)
// The same loops over 64-byte vectors. Every sample goes through the same
// operations (nothing is fused into a multiply-add), so the bits are the same.
// (The filters' feed-forward loops, over short pieces, were slower this way.)
__attribute__((target("avx512f"))) void mixOutWide(float* x, const float* w, vDSP_Length n,
                                                   const Mix& mix) {
    mixLoops(x, w, n, mix);
}

// The widest version the processor runs, chosen when the program is loaded.
const struct ChooseMixOut {
    ChooseMixOut() {
        if (CPU_FEATURE_ACTIVE(AVX512F)) mixOut = mixOutWide;
    }
} chooseMixOut;
#endif

}  // namespace

void VantrelDSPKernel::processChannel(int64_t channel, float* buffer, uint32_t frameCount) {
    // The filters hold maxFrames_ samples: a longer run is not ours to take.
    if (channel < 0 || channel >= channelCount || !wetBuf ||
        static_cast<int64_t>(frameCount) > maxFrames_)
        return;

    const Mix mix = readMix(modulation);
    const auto n = static_cast<vDSP_Length>(frameCount);
    float* w = wetBuf.get();
    std::memcpy(w, buffer, n * sizeof(float));
    runChain(&channel, &w, 1, frameCount);
    mixOut(buffer, w, n, mix);
}

void VantrelDSPKernel::processChannelPair(int64_t c0, float* x0, int64_t c1, float* x1,
                                          uint32_t frameCount) {
    const auto usable = [&](int64_t c) { return c >= 0 && c < channelCount; };
    if (!usable(c0) || !usable(c1) || !wetBuf || static_cast<int64_t>(frameCount) > maxFrames_) {
        processChannel(c0, x0, frameCount);
        processChannel(c1, x1, frameCount);
        return;
    }

    const Mix mix = readMix(modulation);
    const auto n = static_cast<vDSP_Length>(frameCount);
    const int64_t channels[] = {c0, c1};
    float* const w[] = {wetBuf.get(), scratch_.get()};
    std::memcpy(w[0], x0, n * sizeof(float));
    std::memcpy(w[1], x1, n * sizeof(float));
    runChain(channels, w, 2, frameCount);
    mixOut(x0, w[0], n, mix);
    mixOut(x1, w[1], n, mix);
}

#if defined(__x86_64__) && defined(__GNUC__)
namespace {

// One channel's chain in pieces of eight samples, everything between the
// recursions kept in 32-byte registers. A lookup table as the two
// permutes below want it: lo[i] = C[i], hi[i] = C[i + 1], 0 past the end.
struct Table8 {
    alignas(32) float lo[32];
    alignas(32) float hi[32];
    float scale, offset, last, first, end;
    bool wide; // more than 16 entries
};

void fillTable8(Table8& t, const float* C, std::size_t M, float scale, float offset) {
    for (std::size_t i = 0; i < 32; ++i) {
        t.lo[i] = i < M ? C[i] : 0.0f;
        t.hi[i] = i + 1 < M ? C[i + 1] : 0.0f;
    }
    t.scale = scale;
    t.offset = offset;
    t.last = static_cast<float>(M - 1);
    t.first = C[0];
    t.end = C[M - 1];
    t.wide = M > 17;
}

#define VANTREL_VL __attribute__((target("avx512f,avx512vl"), always_inline)) inline

// vDSP_vtabi over eight values, with its arithmetic: p = scale * a + offset,
// the first entry below 0 (or for a non-number), the last at or past M - 1,
// else C[q] + r * (C[q + 1] - C[q]).
VANTREL_VL __m256 lookup8(__m256 a, const Table8& t) {
    const __m256 p =
        _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(t.scale), a), _mm256_set1_ps(t.offset));
    const __m256 last = _mm256_set1_ps(t.last);
    const __mmask8 inside = _mm256_cmp_ps_mask(p, _mm256_setzero_ps(), _CMP_GE_OQ) &
                            _mm256_cmp_ps_mask(p, last, _CMP_LT_OQ);
    const __m256 safe = _mm256_maskz_mov_ps(inside, p);
    const __m256i q = _mm256_maskz_cvttps_epi32(inside, safe);
    const __m256 r = _mm256_sub_ps(safe, _mm256_maskz_cvtepi32_ps(inside, q));
    __m256 lo = _mm256_permutex2var_ps(_mm256_load_ps(t.lo), q, _mm256_load_ps(t.lo + 8));
    __m256 hi = _mm256_permutex2var_ps(_mm256_load_ps(t.hi), q, _mm256_load_ps(t.hi + 8));
    if (t.wide) {
        const __mmask8 upper = _mm256_cmpge_epi32_mask(q, _mm256_set1_epi32(16));
        lo = _mm256_mask_blend_ps(
            upper, lo,
            _mm256_permutex2var_ps(_mm256_load_ps(t.lo + 16), q, _mm256_load_ps(t.lo + 24)));
        hi = _mm256_mask_blend_ps(
            upper, hi,
            _mm256_permutex2var_ps(_mm256_load_ps(t.hi + 16), q, _mm256_load_ps(t.hi + 24)));
    }
    const __m256 between = _mm256_add_ps(lo, _mm256_mul_ps(r, _mm256_sub_ps(hi, lo)));
    const __mmask8 atEnd = _mm256_cmp_ps_mask(p, last, _CMP_GE_OQ);
    const __m256 clamped =
        _mm256_mask_blend_ps(atEnd, _mm256_set1_ps(t.first), _mm256_set1_ps(t.end));
    return _mm256_mask_blend_ps(inside, clamped, between);
}

VANTREL_VL void transpose8(__m256* r) {
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
    const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
    const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
    const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
    const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
    const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
    r[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
    r[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
    r[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
    r[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
    r[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
    r[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
    r[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
    r[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}

constexpr int kChainStages = 5;
// Steps between a filter taking a piece and the next filter taking it.
constexpr int kLag = 2;

// The chain of one channel over frames (a multiple of 8) samples of wet, in
// place, in pieces of eight, for when one channel's five recursions are all
// there is to overlap. At step t filter s takes piece t - 2s: its input left
// the previous filter two steps before, so the feed-forward sums, transposes
// and lookups of a piece are done while other recursions run, and each step
// waits only for its eight samples of recursion. Each filter's sums come from
// its input piece and the two inputs before it, held in a register; the five
// recursions run side by side in the lanes of one register (the sums
// transposed so that one register holds one sample of every filter, the
// outputs transposed back); then the squash and waveshaper lookups. Every
// lane does the scalar operations in the scalar order, so the samples and
// carries are those of filtering the block at once.
__attribute__((target("avx512f,avx512vl"))) void chainOfEight(IIRKernel* const* stages,
                                                              const FluxKernel& shaper,
                                                              int shaperAfter, float* wet,
                                                              int64_t frames) {
    constexpr int S = kChainStages;
    static_assert(FluxKernel::kTableSize <= 33 &&
                      std::tuple_size_v<decltype(IIRKernel::squashTable)> <= 33,
                  "a Table8 holds at most 33 entries");
    Table8 tables[S + 1];
    bool squeeze[S];
    for (int s = 0; s < S; ++s) {
        squeeze[s] = stages[s]->squeeze;
        if (squeeze[s])
            fillTable8(tables[s], stages[s]->squashTable.data(), stages[s]->squashTable.size(),
                       stages[s]->squashF, stages[s]->squashG);
    }
    fillTable8(tables[S], shaper.fluxTable.data(), shaper.fluxTable.size(), shaper.scale,
               shaper.offset);

    alignas(32) float a1[8] = {}, a2[8] = {}, y1[8] = {}, y2[8] = {};
    __m256 b0[S], b1[S], b2[S], prev[S];
    for (int s = 0; s < S; ++s) {
        const IIRKernel& k = *stages[s];
        b0[s] = _mm256_set1_ps(k.coefficients[0]);
        b1[s] = _mm256_set1_ps(k.coefficients[1]);
        b2[s] = _mm256_set1_ps(k.coefficients[2]);
        a1[s] = k.coefficients[3];
        a2[s] = k.coefficients[4];
        y2[s] = k.carryOut[0];
        y1[s] = k.carryOut[1];
        // Lanes 6 and 7: the two inputs before the block.
        prev[s] = _mm256_setr_ps(0, 0, 0, 0, 0, 0, k.carryIn[0], k.carryIn[1]);
    }
    const __m256 A1 = _mm256_load_ps(a1), A2 = _mm256_load_ps(a2);
    __m256 Y1 = _mm256_load_ps(y1), Y2 = _mm256_load_ps(y2);
    // x[k - 1] and x[k - 2] of a piece: lanes from the piece, the first ones
    // from the previous piece's end (indices 8 .. 15 pick from the second operand).
    const __m256i back1 = _mm256_setr_epi32(15, 0, 1, 2, 3, 4, 5, 6);
    const __m256i back2 = _mm256_setr_epi32(14, 15, 0, 1, 2, 3, 4, 5);

    const int64_t pieces = frames / 8;
    for (int64_t step = 0; step < pieces + kLag * (S - 1); ++step) {
        __m256 r[8];
        __mmask8 active = 0;
        for (int s = 0; s < S; ++s) {
            const int64_t piece = step - kLag * s;
            if (piece < 0 || piece >= pieces) {
                r[s] = _mm256_setzero_ps();
                continue;
            }
            active |= static_cast<__mmask8>(1u << s);
            const __m256 x = _mm256_loadu_ps(wet + piece * 8);
            const __m256 x1 = _mm256_permutex2var_ps(x, back1, prev[s]);
            const __m256 x2 = _mm256_permutex2var_ps(x, back2, prev[s]);
            r[s] = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(b0[s], x), _mm256_mul_ps(b1[s], x1)),
                                 _mm256_mul_ps(b2[s], x2));
            prev[s] = x;
        }
        r[5] = r[6] = r[7] = _mm256_setzero_ps();
        transpose8(r);
        const __m256 keep1 = Y1, keep2 = Y2;
        for (int k = 0; k < 8; ++k) {
            const __m256 y =
                _mm256_sub_ps(_mm256_sub_ps(r[k], _mm256_mul_ps(A1, Y1)), _mm256_mul_ps(A2, Y2));
            Y2 = Y1;
            Y1 = y;
            r[k] = y;
        }
        // A filter with no piece in this step keeps its memory.
        Y1 = _mm256_mask_blend_ps(active, keep1, Y1);
        Y2 = _mm256_mask_blend_ps(active, keep2, Y2);
        transpose8(r);
        for (int s = 0; s < S; ++s) {
            if (!(active & (1u << s)))
                continue;
            __m256 out = r[s];
            if (squeeze[s])
                out = lookup8(out, tables[s]);
            if (s == shaperAfter)
                out = lookup8(out, tables[S]);
            _mm256_storeu_ps(wet + (step - kLag * s) * 8, out);
        }
    }

    _mm256_store_ps(y1, Y1);
    _mm256_store_ps(y2, Y2);
    alignas(32) float last[8];
    for (int s = 0; s < S; ++s) {
        _mm256_store_ps(last, prev[s]);
        stages[s]->carryIn = {last[6], last[7]};
        stages[s]->carryOut = {y2[s], y1[s]};
    }
}

#undef VANTREL_VL

const bool kHaveChainOfEight = [] {
    return CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(AVX512VL);
}();

} // namespace
#endif

// The chain is five recursive filters with the waveshaper after the second.
// Run one after another over the block, each filter's latency (a multiply and
// two subtractions per sample) would be paid in turn. Instead the block is cut
// into pieces and the stages are skewed: at step t the first filter takes
// piece t, the second piece t - 1, and so on, so that a step runs up to five
// independent recursions in one loop (a pair of channels: ten, in two loops of
// five) and the processor overlaps them. A filter continues exactly from one piece to the
// next, so the samples are those of filtering the whole block at once. One
// channel over a multiple of eight frames goes through chainOfEight instead,
// where the processor has it.
void VantrelDSPKernel::runChain(const int64_t* channels, float* const* wet, int count,
                                int64_t frames) {
    constexpr int kStages = 5;
    constexpr int kMaxLanes = 2 * kStages;
    if (frames < 1 || count < 1 || count > 2) return;
    // The pipeline fills and drains over four extra steps, and every step has
    // a fixed cost: smaller pieces pay off only for one channel of a short call.
    const int64_t pieceFrames = count == 1 && frames <= 64 ? 16 : 32;

    // Each channel's filters in chain order; the waveshaper follows reso1's squash.
    IIRKernel* stages[2][kStages];
    const FluxKernel* shapers[2];
    constexpr int kShaperAfter = 1;
    for (int c = 0; c < count; ++c) {
        const int64_t ch = channels[c];
        IIRKernel* const chain[kStages] = {&reso2[ch], &reso1[ch], &reso3[ch], &hicut[ch],
                                           &locut[ch]};
        std::copy(chain, chain + kStages, stages[c]);
        shapers[c] = &flux[ch];
    }
#if defined(__x86_64__) && defined(__GNUC__)
    if (count == 1 && frames % 8 == 0 && kHaveChainOfEight) {
        chainOfEight(stages[0], *shapers[0], kShaperAfter, wet[0], frames);
        for (IIRKernel* k : stages[0])
            k->endBlock();
        return;
    }
#endif

    const int64_t pieces = (frames + pieceFrames - 1) / pieceFrames;
    for (int64_t step = 0; step < pieces + kStages - 1; ++step) {
        // The step's lanes: one filter of one channel over one piece each.
        IIRKernel* kernels[kMaxLanes];
        float* at[kMaxLanes];
        int64_t length[kMaxLanes];
        const FluxKernel* shaper[kMaxLanes];
        int lanes = 0;
        int64_t shortest = pieceFrames;
        for (int s = 0; s < kStages; ++s) {
            const int64_t piece = step - s;
            if (piece < 0 || piece >= pieces) continue;
            const int64_t begin = piece * pieceFrames;
            const int64_t len = std::min(pieceFrames, frames - begin);
            shortest = std::min(shortest, len);
            for (int c = 0; c < count; ++c) {
                kernels[lanes] = stages[c][s];
                at[lanes] = wet[c] + begin;
                length[lanes] = len;
                shaper[lanes] = s == kShaperAfter ? shapers[c] : nullptr;
                ++lanes;
            }
        }

        IIRKernel::filterPieces(kernels, at, lanes, shortest);
        // Only the last piece can be short; the lanes on whole pieces then finish together.
        IIRKernel* longKernels[kMaxLanes];
        float* longAt[kMaxLanes];
        int longLanes = 0;
        for (int i = 0; i < lanes; ++i) {
            if (length[i] == shortest) continue;
            longKernels[longLanes] = kernels[i];
            longAt[longLanes] = at[i] + shortest;
            ++longLanes;
        }
        if (longLanes > 0)
            IIRKernel::filterPieces(longKernels, longAt, longLanes, pieceFrames - shortest);

        for (int i = 0; i < lanes; ++i) {
            kernels[i]->squash(at[i], length[i]);
            if (shaper[i] != nullptr)
                vDSP_vtabi(at[i], 1, &shaper[i]->scale, &shaper[i]->offset,
                           shaper[i]->fluxTable.data(), shaper[i]->fluxTable.size(), at[i], 1,
                           static_cast<vDSP_Length>(length[i]));
        }
    }
    for (int c = 0; c < count; ++c)
        for (IIRKernel* k : stages[c]) k->endBlock();
}

void sanitize(float* samples, int64_t count) {
    for (int64_t k = 0; k < count; ++k) samples[k] = held(samples[k]);
}
