/*
 * Tests IIRKernel, a second-order filter section with five coefficients, read as b0, b1, b2, a1,
 * a2 with a0 = 1, and two samples each of past input and output kept in carryIn and carryOut,
 * oldest first. After the recursion, an optional squash stage, on when squeeze is set, maps the
 * output through an 11-entry table. process() must give bit-identical samples and carries whether
 * a block is run whole, split over calls, paired with another kernel, or filtered in pieces with
 * squash and endBlock called separately. Other tests cover the capacity cut, the squash curve,
 * resonator and cookbook coefficients, the frequency cap and the clearing of non-finite memory.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/IIRKernel.hpp"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A noiseless two-tone signal, separate from the shared test helper, with a peak under 1.1.
std::vector<float> testSignal(std::size_t n) {
    std::vector<float> v(n);
    for (std::size_t k = 0; k < n; ++k)
        v[k] = 0.8f * std::sin(0.37f * static_cast<float>(k)) + 0.3f * std::cos(1.9f * static_cast<float>(k));
    return v;
}

// A resonant setting that makes the squash stage bite.
void configureLively(IIRKernel& k, bool squeeze) {
    k.setResonator(3, 0.95f, 0.6f);
    k.setSquash(1.5f, 1.5f);
    k.squeeze = squeeze;
}

TEST(IIRKernel, ConstructsWithEmptyMemoryAndTheDefaultCurve) {
    IIRKernel k(8);
    // A capacity of 8 gives room for 10 frames, both in maxFrames and in each buffer.
    EXPECT_EQ(k.maxFrames, 10);
    EXPECT_EQ(k.inBuf.size(), 10u);
    EXPECT_EQ(k.outBuf.size(), 10u);
    EXPECT_EQ(k.sampleRate, 44100.0);
    EXPECT_FALSE(k.squeeze);
    EXPECT_EQ(k.squashF, 1);
    EXPECT_EQ(k.squashG, 5);
    // The default table spans -0.99 to 0.99 over entries 0 to 10, read with scale 1 and offset 5.
    EXPECT_EQ(k.squashTable[0], -0.99f);
    EXPECT_EQ(k.squashTable[10], 0.99f);
    for (float c : k.coefficients) EXPECT_EQ(c, 0);
}

TEST(IIRKernel, CountZeroChangesNothing) {
    IIRKernel k(8);
    k.coefficients = {1, 0.5f, 0.25f, 0.1f, 0.2f};
    std::vector<float> x = testSignal(8);
    // One real block runs first, so the carries hold history that a count of zero must leave
    // alone.
    k.process(x.data(), 8);
    const auto in = k.carryIn, out = k.carryOut;
    std::vector<float> y = x;
    k.process(y.data(), 0);
    EXPECT_EQ(y, x);
    EXPECT_EQ(k.carryIn, in);
    EXPECT_EQ(k.carryOut, out);
}

class IIRSplitting : public ::testing::TestWithParam<bool> {};

TEST_P(IIRSplitting, OneCallAndSeveralCallsGiveTheSameSamples) {
    const std::vector<float> signal = testSignal(64);
    IIRKernel whole(64), split(64);
    configureLively(whole, GetParam());
    configureLively(split, GetParam());

    std::vector<float> a = signal, b = signal;
    whole.process(a.data(), 64);
    std::size_t at = 0;
    // The pieces sum to 64 and include single samples, so the two-sample memory must pass across
    // call edges exactly.
    for (std::size_t len : {1, 2, 13, 1, 30, 17}) {
        split.process(b.data() + at, static_cast<int64_t>(len));
        at += len;
    }
    ASSERT_EQ(at, 64u);
    // Exact equality: splitting may not change a single bit.
    EXPECT_EQ(a, b);
    EXPECT_EQ(whole.carryOut, split.carryOut);
}

INSTANTIATE_TEST_SUITE_P(SquashOffAndOn, IIRSplitting, ::testing::Bool());

TEST(IIRKernel, PairedProcessingMatchesOneAtATime) {
    struct Case {
        const char* name;
        int64_t capacityA, capacityB, count;
        bool squeezeA, squeezeB;
    };
    // In the last two cases the count passes the capacity, and processPair must still match each
    // kernel's own process, including with unequal capacities.
    const Case cases[] = {
        {"plain", 64, 64, 64, false, false},
        {"squashed", 64, 64, 40, true, true},
        {"mixed squash", 64, 64, 64, false, true},
        {"cut at the capacity", 32, 32, 50, true, false},
        {"different capacities", 16, 64, 40, true, true},
    };
    const std::vector<float> left = testSignal(64), right = testSignal(128);
    for (const Case& c : cases) {
        IIRKernel a1(c.capacityA), b1(c.capacityB), a2(c.capacityA), b2(c.capacityB);
        configureLively(a1, c.squeezeA);
        configureLively(a2, c.squeezeA);
        b1.setResonator(0.5f, 0.9f, 1.2f);
        b2.setResonator(0.5f, 0.9f, 1.2f);
        b1.squeeze = b2.squeeze = c.squeezeB;
        // Right takes samples 64 to 127 of a longer signal so that the two channels differ.
        std::vector<float> l1 = left, l2 = left, r1(right.begin() + 64, right.end()), r2 = r1;
        for (int block = 0; block < 2; ++block) {  // the second block runs from the carries
            a1.process(l1.data(), c.count);
            b1.process(r1.data(), c.count);
            IIRKernel::processPair(a2, l2.data(), b2, r2.data(), c.count);
        }
        EXPECT_EQ(l1, l2) << c.name;
        EXPECT_EQ(r1, r2) << c.name;
        EXPECT_EQ(a1.carryOut, a2.carryOut) << c.name;
        EXPECT_EQ(b1.carryIn, b2.carryIn) << c.name;
    }
}

TEST(IIRKernel, FilteringInPiecesMatchesWholeBlocks) {
    // Five kernels side by side, each against its own twin run through
    // process(). Non-finite values met mid-block must be carried on exactly
    // between pieces and cleared only at the end of the block.
    struct Lane {
        const char* name;
        std::array<float, 5> coefficients;
        bool squeeze;
        int poisonAt;  // input sample made non-finite, or -1
        float poison;
    };
    const Lane lanes[] = {
        {"plain", {1, 0.5f, 0.2f, -0.5f, 0.1f}, false, -1, 0},
        {"squashed", {3, 0, -3, -1.5f, 0.9f}, true, -1, 0},
        {"nan mid-block", {1, 0.5f, 0.2f, -0.5f, 0.1f}, false, 9, kNaN},
        {"infinity mid-block", {3, 0, -3, -1.5f, 0.9f}, true, 21, kInf},
        {"blow-up", {1e30f, 1e30f, 1e30f, -1e30f, 0}, false, -1, 0},
    };
    constexpr int kLanes = 5;
    const std::vector<float> signal = testSignal(80);
    std::vector<IIRKernel> pieced, whole;
    std::vector<std::vector<float>> a, b;
    for (const Lane& lane : lanes) {
        for (auto* set : {&pieced, &whole}) {
            IIRKernel& k = set->emplace_back(40);
            k.coefficients = lane.coefficients;
            k.setSquash(1.5f, 1.5f);
            k.squeeze = lane.squeeze;
        }
        a.push_back(signal);
        if (lane.poisonAt >= 0) a.back()[static_cast<std::size_t>(lane.poisonAt)] = lane.poison;
        b.push_back(a.back());
    }
    for (int block = 0; block < 2; ++block) {  // the second block runs from the carries
        const std::size_t start = 40 * static_cast<std::size_t>(block);
        std::size_t at = start;
        // The pieces sum to 7 + 1 + 20 + 12 = 40, one whole block per pass.
        for (std::size_t len : {7, 1, 20, 12}) {
            IIRKernel* kernels[kLanes];
            float* samples[kLanes];
            for (int i = 0; i < kLanes; ++i) {
                kernels[i] = &pieced[i];
                samples[i] = a[i].data() + at;
            }
            // The recursion runs for all lanes together, then each lane is squashed, so the squash
            // always sees finished filter output.
            IIRKernel::filterPieces(kernels, samples, kLanes, static_cast<int64_t>(len));
            for (int i = 0; i < kLanes; ++i)
                pieced[i].squash(samples[i], static_cast<int64_t>(len));
            at += len;
        }
        ASSERT_EQ(at, start + 40);
        for (int i = 0; i < kLanes; ++i) {
            // endBlock comes once per block, after the last piece, so the pieced carries must
            // match those left by one process call.
            pieced[i].endBlock();
            whole[i].process(b[i].data() + start, 40);
        }
    }
    for (int i = 0; i < kLanes; ++i) {
        // Uses memcmp rather than operator==, since NaN samples never compare equal.
        EXPECT_EQ(0, std::memcmp(a[i].data(), b[i].data(), a[i].size() * sizeof(float)))
            << lanes[i].name;
        EXPECT_EQ(pieced[i].carryIn, whole[i].carryIn) << lanes[i].name;
        EXPECT_EQ(pieced[i].carryOut, whole[i].carryOut) << lanes[i].name;
    }
}

TEST(IIRKernel, ABlockLongerThanTheCapacityIsCut) {
    IIRKernel k(4);
    k.coefficients = {2, 0, 0, 0, 0};
    std::vector<float> x = {1, 2, 3, 4, 5, 6};
    k.process(x.data(), 6);
    // Only the first 4 samples are doubled and samples 5 and 6 are left as they were. The carries
    // come from the last two processed frames: 3 and 4 in, 6 and 8 out.
    EXPECT_EQ(x, (std::vector<float>{2, 4, 6, 8, 5, 6}));
    EXPECT_EQ(k.carryIn, (std::array<float, 2>{3, 4}));
    EXPECT_EQ(k.carryOut, (std::array<float, 2>{6, 8}));
}

TEST(IIRKernel, UnitCoefficientsPassTheSignalUnchanged) {
    IIRKernel k(32);
    k.coefficients = {1, 0, 0, 0, 0};
    const std::vector<float> signal = testSignal(32);
    std::vector<float> x = signal;
    k.process(x.data(), 32);
    EXPECT_EQ(x, signal);
}

TEST(IIRKernel, SquashCurveAndItsLookup) {
    for (float range : {5.0f, -5.0f}) {  // negative ranges act as their magnitude
        IIRKernel k(8);
        // With range 5 the table runs from -5 to 5 and is read with scale 1 and offset 5; a range
        // of -5 gives the same.
        k.setSquash(range, range);
        EXPECT_EQ(k.squashF, 1);
        EXPECT_EQ(k.squashG, 5);
        const float table[] = {-5, -4.75f, -4.4f, -4, -3.5f, 0, 3.5f, 4, 4.4f, 4.75f, 5};
        for (int i = 0; i < 11; ++i) EXPECT_FLOAT_EQ(k.squashTable[i], table[i]) << i;

        k.coefficients = {1, 0, 0, 0, 0};
        k.squeeze = true;
        std::vector<float> x = {0.5f, 1, 2.5f, 5, 7, -7};
        k.process(x.data(), 6);
        // Worked: 0.5 maps to index 5.5, halfway from 0 to 3.5, giving 1.75. 2.5 maps to 7.5,
        // between 4 and 4.4, giving 4.2. 7 maps to 12 and clamps to entry 10, giving 5.
        const float expected[] = {1.75f, 3.5f, 4.2f, 5, 5, -5};
        for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(x[i], expected[i]) << i;
    }
}

TEST(IIRKernel, SquashRangeAtOrBelowOneThousandthCountsAsOneThousandth) {
    IIRKernel k(1);
    k.setSquash(0, 2);
    // 5 / 0.001 = 5000, while the second argument alone sets the table's ends, here ±2.
    EXPECT_FLOAT_EQ(k.squashF, 5000);
    EXPECT_EQ(k.squashTable[0], -2);
    EXPECT_EQ(k.squashTable[10], 2);
}

TEST(IIRKernel, SquashIsAppliedAfterTheRecursionNotInsideIt) {
    // Gain 10 through a squash of range 1: the output is clipped, the carried
    // output is the unclipped filter value.
    IIRKernel k(4);
    k.coefficients = {10, 0, 0, 0, 0};
    k.setSquash(1, 1);
    k.squeeze = true;
    std::vector<float> x = {0.3f, 0.4f};
    k.process(x.data(), 2);
    // Index 5 × 4 + 5 = 25 clamps to the last entry, which is 1.
    EXPECT_EQ(x[1], 1);
    EXPECT_FLOAT_EQ(k.carryOut[0], 3);
    EXPECT_FLOAT_EQ(k.carryOut[1], 4);
}

TEST(IIRKernel, ResonatorCoefficients) {
    IIRKernel k(1);
    // Reading the results: gain 2 goes to b0 and -b2 with b1 zero, a1 = -2 × 0.9 × cos 0.5 ≈
    // -1.5796 and a2 = 0.9² = 0.81. The second argument therefore acts as pole radius and the
    // third as pole angle in radians.
    k.setResonator(2, 0.9f, 0.5f);
    EXPECT_EQ(k.coefficients[0], 2);
    EXPECT_EQ(k.coefficients[1], 0);
    EXPECT_EQ(k.coefficients[2], -2);
    EXPECT_FLOAT_EQ(k.coefficients[3], -1.5796485f);
    EXPECT_FLOAT_EQ(k.coefficients[4], 0.80999994f);
}

// Magnitude of the filter's response at w radians per sample.
double response(const IIRKernel& k, double w) {
    // Evaluates the transfer function on the unit circle, with z1 = e^(-jw) and the feedback
    // denominator led by 1.
    const auto& c = k.coefficients;
    const std::complex<double> z1 = std::polar(1.0, -w), z2 = z1 * z1;
    return std::abs((double(c[0]) + double(c[1]) * z1 + double(c[2]) * z2) /
                    (1.0 + double(c[3]) * z1 + double(c[4]) * z2));
}

TEST(IIRKernel, CookbookFiltersHaveTheirShape) {
    // w0 is the corner frequency in radians per sample: 2π × 3000 / 48000 = π/8.
    const double fs = 48000, f = 3000, w0 = 2 * M_PI * f / fs;
    IIRKernel notch(1), low(1), high(1);
    for (IIRKernel* k : {&notch, &low, &high}) k->sampleRate = fs;
    notch.notch(f, 0.707);
    low.lowPass(f, 0.7071067811865476);
    high.highPass(f, 0.7071067811865476);

    EXPECT_NEAR(response(notch, 0), 1, 1e-6);
    EXPECT_NEAR(response(notch, w0), 0, 1e-6);
    EXPECT_NEAR(response(notch, M_PI), 1, 1e-6);
    // The notch has a symmetric numerator, and its b1 equals a1.
    EXPECT_EQ(notch.coefficients[0], notch.coefficients[2]);
    EXPECT_EQ(notch.coefficients[1], notch.coefficients[3]);

    EXPECT_NEAR(response(low, 0), 1, 1e-6);
    EXPECT_NEAR(response(low, w0), std::sqrt(0.5), 1e-6);  // -3 dB at the corner for q = 1/sqrt 2
    EXPECT_NEAR(response(low, M_PI), 0, 1e-6);

    EXPECT_NEAR(response(high, 0), 0, 1e-6);
    EXPECT_NEAR(response(high, w0), std::sqrt(0.5), 1e-6);
    EXPECT_NEAR(response(high, M_PI), 1, 1e-6);
}

TEST(IIRKernel, FrequenciesAboveTheCapAreSetAtTheCap) {
    IIRKernel asked(1), capped(1);
    // At 22050 Hz the cap is 0.45 × 22050 = 9922.5, so both 13000 and 1e9 must give the
    // coefficients of 9922.5.
    asked.sampleRate = capped.sampleRate = 22050;
    asked.lowPass(13000, 0.7);
    capped.lowPass(9922.5, 0.7);
    EXPECT_EQ(asked.coefficients, capped.coefficients);
    asked.highPass(1e9, 0.7);
    capped.highPass(9922.5, 0.7);
    EXPECT_EQ(asked.coefficients, capped.coefficients);
}

TEST(IIRKernel, NonFiniteValuesDoNotOutliveTheirBlock) {
    struct Case {
        const char* name;
        std::vector<float> block;
        std::array<float, 5> coefficients;
    };
    const Case cases[] = {
        {"nan input", {0.5f, kNaN, 0.25f, 0.1f}, {1, 0.5f, 0.2f, -0.5f, 0.1f}},
        {"infinite input", {0.5f, 0.1f, kInf, -kInf}, {1, 0.5f, 0.2f, -0.5f, 0.1f}},
        {"blow-up", {1, 1, 1, 1}, {1e30f, 1e30f, 1e30f, -1e30f, 0}},
    };
    // Each case leaves NaN or infinity inside the filter during the block; the blow-up case
    // overflows float with 1e30 coefficients.
    for (const Case& c : cases) {
        IIRKernel k(4);
        k.coefficients = c.coefficients;
        std::vector<float> x = c.block;
        k.process(x.data(), 4);
        // Whatever happened inside the block, the carries left for the next call must be finite.
        for (float v : k.carryIn) EXPECT_TRUE(std::isfinite(v)) << c.name;
        for (float v : k.carryOut) EXPECT_TRUE(std::isfinite(v)) << c.name;

        // The next block starts from finite memory.
        k.coefficients = {1, 0.5f, 0.2f, -0.5f, 0.1f};
        std::vector<float> next = {0.1f, 0.2f, 0.3f, 0.4f};
        k.process(next.data(), 4);
        for (float v : next) EXPECT_TRUE(std::isfinite(v)) << c.name;
    }
}

TEST(IIRKernel, FiniteCarriesAreKeptExactly) {
    IIRKernel k(3);
    // An impulse through a1 = -0.5 gives outputs 1, 0.5 and 0.25. The carries keep the last two
    // values, oldest first: inputs 0 and 0, outputs 0.5 and 0.25, with no rounding or clearing.
    k.coefficients = {1, 0, 0, -0.5f, 0};
    std::vector<float> x = {1, 0, 0};
    k.process(x.data(), 3);
    EXPECT_EQ(k.carryIn, (std::array<float, 2>{0, 0}));
    EXPECT_EQ(k.carryOut, (std::array<float, 2>{0.5f, 0.25f}));
}

}  // namespace
