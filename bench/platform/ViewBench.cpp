// What the view layer costs on its own: rendering a layer-backed tree the
// shape of an editor (a flipped 560x320 root, six 128-point views with a
// picture under a turned picture, two image buttons) at scale 1 and 2, and
// a task through the main queue.
#include <benchmark/benchmark.h>

#include "platform/appkit/NSBezierPath.hpp"
#include "platform/appkit/NSButton.hpp"
#include "platform/appkit/NSColor.hpp"
#include "platform/appkit/NSImage.hpp"
#include "platform/appkit/NSViewRendering.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/quartzcore/CALayer.hpp"

namespace {

// A view whose origin is at the top left, so the tree's frames below count y downward, as the
// editor's do.
class Flipped : public NSView {
  public:
    bool isFlipped() const override { return true; }
};

// A dark grey circle inset 2 points on each side of a square of `size` points, drawn by the block.
std::shared_ptr<NSImage> disc(double size) {
    return NSImage::imageWithSize(CGSizeMake(size, size), true, [size](CGRect) {
        NSColor::darkGrayColor()->setFill();
        NSBezierPath::bezierPathWithOvalInRect(CGRectMake(2, 2, size - 4, size - 4))->fill();
        return true;
    });
}

std::shared_ptr<NSView> editorShapedTree(double scale) {
    // Set before any disc is made so the pictures are made at the benchmarked scale, and set back
    // to 1 at the end so later trees do not inherit it.
    NSImage::setDefaultBackingScaleFactor(scale);
    auto root = NSView::create<Flipped>(CGRectMake(0, 0, 560, 320));
    root->setWantsLayer(true);
    root->layer()->setBackgroundColor(CGColorCreateSRGB(0.8, 0.133, 0.267, 1));
    for (int i = 0; i < 6; ++i) {
        // Knobs sit 90 points apart from x 12.8, and every odd one is 20 points lower: the knob at
        // i = 5 is at (462.8, 45.6).
        auto knob =
            NSView::create<Flipped>(CGRectMake(12.8 + 90 * i, 25.6 + 20 * (i % 2), 128, 128));
        knob->setWantsLayer(true);
        // Each knob has two disc layers centred in its 128-point box; the second is turned 2i/3
        // radians about z, so the knob at i = 3 is turned 2 radians.
        for (int l = 0; l < 2; ++l) {
            auto layer = CALayer::layer();
            layer->setBounds(knob->bounds());
            layer->setPosition(CGPointMake(64, 64));
            layer->setContents(disc(128)->CGImageForProposedRect(nullptr, nullptr, nullptr));
            if (l == 1)
                layer->setTransform(CATransform3DMakeRotation(2.0 * i / 3.0, 0, 0, 1));
            knob->layer()->addSublayer(layer);
        }
        root->addSubview(knob);
    }
    for (int b = 0; b < 2; ++b) {
        // Two 25.6-point buttons at the right edge, at y 12.8 and y 281.6 (12.8 + 268.8).
        auto button = NSView::create<NSButton>(CGRectMake(521.6, 12.8 + 268.8 * b, 25.6, 25.6));
        button->setImagePosition(NSImageOnly);
        button->setImage(disc(25.6));
        root->addSubview(button);
    }
    NSImage::setDefaultBackingScaleFactor(1);
    return root;
}

void BM_RenderEditorShapedTree(benchmark::State& state) {
    const double scale = static_cast<double>(state.range(0));
    // The tree is built once, outside the timed loop, so each iteration measures only the render
    // at the argument's scale.
    auto root = editorShapedTree(scale);
    for (auto _ : state) {
        auto image = NSViewRenderImage(*root, scale);
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_RenderEditorShapedTree)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_MainQueueTask(benchmark::State& state) {
    int runs = 0;
    for (auto _ : state) {
        // Each iteration queues one task and then drains the queue, so one iteration times a queue
        // round trip.
        dispatch_async(dispatch_get_main_queue(), [&runs] { ++runs; });
        DispatchMainQueue::drain();
    }
    benchmark::DoNotOptimize(runs);
}
BENCHMARK(BM_MainQueueTask);

} // namespace
