#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "platform/accelerate/TanhForm.hpp"
#include "platform/accelerate/vForce.hpp"
#include "platform/accelerate/vForceWidths.hpp"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

float fromBits(uint32_t b) {
    return std::bit_cast<float>(b);
}
uint32_t bitsOf(float v) {
    return std::bit_cast<uint32_t>(v);
}

// Positive floats up to 10 at a prime stride through the bit patterns, every
// float around the switch between the two forms (0.625), and the negatives of
// all of them.
std::vector<float> denseSample() {
    std::vector<float> v;
    for (uint32_t b = 0; b <= bitsOf(10.0f); b += 1021)
        v.push_back(fromBits(b));
    for (uint32_t b = bitsOf(0.6f); b <= bitsOf(0.7f); ++b)
        v.push_back(fromBits(b));
    const std::size_t positives = v.size();
    for (std::size_t i = 0; i < positives; ++i)
        v.push_back(-v[i]);
    return v;
}

// |got - exact| in units in the last place of the exact value, taken in float.
double ulpError(float got, float x) {
    const long double exact = std::tanh(static_cast<long double>(x));
    int e;
    std::frexp(std::fabs(exact), &e);
    const long double ulp = std::ldexp(1.0L, std::max(e - 24, -149));
    return static_cast<double>(std::fabs(static_cast<long double>(got) - exact) / ulp);
}

TEST(VectorTanh, WithinTwoUlpOfTheExactValueOnADenseSample) {
    const std::vector<float> x = denseSample();
    std::vector<float> y(x.size());
    const int n = static_cast<int>(x.size());
    vvtanhf(y.data(), x.data(), &n);
    double worst = 0;
    float worstAt = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double err = ulpError(y[i], x[i]);
        if (err > worst) {
            worst = err;
            worstAt = x[i];
        }
    }
    EXPECT_LE(worst, 2.0) << "at x = " << worstAt;
}

TEST(VectorTanh, Limits) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float tiny = std::numeric_limits<float>::denorm_min();
    const float max = std::numeric_limits<float>::max();
    struct Case {
        float x, expected;
    };
    const Case cases[] = {
        {0.0f, 0.0f},     {-0.0f, -0.0f},  // the sign of zero is kept
        {kInf, 1.0f},     {-kInf, -1.0f},  //
        {max, 1.0f},      {-max, -1.0f},   //
        {10.0f, 1.0f},    {-20.0f, -1.0f}, //
        {9.02f, 1.0f},    {-9.02f, -1.0f}, // the exact value already rounds to 1 here
        {1e-30f, 1e-30f}, {-tiny, -tiny},  // tanh(x) rounds to x near zero
    };
    for (const Case& c : cases) {
        float y = 123;
        const int one = 1;
        vvtanhf(&y, &c.x, &one);
        EXPECT_EQ(bitsOf(y), bitsOf(c.expected)) << "x = " << c.x;
        EXPECT_EQ(bitsOf(vforce::tanh(c.x)), bitsOf(c.expected)) << "x = " << c.x;
    }
    for (float x :
         {nan, -nan, std::numeric_limits<float>::signaling_NaN(), fromBits(0x7f800001u)}) {
        float y = 0;
        const int one = 1;
        vvtanhf(&y, &x, &one);
        EXPECT_TRUE(std::isnan(y));
        EXPECT_TRUE(std::isnan(vforce::tanh(x)));
    }
    // Not saturated early: the exact tanh(9) = 1 - 3.05e-8 rounds to the float below 1.
    EXPECT_LT(vforce::tanh(9.0f), 1.0f);
}

TEST(VectorTanh, EveryWidthAndTheScalarFormGiveTheSameBits) {
    std::vector<float> x = denseSample();
    // Lengths that leave every possible tail after whole vectors.
    for (int len = 0; len <= 40; ++len)
        x.push_back(static_cast<float>(len) * 0.37f - 7.0f);
    std::vector<float> expected(x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        expected[i] = vforce::tanh(x[i]);

    int count = 0;
    const auto* widths = vforce::widths::tanhVariants(&count);
    ASSERT_GE(count, 1);
    for (int w = 0; w < count; ++w) {
        if (!widths[w].runsHere)
            continue;
        std::vector<float> y(x.size());
        widths[w].run(y.data(), x.data(), static_cast<long>(x.size()));
        for (std::size_t i = 0; i < x.size(); ++i)
            ASSERT_EQ(bitsOf(y[i]), bitsOf(expected[i])) << widths[w].name << " x = " << x[i];
        // Short runs, including the padded tail, in place.
        for (long len = 0; len <= 40; ++len) {
            std::vector<float> run(x.end() - 41, x.end() - 41 + len);
            run.push_back(-5.0f); // past the run: must stay as it is
            widths[w].run(run.data(), run.data(), len);
            for (long i = 0; i < len; ++i)
                ASSERT_EQ(bitsOf(run[i]), bitsOf(expected[x.size() - 41 + i]))
                    << widths[w].name << " length " << len;
            ASSERT_EQ(run[len], -5.0f) << widths[w].name << " length " << len;
        }
    }
}

TEST(VectorTanh, NothingIsWrittenForACountOfZeroOrLess) {
    const float x[] = {1, 2};
    float y[] = {7, 8};
    for (int n : {0, -3}) {
        vvtanhf(y, x, &n);
        EXPECT_EQ(y[0], 7);
        EXPECT_EQ(y[1], 8);
    }
}

} // namespace
