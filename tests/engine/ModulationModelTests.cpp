/*
 * Tests ModulationModel: its atomic control values with their defaults, and two oscillator phases
 * driven by advance(seconds). advance steps phase1 by flux × rateScale1 × seconds and phase2 by
 * ooze × rateScale2 × seconds. It removes whole turns of kTwoPi32 only from a phase above one
 * turn, and restarts a phase at 0 when its step is not finite. It then sets lfo1 and lfo2 to the
 * sine of the new phases. The cases pin down wrapping, large steps, negative phases and restarts.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include "engine/ModulationModel.hpp"

namespace {

TEST(ModulationModel, Defaults) {
    ModulationModel m;
    EXPECT_EQ(m.grunt.load(), 0);
    EXPECT_EQ(m.ruin.load(), 0);
    EXPECT_EQ(m.wrack.load(), 0);
    EXPECT_EQ(m.flux.load(), 0);
    EXPECT_EQ(m.ooze.load(), 0);
    EXPECT_EQ(m.volume.load(), 0.3162f);
    EXPECT_FALSE(m.bypass.load());
    EXPECT_FALSE(m.choke.load());
    EXPECT_EQ(m.phase1, 0);
    EXPECT_EQ(m.phase2, 0);
    EXPECT_EQ(m.lfo1, 0);
    EXPECT_EQ(m.lfo2, 0);
    // One unit in the last place below the floats nearest pi/2 and pi/3.
    EXPECT_EQ(ModulationModel::rateScale1, 1.5707963f);
    EXPECT_EQ(ModulationModel::rateScale2, 1.0471975f);
    EXPECT_LT(ModulationModel::rateScale1, static_cast<float>(M_PI / 2));
    EXPECT_LT(ModulationModel::rateScale2, static_cast<float>(M_PI / 3));
    EXPECT_EQ(kTwoPi32, 6.2831850f);
}

struct AdvanceCase {
    const char* name;
    float flux, ooze, phase1, phase2, seconds;
    float expected1, expected2;
};

void PrintTo(const AdvanceCase& c, std::ostream* os) { *os << c.name; }

class Advance : public ::testing::TestWithParam<AdvanceCase> {};

TEST_P(Advance, StepsAndReducesByWholeTurns) {
    const AdvanceCase& c = GetParam();
    ModulationModel m;
    m.flux = c.flux;
    m.ooze = c.ooze;
    m.phase1 = c.phase1;
    m.phase2 = c.phase2;
    m.advance(c.seconds);
    EXPECT_FLOAT_EQ(m.phase1, c.expected1);
    EXPECT_FLOAT_EQ(m.phase2, c.expected2);
    // Exact equality: the lfo values are the plain sine of the stored phase.
    EXPECT_EQ(m.lfo1, std::sin(m.phase1));
    EXPECT_EQ(m.lfo2, std::sin(m.phase2));
}

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Worked first case: 6.2 + 0.1 × 1.5707963 ≈ 6.3571, and taking off one turn of 6.2831850 leaves
// 0.0739. A phase exactly equal to one turn stays, so reduction acts only on values above it.
INSTANTIATE_TEST_SUITE_P(
    Cases, Advance,
    ::testing::Values(
        AdvanceCase{"wraps once past the turn", 1, 0, 6.2f, 0, 0.1f, 0.0738945f, 0},
        AdvanceCase{"ooze turns at a third of pi per unit", 0, 1, 0, 0, 1.5f, 0, 1.5707963f},
        AdvanceCase{"still rates keep the phases", 0, 0, 2.5f, -1, 100, 2.5f, -1},
        AdvanceCase{"a phase equal to the turn stays", 0, 0, 6.2831850f, 0, 1, 6.2831850f, 0},
        AdvanceCase{"a negative phase is not raised", -1, 0, 0, 0, 1, -1.5707963f, 0},
        AdvanceCase{"a step of several turns is reduced by all of them", 1, 0, 0, 0, 10,
                    9.424778f - 6.2831850f, 0},
        AdvanceCase{"a step of many turns ends inside one", 1, 1, 0, 0, 1.0e6f,
                    std::fmod(1.0e6f * 1.5707963f - 6.2831850f, 6.2831850f),
                    std::fmod(1.0e6f * 1.0471975f - 6.2831850f, 6.2831850f)},
        AdvanceCase{"an infinite rate restarts the phase", kInf, -kInf, 1, 1, 0.01f, 0, 0},
        AdvanceCase{"a rate that is not a number restarts the phase", kNaN, 0, 1, 1, 0.01f, 0, 1}),
    [](const auto& info) {
        // googletest names may hold only letters, digits and underscores, so every other character
        // becomes '_'.
        std::string s = info.param.name;
        for (char& ch : s)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return s;
    });

// Blocks of 65536 frames at 8 kHz step the phases by two turns each: they
// stay within one turn, call after call.
TEST(ModulationModel, LongBlocksAtALowRateKeepThePhasesWithinOneTurn) {
    ModulationModel m;
    m.flux = 1;
    m.ooze = 1;
    for (int call = 0; call < 10000; ++call) {
        // Each call steps phase1 by 8.192 × 1.5707963 ≈ 12.87 rad, past two turns of 12.566, so a
        // single subtraction would leave it above one turn.
        m.advance(65536.0f / 8000.0f);
        ASSERT_GE(m.phase1, 0.0f);
        ASSERT_LE(m.phase1, kTwoPi32) << "call " << call;
        ASSERT_LE(m.phase2, kTwoPi32) << "call " << call;
    }
}

TEST(ModulationModel, ARestartedPhaseMovesOnNormally) {
    ModulationModel m;
    m.flux = kNaN;
    m.phase1 = 3;
    // A NaN rate sets phase1 to 0. With flux 1, the next half second then adds 0.5 × 1.5707963 ≈
    // 0.785 from there.
    m.advance(0.5f);
    EXPECT_EQ(m.phase1, 0);
    m.flux = 1;
    m.advance(0.5f);
    EXPECT_FLOAT_EQ(m.phase1, 0.5f * 1.5707963f);
}

}  // namespace
