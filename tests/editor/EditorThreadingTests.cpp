// The editor with other threads at work, as a host runs it: a host thread
// writing parameters while the editor connects, the factory running off the
// main thread while the editor is live, and the render thread while knobs
// are turned. CI runs these under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "support/AllocCounter.hpp"
#include "support/LockCounter.hpp"
#include "tests/editor/EditorTestSupport.hpp"

using namespace editortest;

namespace {

// Every control shows its parameter: the knobs exactly (the level knob
// through the taper, to within its rounding), the buttons on above 0.5.
void expectControlsShowParameters(VantrelAUViewControllerMac& c, VantrelAudioUnit& unit,
                                  int round) {
    for (int a = 0; a < 5; ++a)
        ASSERT_EQ(knobs(c)[a]->value(), value(unit, a)) << "round " << round << " address " << a;
    ASSERT_NEAR(c.levelKnob()->value(), std::log10(value(unit, 5) * 9.0f + 1.0f), 2e-6)
        << "round " << round;
    ASSERT_EQ(c.bypassButton()->state() == NSControlStateValueOn, value(unit, 6) > 0.5f)
        << "round " << round;
    ASSERT_EQ(c.chokeButton()->state() == NSControlStateValueOn, value(unit, 7) > 0.5f)
        << "round " << round;
}

TEST(EditorThreading, HostWritingWhileTheEditorConnectsEndsInStep) {
    constexpr int kRounds = 400;
    std::mt19937 random(8);
    for (int round = 0; round < kRounds; ++round) {
        auto controller = VantrelAUViewControllerMac::create();
        // Most rounds load the view first, so the factory's queued task
        // connects; every fourth connects from viewDidLoad.
        const bool fromTask = round % 4 != 0;
        if (fromTask)
            controller->view();
        auto unit = makeUnit(*controller);
        HostObserver host(*unit);
        const unsigned seed = random();
        std::atomic<bool> writing{false};
        std::thread writer([&] {
            std::mt19937 r(seed);
            std::uniform_real_distribution<float> v(0.0f, 1.0f);
            const int writes = 1 + static_cast<int>(r() % 48);
            writing.store(true);
            for (int i = 0; i < writes; ++i)
                host.set(static_cast<AUParameterAddress>(r() % 8), v(r));
        });
        // Start connecting a little after the writer has begun, by a
        // different delay each round, so the two overlap in every way.
        while (!writing.load())
            ;
        std::atomic<unsigned> spin{static_cast<unsigned>(random() % 4000)};
        while (spin.fetch_sub(1, std::memory_order_relaxed) > 0)
            ;
        if (fromTask)
            DispatchMainQueue::drain(); // connectParameters, racing the writer
        else
            controller->view();
        writer.join();
        drainMainQueue();
        // The host's last word stands: no change was missed or overwritten.
        for (const auto& [address, v] : host.lastSet())
            ASSERT_NEAR(value(*unit, address), v, address == 5 ? 1e-6 : 0.0)
                << "round " << round << " address " << address;
        expectControlsShowParameters(*controller, *unit, round);
    }
}

TEST(EditorThreading, FactoryOffTheMainThreadWhileTheEditorIsLive) {
    ConnectedEditor editor;
    auto& c = *editor.controller;
    std::atomic<bool> done{false};
    std::shared_ptr<AUAudioUnit> last;
    std::thread hostThread([&] {
        for (int i = 0; i < 60; ++i) {
            auto made = c.createAudioUnitWithComponentDescription(effectDescription(), nullptr);
            if (made) {
                made->parameterTree()->parameterWithAddress(i % 5)->setValue(0.5f);
                last = made;
            }
        }
        done.store(true);
    });
    float turn = 0;
    while (!done.load()) {
        DispatchMainQueue::drain();
        turn = turn > 0.9f ? 0.0f : turn + 0.01f;
        c.fluxKnob()->setValue(turn);
        (void)c.audioUnit();
    }
    hostThread.join();
    drainMainQueue();
    auto unit = std::dynamic_pointer_cast<VantrelAudioUnit>(last);
    ASSERT_TRUE(unit);
    EXPECT_EQ(c.audioUnit(), unit);
    expectControlsShowParameters(c, *unit, 0);
    c.oozeKnob()->setValue(0.75f);
    EXPECT_EQ(value(*unit, 4), 0.75f);
}

// The render thread neither allocates nor locks while the editor, connected
// to the same unit, turns its knobs and clicks its buttons on the main thread.
TEST(EditorThreading, RenderPathStaysFreeOfAllocationsAndLocksWhileKnobsTurn) {
    constexpr AUAudioFrameCount kFrames = 256;
    ConnectedEditor editor;
    auto& unit = *editor.unit;
    unit.setMaximumFramesToRender(kFrames);
    ASSERT_TRUE(unit.allocateRenderResourcesAndReturnError(nullptr));
    const AURenderBlock render = unit.renderBlock();

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> allocations{0}, locks{0}, calls{0};
    std::atomic<AUAudioUnitStatus> worst{noErr};
    std::thread renderThread([&] {
        std::vector<std::vector<float>> input(2, std::vector<float>(kFrames, 0.25f));
        std::vector<std::vector<float>> output(2, std::vector<float>(kFrames));
        AudioBufferListOwner list(2);
        const AURenderPullInputBlock pull =
            [&input](AudioUnitRenderActionFlags*, const AudioTimeStamp*, AUAudioFrameCount frames,
                     NSInteger, AudioBufferList* data) -> AUAudioUnitStatus {
            for (uint32_t ch = 0; ch < data->mNumberBuffers && ch < 2; ++ch) {
                float* dst = static_cast<float*>(data->mBuffers[ch].mData);
                for (AUAudioFrameCount i = 0; i < frames; ++i)
                    dst[i] = input[ch][i];
            }
            return noErr;
        };
        AudioTimeStamp timestamp{};
        AudioUnitRenderActionFlags flags = 0;
        list.setBuffer(0, 1, output[0].data(), kFrames);
        list.setBuffer(1, 1, output[1].data(), kFrames);
        render(&flags, &timestamp, kFrames, 0, list.get(), pull); // outside the counters
        AllocCounter allocCounter;
        LockCounter lockCounter;
        while (!stop.load(std::memory_order_relaxed)) {
            list.setBuffer(0, 1, output[0].data(), kFrames);
            list.setBuffer(1, 1, output[1].data(), kFrames);
            const AUAudioUnitStatus s = render(&flags, &timestamp, kFrames, 0, list.get(), pull);
            if (s != noErr)
                worst.store(s);
            calls.fetch_add(1, std::memory_order_relaxed);
        }
        allocations.store(allocCounter.allocations());
        locks.store(lockCounter.acquisitions());
    });

    auto& c = *editor.controller;
    for (int i = 0; i < 2000 || calls.load() < 200; ++i) {
        const float v = static_cast<float>(i % 101) / 100.0f;
        knobs(c)[i % 6]->setValue(v);
        if (i % 97 == 0)
            c.chokeButton()->performClick(nullptr);
        DispatchMainQueue::drain();
    }
    stop.store(true);
    renderThread.join();
    EXPECT_EQ(worst.load(), noErr);
    EXPECT_GE(calls.load(), 200u);
    EXPECT_EQ(allocations.load(), 0u);
    EXPECT_EQ(locks.load(), 0u);
    unit.deallocateRenderResources();
}

} // namespace
