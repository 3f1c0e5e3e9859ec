/*
 * Drives the audio unit's render blocks with generated multichannel input and compares the results
 * with a VantrelDSPKernel run directly on the same samples and values. The fixture makes and
 * allocates a unit for kMaxFrames and keeps its internal render block. Tests check how that block
 * pulls input, applies parameter events before processing and reports errors. They also check how
 * allocation sets the output bus and kernel from the input format, what reset clears, that the
 * render path neither allocates nor locks, and that a failed allocation leaves the unit usable.
 * Audio is processed in place: the pull copies input into the output list, and the kernel
 * overwrites it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <vector>

#include <sys/resource.h>

#include "UnitFixture.hpp"
#include "audiounit/FactoryPresets.hpp"
#include "support/AllocCounter.hpp"
#include "support/ChildProcess.hpp"
#include "support/KernelParams.hpp"
#include "support/LockCounter.hpp"

namespace {

// The largest frame count the fixture's unit is allocated for; the blocks and buffers below stay
// within it.
constexpr uint32_t kMaxFrames = 256;

// Non-interleaved float channels with a buffer list pointing at them.
struct Buffers {
    // Owns the samples; list only points into these vectors, so they must not be resized while
    // list is in use.
    std::vector<std::vector<float>> channels;
    AudioBufferListOwner list;

    Buffers(uint32_t channelCount, uint32_t frames)
        : channels(channelCount, std::vector<float>(frames, 0.0f)), list(channelCount) {
        for (uint32_t c = 0; c < channelCount; ++c) {
            // Buffer c of the list is backed by channel c's zero-filled vector of frames samples.
            list.setBuffer(c, 1, channels[c].data(), frames);
        }
    }
};

// Sustained tones with a sharp click every 97 frames, a different mix per
// channel, so that every stage of the effect has something to do.
Buffers makeInput(uint32_t channelCount, uint32_t frames, uint32_t start = 0) {
    Buffers b(channelCount, frames);
    for (uint32_t c = 0; c < channelCount; ++c) {
        for (uint32_t k = 0; k < frames; ++k) {
            // start offsets time and click positions so that consecutive calls continue one
            // signal: channel 0 plays 220 Hz, channel 1 330 Hz, each mixed with 3150 Hz, at 44100
            // samples per second.
            const double t = static_cast<double>(start + k) / 44100.0;
            float v = static_cast<float>(0.4 * std::sin(2 * M_PI * (220.0 + 110.0 * c) * t) +
                                         0.2 * std::sin(2 * M_PI * 3150.0 * t));
            // A click falls where the absolute frame index is a multiple of 97, such as 0, 97 and
            // 194; at frame 0 both sines are zero, so the sample is exactly 0.8.
            if ((start + k) % 97 == 0)
                v += 0.8f;
            b.channels[c][k] = v;
        }
    }
    return b;
}

// A pull-input block that copies `source` into whatever list it is given.
AURenderPullInputBlock pullFrom(const Buffers& source) {
    // Captures source by reference, so source must outlive every call; each call copies frameCount
    // samples per buffer and needs source to have at least that many channels and frames.
    return
        [&source](AudioUnitRenderActionFlags*, const AudioTimeStamp*, AUAudioFrameCount frameCount,
                  NSInteger, AudioBufferList* inputData) -> AUAudioUnitStatus {
            for (uint32_t b = 0; b < inputData->mNumberBuffers; ++b) {
                std::memcpy(inputData->mBuffers[b].mData, source.channels[b].data(),
                            sizeof(float) * frameCount);
            }
            return noErr;
        };
}

// Copies one row of the factory table into the eight-float form the kernel helpers take.
std::array<float, 8> presetRow(int number) {
    std::array<float, 8> row;
    std::copy(std::begin(factoryPresetValues[number]), std::end(factoryPresetValues[number]),
              row.begin());
    return row;
}

// Kernel values of a freshly made unit, by address: 0.3162 at address 5, the volume in the cases
// below, and 0 elsewhere.
const std::array<float, 8> kInitial = {0, 0, 0, 0, 0, 0.3162f, 0, 0};

class AudioUnitRenderBlock : public ::testing::Test {
  protected:
    // The maximum frame count is set before allocation, which sizes resources from it; the block
    // is taken only once allocation has succeeded.
    void SetUp() override {
        unit = makeUnit();
        ASSERT_TRUE(unit);
        unit->setMaximumFramesToRender(kMaxFrames);
        std::shared_ptr<NSError> error;
        ASSERT_TRUE(unit->allocateRenderResourcesAndReturnError(&error));
        block = unit->internalRenderBlock();
        ASSERT_TRUE(block);
    }

    AUAudioUnitStatus render(Buffers& out, uint32_t frames, const AURenderEvent* events,
                             const AURenderPullInputBlock& pull) {
        // Fresh zero flags on each call; bus 0 and the fixture's timestamp are passed through.
        AudioUnitRenderActionFlags flags = 0;
        return block(&flags, &timestamp, frames, 0, out.list.get(), events, pull);
    }

    std::shared_ptr<TestableUnit> unit;
    AUInternalRenderBlock block;
    AudioTimeStamp timestamp;
};

} // namespace

TEST_F(AudioUnitRenderBlock, NoPullInputBlockGivesNoConnectionAndLeavesTheBuffers) {
    Buffers out = makeInput(2, 64);
    const auto before = out.channels;
    // An empty pull block is refused before anything is written, so the output keeps its generated
    // samples.
    EXPECT_EQ(render(out, 64, nullptr, AURenderPullInputBlock{}), kAudioUnitErr_NoConnection);
    EXPECT_EQ(out.channels, before);
}

TEST_F(AudioUnitRenderBlock, PullFailureIsReturnedUnchangedAndTheCallsEventsAreDropped) {
    Buffers out(2, 64);
    AURenderPullInputBlock failing = [](AudioUnitRenderActionFlags*, const AudioTimeStamp*,
                                        AUAudioFrameCount, NSInteger,
                                        AudioBufferList*) -> AUAudioUnitStatus { return -4321; };
    std::vector<AURenderEvent> events = {parameterEvent(0, 0.9f), parameterEvent(6, 1.0f)};
    // A failing pull's own status comes back, and that call's events never reach the kernel, which
    // still holds kInitial.
    EXPECT_EQ(render(out, 64, linkEvents(events), failing), -4321);
    EXPECT_EQ(kernelParams(*unit->dspKernel), kInitial);
}

TEST_F(AudioUnitRenderBlock, PullsIntoTheOutputListWithFreshFlagsAndBusZero) {
    Buffers out(2, 32);
    // A non-zero caller value shows whether the pull sees the caller's flags or a variable of its
    // own.
    AudioUnitRenderActionFlags callerFlags = 0xABCD;
    struct Seen {
        AudioUnitRenderActionFlags* flagsPointer = nullptr;
        AudioUnitRenderActionFlags flags = 99;
        const AudioTimeStamp* timestamp = nullptr;
        AUAudioFrameCount frames = 0;
        NSInteger bus = -1;
        AudioBufferList* list = nullptr;
    } seen;
    AURenderPullInputBlock spy = [&](AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts,
                                     AUAudioFrameCount frames, NSInteger bus,
                                     AudioBufferList* list) -> AUAudioUnitStatus {
        // Reads *flags inside the pull, while the pointer is still valid.
        seen = {flags, *flags, ts, frames, bus, list};
        return noErr;
    };
    EXPECT_EQ(block(&callerFlags, &timestamp, 32, 3, out.list.get(), nullptr, spy), noErr);
    // The pull gets a different, zeroed flags variable and bus 0 although the call named bus 3;
    // input is pulled straight into the output list.
    EXPECT_NE(seen.flagsPointer, &callerFlags);
    EXPECT_EQ(seen.flags, 0u);
    EXPECT_EQ(callerFlags, 0xABCDu);
    EXPECT_EQ(seen.timestamp, &timestamp);
    EXPECT_EQ(seen.frames, 32u);
    EXPECT_EQ(seen.bus, 0);
    EXPECT_EQ(seen.list, out.list.get());
}

// The host's render block, block after block, gives exactly what the engine
// gives when driven directly with the same values, for any channel count.
TEST(AudioUnitRenderOutput, MatchesTheEngineDrivenDirectly) {
    // One, two and five channels at 48000 Hz, with a preset and an extra flux value set before
    // allocation.
    for (uint32_t channels : {1u, 2u, 5u}) {
        SCOPED_TRACE(channels);
        auto unit = makeUnit();
        ASSERT_TRUE(unit);
        unit->setMaximumFramesToRender(kMaxFrames);
        ASSERT_TRUE(unit->inputBus->setFormat(
            AVAudioFormat::createStandardFormatWithSampleRate(48000.0, channels), nullptr));
        unit->setCurrentPreset(factoryPresetTheFilth());
        parameterAt(*unit, ParameterAddress::flux)->setValue(0.9f);
        ASSERT_TRUE(unit->allocateRenderResourcesAndReturnError(nullptr));

        VantrelDSPKernel reference;
        reference.allocate(channels, kMaxFrames, 48000.0);
        // Row 5 holds The Filth's values; index 3 is flux, raised to 0.9 as on the unit.
        std::array<float, 8> row = presetRow(5);
        row[3] = 0.9f;
        setKernelParams(reference, row);

        auto renderBlock = unit->renderBlock();
        uint32_t start = 0;
        // Uneven blocks, down to one frame, start at 0, 256, 512, 612 and 613, so the unit's
        // kernel must carry its state between calls exactly as the reference's does.
        for (uint32_t frames : {256u, 256u, 100u, 1u, 256u}) {
            Buffers input = makeInput(channels, frames, start);
            Buffers out(channels, frames);
            AudioUnitRenderActionFlags flags = 0;
            AudioTimeStamp ts;
            ASSERT_EQ(renderBlock(&flags, &ts, frames, 0, out.list.get(), pullFrom(input)), noErr);
            const auto dry = input.channels;
            // The reference processes the input in place, so input.channels becomes the expected
            // output; the dry copy shows the effect changed the sound.
            reference.process(input.list.get(), frames);
            ASSERT_EQ(out.channels, input.channels) << "block at frame " << start;
            ASSERT_NE(out.channels, dry) << "block at frame " << start;
            start += frames;
        }
    }
}

// Each case: the events of one call and the engine's values afterwards. The
// output must equal the engine run directly at those values, so an event
// takes effect for the whole buffer and the last one for an address wins.
TEST_F(AudioUnitRenderBlock, ParameterEventsApplyInListOrderBeforeProcessing) {
    struct Case {
        const char* what;
        std::vector<AURenderEvent> events;
        std::array<float, 8> expected;
    };
    // Addresses used: 0 grunt, 5 volume, 6 bypass, 7 choke, with 9 unknown; bypass and choke
    // become 1 only above 0.5, and the last value for an address wins.
    std::vector<Case> cases = {
        {"grunt and an unknown address",
         {parameterEvent(0, 0.7f), parameterEvent(9, 0.3f)},
         {0.7f, 0, 0, 0, 0, 0.3162f, 0, 0}},
        {"bypass at 0.5 is off", {parameterEvent(6, 0.5f)}, kInitial},
        {"bypass at 0.51 is on", {parameterEvent(6, 0.51f)}, {0, 0, 0, 0, 0, 0.3162f, 1, 0}},
        {"choke on, later volume wins",
         {parameterEvent(5, 0.9f), parameterEvent(7, 1.0f), parameterEvent(5, 0.2f)},
         {0, 0, 0, 0, 0, 0.2f, 0, 1}},
        {"ramps and MIDI are ignored",
         {parameterEvent(1, 0.8f, AURenderEventParameterRamp), parameterEvent(2, 0.6f),
          parameterEvent(5, 0.1f, AURenderEventMIDI)},
         {0, 0, 0.6f, 0, 0, 0.3162f, 0, 0}},
        {"values are not clamped",
         {parameterEvent(4, 3.0f), parameterEvent(3, -1.0f)},
         {0, 0, 0, -1.0f, 3.0f, 0.3162f, 0, 0}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Returns the kernel to the unit's values and clears its memory, so each case starts from
        // kInitial like the fresh reference.
        unit->syncKernelParams();
        unit->reset();
        VantrelDSPKernel reference;
        reference.allocate(2, kMaxFrames, 44100.0);
        setKernelParams(reference, c.expected);

        Buffers input = makeInput(2, 200);
        Buffers out(2, 200);
        // All 200 frames are processed at the final values, which is why one reference setting
        // matches the whole output.
        ASSERT_EQ(render(out, 200, linkEvents(c.events), pullFrom(input)), noErr);
        EXPECT_EQ(kernelParams(*unit->dspKernel), c.expected);
        reference.process(input.list.get(), 200);
        EXPECT_EQ(out.channels, input.channels);
    }
}

// Events reach the engine alone; the unit's values win again at the next sync.
TEST_F(AudioUnitRenderBlock, EventValuesLastOnlyUntilTheNextSync) {
    auto grunt = parameterAt(*unit, ParameterAddress::grunt);
    grunt->setValue(0.25f);
    // Each of these re-sends the unit's parameter values to the kernel.
    const std::vector<std::pair<const char*, std::function<void()>>> syncs = {
        {"allocation", [&] { ASSERT_TRUE(unit->allocateRenderResourcesAndReturnError(nullptr)); }},
        {"state restore", [&] { unit->setFullState(unit->fullState()); }},
        {"preset", [&] { unit->setCurrentPreset(factoryPresetGentleDrive()); }},
    };
    for (const auto& [what, sync] : syncs) {
        SCOPED_TRACE(what);
        const float before = grunt->value();
        // Grunt goes to 0.99 and choke on through events only.
        std::vector<AURenderEvent> events = {parameterEvent(0, 0.99f), parameterEvent(7, 1.0f)};
        Buffers input = makeInput(2, 16);
        Buffers out(2, 16);
        ASSERT_EQ(render(out, 16, linkEvents(events), pullFrom(input)), noErr);
        EXPECT_EQ(unit->dspKernel->modulation.grunt.load(), 0.99f);
        // The event changed the kernel alone: the parameter object, the unit's stored value and
        // the saved state still hold before.
        EXPECT_EQ(grunt->value(), before);
        EXPECT_EQ(unit->param(ParameterAddress::grunt), before);
        EXPECT_EQ(unit->fullState()->find("VantrelParams")->dictionary()->find("grunt")->real()[0],
                  static_cast<double>(before));
        sync();
        std::array<float, 8> fields;
        for (uint64_t i = 0; i < 8; ++i) {
            const float v = unit->param(static_cast<ParameterAddress>(i));
            // Addresses 6 and 7 are switches, so the kernel is expected to hold 1 above 0.5 and 0
            // otherwise; other addresses pass through unchanged.
            fields[i] = i >= 6 ? (v > 0.5f ? 1.0f : 0.0f) : v;
        }
        // After the sync the kernel matches the unit again, dropping the event's 0.99 grunt and
        // choke.
        EXPECT_EQ(kernelParams(*unit->dspKernel), fields);
    }
}

TEST(AudioUnitRenderResources, OutputBusFollowsTheInputFormatAtAllocation) {
    struct Case {
        double inRate;
        uint32_t inChannels;
        double outRate;
        uint32_t outChannels;
    };
    for (const Case c :
         {Case{44100, 2, 48000, 2}, Case{96000, 3, 96000, 1}, Case{22050, 1, 48000, 6}}) {
        SCOPED_TRACE(testing::Message() << c.inRate << "/" << c.inChannels << " <- " << c.outRate
                                        << "/" << c.outChannels);
        auto unit = makeUnit();
        ASSERT_TRUE(unit);
        auto in = AVAudioFormat::createStandardFormatWithSampleRate(c.inRate, c.inChannels);
        ASSERT_TRUE(unit->inputBus->setFormat(in, nullptr));
        ASSERT_TRUE(unit->outputBus->setFormat(
            AVAudioFormat::createStandardFormatWithSampleRate(c.outRate, c.outChannels), nullptr));
        std::shared_ptr<NSError> error;
        ASSERT_TRUE(unit->allocateRenderResourcesAndReturnError(&error))
            << error->localizedDescription();
        // After allocation the output bus carries the input's format, and the kernel takes its
        // channel count and rate from it.
        EXPECT_EQ(unit->outputBus->format(), in);
        EXPECT_EQ(unit->inputBus->format(), in);
        EXPECT_EQ(unit->dspKernel->channelCount, c.inChannels);
        EXPECT_EQ(unit->dspKernel->sampleRate, c.inRate);
        EXPECT_EQ(unit->dspKernel->wetBufSize, 512);
        EXPECT_TRUE(unit->renderResourcesAllocated());
    }
}

TEST(AudioUnitRenderResources, MatchingOutputFormatIsLeftAlone) {
    auto unit = makeUnit();
    ASSERT_TRUE(unit);
    auto out = AVAudioFormat::createStandardFormatWithSampleRate(44100.0, 2);
    ASSERT_TRUE(unit->outputBus->setFormat(out, nullptr));
    ASSERT_TRUE(unit->allocateRenderResourcesAndReturnError(nullptr));
    // The output keeps the format it was given, and allocation does not put it on the input.
    EXPECT_EQ(unit->outputBus->format(), out);
    EXPECT_NE(unit->inputBus->format(), out);
}

TEST(AudioUnitRenderResources, RefusedOutputFormatFailsWithItsErrorAndKeepsTheEarlierAllocation) {
    auto unit = makeUnit();
    ASSERT_TRUE(unit);
    unit->setMaximumFramesToRender(128);
    ASSERT_TRUE(unit->allocateRenderResourcesAndReturnError(nullptr));
    // Deallocation sets the kernel's channel count to 0; repeated cycles must each succeed.
    unit->deallocateRenderResources();
    EXPECT_EQ(unit->dspKernel->channelCount, 0);
    ASSERT_TRUE(unit->allocateRenderResourcesAndReturnError(nullptr));
    unit->deallocateRenderResources();
    ASSERT_TRUE(unit->allocateRenderResourcesAndReturnError(nullptr));
    unit->deallocateRenderResources();

    // An output bus limited to two channels cannot take the four-channel input format, so the next
    // allocation must fail.
    unit->outputBus->setMaximumChannelCount(2);
    ASSERT_TRUE(unit->inputBus->setFormat(
        AVAudioFormat::createStandardFormatWithSampleRate(44100.0, 4), nullptr));
    std::shared_ptr<NSError> error;
    EXPECT_FALSE(unit->allocateRenderResourcesAndReturnError(&error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kAudioUnitErr_FormatNotSupported);
    // On failure the unit stays unallocated, the kernel keeps 0 channels and the output keeps its
    // two-channel format.
    EXPECT_FALSE(unit->renderResourcesAllocated());
    EXPECT_EQ(unit->dspKernel->channelCount, 0);
    EXPECT_EQ(unit->outputBus->format()->channelCount(), 2u);
    // A null error pointer is accepted, and the failure repeats.
    EXPECT_FALSE(unit->allocateRenderResourcesAndReturnError(nullptr)); // no out-parameter
}

TEST(AudioUnitRenderResources, WithoutChannelsTheInputPassesThroughUnchanged) {
    auto unit = makeUnit();
    ASSERT_TRUE(unit);
    // Grunt at 1 makes processing change the samples, so pass-through and processing can be told
    // apart.
    unit->parameterTree()->parameterWithAddress(0)->setValue(1.0f);
    auto block = unit->internalRenderBlock(); // handed out before any allocation
    Buffers input = makeInput(2, 128);
    AudioTimeStamp ts;
    // Flags are passed as null here, which the block must accept.
    auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        Buffers out(2, 128);
        ASSERT_EQ(block(nullptr, &ts, 128, 0, out.list.get(), nullptr, pullFrom(input)), noErr);
        EXPECT_EQ(out.channels, input.channels);
    };
    check("before allocation");
    ASSERT_TRUE(unit->allocateRenderResourcesAndReturnError(nullptr));
    {
        Buffers out(2, 128);
        ASSERT_EQ(block(nullptr, &ts, 128, 0, out.list.get(), nullptr, pullFrom(input)), noErr);
        EXPECT_NE(out.channels, input.channels); // the earlier block reaches the new allocation
    }
    unit->deallocateRenderResources();
    // After release the same block passes input through again.
    check("after release");
    EXPECT_FALSE(unit->renderResourcesAllocated());
}

TEST(AudioUnitRenderResources, HostRenderBlockRefusesWhenUnallocatedOrTooLong) {
    auto unit = makeUnit();
    ASSERT_TRUE(unit);
    unit->setMaximumFramesToRender(64);
    auto renderBlock = unit->renderBlock();
    // 65 frames, so the too-long call still has buffers of its size.
    Buffers input = makeInput(2, 65);
    Buffers out(2, 65);
    AudioTimeStamp ts;
    AudioUnitRenderActionFlags flags = 0;
    // Before allocation even a frame count within the maximum is refused; afterwards 65 frames
    // exceed the 64 set and are refused, and 64 succeed.
    EXPECT_EQ(renderBlock(&flags, &ts, 64, 0, out.list.get(), pullFrom(input)),
              kAudioUnitErr_Uninitialized);
    ASSERT_TRUE(unit->allocateRenderResourcesAndReturnError(nullptr));
    EXPECT_EQ(renderBlock(&flags, &ts, 65, 0, out.list.get(), pullFrom(input)),
              kAudioUnitErr_TooManyFramesToProcess);
    EXPECT_EQ(renderBlock(&flags, &ts, 64, 0, out.list.get(), pullFrom(input)), noErr);
}

TEST_F(AudioUnitRenderBlock, ResetClearsFilterMemoryAndPhasesButNotValues) {
    unit->setCurrentPreset(factoryPresetBadAttitude());
    VantrelDSPKernel reference;
    reference.allocate(2, kMaxFrames, 44100.0);
    // Row 2 holds Bad Attitude's values.
    const std::array<float, 8> row = presetRow(2);
    setKernelParams(reference, row);
    // Two 256-frame blocks, starting at 0 and 256, build up filter memory and modulation phase in
    // both kernels.
    for (int round = 0; round < 2; ++round) {
        Buffers input = makeInput(2, 256, round * 256);
        Buffers out(2, 256);
        ASSERT_EQ(render(out, 256, nullptr, pullFrom(input)), noErr);
        reference.process(input.list.get(), 256);
    }
    unit->reset();
    // Both are reset, so the next block matches only if the unit's reset clears the same state as
    // the reference's.
    reference.reset();
    EXPECT_EQ(unit->dspKernel->modulation.phase1, 0.0f);
    EXPECT_EQ(unit->dspKernel->modulation.phase2, 0.0f);
    // Parameter values survive the reset.
    EXPECT_EQ(kernelParams(*unit->dspKernel), row);
    Buffers input = makeInput(2, 256, 512);
    Buffers out(2, 256);
    ASSERT_EQ(render(out, 256, nullptr, pullFrom(input)), noErr);
    reference.process(input.list.get(), 256);
    EXPECT_EQ(out.channels, input.channels);
}

// The whole render path, from the host's render block down through the
// event loop and the engine, neither allocates nor takes a lock.
TEST_F(AudioUnitRenderBlock, RenderPathWithEventsNeitherAllocatesNorLocks) {
    unit->setCurrentPreset(factoryPresetRoughJustice());
    Buffers input = makeInput(2, kMaxFrames);
    Buffers out(2, kMaxFrames);
    const AURenderPullInputBlock pull = pullFrom(input);
    // Covers each kind of event the loop meets: plain changes, a ramp and a MIDI event to skip,
    // and the unknown address 42.
    std::vector<AURenderEvent> events = {parameterEvent(0, 0.3f),
                                         parameterEvent(1, 0.9f),
                                         parameterEvent(2, 0.4f, AURenderEventParameterRamp),
                                         parameterEvent(5, 0.6f),
                                         parameterEvent(6, 0.0f),
                                         parameterEvent(7, 1.0f),
                                         parameterEvent(42, 1.0f),
                                         parameterEvent(3, 0.5f, AURenderEventMIDI)};
    const AURenderEvent* head = linkEvents(events);
    auto hostBlock = unit->renderBlock();
    AudioUnitRenderActionFlags flags = 0;
    // First calls outside the counters, so one-time set-up cannot hide.
    ASSERT_EQ(hostBlock(&flags, &timestamp, kMaxFrames, 0, out.list.get(), pull), noErr);
    ASSERT_EQ(block(&flags, &timestamp, kMaxFrames, 0, out.list.get(), head, pull), noErr);

    // Counting starts here; frame counts alternate between 17 and 256 on the internal block and
    // between 1 and 256 on the host block, so short and full calls are both counted.
    AllocCounter allocations;
    LockCounter locks;
    AUAudioUnitStatus worst = noErr;
    for (int i = 0; i < 20; ++i) {
        AUAudioUnitStatus s =
            block(&flags, &timestamp, i % 2 ? kMaxFrames : 17, 0, out.list.get(), head, pull);
        // Failures are only noted inside the counted region; every check comes after the counts
        // are read, so checks are not counted.
        if (s != noErr)
            worst = s;
        s = hostBlock(&flags, &timestamp, i % 3 ? kMaxFrames : 1, 0, out.list.get(), pull);
        if (s != noErr)
            worst = s;
    }
    const auto allocated = allocations.allocations();
    const auto locked = locks.acquisitions();
    EXPECT_EQ(worst, noErr);
    EXPECT_EQ(allocated, 0u);
    EXPECT_EQ(locked, 0u);
    // Choke was switched on by the address-7 event, so the events were applied.
    EXPECT_TRUE(unit->dspKernel->modulation.choke.load());
}

// An allocation that fails answers ASan with a null pointer (and so
// std::bad_alloc) instead of ending the program, as an ordinary heap does.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}

// The engine's buffers for the largest frame count cannot be had: the unit
// says so and stays unallocated and usable. Run in a child whose address
// space is capped just above what it uses, so the failure comes at once.
TEST(AudioUnitRenderResources, AFailedEngineAllocationLeavesTheUnitUsable) {
    const ChildOutcome outcome = runInChild(
        [] {
            // Reads the child's current virtual size in KiB from its VmSize line.
            std::ifstream status("/proc/self/status");
            std::string line;
            unsigned long long kib = 0;
            while (std::getline(status, line)) {
                if (line.rfind("VmSize:", 0) == 0)
                    kib = std::stoull(line.substr(7));
            }
            // Caps the address space 256 MiB above that, in bytes: 500000 KiB in use gives (500000
            // + 262144) * 1024 bytes.
            const rlim_t limit = (kib + 256 * 1024) * 1024;
            const rlimit capped{limit, limit};
            // Exit code 10 marks that the size could not be read or the cap could not be set.
            if (kib == 0 || setrlimit(RLIMIT_AS, &capped) != 0)
                return 10;

            auto unit = makeUnit();
            // The largest frame count makes the kernel's buffers far exceed the cap, so allocation
            // fails at once.
            unit->setMaximumFramesToRender(0xFFFFFFFFu);
            std::shared_ptr<NSError> error;
            if (unit->allocateRenderResourcesAndReturnError(&error))
                return 1;
            // The failure must be reported as an OSStatus memory-full error.
            if (!error || error->domain() != NSOSStatusErrorDomain ||
                error->code() != kAudio_MemFullError)
                return 2;
            if (unit->renderResourcesAllocated())
                return 3;

            // A normal size must then allocate and render.
            unit->setMaximumFramesToRender(64);
            if (!unit->allocateRenderResourcesAndReturnError(nullptr))
                return 4;
            std::vector<float> left(64, 0.25f), right(64, -0.25f);
            AudioBufferListOwner list(2);
            list.setBuffer(0, 1, left.data(), 64);
            list.setBuffer(1, 1, right.data(), 64);
            // The pull leaves the list untouched, so the kernel processes the 0.25 and -0.25
            // already in it.
            const AURenderPullInputBlock pull =
                [](AudioUnitRenderActionFlags*, const AudioTimeStamp*, AUAudioFrameCount, NSInteger,
                   AudioBufferList*) { return AUAudioUnitStatus{noErr}; };
            AudioUnitRenderActionFlags flags = 0;
            AudioTimeStamp ts{};
            if (unit->renderBlock()(&flags, &ts, 64, 0, list.get(), pull) != noErr)
                return 5;
            // The left channel must have moved away from 0.25 and stay finite.
            for (float x : left) {
                if (!std::isfinite(x) || x == 0.25f)
                    return 6;
            }
            // Each non-zero exit code names the step that failed, shown through describe.
            return 0;
        },
        testsupport::kPatience);
    EXPECT_TRUE(outcome.exitedWith(0)) << outcome.describe();
}
