// Render-call cost of the engine, as a real-time factor: seconds of audio
// processed per second of processing on one core (counter "rtf").
//
//   BM_Engine/<channels>/<frames>/<setting>   setting 0: all zero, 1: "The Filth"
//   BM_Naive/...                              the per-sample reference chain
//   BM_EngineTail/<signal>                    1 s loud then 4 s of silence (0)
//                                             against 5 s of signal (1)
//   BM_NaiveTail/<signal>                     the same for the reference, which
//                                             does not flush subnormals
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/engine/NaiveChain.hpp"
#include "engine/VantrelDSPKernel.hpp"

namespace {

constexpr double kRate = 48000;

struct Setting {
    float grunt, ruin, wrack, flux, ooze, volume;
    bool bypass, choke;
};
constexpr Setting kSettings[] = {
    {0, 0, 0, 0, 0, 0.3162f, false, false},                  // all zero, default volume
    {0.93f, 0.72f, 0.74f, 0.82f, 0.31f, 0.18f, false, true},  // factory setting 5
};

void apply(VantrelDSPKernel& k, const Setting& s) {
    k.modulation.grunt = s.grunt;
    k.modulation.ruin = s.ruin;
    k.modulation.wrack = s.wrack;
    k.modulation.flux = s.flux;
    k.modulation.ooze = s.ooze;
    k.modulation.volume = s.volume;
    k.modulation.bypass = s.bypass;
    k.modulation.choke = s.choke;
}

void apply(naive::Chain& c, const Setting& s) {
    c.params = {s.grunt, s.ruin, s.wrack, s.flux, s.ooze, s.volume, s.bypass, s.choke};
}

// One second of a loud, busy signal per channel.
std::vector<float> source(int channel) {
    std::vector<float> v(static_cast<std::size_t>(kRate));
    uint32_t state = 12345u + static_cast<uint32_t>(channel);
    for (std::size_t k = 0; k < v.size(); ++k) {
        state = state * 1664525u + 1013904223u;
        const float noise = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
        const double t = static_cast<double>(k) / kRate;
        v[k] = static_cast<float>(0.5 * std::sin(2 * M_PI * 110 * t) + 0.3 * std::sin(2 * M_PI * 1234 * t)) +
               0.2f * noise;
    }
    return v;
}

struct Stream {
    explicit Stream(int channels) : list(static_cast<uint32_t>(channels < 2 ? 2 : channels)) {
        for (int c = 0; c < channels; ++c) src.push_back(source(c));
        work.resize(static_cast<std::size_t>(channels), std::vector<float>(4096));
        // A mono stream is one buffer; several channels are one buffer each.
        list->mNumberBuffers = static_cast<uint32_t>(channels);
    }
    // Copies the next block of the source into the work buffers.
    void next(uint32_t frames, bool silent = false) {
        if (at + frames > src[0].size()) at = 0;
        for (std::size_t c = 0; c < work.size(); ++c) {
            if (silent)
                std::memset(work[c].data(), 0, frames * sizeof(float));
            else
                std::memcpy(work[c].data(), src[c].data() + at, frames * sizeof(float));
            list.setBuffer(static_cast<uint32_t>(c), 1, work[c].data(), frames);
            ptrs[c] = work[c].data();
        }
        at += frames;
    }
    std::vector<std::vector<float>> src, work;
    AudioBufferListOwner list;
    float* ptrs[8] = {};
    std::size_t at = 0;
};

void setRtf(benchmark::State& state, double framesPerIteration) {
    state.counters["rtf"] = benchmark::Counter(framesPerIteration / kRate * static_cast<double>(state.iterations()),
                                               benchmark::Counter::kIsRate);
}

void BM_Engine(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    const auto frames = static_cast<uint32_t>(state.range(1));
    VantrelDSPKernel kernel;
    kernel.allocate(channels, frames, kRate);
    apply(kernel, kSettings[state.range(2)]);
    Stream stream(channels);
    for (auto _ : state) {
        stream.next(frames);
        kernel.process(stream.list.get(), frames);
        benchmark::DoNotOptimize(stream.work[0][0]);
    }
    setRtf(state, frames);
}

void BM_Naive(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    const auto frames = static_cast<uint32_t>(state.range(1));
    naive::Chain chain(channels, kRate);
    apply(chain, kSettings[state.range(2)]);
    Stream stream(channels);
    for (auto _ : state) {
        stream.next(frames);
        chain.process(stream.ptrs, channels, frames);
        benchmark::DoNotOptimize(stream.work[0][0]);
    }
    setRtf(state, frames);
}

// Five seconds of stereo in 128-frame calls: either signal throughout, or one
// second of signal followed by four of silence, during which the filter
// memories decay towards zero.
template <typename Render>
void tail(benchmark::State& state, Render&& render) {
    constexpr uint32_t kFrames = 128;
    constexpr int kCalls = static_cast<int>(5 * kRate / kFrames);
    constexpr int kLoudCalls = static_cast<int>(kRate / kFrames);
    const bool signal = state.range(0) != 0;
    Stream stream(2);
    for (auto _ : state) {
        for (int call = 0; call < kCalls; ++call) {
            stream.next(kFrames, !signal && call >= kLoudCalls);
            render(stream, kFrames);
        }
        benchmark::DoNotOptimize(stream.work[0][0]);
    }
    setRtf(state, static_cast<double>(kCalls) * kFrames);
}

void BM_EngineTail(benchmark::State& state) {
    VantrelDSPKernel kernel;
    kernel.allocate(2, 128, kRate);
    apply(kernel, kSettings[1]);
    tail(state, [&](Stream& s, uint32_t n) { kernel.process(s.list.get(), n); });
}

void BM_NaiveTail(benchmark::State& state) {
    naive::Chain chain(2, kRate);
    apply(chain, kSettings[1]);
    tail(state, [&](Stream& s, uint32_t n) { chain.process(s.ptrs, 2, n); });
}

void blockArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"channels", "frames", "setting"});
    for (int setting : {0, 1})
        for (int channels : {1, 2})
            for (int frames : {32, 128, 512, 1024}) b->Args({channels, frames, setting});
}

BENCHMARK(BM_Engine)->Apply(blockArgs);
BENCHMARK(BM_Naive)->Apply(blockArgs);
BENCHMARK(BM_EngineTail)->ArgName("signal")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NaiveTail)->ArgName("signal")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
