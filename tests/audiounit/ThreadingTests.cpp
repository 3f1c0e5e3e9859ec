// One thread sets parameters through the tree, another renders, a third saves
// and restores the state, all on one unit at once. Run under ThreadSanitizer
// in CI: any unsynchronised access between them is reported there.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "UnitFixture.hpp"
#include "audiounit/FactoryPresets.hpp"

// Three threads work on one allocated unit for kRounds rounds each. After the joins, the test
// checks render statuses, finite output, observer counts, and that the tree, the unit and the
// engine agree once quiet.
TEST(AudioUnitThreading, TreeRenderAndStateOnThreeThreadsAtOnce) {
    constexpr uint32_t kFrames = 256;
    constexpr int kRounds = 2000;
    auto unit = makeUnit();
    ASSERT_TRUE(unit);
    // The frame limit is set before render resources are allocated, and no render below asks for
    // more than kFrames.
    unit->setMaximumFramesToRender(kFrames);
    ASSERT_TRUE(unit->allocateRenderResourcesAndReturnError(nullptr));
    auto tree = unit->parameterTree();
    auto hostBlock = unit->renderBlock();
    auto internalBlock = unit->internalRenderBlock();

    // The setter passes this token as originator, so the observer counts only the state thread's
    // changes: 2000 restores of 8 values plus 400 preset rounds of 8, which makes 19200 in all.
    std::atomic<int> editorHeard{0};
    auto editor = tree->tokenByAddingParameterObserver(
        [&](AUParameterAddress, AUValue) { editorHeard.fetch_add(1, std::memory_order_relaxed); });

    // The count matches the three threads; each one arrives and waits, so no loop starts before
    // all three are ready.
    std::latch start(3);
    std::atomic<int> badStatuses{0};
    std::atomic<int> nonFinite{0};

    std::thread setter([&] {
        start.arrive_and_wait();
        for (int round = 0; round < kRounds; ++round) {
            for (uint64_t address = 0; address < 8; ++address) {
                // Values cycle through 0.00 to 1.00: round 12 gives 0.96, 0.97, 0.98, 0.99, 1.00,
                // 0.00, 0.01 and 0.02 for addresses 0 to 7.
                const float v = static_cast<float>((round * 8 + address) % 101) / 100.0f;
                tree->parameterWithAddress(address)->setValue(v, editor);
            }
            (void)tree->parameterWithAddress(round % 8)->value();
        }
    });

    std::thread renderer([&] {
        std::vector<float> left(kFrames), right(kFrames);
        // Two buffers of one channel each point at left and right; the vectors outlive every
        // render below.
        AudioBufferListOwner list(2);
        list.setBuffer(0, 1, left.data(), kFrames);
        list.setBuffer(1, 1, right.data(), kFrames);
        uint64_t frame = 0;
        // Pull supplies the input: each call writes frames samples into every buffer and advances
        // frame, which only this thread touches.
        const AURenderPullInputBlock pull = [&](AudioUnitRenderActionFlags*, const AudioTimeStamp*,
                                                AUAudioFrameCount frames, NSInteger,
                                                AudioBufferList* data) -> AUAudioUnitStatus {
            for (uint32_t b = 0; b < data->mNumberBuffers; ++b) {
                auto* out = static_cast<float*>(data->mBuffers[b].mData);
                for (uint32_t k = 0; k < frames; ++k) {
                    // A sine of amplitude 0.5, its phase offset by the buffer index, plus 0.9 on
                    // frames divisible by 331, so the input peaks near 1.4.
                    out[k] = 0.5f * std::sin(0.05f * static_cast<float>(frame + k) + b) +
                             ((frame + k) % 331 == 0 ? 0.9f : 0.0f);
                }
            }
            frame += frames;
            return noErr;
        };
        // parameterEvent zeroes every other field, so each event sits at sample time zero.
        std::vector<AURenderEvent> events = {parameterEvent(5, 0.4f), parameterEvent(7, 1.0f),
                                             parameterEvent(2, 0.9f, AURenderEventParameterRamp)};
        // head points into events, so the vector must not grow or move while renders use it.
        const AURenderEvent* head = linkEvents(events);
        AudioTimeStamp ts;
        AudioUnitRenderActionFlags flags = 0;
        start.arrive_and_wait();
        for (int round = 0; round < kRounds; ++round) {
            // Every fourth round goes through the internal block with the three events; the rest
            // go through the host block with a shorter count, e.g. round 3 renders 253 frames.
            AUAudioUnitStatus status =
                round % 4 == 0 ? internalBlock(&flags, &ts, kFrames, 0, list.get(), head, pull)
                               : hostBlock(&flags, &ts, kFrames - round % 7, 0, list.get(), pull);
            if (status != noErr)
                badStatuses.fetch_add(1);
            // All kFrames samples are checked, including any past a shorter render.
            for (uint32_t k = 0; k < kFrames; ++k) {
                if (!std::isfinite(left[k]) || !std::isfinite(right[k]))
                    nonFinite.fetch_add(1);
            }
        }
    });

    std::thread state([&] {
        const auto presets = unit->factoryPresets();
        start.arrive_and_wait();
        for (int round = 0; round < kRounds; ++round) {
            // Each restore is expected to reach the editor observer once for each of the eight
            // parameters.
            auto saved = unit->fullState();
            if (round % 5 == 0)
                unit->setCurrentPreset(presets[round % 6]);
            unit->setFullState(saved);
            (void)unit->shouldBypassEffect();
        }
    });

    // All three threads are joined before the counters or the final values are read.
    setter.join();
    renderer.join();
    state.join();

    EXPECT_EQ(badStatuses.load(), 0);
    EXPECT_EQ(nonFinite.load(), 0);
    // The editor hears every value that the state and presets set, and none
    // of those it set itself as originator.
    EXPECT_EQ(editorHeard.load(), kRounds * 8 + (kRounds / 5) * 8);
    // Quiet again: one sync brings tree, unit and engine into line.
    unit->syncKernelParams();
    // Flags 6 and 7 reach the engine as 0 or 1, on only strictly above 0.5; the other six carry
    // the tree value unchanged, so 0.51 at address 6 becomes 1.0.
    std::array<float, 8> expected;
    for (uint64_t i = 0; i < 8; ++i) {
        const float v = tree->parameterWithAddress(i)->value();
        EXPECT_EQ(v, unit->param(static_cast<ParameterAddress>(i)));
        expected[i] = i >= 6 ? (v > 0.5f ? 1.0f : 0.0f) : v;
    }
    EXPECT_EQ(kernelParams(*unit->dspKernel), expected);
    tree->removeParameterObserver(editor);
}

