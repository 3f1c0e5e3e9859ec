/*
 * Checks the block-processing kernel against the per-sample reference chain in naive::Chain,
 * sample for sample, across many settings, call lengths, channel counts and buffer layouts. It
 * then covers the output stage's handling of non-finite values, calls that must change no sample,
 * the allocate/deallocate/reset life cycle, and how the settings map onto filter coefficients. The
 * support header supplies the helpers that build inputs and compare results: Settings, apply,
 * testSignal, planarList, AudioBufferListOwner, bitIdentical and interleave. Every kernel comes
 * from makeKernel, so it is allocated and has its settings before the first process call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "tests/engine/EngineTestSupport.hpp"

namespace {

// Quiet NaN and infinity are the non-finite inputs, volumes and ruin values used by the poisoning
// tests below.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// Sample rate for every kernel, reference and expected filter unless a test passes its own rate to
// allocate.
constexpr double kRate = 48000;

// Allocates first and then applies the settings, so the kernel has its per-channel filters, its
// wet buffer and its settings before the caller's first process. The default Settings{} is the
// all-zero setting.
std::unique_ptr<VantrelDSPKernel> makeKernel(int64_t channels, int64_t maxFrames,
                                             const Settings& s = {}) {
    auto k = std::make_unique<VantrelDSPKernel>();
    k->allocate(channels, maxFrames, kRate);
    apply(*k, s);
    return k;
}

// ---------------------------------------------------------------------------
// The whole chain against the per-sample formulation.

std::vector<Settings> chainSettings() {
    // Starts from the factory settings and appends edge cases; each name becomes a test name, so
    // names must be unique.
    std::vector<Settings> all = factorySettings();
    // Only a name is given, so every control takes its default value.
    all.push_back({"AllZero"});
    all.push_back({"RuinAndWrackShare", 0.2f, 0.8f, 0.6f, 0.3f, 0.2f, 0.5f});
    all.push_back({"HalfDry", 0.25f, 0.2f, 0.3f, 0, 0, 0.7f});         // total 0.75: dry 0.5
    all.push_back({"DryJustGone", 0.3f, 0.2f, 0.3f, 0.2f, 0.2f, 0.7f});  // total 1.2: dry 0
    all.push_back({"FastOscillators", 0.4f, 0.1f, 0.3f, 1, 1, 0.6f, false, true});
    // Controls below 0 and above 1: the kernel must treat out-of-range values exactly as the
    // reference does.
    all.push_back({"OutOfRange", -0.5f, 1.7f, -0.2f, 2.5f, -1, 1.3f, false, true});
    // An enormous ruin value, meant to drive the filters to overflow while both implementations
    // still agree.
    all.push_back({"BlowUp", 0, 1e30f, 0, 0, 0, 1});
    // Bypass and Choke both on, so the bypass path is also compared against the reference.
    all.push_back({"Bypass", 0.9f, 0.7f, 0.7f, 0.8f, 0.3f, 0.2f, true, true});
    return all;
}

// One instance of the comparison runs for each entry of chainSettings().
class MatchesPerSampleChain : public ::testing::TestWithParam<Settings> {};

// The block lengths 64, 1, 256, 17, 200 and 62 add up to 600, the length of each test signal. The
// largest equals maxFrames, so no call has to be sliced. One frame and odd counts catch state
// carried wrongly between calls.
TEST_P(MatchesPerSampleChain, OverSeveralCallsOfDifferentLengths) {
    // Three channels: the first two go through the chain as a pair, the third alone.
    constexpr int kChannels = 3;
    const Settings& s = GetParam();
    auto kernel = makeKernel(kChannels, 256, s);
    naive::Chain reference(kChannels, kRate);
    apply(reference, s);

    std::vector<std::vector<float>> source;
    // Seeds 1, 2 and 3 give each channel its own signal, so a mix-up between channels changes the
    // result.
    for (int c = 0; c < kChannels; ++c) source.push_back(testSignal(600, static_cast<unsigned>(c + 1)));
    std::size_t at = 0;
    for (uint32_t n : {64u, 1u, 256u, 17u, 200u, 62u}) {
        std::vector<std::vector<float>> engine;
        // Each call takes the next n frames, from at up to at + n, of every channel. The expected
        // copy starts from the same samples.
        for (const auto& channel : source) engine.emplace_back(channel.begin() + at, channel.begin() + at + n);
        std::vector<std::vector<float>> expected = engine;
        auto list = planarList(engine, n);
        kernel->process(list.get(), n);
        // The reference takes a plain array of channel pointers instead of a buffer list.
        float* data[kChannels];
        for (int c = 0; c < kChannels; ++c) data[c] = expected[c].data();
        reference.process(data, kChannels, n);
        for (int c = 0; c < kChannels; ++c)
            for (uint32_t k = 0; k < n; ++k)
                ASSERT_EQ(engine[c][k], expected[c][k])
                    << s.name << " channel " << c << " frame " << at + k;
        // Phases are compared exactly after each call, so the oscillators may not drift even while
        // the samples still agree.
        ASSERT_EQ(kernel->modulation.phase1, reference.phase1);
        ASSERT_EQ(kernel->modulation.phase2, reference.phase2);
        at += n;
    }
}

// The lambda names each instance after Settings::name, so every name must be a valid identifier.
INSTANTIATE_TEST_SUITE_P(Settings, MatchesPerSampleChain, ::testing::ValuesIn(chainSettings()),
                         [](const auto& info) { return info.param.name; });

TEST(DSPKernel, OneChannelMatchesPerSampleChainOverShortAndLongBlocks) {
    // One channel alone runs its chain in pieces of eight where it can; blocks
    // too short to fill the pipeline, a long one, and lengths that are not
    // multiples of eight in between.
    for (const Settings& s : {factorySettings()[5], chainSettings()[1], Settings{"AllZero"}}) {
        // The block lengths add up to 944, well inside the 2000-sample signal. The largest, 512,
        // equals maxFrames.
        auto kernel = makeKernel(1, 512, s);
        naive::Chain reference(1, kRate);
        apply(reference, s);
        const std::vector<float> source = testSignal(2000, 7);
        std::size_t at = 0;
        for (uint32_t n : {8u, 16u, 24u, 5u, 40u, 72u, 128u, 3u, 512u, 136u}) {
            std::vector<std::vector<float>> engine = {
                std::vector<float>(source.begin() + at, source.begin() + at + n)};
            std::vector<float> expected = engine[0];
            auto list = planarList(engine, n);
            kernel->process(list.get(), n);
            float* data[1] = {expected.data()};
            reference.process(data, 1, n);
            // bitIdentical is stricter than ==: it passes for matching NaNs, which the bypass test
            // below relies on, and it tells signed zeros apart.
            ASSERT_TRUE(bitIdentical(engine[0], expected)) << s.name << ", block of " << n;
            at += n;
        }
    }
}

// ---------------------------------------------------------------------------
// Output stage.

TEST(DSPKernel, AllZeroSettingIsAScaledTanh) {
    // The default settings give the all-zero setting, with volume 0.3162.
    auto k = makeKernel(1, 128);
    // The expected gain is (10^v − 1) / 9 with v = 0.3162. The two checks that follow pin its
    // float values so that the formula itself is verified.
    const float gain = (::exp10f(0.3162f) - 1) / 9;
    EXPECT_FLOAT_EQ(::exp10f(0.3162f), 2.0710948f);
    EXPECT_FLOAT_EQ(gain, 0.1190105f);
    // Input scaled to 4, so tanh is driven well into saturation.
    const std::vector<float> in = testSignal(128, 3, 4.0f);
    std::vector<std::vector<float>> x = {in, in};
    auto list = planarList(x, 128);
    // planarList builds two buffers but only one is announced. The kernel therefore sees a single
    // mono buffer, which is processed as channel zero.
    list->mNumberBuffers = 1;
    k->process(list.get(), 128);
    for (std::size_t i = 0; i < in.size(); ++i) EXPECT_FLOAT_EQ(x[0][i], std::tanh(gain * in[i])) << i;
}

// With (10^v − 1) / 9, volume 1 gives gain (10 − 1) / 9 = 1 and volume 0 gives (1 − 1) / 9 = 0.
TEST(DSPKernel, VolumeSetsTheGainBeforeTheSaturator) {
    const std::vector<float> in = testSignal(64, 4, 3.0f);
    for (float volume : {0.0f, 1.0f}) {
        auto k = makeKernel(1, 64, Settings{"", 0, 0, 0, 0, 0, volume});
        std::vector<std::vector<float>> x = {in};
        AudioBufferListOwner list(1);
        list.setBuffer(0, 1, x[0].data(), 64);
        k->process(list.get(), 64);
        for (std::size_t i = 0; i < in.size(); ++i)
            EXPECT_EQ(x[0][i], volume == 0 ? 0.0f : vforce::tanh(in[i])) << volume << " " << i;
    }
}

TEST(DSPKernel, NeverHandsTheHostANonFiniteSample) {
    struct Case {
        Settings settings;
        std::vector<float> in, out;
    };
    // The first two cases also fix the exact outputs. With an infinite gain, inputs of ±0.25
    // saturate to ±1 while 0 stays 0. A volume that is not a number silences every sample.
    const Case cases[] = {
        // 10^40 overflows: the gain is infinite; 0 x infinity would be NaN.
        {{"overflowing volume", 0, 0, 0, 0, 0, 40}, {0, 0.25f, -0.25f, 0}, {0, 1, -1, 0}},
        {{"volume not a number", 0, 0, 0, 0, 0, kNaN}, {0, 0.25f, -0.25f, 1}, {0, 0, 0, 0}},
        {{"input not a number", 0, 0, 0, 0, 0, 1}, {0.5f, kNaN, 0.5f, 0.5f}, {}},
        {{"infinite input", 0.2f, 0.1f, 0, 0, 0, 1}, {kInf, 0.5f, -kInf, 0.5f}, {}},
    };
    for (const Case& c : cases) {
        auto k = makeKernel(1, 8, c.settings);
        std::vector<float> x = c.in;
        AudioBufferListOwner list(1);
        list.setBuffer(0, 1, x.data(), 4);
        k->process(list.get(), 4);
        for (std::size_t i = 0; i < x.size(); ++i) {
            ASSERT_TRUE(std::isfinite(x[i])) << c.settings.name << " " << i;
            // An empty out list means the case only checks that every sample is finite.
            if (!c.out.empty()) {
                EXPECT_EQ(x[i], c.out[i]) << c.settings.name << " " << i;
            }
        }
    }
}

TEST(DSPKernel, NonFiniteWetValuesReachTheMixHeldAndMemoriesStayFinite) {
    // Total 1.2: dry 0, wet gain 0.1, volume 1 gives gain 1: the output is
    // tanh(0.1 x wet), so every wet value is visible as atanh(out) * 10.
    Settings s{"", 0, 1.2f, 0, 0, 0, 1};
    // 1e38 is finite but large enough to overflow once it passes through the filters.
    for (float poison : {kNaN, kInf, 1e38f}) {
        auto k = makeKernel(2, 32, s);
        std::vector<float> in = testSignal(32, 5);
        // Both channels are poisoned at frame 7, so the paired path sees the bad value in both
        // lanes.
        in[7] = poison;
        std::vector<std::vector<float>> x = {in, in};
        auto list = planarList(x, 32);
        k->process(list.get(), 32);
        for (float v : x[0]) {
            ASSERT_TRUE(std::isfinite(v)) << poison;
            // Wet values are held within ±100, the range sanitize clips to, so the output stays
            // within tanh(0.1 × 100) = tanh(10).
            EXPECT_LE(std::fabs(v), std::tanh(10.0f)) << poison;
        }
        // Every memory of every filter role, on both channels, must be finite after the poisoned
        // block.
        for (auto* role : {&k->reso1, &k->reso2, &k->reso3, &k->hicut, &k->locut})
            for (const IIRKernel& f : *role)
                for (float m : {f.carryIn[0], f.carryIn[1], f.carryOut[0], f.carryOut[1]})
                    EXPECT_TRUE(std::isfinite(m)) << poison;

        // The next block is processed normally from the cleared memories.
        std::vector<std::vector<float>> next = {testSignal(32, 6), testSignal(32, 6)};
        auto nextList = planarList(next, 32);
        k->process(nextList.get(), 32);
        // Only finiteness is checked here; the samples are not compared with any reference.
        for (float v : next[0]) EXPECT_TRUE(std::isfinite(v));
    }
}

TEST(DSPKernel, NonFiniteInputDeepInABlockMatchesPerSampleChain) {
    // The chain works on a block in pieces; a filter memory that turns
    // non-finite mid-block must stay so until the block ends, as it does
    // sample by sample. One channel alone and a pair, each poisoned well past
    // the first piece; the next block starts again from cleared memories.
    const Settings s = factorySettings()[5];
    for (float poison : {kNaN, kInf, 1e30f}) {
        for (int channels : {1, 2}) {
            auto kernel = makeKernel(channels, 256, s);
            naive::Chain reference(channels, kRate);
            apply(reference, s);
            // The poison lands at n / 2, which is frame 30, 100 or 50. Every one of these is past
            // the first eight-sample piece.
            for (uint32_t n : {60u, 200u, 100u}) {
                std::vector<std::vector<float>> engine;
                for (int c = 0; c < channels; ++c)
                    engine.push_back(testSignal(n, static_cast<unsigned>(c + 1)));
                // Only channel 0 is poisoned. In the pair, channel 1 must still match the
                // reference while its partner goes non-finite.
                engine[0][n / 2] = poison;
                std::vector<std::vector<float>> expected = engine;
                auto list = planarList(engine, n);
                kernel->process(list.get(), n);
                // Zero-initialised, so with one channel the unused second pointer is null.
                float* data[2] = {};
                for (int c = 0; c < channels; ++c) data[c] = expected[c].data();
                reference.process(data, channels, n);
                for (int c = 0; c < channels; ++c)
                    ASSERT_TRUE(bitIdentical(engine[c], expected[c]))
                        << poison << ", " << channels << " channels, block of " << n
                        << ", channel " << c;
            }
        }
    }
}

// sanitize clamps to [−100, 100]. Infinities go to the nearest bound and NaN of either sign
// becomes 0.
TEST(DSPKernel, SanitizeClipsAndClearsNonNumbers) {
    std::vector<float> v = {-1e9f, -100, 50, 100, 101, kInf, -kInf, kNaN, -kNaN};
    sanitize(v.data(), static_cast<int64_t>(v.size()));
    EXPECT_EQ(v, (std::vector<float>{-100, -100, 50, 100, 100, 100, -100, 0, 0}));
    std::vector<float> untouched = {kNaN};
    // A count of zero touches nothing, so the NaN survives.
    sanitize(untouched.data(), 0);
    EXPECT_TRUE(std::isnan(untouched[0]));
}

// ---------------------------------------------------------------------------
// Calls that change no sample.

TEST(DSPKernel, BypassPassesTheInputBitForBitAndKeepsTheFilterState) {
    // A processed block first makes the filter memories and the oscillator phase non-zero, so
    // keeping them unchanged means something.
    Settings s = factorySettings()[5];
    auto k = makeKernel(2, 64, s);
    std::vector<std::vector<float>> warm = {testSignal(64, 1), testSignal(64, 2)};
    auto warmList = planarList(warm, 64);
    k->process(warmList.get(), 64);
    const auto carries = k->reso1[1].carryOut;
    const float phase = k->modulation.phase1;

    // The bypass flag is set on the live modulation state directly, without apply.
    k->modulation.bypass = true;
    std::vector<float> in = testSignal(64, 3);
    // NaN, negative zero and a subnormal would change their bits under any arithmetic or flushing,
    // so they prove the pass-through is untouched.
    in[3] = kNaN;
    in[4] = -0.0f;
    in[5] = 1e-42f;  // subnormal
    std::vector<std::vector<float>> x = {in, in};
    auto list = planarList(x, 64);
    k->process(list.get(), 64);
    EXPECT_TRUE(bitIdentical(x[0], in));
    EXPECT_TRUE(bitIdentical(x[1], in));
    // Filter memories are frozen during bypass.
    EXPECT_EQ(k->reso1[1].carryOut, carries);
    // The phase still advances, by flux × (64 / 48000 s) × 1.5707963, as it would while
    // processing.
    EXPECT_FLOAT_EQ(k->modulation.phase1, phase + (s.flux * static_cast<float>(64 / kRate)) * 1.5707963f);
}

TEST(DSPKernel, FrameCountZeroChangesNothing) {
    // Flux and ooze are 1, so any coefficient update or oscillator step would be visible.
    auto k = makeKernel(2, 64, Settings{"", 0.5f, 0, 0, 1, 1});
    k->modulation.phase1 = 1;
    std::vector<std::vector<float>> x = {testSignal(64), testSignal(64)};
    const auto before = x;
    auto list = planarList(x, 64);
    k->process(list.get(), 0);
    EXPECT_EQ(x, before);
    EXPECT_EQ(k->modulation.phase1, 1);
    EXPECT_EQ(k->modulation.phase2, 0);
    // The low-pass still equals that of a freshly allocated kernel with default settings. The ooze
    // of 1 was never turned into coefficients.
    EXPECT_EQ(k->hicut[0].coefficients, makeKernel(2, 64)->hicut[0].coefficients);
}

TEST(DSPKernel, UnallocatedOrDeallocatedKernelProcessesNothing) {
    // Never allocated: no channels and no wet buffer.
    VantrelDSPKernel fresh;
    auto used = makeKernel(2, 64);
    // Reallocating at 22050 Hz shows that deallocate keeps the rate of the last allocate.
    used->allocate(2, 64, 22050);
    used->modulation.phase2 = 0.5f;
    used->deallocate();
    // Deallocate keeps the sample rate and the modulation state, and drops the channels, the wet
    // buffer and every per-channel vector.
    EXPECT_EQ(used->sampleRate, 22050);
    EXPECT_EQ(used->modulation.phase2, 0.5f);
    EXPECT_EQ(used->channelCount, 0);
    EXPECT_EQ(used->wetBuf, nullptr);
    EXPECT_EQ(used->wetBufSize, 0);
    EXPECT_TRUE(used->reso1.empty() && used->flux.empty() && used->locut.empty());

    // Neither kernel touches a sample or advances a phase, even with flux and ooze at 1. Contrast
    // a zero maxFrames, where the phases do advance.
    for (VantrelDSPKernel* k : {&fresh, used.get()}) {
        k->modulation.flux = 1;
        k->modulation.ooze = 1;
        const float p1 = k->modulation.phase1, p2 = k->modulation.phase2;
        std::vector<std::vector<float>> x = {testSignal(64), testSignal(64)};
        const auto before = x;
        auto list = planarList(x, 64);
        k->process(list.get(), 64);
        EXPECT_EQ(x, before);
        EXPECT_EQ(k->modulation.phase1, p1);
        EXPECT_EQ(k->modulation.phase2, p2);
    }
}

TEST(DSPKernel, MaxFramesZeroStepsOscillatorsAndSettingsButNoSample) {
    // A maxFrames of 0 allocates no wet buffer, yet process still updates the oscillators and
    // coefficients.
    auto k = makeKernel(2, 0, Settings{"", 0, 0, 0, 1, 1});
    EXPECT_EQ(k->wetBuf, nullptr);
    const auto before = k->hicut[0].coefficients;
    std::vector<std::vector<float>> x = {testSignal(32), testSignal(32)};
    const auto copy = x;
    auto list = planarList(x, 32);
    k->process(list.get(), 32);
    EXPECT_EQ(x, copy);
    EXPECT_GT(k->modulation.phase1, 0);
    // The low-pass frequency is ooze × 7000 + 6000, so ooze 1 moves it from the 10000 Hz set by
    // allocate to 13000 Hz.
    EXPECT_NE(k->hicut[0].coefficients, before);  // low-pass moved from 10000 to 13000 Hz

    // Also after a larger allocate left a wet buffer behind.
    k->allocate(2, 64, kRate);
    // The wet buffer only grows and stays at 64. Samples are still left alone, so the last
    // maxFrames decides whether samples are processed, not the buffer size.
    k->allocate(2, 0, kRate);
    EXPECT_EQ(k->wetBufSize, 64);
    k->process(list.get(), 32);
    EXPECT_EQ(x, copy);
}

TEST(DSPKernel, CutFiltersFollowTheSampleRateAndParametersAcrossCalls) {
    // The cut filters' settings are kept from call to call; they must still
    // follow a new sample rate, a changed parameter and a kernel whose
    // coefficients were overwritten in between.
    const auto cuts = [](double rate, float ooze, float flux) {
        // Reference cut filters built at the given rate, the same way the kernel is expected to
        // build them.
        IIRKernel low(1), high(1);
        low.sampleRate = high.sampleRate = rate;
        // Low-pass at ooze × 7000 + 6000 Hz and high-pass at 60 − 30 × flux Hz, both with Q 0.7.
        // For ooze 0.25 and flux 0.5 that gives 7750 Hz and 45 Hz.
        low.lowPass(ooze * 7000.0f + 6000.0f, 0.7);
        high.highPass(flux * -30.0f + 60.0f, 0.7);
        return std::pair{low.coefficients, high.coefficients};
    };
    auto k = makeKernel(1, 32, Settings{"", 0, 0, 0, 0.5f, 0.25f});
    std::vector<std::vector<float>> x = {testSignal(32)};
    auto list = planarList(x, 32);
    const auto expect = [&](double rate, float ooze, float flux) {
        // The block is processed before the coefficients are read, because process is what updates
        // them.
        k->process(list.get(), 32);
        const auto [low, high] = cuts(rate, ooze, flux);
        EXPECT_EQ(k->hicut[0].coefficients, low) << rate << " " << ooze;
        EXPECT_EQ(k->locut[0].coefficients, high) << rate << " " << flux;
    };
    expect(kRate, 0.25f, 0.5f);
    // Reallocation keeps the modulation settings, so ooze and flux stay 0.25 and 0.5 at the new
    // rate.
    k->allocate(1, 32, 44100.0);
    expect(44100.0, 0.25f, 0.5f);
    k->modulation.ooze = 0.75f;
    k->modulation.flux = 0.1f;
    expect(44100.0, 0.75f, 0.1f);
    // Zeroed coefficients must be rebuilt by the next process, so the kernel cannot skip
    // recomputing just because the parameters did not change.
    k->hicut[0].coefficients = {};
    k->locut[0].coefficients = {};
    expect(44100.0, 0.75f, 0.1f);
}

// ---------------------------------------------------------------------------
// Life cycle.

TEST(DSPKernel, AllocateWithNoChannelsStillGrowsTheWetBuffer) {
    // With no channels, no per-channel filter is built, yet the wet buffer is sized to maxFrames.
    auto k = makeKernel(0, 128);
    EXPECT_EQ(k->channelCount, 0);
    EXPECT_TRUE(k->reso1.empty() && k->reso2.empty() && k->reso3.empty() && k->hicut.empty() &&
                k->locut.empty() && k->flux.empty());
    EXPECT_NE(k->wetBuf, nullptr);
    EXPECT_EQ(k->wetBufSize, 128);
}

TEST(DSPKernel, AllocateBuildsConfiguredKernelsPerChannel) {
    // Each channel gets five filter roles plus a flux shaper.
    auto k = makeKernel(3, 100);
    ASSERT_EQ(k->reso1.size(), 3u);
    IIRKernel notch(1), low(1), high(1);
    // Reference filters at allocation time: a notch at 100 Hz with Q 0.707, a low-pass at 10000 Hz
    // and a high-pass at 30 Hz, both with Q 1.
    for (IIRKernel* f : {&notch, &low, &high}) f->sampleRate = kRate;
    notch.notch(100, 0.707);
    low.lowPass(10000, 1);
    high.highPass(30, 1);
    for (int c = 0; c < 3; ++c) {
        for (auto* role : {&k->reso1, &k->reso2, &k->reso3, &k->hicut, &k->locut}) {
            EXPECT_EQ((*role)[c].sampleRate, kRate);
            // Each filter's maxFrames is two more than the kernel's: 100 becomes 102, and 64
            // becomes 66 below.
            EXPECT_EQ((*role)[c].maxFrames, 102);
        }
        // Squeeze is on for reso1 and reso3 and off for reso2 and both cut filters.
        EXPECT_TRUE(k->reso1[c].squeeze);
        EXPECT_FALSE(k->reso2[c].squeeze);
        EXPECT_TRUE(k->reso3[c].squeeze);
        EXPECT_FALSE(k->hicut[c].squeeze || k->locut[c].squeeze);
        EXPECT_EQ(k->reso3[c].coefficients, notch.coefficients);
        EXPECT_EQ(k->hicut[c].coefficients, low.coefficients);
        EXPECT_EQ(k->locut[c].coefficients, high.coefficients);
        EXPECT_EQ(k->flux[c].scale, 1);
        EXPECT_FLOAT_EQ(k->flux[c]._frequency, 0.38079908f);
    }
}

TEST(DSPKernel, ReallocateRebuildsChannelsButKeepsModulationAndTheLargerWetBuffer) {
    // factorySettings()[2] makes reso2 ring, so its memory is non-zero after a block.
    auto k = makeKernel(2, 256, factorySettings()[2]);
    std::vector<std::vector<float>> x = {testSignal(256), testSignal(256)};
    auto list = planarList(x, 256);
    k->process(list.get(), 256);
    // This guard makes the later all-zero memory checks meaningful.
    ASSERT_NE(k->reso2[0].carryOut[1], 0);
    const float p1 = k->modulation.phase1, p2 = k->modulation.phase2;

    k->allocate(2, 64, kRate);
    // Reallocating smaller keeps the 256-frame wet buffer, while each filter's maxFrames follows
    // the new 64 + 2.
    EXPECT_EQ(k->wetBufSize, 256);
    EXPECT_EQ(k->reso2[0].maxFrames, 66);
    for (auto* role : {&k->reso1, &k->reso2, &k->reso3, &k->hicut, &k->locut})
        for (const IIRKernel& f : *role) {
            EXPECT_EQ(f.carryIn, (std::array<float, 2>{0, 0}));
            EXPECT_EQ(f.carryOut, (std::array<float, 2>{0, 0}));
        }
    EXPECT_EQ(k->modulation.phase1, p1);
    EXPECT_EQ(k->modulation.phase2, p2);
    // The settings survive reallocation, like the phases.
    EXPECT_EQ(k->modulation.wrack.load(), factorySettings()[2].wrack);
}

TEST(DSPKernel, AFailedAllocateLeavesTheKernelAsItWas) {
    auto k = makeKernel(2, 64, factorySettings()[1]);
    // Far beyond any buffer the library can describe: refused before any memory is taken.
    EXPECT_ANY_THROW(k->allocate(4, int64_t{1} << 62, 96000));
    // Channels, rate, wet buffer and filters are all unchanged after the throw.
    EXPECT_EQ(k->channelCount, 2);
    EXPECT_EQ(k->sampleRate, kRate);
    EXPECT_EQ(k->wetBufSize, 64);
    ASSERT_EQ(k->reso1.size(), 2u);
    EXPECT_EQ(k->reso1[0].maxFrames, 66);

    std::vector<std::vector<float>> x = {testSignal(64, 1), testSignal(64, 2)};
    const auto expected = x;
    auto list = planarList(x, 64);
    k->process(list.get(), 64);
    // The output differs from the input, which shows the kernel is still allocated and processing.
    EXPECT_NE(x, expected);  // still processes
}

TEST(DSPKernel, ResetClearsMemoriesAndPhasesOnly) {
    // factorySettings()[4] makes oscillator one move away from zero within one block.
    auto k = makeKernel(2, 64, factorySettings()[4]);
    std::vector<std::vector<float>> x = {testSignal(64), testSignal(64)};
    auto list = planarList(x, 64);
    k->process(list.get(), 64);
    const float lfo1 = k->modulation.lfo1;
    const auto coefficients = k->reso3[1].coefficients;
    ASSERT_NE(lfo1, 0);

    // reset zeroes the filter memories and both phases. It keeps the oscillator outputs, the
    // coefficients and the settings.
    k->reset();
    for (auto* role : {&k->reso1, &k->reso2, &k->reso3, &k->hicut, &k->locut})
        for (const IIRKernel& f : *role) {
            EXPECT_EQ(f.carryIn, (std::array<float, 2>{0, 0}));
            EXPECT_EQ(f.carryOut, (std::array<float, 2>{0, 0}));
        }
    EXPECT_EQ(k->modulation.phase1, 0);
    EXPECT_EQ(k->modulation.phase2, 0);
    EXPECT_EQ(k->modulation.lfo1, lfo1);
    EXPECT_EQ(k->reso3[1].coefficients, coefficients);
    EXPECT_EQ(k->modulation.grunt.load(), factorySettings()[4].grunt);

    // reset also works without allocate: the phase is cleared and lfo2 is kept.
    VantrelDSPKernel unallocated;
    unallocated.modulation.phase1 = 2;
    unallocated.modulation.lfo2 = 0.5f;
    unallocated.reset();
    EXPECT_EQ(unallocated.modulation.phase1, 0);
    EXPECT_EQ(unallocated.modulation.lfo2, 0.5f);
}

// ---------------------------------------------------------------------------
// Buffer layouts.

// Processes `left` (and `right`, when given) as separate mono buffers of a
// stereo kernel: the results every layout must reproduce.
std::vector<std::vector<float>> planarResult(const Settings& s, int64_t channels,
                                             std::vector<std::vector<float>> x, uint32_t frames,
                                             int64_t maxFrames) {
    // The kernel is built from the given channels and maxFrames, and the vectors in x are
    // processed in place and returned.
    auto k = makeKernel(channels, maxFrames, s);
    AudioBufferListOwner list(static_cast<uint32_t>(x.size()));
    for (uint32_t c = 0; c < x.size(); ++c) list.setBuffer(c, 1, x[c].data(), frames);
    if (x.size() == 1) {
        // A single buffer list would be a different layout: add an empty second buffer.
        AudioBufferListOwner two(2);
        two.setBuffer(0, 1, x[0].data(), frames);
        k->process(two.get(), frames);
    } else {
        k->process(list.get(), frames);
    }
    // x holds the processed samples, since both buffers point into its vectors.
    return x;
}

TEST(DSPKernel, ExtraBuffersAreLeftUntouched) {
    // A two-channel kernel is handed three planar buffers.
    const Settings s = factorySettings()[3];
    std::vector<std::vector<float>> x = {testSignal(96, 1), testSignal(96, 2), testSignal(96, 3)};
    const auto expected = planarResult(s, 2, {x[0], x[1]}, 96, 96);
    const auto third = x[2];
    auto k = makeKernel(2, 96, s);
    auto list = planarList(x, 96);
    k->process(list.get(), 96);
    EXPECT_EQ(x[0], expected[0]);
    EXPECT_EQ(x[1], expected[1]);
    // The third buffer has no channel to go through and comes back unchanged.
    EXPECT_EQ(x[2], third);
}

TEST(DSPKernel, FewerBuffersThanChannelsLeaveTheRestIdle) {
    // Three channels but only two buffers: channel 2's filters never see a sample.
    auto k = makeKernel(3, 64, factorySettings()[1]);
    std::vector<std::vector<float>> x = {testSignal(64, 1), testSignal(64, 2)};
    auto list = planarList(x, 64);
    k->process(list.get(), 64);
    // Channel 1 was processed, so its reso2 memory moved; channel 2's stayed at zero.
    EXPECT_NE(k->reso2[1].carryOut[1], 0);
    EXPECT_EQ(k->reso2[2].carryOut, (std::array<float, 2>{0, 0}));
}

// Buffer 0 has no data. The buffer is skipped, and channel 1's result equals the one from a full
// list, so channels do not depend on each other.
TEST(DSPKernel, ABufferWithoutDataIsSkippedAlone) {
    const Settings s = factorySettings()[0];
    std::vector<std::vector<float>> x = {testSignal(64, 1), testSignal(64, 2)};
    const auto expected = planarResult(s, 2, x, 64, 64);
    auto k = makeKernel(2, 64, s);
    auto list = planarList(x, 64);
    list[0].mData = nullptr;
    const auto before = x[0];
    k->process(list.get(), 64);
    EXPECT_EQ(x[0], before);
    EXPECT_EQ(x[1], expected[1]);
    // Channel 0's filters were not run, so their memory is still zero.
    EXPECT_EQ(k->reso1[0].carryOut, (std::array<float, 2>{0, 0}));
}

TEST(DSPKernel, SingleBufferOfOneOrManyChannelsIsProcessedAsChannelZero) {
    const Settings s = factorySettings()[2];
    const std::vector<float> in = testSignal(48, 7);
    // The mono reference runs on a two-channel kernel through a two-buffer list whose second
    // buffer is empty.
    const auto expected = planarResult(s, 2, {in}, 48, 48)[0];
    for (uint32_t channels : {1u, 3u}) {
        std::vector<float> x = in;
        // Everything past the first 48 values is filled with 0.25 so any write beyond channel zero
        // shows.
        x.resize(48 * channels, 0.25f);
        auto k = makeKernel(2, 48, s);
        AudioBufferListOwner list(1);
        // A single buffer announcing 1 or 3 channels.
        list.setBuffer(0, channels, x.data(), 48);
        k->process(list.get(), 48);
        // Only the first 48 values are processed, and they match channel zero of the planar
        // result.
        EXPECT_EQ(std::vector<float>(x.begin(), x.begin() + 48), expected) << channels;
        for (std::size_t i = 48; i < x.size(); ++i) EXPECT_EQ(x[i], 0.25f) << channels;
    }
}

// The reference results come from separate buffers, once for a stereo kernel and once for a mono
// kernel.
TEST(DSPKernel, InterleavedStereoMatchesSeparateBuffers) {
    const Settings s = factorySettings()[5];
    const std::vector<float> left = testSignal(80, 1), right = testSignal(80, 2);
    const auto stereo = planarResult(s, 2, {left, right}, 80, 80);
    const auto mono = planarResult(s, 1, {left}, 80, 80);

    std::vector<float> x = interleave(left, right);
    auto k = makeKernel(2, 80, s);
    AudioBufferListOwner list(1);
    // One buffer holding two interleaved channels.
    list.setBuffer(0, 2, x.data(), 80);
    k->process(list.get(), 80);
    EXPECT_EQ(x, interleave(stereo[0], stereo[1]));

    // A mono kernel changes the even positions only.
    std::vector<float> y = interleave(left, right);
    auto m = makeKernel(1, 80, s);
    AudioBufferListOwner monoList(1);
    monoList.setBuffer(0, 2, y.data(), 80);
    m->process(monoList.get(), 80);
    // A mono kernel processes the left samples at even positions and leaves the right samples at
    // odd positions as they were.
    EXPECT_EQ(y, interleave(mono[0], right));
}

TEST(DSPKernel, MissingDataOrNoBuffersLeaveSingleBufferLayoutsAlone) {
    for (uint32_t channels : {1u, 2u}) {
        auto k = makeKernel(2, 32, factorySettings()[0]);
        AudioBufferListOwner list(1);
        // A single buffer with null data is skipped for both channel counts, without touching the
        // filter memories.
        list.setBuffer(0, channels, nullptr, 32);
        k->process(list.get(), 32);  // nothing to touch, nothing to crash on
        EXPECT_EQ(k->reso1[0].carryOut, (std::array<float, 2>{0, 0}));
    }
    auto k = makeKernel(2, 32, factorySettings()[0]);
    AudioBufferListOwner empty(0);
    // A list with no buffers still steps the oscillators, yet no filter runs.
    empty->mNumberBuffers = 0;
    k->process(empty.get(), 32);
    EXPECT_GT(k->modulation.phase1, 0);
    EXPECT_EQ(k->reso1[0].carryOut, (std::array<float, 2>{0, 0}));
}

// ---------------------------------------------------------------------------
// Call sizes.

TEST(DSPKernel, OneCallOrSeveralGiveTheSameSamplesWhenNothingModulates) {
    // With Flux and Ooze at 0 the oscillators stand still, so the settings are
    // the same for every call and only the filter memories link the calls.
    const Settings s{"", 0.8f, 0.4f, 0.5f, 0, 0, 0.4f, false, true};
    // whole is processed in one call, and split is processed in calls of 1, 150, 7 and 142 frames,
    // which add up to 300.
    std::vector<std::vector<float>> whole = {testSignal(300, 1), testSignal(300, 2)};
    auto split = whole;
    auto a = makeKernel(2, 300, s);
    auto wholeList = planarList(whole, 300);
    a->process(wholeList.get(), 300);

    auto b = makeKernel(2, 300, s);
    uint32_t at = 0;
    for (uint32_t n : {1u, 150u, 7u, 142u}) {
        std::vector<std::vector<float>> part = {{split[0].begin() + at, split[0].begin() + at + n},
                                                {split[1].begin() + at, split[1].begin() + at + n}};
        auto list = planarList(part, n);
        b->process(list.get(), n);
        // Each processed part is copied back into place so the two full signals can be compared.
        std::copy(part[0].begin(), part[0].end(), split[0].begin() + at);
        std::copy(part[1].begin(), part[1].end(), split[1].begin() + at);
        at += n;
    }
    EXPECT_EQ(whole, split);
}

TEST(DSPKernel, FrameCountsAboveTheLimitRunAsConsecutiveSlices) {
    const Settings s = factorySettings()[5];  // oscillators running, Choke on
    // 200 frames against a limit of 64 must run as slices of 64, 64, 64 and 8.
    constexpr uint32_t kMax = 64, kFrames = 200;
    const std::vector<float> left = testSignal(kFrames, 1), right = testSignal(kFrames, 2);

    // Reference: the same audio handed over in calls of at most kMax frames.
    auto ref = makeKernel(2, kMax, s);
    std::vector<float> refLeft = left, refRight = right;
    // The reference passes each slice itself, so it sets the expected samples and phases.
    for (uint32_t at = 0; at < kFrames; at += kMax) {
        const uint32_t n = std::min(kMax, kFrames - at);
        AudioBufferListOwner list(2);
        list.setBuffer(0, 1, refLeft.data() + at, n);
        list.setBuffer(1, 1, refRight.data() + at, n);
        ref->process(list.get(), n);
    }

    struct Layout {
        const char* name;
        uint32_t buffers, channels;
    };
    // Planar, interleaved and single mono layouts all have to slice the same way. In the mono
    // layout only the left channel exists.
    for (const Layout& layout : {Layout{"planar", 2, 1}, Layout{"interleaved", 1, 2}, Layout{"mono", 1, 1}}) {
        auto k = makeKernel(2, kMax, s);
        std::vector<float> l = left, r = right, x = interleave(left, right);
        AudioBufferListOwner list(layout.buffers);
        if (layout.buffers == 2) {
            list.setBuffer(0, 1, l.data(), kFrames);
            list.setBuffer(1, 1, r.data(), kFrames);
        } else {
            list.setBuffer(0, layout.channels, layout.channels == 2 ? x.data() : l.data(), kFrames);
        }
        k->process(list.get(), kFrames);

        if (layout.channels == 2) {
            EXPECT_EQ(x, interleave(refLeft, refRight)) << layout.name;
        } else {
            // For the mono layout only the left result is compared, since there is no right
            // buffer.
            EXPECT_EQ(l, refLeft) << layout.name;
            if (layout.buffers == 2) {
                EXPECT_EQ(r, refRight) << layout.name;
            }
        }
        // The oscillator phases after slicing must equal those after the reference's separate
        // calls.
        EXPECT_EQ(k->modulation.phase1, ref->modulation.phase1) << layout.name;
        EXPECT_EQ(k->modulation.phase2, ref->modulation.phase2) << layout.name;
    }
}

// ---------------------------------------------------------------------------
// Coefficient mapping.

struct Expected {
    // Reference filters that updateCoefficients should reproduce, all at the given rate.
    IIRKernel reso2{1}, reso3{1}, hicut{1}, locut{1};
    Expected(double rate) {
        for (IIRKernel* k : {&reso2, &reso3, &hicut, &locut}) k->sampleRate = rate;
    }
};

TEST(CoefficientMapping, AllZeroSetting) {
    // All-zero setting. The oscillator outputs are zeroed before the update, so the result does
    // not depend on where they happen to be.
    auto k = makeKernel(2, 16, Settings{});
    k->modulation.lfo1 = k->modulation.lfo2 = 0;
    k->updateCoefficients();
    Expected e(kRate);
    // Expected targets: a resonator (1, 0.88, 0.3454), a notch at 100 Hz with Q 0.5, a low-pass at
    // 6000 Hz and a high-pass at 60 Hz. The cut values are the formulas above at ooze 0 and flux
    // 0.
    e.reso2.setResonator(1, 0.88f, 0.3454f);
    e.reso3.notch(100, 0.5);
    e.hicut.lowPass(6000, 0.7);
    e.locut.highPass(60, 0.7);
    for (int c = 0; c < 2; ++c) {
        const auto& r1 = k->reso1[c].coefficients;
        // The first coefficient is the gain term, which is exactly 1 for this setting.
        EXPECT_EQ(r1[0], 1);
        // zeros at radius 0.88, angle 1.58; poles at radius 0.88, angle 1.37
        EXPECT_FLOAT_EQ(r1[1], 0.88f * -2 * std::cos(1.58f));
        EXPECT_FLOAT_EQ(r1[2], 0.88f * 0.88f);
        EXPECT_FLOAT_EQ(r1[3], std::cos(1.37f) * (0.88f * -2));
        EXPECT_FLOAT_EQ(r1[4], 0.88f * 0.88f);
        EXPECT_FLOAT_EQ(k->reso1[c].squashF, 5.0f / 20);
        EXPECT_EQ(k->reso1[c].squashTable[10], 20);
        for (int i = 0; i < 5; ++i) {
            EXPECT_FLOAT_EQ(k->reso2[c].coefficients[i], e.reso2.coefficients[i]) << i;
            EXPECT_FLOAT_EQ(k->reso3[c].coefficients[i], e.reso3.coefficients[i]) << i;
        }
        EXPECT_EQ(k->hicut[c].coefficients, e.hicut.coefficients);
        EXPECT_EQ(k->locut[c].coefficients, e.locut.coefficients);
        EXPECT_FALSE(k->reso3[c].squeeze);
        // Choke is off here; compare the value 10 with Choke on in the test below.
        EXPECT_EQ(k->reso3[c].squashTable[10], 5);
        // The shaper frequency is 0.5 at this setting; the ruin/wrack test below shows how it
        // rises.
        EXPECT_FLOAT_EQ(k->flux[c]._frequency, 0.5f * 2 * 3.1415925f / 33);
        // The shaper range is the raw total plus 5, which gives 5 at all-zero.
        EXPECT_EQ(k->flux[c]._outbound, 5);
        EXPECT_FLOAT_EQ(k->flux[c].scale, 16.0f / 5);
    }
}

TEST(CoefficientMapping, RuinAndWrackShareOneWhenTheyExceedIt) {
    struct Case {
        float ruin, wrack, g, shaperFrequency;
    };
    // Ruin 0.8 plus wrack 0.6 is 1.4, which exceeds 1. Wrack's share is 0.6 / 1.4 ≈ 0.4286, g = 3
    // × (1 − 0.4286) + 1 = 2.7142856, and the shaper frequency is 3 × 0.4286 + 0.5 ≈ 1.786.
    const Case cases[] = {
        {0.8f, 0.6f, 3 * (1 - 0.6f / 1.4f) + 1, (0.6f / 1.4f) * 3 + 0.5f},  // g = 2.7142856
        {0.5f, 0.5f, 2.5f, 2.0f},                                           // exactly 1: unchanged
    };
    for (const Case& c : cases) {
        auto k = makeKernel(1, 16, Settings{"", 0, c.ruin, c.wrack});
        k->updateCoefficients();
        EXPECT_FLOAT_EQ(k->reso1[0].coefficients[0], c.g);
        EXPECT_FLOAT_EQ(k->reso2[0].coefficients[0], c.g);
        EXPECT_FLOAT_EQ(k->flux[0]._frequency, c.shaperFrequency * 2 * 3.1415925f / 33);
        // total counts the raw values: range G * 11 + (total + 5)
        EXPECT_FLOAT_EQ(k->flux[0]._outbound, c.ruin + c.wrack + 5);
    }
    EXPECT_FLOAT_EQ(3 * (1 - 0.6f / 1.4f) + 1, 2.7142856f);

    // A sum that is not a number takes the sharing branch too: W and R are then not numbers.
    auto k = makeKernel(1, 16, Settings{"", 0, kNaN, 0.5f});
    k->updateCoefficients();
    EXPECT_TRUE(std::isnan(k->reso1[0].coefficients[4]));  // rW x rW
}

TEST(CoefficientMapping, ChokeSwitchesTheNotchSquash) {
    // Fields: flux 0.5, volume 0.3162 and Choke on.
    auto k = makeKernel(3, 16, Settings{"", 0, 0, 0, 0.5f, 0, 0.3162f, false, true});
    k->updateCoefficients();
    for (const IIRKernel& r : k->reso3) {
        EXPECT_TRUE(r.squeeze);
        // With F = 0.5 the range is 0.5 × 10 + 5 = 10, against 5 with Choke off in the all-zero
        // test.
        EXPECT_EQ(r.squashTable[10], 10);  // range F * 10 + 5
    }
    // Turning Choke off takes effect at the next update.
    k->modulation.choke = false;
    k->updateCoefficients();
    for (const IIRKernel& r : k->reso3) EXPECT_FALSE(r.squeeze);
}

TEST(CoefficientMapping, OscillatorOneSweepsTheNotch) {
    for (float lfo : {1.0f, -1.0f}) {
        // Ooze is 1, so oscillator one spans the notch's full sweep.
        auto k = makeKernel(1, 16, Settings{"", 0, 0, 0, 0, 1});
        k->modulation.lfo1 = lfo;
        k->updateCoefficients();
        Expected e(kRate);
        // lfo1 at +1 puts the notch at 2100 Hz, and at −1 at 100 Hz.
        e.reso3.notch(lfo > 0 ? 2100 : 100, 0.5);
        EXPECT_EQ(k->reso3[0].coefficients, e.reso3.coefficients) << lfo;
    }
}

TEST(CoefficientMapping, LowPassIsCappedBelowHalfTheSampleRate) {
    auto k = std::make_unique<VantrelDSPKernel>();
    // At 22050 Hz with ooze 1 the formula would ask for 13000 Hz, above half the rate, 11025 Hz.
    k->allocate(1, 16, 22050);
    k->modulation.ooze = 1;
    k->updateCoefficients();
    IIRKernel e(1);
    e.sampleRate = 22050;
    // The cap is 0.45 × 22050 = 9922.5 Hz.
    e.lowPass(9922.5, 0.7);
    EXPECT_EQ(k->hicut[0].coefficients, e.coefficients);
}

}  // namespace
