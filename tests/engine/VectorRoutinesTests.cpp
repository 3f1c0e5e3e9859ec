/*
 * Tests vDSP-style routines with inputs chosen so that every expected float is exact and EXPECT_EQ
 * can compare it. The routines are the second-order recursion deq22, clamped table lookup with
 * linear interpolation (vtabi), clip, scalar multiply and scalar multiply-add. vtabi is checked
 * one value at a time against a worked table, then over long runs against those single lookups for
 * tables of 6, 33, 34 and 40 entries, and in place. Clip and the arithmetic routines are checked
 * in place and with stride 2.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "platform/accelerate/vDSP.hpp"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// C[0] and C[1] carry the two earlier outputs; with N = 3 the routine writes C[2] to C[4]. Each
// C[k] = A[k]B0 + A[k-1]B1 + A[k-2]B2 - C[k-1]B3 - C[k-2]B4.
TEST(VectorRoutines, Deq22RunsTheRecursionFromTheCarriedHistory) {
    // Small integers and halves keep every step exact.
    const float A[] = {1, 1, 2, 0, 0};
    const float B[] = {1, 2, 3, 0.5f, 0.25f};
    float C[] = {4, 8, -1, -1, -1};
    vDSP_deq22(A, 1, B, C, 1, 3);
    // k=2: 2 + 2 + 3 - 4 - 1; k=3: 0 + 4 + 3 - 1 - 2; k=4: 0 + 0 + 6 - 2 - 0.5
    const float expected[] = {4, 8, 2, 4, 3.5f};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(C[k], expected[k]) << "k=" << k;
}

// With N = 0 the two carried outputs and the element after them keep their values.
TEST(VectorRoutines, Deq22WithNoNewSamplesWritesNothing) {
    const float A[] = {1, 2};
    const float B[] = {1, 1, 1, 1, 1};
    float C[] = {5, 6, 7};
    vDSP_deq22(A, 1, B, C, 1, 0);
    EXPECT_EQ(C[0], 5);
    EXPECT_EQ(C[1], 6);
    EXPECT_EQ(C[2], 7);
}

struct LookupCase {
    float input;
    float expected;
};

// gtest calls this to print a parameter in failure messages. Only the input is shown, because the
// expected value already appears in the failed EXPECT_EQ.
void PrintTo(const LookupCase& c, std::ostream* os) { *os << "input " << c.input; }

class VtabiLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(VtabiLookup, FollowsTheClampedInterpolationRule) {
    // Table of 4 entries, position = 2 * v + 1.
    const float table[] = {0, 10, 20, 30};
    const float scale = 2, offset = 1;
    // -1 is not an entry, so a lookup that writes nothing cannot pass.
    float out = -1;
    vDSP_vtabi(&GetParam().input, 1, &scale, &offset, table, 4, &out, 1, 1);
    EXPECT_EQ(out, GetParam().expected);
}

// Position is clamped to [0, 3] and then interpolated. For example, 0.625 gives 2.25, a quarter of
// the way from 20 to 30, which is 22.5. For 1e30 the position is far past 3 and clamps to the last
// entry.
INSTANTIATE_TEST_SUITE_P(
    Positions, VtabiLookup,
    ::testing::Values(LookupCase{-0.5f, 0},      // position 0: first entry
                      LookupCase{-0.75f, 0},     // below 0: first entry
                      LookupCase{-kInf, 0},      //
                      LookupCase{-0.25f, 5},     // 0.5: halfway between entries 0 and 1
                      LookupCase{0.625f, 22.5f}, // 2.25
                      LookupCase{1, 30},         // exactly M - 1: last entry
                      LookupCase{0.75f, 25},      // 2.5
                      LookupCase{1e30f, 30},     // far above: last entry, no overflow
                      LookupCase{kInf, 30},
                      LookupCase{kNaN, 0}));     // not a number: an entry of the table

TEST(VectorRoutines, VtabiOverARunAgreesWithSingleLookups) {
    // Long runs take a several-at-a-time path, which may depend on the table's
    // size (up to 33 entries, or more); every kind of position must come out as
    // it does one value at a time, wherever it falls in the run.
    const float kinds[] = {-10, -1.4285715f, -1.43f, -0.3f, 0, 0.123f, 0.8f, 1.4285714f,
                           1.43f, 9, kInf, -kInf, kNaN, -0.0f, 1e-40f, 0.99999f, 3e38f};
    // The 17 kinds are repeated five times, with copies 2 to 5 scaled by 1.01 to 1.04, giving 85
    // values. Each kind therefore lands at several offsets in the run. -1.4285715 and 1.4285714
    // map to about positions 0 and 5, the clamp edges of the 6-entry table.
    std::vector<float> run;
    for (int rep = 0; rep < 5; ++rep)
        for (float v : kinds) run.push_back(v * (rep == 0 ? 1.0f : 1.0f + 0.01f * rep));

    // There is one hand-written 6-entry table and three sine tables of 33, 34 and 40 entries.
    std::vector<std::vector<float>> tables = {{-3, -1.5f, 0.25f, 2, 2.5f, 7}};
    for (std::size_t size : {33u, 34u, 40u}) {
        std::vector<float> table(size);
        for (std::size_t i = 0; i < size; ++i)
            table[i] = 5 * std::sin(0.7f * static_cast<float>(i)) + 2;
        tables.push_back(table);
    }
    for (const std::vector<float>& table : tables) {
        // Positions spread over the table as the 6-entry table's are.
        const float stretch = static_cast<float>(table.size() - 1) / 5;
        const float scale = 1.75f * stretch, offset = 2.5f * stretch;
        // Interpolating between neighbours cannot leave the range of the entries, so each output
        // must lie between the smallest and largest one.
        const auto [low, high] = std::minmax_element(table.begin(), table.end());
        std::vector<float> together(run.size());
        vDSP_vtabi(run.data(), 1, &scale, &offset, table.data(), table.size(), together.data(), 1,
                   run.size());
        for (std::size_t i = 0; i < run.size(); ++i) {
            float alone = 0;
            vDSP_vtabi(&run[i], 1, &scale, &offset, table.data(), table.size(), &alone, 1, 1);
            EXPECT_EQ(together[i], alone) << table.size() << " entries, input " << run[i];
            EXPECT_GE(together[i], *low);
            EXPECT_LE(together[i], *high);
        }
    }
}

// The position is v + 1, clamped to [0, 2]. -2 clamps to entry 0, giving -1, and 3 clamps to entry
// 2, giving 1. Values in between map back to themselves.
TEST(VectorRoutines, VtabiWorksInPlaceOverARun) {
    const float table[] = {-1, 0, 1};
    const float scale = 1, offset = 1;
    std::vector<float> v = {-2, -0.5f, 0, 0.25f, 3};
    vDSP_vtabi(v.data(), 1, &scale, &offset, table, 3, v.data(), 1, v.size());
    EXPECT_EQ(v, (std::vector<float>{-1, -0.5f, 0, 0.25f, 1}));
}

TEST(VectorRoutines, VclipHoldsEveryValueButNaNWithinTheLimits) {
    std::vector<float> v = {-200, -100, 5, 100, 150, kInf, -kInf, kNaN};
    const float lo = -100, hi = 100;
    vDSP_vclip(v.data(), 1, &lo, &hi, v.data(), 1, v.size());
    // Seven values are listed here. The NaN last is checked apart, since EXPECT_EQ never matches
    // NaN.
    const std::vector<float> expected = {-100, -100, 5, 100, 100, 100, -100};
    for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_EQ(v[k], expected[k]) << k;
    EXPECT_TRUE(std::isnan(v.back()));
}

TEST(VectorRoutines, ScaleAndMultiplyAddInPlace) {
    std::vector<float> x = {1, -2, 0.5f, 3};
    const std::vector<float> w = {4, 4, -2, 0};
    const float half = 0.5f, three = 3;
    vDSP_vsmul(x.data(), 1, &half, x.data(), 1, x.size());
    EXPECT_EQ(x, (std::vector<float>{0.5f, -1, 0.25f, 1.5f}));
    // vsma gives w × 3 + x, for example 4 × 3 + 0.5 = 12.5 and -2 × 3 + 0.25 = -5.75.
    vDSP_vsma(w.data(), 1, &three, x.data(), 1, x.data(), 1, x.size());
    EXPECT_EQ(x, (std::vector<float>{12.5f, 11, -5.75f, 1.5f}));
}

// With stride 2 only the even indices change and the 9s stay put. Clip turns 6 into 5, and vsma
// then adds 2 × 1 to each.
TEST(VectorRoutines, StridedRunsTouchOnlyTheirElements) {
    std::vector<float> x = {1, 9, 2, 9, 3, 9};
    const float two = 2, lo = 0, hi = 5;
    vDSP_vsmul(x.data(), 2, &two, x.data(), 2, 3);
    EXPECT_EQ(x, (std::vector<float>{2, 9, 4, 9, 6, 9}));
    vDSP_vclip(x.data(), 2, &lo, &hi, x.data(), 2, 3);
    EXPECT_EQ(x, (std::vector<float>{2, 9, 4, 9, 5, 9}));
    const std::vector<float> a = {1, 0, 1, 0, 1, 0};
    vDSP_vsma(a.data(), 2, &two, x.data(), 2, x.data(), 2, 3);
    EXPECT_EQ(x, (std::vector<float>{4, 9, 6, 9, 7, 9}));
}

}  // namespace
