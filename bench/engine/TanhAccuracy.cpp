// Accuracy of vvtanhf over every 32-bit float, against tanhl (long double).
//
//   tanh_accuracy [threads]
//
// Prints the largest error in units in the last place (ulp of the exact value,
// taken in float) over every float in [-10, 10] and over every finite float
// beyond, where it falls, how many results are more than 1 ulp out, the
// results at the limits (infinities, zeros, not-a-number), the smallest
// positive input whose result is exactly 1, and whether every vector width
// built into the library and the scalar form give the same bits. Takes about
// a minute on four threads; not run by CI.
#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "platform/accelerate/TanhForm.hpp"
#include "platform/accelerate/vForce.hpp"
#include "platform/accelerate/vForceWidths.hpp"

namespace {

struct Worst {
    double ulp = 0;
    float at = 0;
    float got = 0;
    long double exact = 0;
};

struct Tally {
    Worst inside, beyond;                // |x| <= 10, finite |x| > 10
    uint64_t aboveOneUlp = 0;            // over every finite float
    uint64_t widthMismatches = 0;        // a width or the scalar form disagreeing with vvtanhf
    uint64_t nanWrong = 0;               // a non-number input whose result is a number
    uint32_t firstOneBits = 0x7f800000u; // smallest positive input with result exactly 1
};

double ulpError(float got, long double exact) {
    int e;
    std::frexp(static_cast<long double>(std::fabs(exact)), &e);
    // ulp of the float binade holding the exact value; below the normal range 2^-149.
    const long double ulp = std::ldexp(1.0L, std::max(e - 24, -149));
    return static_cast<double>(std::fabs(static_cast<long double>(got) - exact) / ulp);
}

void note(Worst& w, double err, float x, float y, long double exact) {
    if (err > w.ulp)
        w = {err, x, y, exact};
}

void scan(uint64_t begin, uint64_t end, Tally& t) {
    constexpr int kChunk = 4096;
    std::vector<float> x(kChunk), y(kChunk), other(kChunk);
    int widthCount = 0;
    const auto* widths = vforce::widths::tanhVariants(&widthCount);
    for (uint64_t base = begin; base < end; base += kChunk) {
        const int n = static_cast<int>(std::min<uint64_t>(kChunk, end - base));
        for (int i = 0; i < n; ++i)
            x[i] = std::bit_cast<float>(static_cast<uint32_t>(base + i));
        vvtanhf(y.data(), x.data(), &n);
        for (int w = 0; w < widthCount; ++w) {
            if (!widths[w].runsHere)
                continue;
            widths[w].run(other.data(), x.data(), n);
            for (int i = 0; i < n; ++i)
                t.widthMismatches +=
                    std::bit_cast<uint32_t>(other[i]) != std::bit_cast<uint32_t>(y[i]);
        }
        for (int i = 0; i < n; ++i) {
            const float xi = x[i], yi = y[i];
            t.widthMismatches +=
                std::bit_cast<uint32_t>(vforce::tanh(xi)) != std::bit_cast<uint32_t>(yi);
            if (std::isnan(xi)) {
                t.nanWrong += !std::isnan(yi);
                continue;
            }
            if (std::isinf(xi))
                continue; // reported apart
            const long double exact = std::tanh(static_cast<long double>(xi));
            const double err = ulpError(yi, exact);
            t.aboveOneUlp += err > 1.0;
            note(std::fabs(xi) <= 10.0f ? t.inside : t.beyond, err, xi, yi, exact);
            if (xi > 0 && yi == 1.0f)
                t.firstOneBits = std::min(t.firstOneBits, std::bit_cast<uint32_t>(xi));
        }
    }
}

void print(const char* what, const Worst& w) {
    std::printf("%-26s %.4f ulp at x = %.9g (0x%08" PRIx32 "): got %.9g, exact %.12Lg\n", what,
                w.ulp, static_cast<double>(w.at), std::bit_cast<uint32_t>(w.at),
                static_cast<double>(w.got), w.exact);
}

} // namespace

int main(int argc, char** argv) {
    const int threads = argc > 1 ? std::max(1, std::atoi(argv[1])) : 4;
    constexpr uint64_t kAll = uint64_t{1} << 32;
    std::vector<Tally> tallies(static_cast<std::size_t>(threads));
    std::vector<std::thread> pool;
    // Interleaved slices, so that the slow range near zero is shared out.
    constexpr uint64_t kSlice = uint64_t{1} << 20;
    for (int th = 0; th < threads; ++th)
        pool.emplace_back([&, th] {
            for (uint64_t s = static_cast<uint64_t>(th) * kSlice; s < kAll;
                 s += static_cast<uint64_t>(threads) * kSlice)
                scan(s, s + kSlice, tallies[static_cast<std::size_t>(th)]);
        });
    for (auto& p : pool)
        p.join();

    Tally all;
    for (const Tally& t : tallies) {
        if (t.inside.ulp > all.inside.ulp)
            all.inside = t.inside;
        if (t.beyond.ulp > all.beyond.ulp)
            all.beyond = t.beyond;
        all.aboveOneUlp += t.aboveOneUlp;
        all.widthMismatches += t.widthMismatches;
        all.nanWrong += t.nanWrong;
        all.firstOneBits = std::min(all.firstOneBits, t.firstOneBits);
    }

    int widthCount = 0;
    const auto* widths = vforce::widths::tanhVariants(&widthCount);
    std::printf("widths compared:");
    for (int w = 0; w < widthCount; ++w)
        std::printf(" %s%s", widths[w].name, widths[w].runsHere ? "" : " (not on this processor)");
    std::printf(" + scalar form\n");
    print("largest error in [-10,10]:", all.inside);
    print("largest error beyond:", all.beyond);
    std::printf("finite inputs above 1 ulp: %" PRIu64 "\n", all.aboveOneUlp);
    std::printf("results differing between widths or from the scalar form: %" PRIu64 "\n",
                all.widthMismatches);
    std::printf("non-number inputs with a number result: %" PRIu64 "\n", all.nanWrong);
    const float first = std::bit_cast<float>(all.firstOneBits);
    std::printf("smallest positive x with result exactly 1: %.9g (exact tanh there %.12Lg)\n",
                static_cast<double>(first), std::tanh(static_cast<long double>(first)));
    const float limits[] = {0.0f,
                            -0.0f,
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::max(),
                            -std::numeric_limits<float>::max()};
    for (float v : limits) {
        float r;
        const int one = 1;
        vvtanhf(&r, &v, &one);
        std::printf("tanh(%g) = %g (0x%08" PRIx32 ")\n", static_cast<double>(v),
                    static_cast<double>(r), std::bit_cast<uint32_t>(r));
    }
    return 0;
}
