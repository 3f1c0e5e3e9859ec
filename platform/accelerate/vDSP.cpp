#include "platform/accelerate/vDSP.hpp"

#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// The processor's features as the C library found them when the process
// started (the compiler's own check asks the processor again in every module
// that uses it, which is slow where a hypervisor answers).
#include <sys/platform/x86.h>
#endif

#if defined(__x86_64__) && defined(__GNUC__)
namespace {

// The bulk of a unit-stride vDSP_vtabi (2 <= M < 2^24), several lookups at a
// time; returns how many leading values it has done. Each lane interpolates at
// a safe position and the clamped cases are blended in afterwards, with the
// same arithmetic as the one-at-a-time loop.
vDSP_Length tabiRunSSE2(const float* A, float scale, float offset, const float* C,
                        vDSP_Length M, float* D, vDSP_Length N) {
    const __m128 vScale = _mm_set1_ps(scale), vOffset = _mm_set1_ps(offset);
    const __m128 vLast = _mm_set1_ps(static_cast<float>(M - 1)), zero = _mm_setzero_ps();
    const __m128 vFirst = _mm_set1_ps(C[0]), vEnd = _mm_set1_ps(C[M - 1]);
    alignas(16) int32_t q[4];
    vDSP_Length k = 0;
    for (; k + 4 <= N; k += 4) {
        const __m128 p = _mm_add_ps(_mm_mul_ps(vScale, _mm_loadu_ps(A + k)), vOffset);
        const __m128 inside = _mm_and_ps(_mm_cmpge_ps(p, zero), _mm_cmplt_ps(p, vLast));
        const __m128 safe = _mm_and_ps(inside, p);
        const __m128i whole = _mm_cvttps_epi32(safe);
        const __m128 r = _mm_sub_ps(safe, _mm_cvtepi32_ps(whole));
        _mm_store_si128(reinterpret_cast<__m128i*>(q), whole);
        const __m128 lo = _mm_setr_ps(C[q[0]], C[q[1]], C[q[2]], C[q[3]]);
        const __m128 hi = _mm_setr_ps(C[q[0] + 1], C[q[1] + 1], C[q[2] + 1], C[q[3] + 1]);
        const __m128 between = _mm_add_ps(lo, _mm_mul_ps(r, _mm_sub_ps(hi, lo)));
        const __m128 atEnd = _mm_cmpge_ps(p, vLast);
        const __m128 clamped = _mm_or_ps(_mm_and_ps(atEnd, vEnd), _mm_andnot_ps(atEnd, vFirst));
        _mm_storeu_ps(D + k,
                      _mm_or_ps(_mm_and_ps(inside, between), _mm_andnot_ps(inside, clamped)));
    }
    return k;
}

// Sixteen at a time, for tables of at most 33 entries: these fit in four
// registers, C[0 .. 31] for the entries at q and C[1 .. 32] for those at
// q + 1, and a permute picks each lane's entry. A short run is finished with
// masked loads and stores.
__attribute__((target("avx512f"))) vDSP_Length tabiRunAVX512(const float* A, float scale,
                                                            float offset, const float* C,
                                                            vDSP_Length M, float* D,
                                                            vDSP_Length N) {
    if (M > 33) return tabiRunSSE2(A, scale, offset, C, M, D, N);
    // Entries past the table's end read as 0; no lane picks them, since an
    // inside lane has q <= M - 2 and every other lane q = 0.
    const auto upTo = [](vDSP_Length count) {
        return count >= 16 ? __mmask16(0xffff) : __mmask16((1u << count) - 1);
    };
    const __m512 lo0 = _mm512_maskz_loadu_ps(upTo(M), C);
    const __m512 lo1 = _mm512_maskz_loadu_ps(upTo(M > 16 ? M - 16 : 0), C + 16);
    const __m512 hi0 = _mm512_maskz_loadu_ps(upTo(M - 1), C + 1);
    const __m512 hi1 = _mm512_maskz_loadu_ps(upTo(M > 17 ? M - 17 : 0), C + 17);
    const __m512 vScale = _mm512_set1_ps(scale), vOffset = _mm512_set1_ps(offset);
    const __m512 vLast = _mm512_set1_ps(static_cast<float>(M - 1)), zero = _mm512_setzero_ps();
    const __m512 vFirst = _mm512_set1_ps(C[0]), vEnd = _mm512_set1_ps(C[M - 1]);
    for (vDSP_Length k = 0; k < N; k += 16) {
        const __mmask16 live = upTo(N - k);
        const __m512 p =
            _mm512_add_ps(_mm512_mul_ps(vScale, _mm512_maskz_loadu_ps(live, A + k)), vOffset);
        const __mmask16 inside = _mm512_cmp_ps_mask(p, zero, _CMP_GE_OQ) &
                                 _mm512_cmp_ps_mask(p, vLast, _CMP_LT_OQ);
        // Lanes outside the table work at position 0.
        const __m512 safe = _mm512_maskz_mov_ps(inside, p);
        const __m512i whole = _mm512_maskz_cvttps_epi32(inside, safe);
        const __m512 r = _mm512_sub_ps(safe, _mm512_maskz_cvtepi32_ps(inside, whole));
        const __m512 lo = _mm512_permutex2var_ps(lo0, whole, lo1);
        const __m512 hi = _mm512_permutex2var_ps(hi0, whole, hi1);
        const __m512 between = _mm512_add_ps(lo, _mm512_mul_ps(r, _mm512_sub_ps(hi, lo)));
        const __mmask16 atEnd = _mm512_cmp_ps_mask(p, vLast, _CMP_GE_OQ);
        const __m512 clamped = _mm512_mask_blend_ps(atEnd, vFirst, vEnd);
        _mm512_mask_storeu_ps(D + k, live, _mm512_mask_blend_ps(inside, clamped, between));
    }
    return N;
}

// The widest version the processor runs, chosen when the library is loaded.
using TabiRun = vDSP_Length (*)(const float*, float, float, const float*, vDSP_Length, float*,
                                vDSP_Length);
TabiRun tabiRun = tabiRunSSE2;
const struct ChooseTabiRun {
    ChooseTabiRun() {
        if (CPU_FEATURE_ACTIVE(AVX512F)) tabiRun = tabiRunAVX512;
    }
} chooseTabiRun;

}  // namespace
#endif

