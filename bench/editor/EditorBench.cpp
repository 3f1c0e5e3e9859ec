// What the editor costs on the main thread: a layout pass at the design size
// and at twice it, a knob's value change, and a snapshot of the whole editor.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <sstream>

#include "audiounit/VantrelAudioUnit.hpp"
#include "editor/VantrelAUViewControllerMac.hpp"
#include "host/HostCommand.hpp"
#include "platform/appkit/NSViewRendering.hpp"
#include "platform/dispatch/Dispatch.hpp"

namespace {

// A controller with its unit made by its factory, the view loaded at `size`
// and connected.
std::shared_ptr<VantrelAUViewControllerMac> connectedEditor(CGSize size) {
    auto controller = VantrelAUViewControllerMac::create();
    controller->createAudioUnitWithComponentDescription(hostedComponentDescription(), nullptr);
    auto root = controller->view();
    root->setFrameSize(size);
    root->layoutSubtreeIfNeeded();
    DispatchMainQueue::drainUntilEmpty();
    return controller;
}

// One layout pass of the root view: the controls placed, the button and
// label images made, every knob's two pictures drawn anew.
void BM_LayoutPass(benchmark::State& state) {
    const CGSize size =
        CGSizeMake(static_cast<double>(state.range(0)), static_cast<double>(state.range(1)));
    auto controller = connectedEditor(size);
    auto root = controller->view();
    for (auto _ : state) {
        root->setNeedsLayout(true);
        root->layoutSubtreeIfNeeded();
    }
}
BENCHMARK(BM_LayoutPass)->Args({560, 320})->Args({1120, 640})->Unit(benchmark::kMillisecond);

// A knob's value change on its own: the overlay's transform and nothing else.
void BM_KnobValueChange(benchmark::State& state) {
    auto knob = AURotaryControl::create(CGRectMake(0, 0, 128, 128));
    float v = 0;
    for (auto _ : state) {
        v = v > 0.5f ? 0.25f : 0.75f;
        knob->setValue(v);
    }
}
BENCHMARK(BM_KnobValueChange);

// The same in the connected editor: the transform, then the parameter set
// through the tree (the unit's observer and the engine's field).
void BM_EditorKnobValueChange(benchmark::State& state) {
    auto controller = connectedEditor(VantrelAUViewControllerMac::kPreferredSize);
    auto knob = controller->gruntKnob();
    float v = 0;
    for (auto _ : state) {
        v = v > 0.5f ? 0.25f : 0.75f;
        knob->setValue(v);
    }
}
BENCHMARK(BM_EditorKnobValueChange);

// Drawing the editor's tree into a bitmap at scale 1 or 2.
void BM_RenderEditor(benchmark::State& state) {
    const double scale = static_cast<double>(state.range(0));
    NSImage::setDefaultBackingScaleFactor(scale);
    auto controller = connectedEditor(VantrelAUViewControllerMac::kPreferredSize);
    for (auto _ : state) {
        CGImageRef image = NSViewRenderImage(*controller->view(), scale);
        benchmark::DoNotOptimize(image);
    }
    NSImage::setDefaultBackingScaleFactor(1);
}
BENCHMARK(BM_RenderEditor)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The whole snapshot command: the controller, its unit, the view loaded and
// laid out, the main queue drained, the tree drawn and written as a PNG.
void BM_SnapshotCommand(benchmark::State& state) {
    const std::string path =
        (std::filesystem::temp_directory_path() / "vantrel-editor-bench.png").string();
    const PlugInLoader builtIn = [](const std::optional<std::string>&, std::shared_ptr<NSError>*) {
        auto controller = VantrelAUViewControllerMac::create();
        HostedPlugIn plugIn;
        plugIn.principalObject = controller;
        plugIn.factory = controller;
        plugIn.componentDescription = hostedComponentDescription();
        return std::optional<HostedPlugIn>(plugIn);
    };
    const std::vector<std::string> args = {"snapshot", "--scale", std::to_string(state.range(0)),
                                           path};
    for (auto _ : state) {
        std::ostringstream out, err;
        HostEnvironment env{out, err, false};
        if (runHost(args, env, builtIn) != 0)
            state.SkipWithError(err.str().c_str());
    }
    std::filesystem::remove(path);
}
BENCHMARK(BM_SnapshotCommand)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

} // namespace
