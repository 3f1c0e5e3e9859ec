// What the audio unit's render block adds to the engine: the same stereo
// 512-frame buffers at 48 kHz processed by the engine directly, through the
// host's render block, and through the internal block with parameter events.
// Reported as real-time factors (seconds of audio per second of work).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "audiounit/FactoryPresets.hpp"
#include "audiounit/VantrelAudioUnit.hpp"

namespace {

// One render call's length; it also sizes both Stereo buffers and is the unit's maximum frames to
// render, so a call never asks for more than the buffers hold.
constexpr uint32_t kFrames = 512;
constexpr double kRate = 48000.0;

// Two owned channel vectors and a two-buffer list that points into them; the vectors are declared
// before the list, so they exist when the constructor points the list at them, and they must never
// be resized afterwards.
struct Stereo {
    std::vector<float> left = std::vector<float>(kFrames);
    std::vector<float> right = std::vector<float>(kFrames);
    AudioBufferListOwner list{2};
    Stereo() {
        list.setBuffer(0, 1, left.data(), kFrames);
        list.setBuffer(1, 1, right.data(), kFrames);
    }
    // The phase comes from the absolute sample index, so consecutive blocks continue one 220 Hz
    // left and 330 Hz right tone; for example, start 512 gives t = 512 / 48000, about 0.0107 s.
    void fill(uint64_t start) {
        for (uint32_t k = 0; k < kFrames; ++k) {
            const float t = static_cast<float>(start + k) / static_cast<float>(kRate);
            left[k] = 0.5f * std::sin(2.0f * 3.14159265f * 220.0f * t);
            right[k] = 0.5f * std::sin(2.0f * 3.14159265f * 330.0f * t);
        }
    }
};

// The counter is marked as a rate, so the library divides by elapsed time: 10000 iterations make
// 10000 × 512 / 48000, about 106.7 s of audio, and if those took 0.5 s the factor is about 213.
void reportRealTime(benchmark::State& state) {
    state.counters["realtime_x"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kFrames / kRate, benchmark::Counter::kIsRate);
}

// A pull-input block that refills the buffers in place from sample `frame` on.
AURenderPullInputBlock refillingPull(Stereo& buffers, const uint64_t& frame) {
    // Both are captured by reference, so the loop's later increments of frame are seen here, and
    // the buffers and frame must outlive the block; the host's arguments are ignored and the same
    // buffers serve as input and output.
    return [&buffers, &frame](AudioUnitRenderActionFlags*, const AudioTimeStamp*, AUAudioFrameCount,
                              NSInteger, AudioBufferList*) -> AUAudioUnitStatus {
        buffers.fill(frame);
        return noErr;
    };
}

// The bus format and maximum frames are set before render resources are allocated; errors are not
// collected, since a null pointer is passed.
std::shared_ptr<VantrelAudioUnit> makeAllocatedUnit() {
    AudioComponentDescription d;
    d.componentType = kAudioUnitType_Effect;
    d.componentSubType = fourCharCode("vtrl");
    d.componentManufacturer = fourCharCode("Vntl");
    auto unit = AUAudioUnit::instantiate<VantrelAudioUnit>(d, nullptr);
    unit->inputBusses()->objectAtIndexedSubscript(0)->setFormat(
        AVAudioFormat::createStandardFormatWithSampleRate(kRate, 2), nullptr);
    unit->setMaximumFramesToRender(kFrames);
    unit->setCurrentPreset(factoryPresetBadAttitude());
    unit->allocateRenderResourcesAndReturnError(nullptr);
    return unit;
}

void BM_EngineDirect(benchmark::State& state) {
    VantrelDSPKernel kernel;
    kernel.allocate(2, kFrames, kRate);
    // Row 2 of the preset table, copied field by field into the kernel's modulation, so the engine
    // runs the same kind of setting without a unit around it.
    const auto& row = factoryPresetValues[2];
    kernel.modulation.grunt = row[0];
    kernel.modulation.ruin = row[1];
    kernel.modulation.wrack = row[2];
    kernel.modulation.flux = row[3];
    kernel.modulation.ooze = row[4];
    kernel.modulation.volume = row[5];
    Stereo buffers;
    uint64_t frame = 0;
    for (auto _ : state) {
        // Processing works in place and overwrote the previous block, so fresh input is written
        // before every call.
        buffers.fill(frame);
        kernel.process(buffers.list.get(), kFrames);
        benchmark::DoNotOptimize(buffers.left.data());
        frame += kFrames;
    }
    reportRealTime(state);
}
BENCHMARK(BM_EngineDirect);

void BM_HostRenderBlock(benchmark::State& state) {
    auto unit = makeAllocatedUnit();
    auto renderBlock = unit->renderBlock();
    Stereo buffers;
    uint64_t frame = 0;
    // The render block gets the buffer list as output and this block for input, which refills that
    // same list before processing.
    const AURenderPullInputBlock pull = refillingPull(buffers, frame);
    AudioTimeStamp ts;
    AudioUnitRenderActionFlags flags = 0;
    for (auto _ : state) {
        renderBlock(&flags, &ts, kFrames, 0, buffers.list.get(), pull);
        benchmark::DoNotOptimize(buffers.left.data());
        frame += kFrames;
    }
    reportRealTime(state);
}
BENCHMARK(BM_HostRenderBlock);

// Eight parameter events per call, one per address.
void BM_RenderBlockWithEvents(benchmark::State& state) {
    auto unit = makeAllocatedUnit();
    auto block = unit->internalRenderBlock();
    Stereo buffers;
    uint64_t frame = 0;
    const AURenderPullInputBlock pull = refillingPull(buffers, frame);
    // A linked chain across the vector's elements, so the vector must not grow after the next
    // pointers are taken; addresses 0 to 4 get 0.4, address 5 gets 0.3, and 6 and 7 get 0.
    std::vector<AURenderEvent> events(8);
    for (uint64_t i = 0; i < 8; ++i) {
        // Zeroing first leaves every field not set below, such as the event's sample time, at
        // zero.
        std::memset(&events[i], 0, sizeof(AURenderEvent));
        events[i].parameter.eventType = AURenderEventParameter;
        events[i].parameter.parameterAddress = i;
        events[i].parameter.value = i == 5 ? 0.3f : (i >= 6 ? 0.0f : 0.4f);
        events[i].parameter.next = i + 1 < 8 ? &events[i + 1] : nullptr;
    }
    AudioTimeStamp ts;
    AudioUnitRenderActionFlags flags = 0;
    for (auto _ : state) {
        // The internal block takes the head of the event chain directly with each call.
        block(&flags, &ts, kFrames, 0, buffers.list.get(), events.data(), pull);
        benchmark::DoNotOptimize(buffers.left.data());
        frame += kFrames;
    }
    reportRealTime(state);
}
BENCHMARK(BM_RenderBlockWithEvents);

} // namespace

BENCHMARK_MAIN();