extern "C" {

void vDSP_deq22(const float* A, vDSP_Stride IA, const float* B, float* C, vDSP_Stride IC,
                vDSP_Length N) {
    const float b0 = B[0], b1 = B[1], b2 = B[2], a1 = B[3], a2 = B[4];
    float x2 = A[0], x1 = A[IA];
    float y2 = C[0], y1 = C[IC];
    for (vDSP_Length k = 2; k < N + 2; ++k) {
        const float x0 = A[k * IA];
        // Evaluated strictly left to right: b0*x0 + b1*x1 + b2*x2 - a1*y1 - a2*y2.
        const float y0 = b0 * x0 + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        C[k * IC] = y0;
        x2 = x1;
        x1 = x0;
        y2 = y1;
        y1 = y0;
    }
}

void vDSP_vtabi(const float* A, vDSP_Stride IA, const float* S1, const float* S2, const float* C,
                vDSP_Length M, float* D, vDSP_Stride ID, vDSP_Length N) {
    if (M == 0) return;
    const float scale = *S1, offset = *S2;
    const float last = static_cast<float>(M - 1);
    const float first = C[0], end = C[M - 1];
    vDSP_Length k = 0;
#if defined(__x86_64__) && defined(__GNUC__)
    if (IA == 1 && ID == 1 && M >= 2 && M < (1u << 24)) k = tabiRun(A, scale, offset, C, M, D, N);
#endif
    for (; k < N; ++k) {
        const float p = scale * A[k * IA] + offset;
        float out;
        if (!(p >= 0.0f)) {  // below 0, or not a number
            out = first;
        } else if (p >= last) {
            out = end;
        } else {
            const auto q = static_cast<vDSP_Length>(static_cast<int64_t>(p));
            const float r = p - static_cast<float>(static_cast<int64_t>(q));
            out = C[q] + r * (C[q + 1] - C[q]);
        }
        D[k * ID] = out;
    }
}

void vDSP_vclip(const float* A, vDSP_Stride IA, const float* B, const float* C, float* D,
                vDSP_Stride ID, vDSP_Length N) {
    const float lo = *B, hi = *C;
    if (IA == 1 && ID == 1) {
        for (vDSP_Length k = 0; k < N; ++k) {
            const float v = A[k];
            D[k] = v < lo ? lo : (v > hi ? hi : v);
        }
        return;
    }
    for (vDSP_Length k = 0; k < N; ++k) {
        const float v = A[k * IA];
        D[k * ID] = v < lo ? lo : (v > hi ? hi : v);
    }
}

void vDSP_vsmul(const float* A, vDSP_Stride IA, const float* B, float* C, vDSP_Stride IC,
                vDSP_Length N) {
    const float s = *B;
    if (IA == 1 && IC == 1) {
        for (vDSP_Length k = 0; k < N; ++k) C[k] = A[k] * s;
        return;
    }
    for (vDSP_Length k = 0; k < N; ++k) C[k * IC] = A[k * IA] * s;
}

void vDSP_vsma(const float* A, vDSP_Stride IA, const float* B, const float* C, vDSP_Stride IC,
               float* D, vDSP_Stride ID, vDSP_Length N) {
    const float s = *B;
    if (IA == 1 && IC == 1 && ID == 1) {
        for (vDSP_Length k = 0; k < N; ++k) D[k] = A[k] * s + C[k];
        return;
    }
    for (vDSP_Length k = 0; k < N; ++k) D[k * ID] = A[k * IA] * s + C[k * IC];
}
}
