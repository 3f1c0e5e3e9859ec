#include "platform/accelerate/vForce.hpp"

#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// The processor's features as the C library found them at start-up.
#include <sys/platform/x86.h>
#endif

#include "platform/accelerate/TanhForm.hpp"
#include "platform/accelerate/vForceWidths.hpp"

// Wide vectors appear only inside functions built for their width (see
// TanhForm.hpp); the compiler's warning about passing them without those
// instructions does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

// Whether every lane is below the switch, so that the far form can be left out.
#if defined(__x86_64__) && defined(__GNUC__)
bool allNear(vforce::Floats4 a) {
    return _mm_movemask_ps(_mm_cmplt_ps(a, _mm_set1_ps(vforce::kSwitch))) == 0xf;
}
__attribute__((target("avx2"))) inline bool allNear(vforce::Floats8 a) {
    return _mm256_movemask_ps(_mm256_cmp_ps(a, _mm256_set1_ps(vforce::kSwitch), _CMP_LT_OQ)) ==
           0xff;
}
__attribute__((target("avx512f"))) inline bool allNear(vforce::Floats16 a) {
    return _mm512_cmp_ps_mask(a, _mm512_set1_ps(vforce::kSwitch), _CMP_LT_OQ) == 0xffff;
}
#else
bool allNear(vforce::Floats4) {
    return false;
}
#endif

// tanhLanes, leaving out the far form when no lane needs it (a quiet signal).
template <class V> [[gnu::always_inline]] inline V tanhVector(V x) {
    const V a = vforce::magnitude(x);
    const V y = allNear(a) ? vforce::nearForm(a)
                           : (a < vforce::splat<V>(vforce::kSwitch) ? vforce::nearForm(a)
                                                                    : vforce::farForm(a));
    return vforce::withSignOf(y, x);
}

// tanh over n values, W at a time; a last short run is done in a padded vector.
// Always inlined into a function built for width W.
template <class V> [[gnu::always_inline]] inline void tanhRun(float* y, const float* x, long n) {
    constexpr long W = sizeof(V) / sizeof(float);
    long k = 0;
    for (; k + W <= n; k += W) {
        V v;
        std::memcpy(&v, x + k, sizeof v);
        v = tanhVector(v);
        std::memcpy(y + k, &v, sizeof v);
    }
    if (k < n) {
        V v{};
        std::memcpy(&v, x + k, static_cast<std::size_t>(n - k) * sizeof(float));
        v = tanhVector(v);
        std::memcpy(y + k, &v, static_cast<std::size_t>(n - k) * sizeof(float));
    }
}

} // namespace

namespace vforce::widths {

void tanh4(float* y, const float* x, long n) {
    tanhRun<vforce::Floats4>(y, x, n);
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) void tanh8(float* y, const float* x, long n) {
    tanhRun<vforce::Floats8>(y, x, n);
}
__attribute__((target("avx512f"))) void tanh16(float* y, const float* x, long n) {
    tanhRun<vforce::Floats16>(y, x, n);
}
#endif

const TanhVariant* tanhVariants(int* count) {
    static const TanhVariant variants[] = {
        {"sse2", tanh4, true},
#if defined(__x86_64__) && defined(__GNUC__)
        {"avx2", tanh8, CPU_FEATURE_ACTIVE(AVX2)},
        {"avx512f", tanh16, CPU_FEATURE_ACTIVE(AVX512F)},
#endif
    };
    *count = static_cast<int>(sizeof variants / sizeof variants[0]);
    return variants;
}

} // namespace vforce::widths

namespace {

// The widest version the processor runs, chosen when the library is loaded.
using TanhRun = void (*)(float*, const float*, long);
TanhRun widestTanhRun() {
    int count = 0;
    const vforce::widths::TanhVariant* variants = vforce::widths::tanhVariants(&count);
    TanhRun widest = variants[0].run;
    for (int i = 0; i < count; ++i) {
        if (variants[i].runsHere)
            widest = variants[i].run;
    }
    return widest;
}
TanhRun tanhRunBest = vforce::widths::tanh4; // the narrowest until then
[[maybe_unused]] const bool tanhRunChosen = (tanhRunBest = widestTanhRun(), true);

} // namespace

extern "C" void vvtanhf(float* y, const float* x, const int* n) {
    if (*n > 0)
        tanhRunBest(y, x, *n);
}
