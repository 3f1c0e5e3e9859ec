// What the editor pays for its pictures: making an image (no drawing) and
// rendering it into a bitmap at the knob and button sizes.
#include <benchmark/benchmark.h>

#include "artwork/stylekit/KnobsStyleKit.hpp"

namespace {

void BM_MakeKnobFaceImage(benchmark::State& state) {
    for (auto _ : state) {
        auto image = KnobsStyleKit::imageOfNeoOverlay(CGRectMake(0, 0, 128, 128));
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_MakeKnobFaceImage);

void renderLoop(benchmark::State& state, std::shared_ptr<NSImage> (*imageOf)(CGRect)) {
    const double size = static_cast<double>(state.range(0));
    NSImageHints hints;
    hints.backingScaleFactor = static_cast<double>(state.range(1));
    auto image = imageOf(CGRectMake(0, 0, size, size));
    for (auto _ : state) {
        auto bitmap = image->CGImageForProposedRect(nullptr, nullptr, &hints);
        benchmark::DoNotOptimize(bitmap);
    }
}

void BM_RenderKnobFace(benchmark::State& state) {
    renderLoop(state, KnobsStyleKit::imageOfNeoOverlay);
}
BENCHMARK(BM_RenderKnobFace)->ArgsProduct({{36, 100, 128, 512}, {1, 2}});

void BM_RenderRadioOn(benchmark::State& state) {
    renderLoop(state, KnobsStyleKit::imageOfRadioOn);
}
BENCHMARK(BM_RenderRadioOn)->ArgsProduct({{25, 36}, {1, 2}});

} // namespace