// A host saving the state in the background while the user picks presets:
// setCurrentPreset on one thread, fullState and currentPreset on another.
// Presets made on the fly are released as soon as they are replaced.
TEST(AudioUnitThreading, CurrentPresetSetWhileAnotherThreadReadsIt) {
    constexpr int kRounds = 20000;
    auto unit = makeUnit();
    ASSERT_TRUE(unit);
    const auto factory = unit->factoryPresets();
    std::latch start(2);
    std::atomic<int> unnamed{0};

    // Alternates a factory preset with a fresh named user preset, and ends on factory[3] so the
    // final check has a known value.
    std::thread picker([&] {
        start.arrive_and_wait();
        for (int round = 0; round < kRounds; ++round) {
            if (round % 2 == 0) {
                unit->setCurrentPreset(factory[round % 6]);
            } else {
                auto user = AUAudioUnitPreset::create();
                // Odd rounds only: round 1 gives -2, round 3 gives -1, round 5 gives -3.
                user->setNumber(-1 - round % 3);
                user->setName("Mine " + std::to_string(round));
                unit->setCurrentPreset(std::move(user));
            }
        }
        unit->setCurrentPreset(factory[3]);
    });
    std::thread saver([&] {
        start.arrive_and_wait();
        for (int round = 0; round < kRounds; ++round) {
            const auto state = unit->fullState();
            // A missing state, a missing name entry, a non-string name or an empty one all count
            // as unnamed.
            const PropertyList* name = state ? state->find("name") : nullptr;
            if (name == nullptr || name->string() == nullptr || name->string()->empty())
                unnamed.fetch_add(1);
            // Counts a null current preset or one whose name is empty.
            if (auto preset = unit->currentPreset(); !preset || preset->name().empty())
                unnamed.fetch_add(1);
        }
    });
    picker.join();
    saver.join();
    EXPECT_EQ(unnamed.load(), 0);
    // Pointer identity: the unit holds the very factory preset object passed last.
    EXPECT_EQ(unit->currentPreset(), factory[3]);
}
