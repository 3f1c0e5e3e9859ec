/*
 * Tests FluxKernel, which holds a 33-entry lookup table (indices 0 to 32, centre 16) with a scale
 * and offset for reading it. configure(frequency, inbound, outbound) sets scale to 16 divided by
 * the input range and offset to 16, and rebuilds the table only when the curve changes. shape()
 * reads the table through vDSP_vtabi the way a caller would. The tests check the empty state, the
 * table values and their odd symmetry, clamping past the range, and the floor on the input range.
 */
#include <gtest/gtest.h>

#include "engine/FluxKernel.hpp"
#include "platform/accelerate/vDSP.hpp"

namespace {

// vDSP_vtabi maps v to index scale × v + offset, clamps that index to the table ends and
// interpolates linearly between neighbouring entries.
float shape(const FluxKernel& f, float v) {
    float out = 0;
    vDSP_vtabi(&v, 1, &f.scale, &f.offset, f.fluxTable.data(), f.fluxTable.size(), &out, 1, 1);
    return out;
}

TEST(FluxKernel, ConstructsEmpty) {
    FluxKernel f;
    EXPECT_EQ(f.scale, 0);
    EXPECT_EQ(f.offset, 0);
    EXPECT_EQ(f._frequency, 0);
    EXPECT_EQ(f._outbound, 1);
    for (float v : f.fluxTable) EXPECT_EQ(v, 0);
}

TEST(FluxKernel, InitialConfiguration) {
    FluxKernel f;
    f.configure(2, 16, 1);
    EXPECT_EQ(f.scale, 1);
    EXPECT_EQ(f.offset, 16);
    EXPECT_FLOAT_EQ(f._frequency, 0.38079908f);
    EXPECT_EQ(f.fluxTable[16], 0);
    EXPECT_FLOAT_EQ(f.fluxTable[17], 0.3716624f);
    EXPECT_FLOAT_EQ(f.fluxTable[15], -0.3716624f);
    EXPECT_FLOAT_EQ(f.fluxTable[31], -0.5406413f);
    EXPECT_FLOAT_EQ(f.fluxTable[32], -0.1892516f);
    // Entries mirror about the centre with opposite sign, so the curve is odd.
    for (int k = 1; k <= 16; ++k) EXPECT_EQ(f.fluxTable[16 - k], -f.fluxTable[16 + k]) << k;
}

TEST(FluxKernel, SoftestCurveSpansTheRange) {
    FluxKernel f;
    // Scale is 16/5 = 3.2, so input 5 lands on index 32, input 12 lands past it at 54.4 and clamps
    // to 32, and input -12 clamps to 0.
    f.configure(0.5f, 5, 5);
    EXPECT_FLOAT_EQ(f._frequency, 0.09519977f);
    EXPECT_FLOAT_EQ(f.fluxTable[32], 5 * 0.9988673f);
    EXPECT_EQ(f.fluxTable[0], -f.fluxTable[32]);
    EXPECT_EQ(shape(f, 5), f.fluxTable[32]);
    EXPECT_EQ(shape(f, 12), f.fluxTable[32]);
    EXPECT_EQ(shape(f, -12), f.fluxTable[0]);
    EXPECT_EQ(shape(f, 0), 0);
}

TEST(FluxKernel, RebuildsTheTableOnlyWhenTheCurveChanges) {
    struct Case {
        const char* name;
        float frequency, range;
        bool rebuilt;
    };
    const Case cases[] = {
        {"same arguments", 2, 16, false},
        {"new frequency", 2.5f, 16, true},
        {"new range", 2, 12, true},
    };
    for (const Case& c : cases) {
        FluxKernel f;
        f.configure(2, 16, 16);
        // Spoils the table and both fields so the second configure's effect shows: scale and
        // offset are always rewritten, the table only when frequency or range differ.
        f.fluxTable.fill(123);
        f.scale = f.offset = -1;
        f.configure(c.frequency, c.range, c.range);
        EXPECT_EQ(f.offset, 16) << c.name;
        EXPECT_EQ(f.scale, 16 / c.range) << c.name;
        for (int k = 0; k < 33; ++k) {
            if (c.rebuilt)
                EXPECT_NE(f.fluxTable[k], 123) << c.name << " entry " << k;
            else
                EXPECT_EQ(f.fluxTable[k], 123) << c.name << " entry " << k;
        }
    }
}

TEST(FluxKernel, InputRangeAtOrBelowOneThousandthCountsAsOneThousandth) {
    // Each of these gives 16 / 0.001 = 16000.
    for (float inbound : {0.0f, -3.0f, 0.001f}) {
        FluxKernel f;
        f.configure(2, inbound, 1);
        EXPECT_FLOAT_EQ(f.scale, 16000) << inbound;
    }
}

}  // namespace
