// Time from a mouse event to the redrawn window: the editor (loaded from the
// bundle, as auhost edit shows it) in a real window of the GTK backend; each
// iteration hands GTK one drag event that turns the grunt knob and runs the
// main loop until the window has drawn its next frame and the display has it.
// Run on a display (run.sh uses a virtual one).
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>

#include "host/PlugInLoading.hpp"
#include "platform/appkit/NSApplication.hpp"
#include "platform/appkit/NSView.hpp"
#include "platform/appkit/NSWindow.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/gtk/GtkBackend.hpp"
#include "tests/support/GtkWait.hpp"
#include "tests/window/FakeMouse.hpp"

namespace {

struct Editor {
    std::optional<HostedPlugIn> plugIn;
    std::shared_ptr<AUAudioUnit> unit;
    std::shared_ptr<NSWindow> window;
    GtkWidget* area = nullptr;
    int frames = 0;
    AUValue gruntAtStart = 0; // as loaded
};

Editor* editor = nullptr;

gboolean countFrame(GtkWidget*, cairo_t*, gpointer) {
    ++editor->frames;
    return FALSE;
}

// Runs GTK's loop until the window has drawn a frame after `frames`; false
// when none came at all (a bound that stops only a hang).
bool untilDrawn(int frames) {
    bool late = false;
    const guint timer = g_timeout_add(
        static_cast<guint>(testsupport::kPatience.count()),
        [](gpointer flag) {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &late);
    while (editor->frames <= frames && !late)
        g_main_context_iteration(nullptr, TRUE);
    if (late)
        return false;
    g_source_remove(timer);
    gdk_display_sync(gdk_display_get_default());
    return true;
}

void sendMouse(GdkEventType type, double x, double y, guint32 time) {
    windowtest::sendFakeMouse(editor->area, type, x, y, time,
                              type == GDK_MOTION_NOTIFY ? GDK_BUTTON1_MASK : 0);
}

// Runs GTK's loop for a while without timing it.
void idle(std::chrono::milliseconds length) {
    const auto end = std::chrono::steady_clock::now() + length;
    while (std::chrono::steady_clock::now() < end) {
        if (!g_main_context_iteration(nullptr, FALSE))
            g_usleep(500);
    }
}

// `quietMs`: milliseconds of quiet before each event. Straight after a frame
// the next one waits for the display's refresh (the frame clock); after a
// pause it is drawn as soon as the event is handled. Every run starts from
// the knob as loaded, drawn: a drag moves it from where it is, and the last
// run's drag would otherwise have left it further up, at last at its end
// where a movement changes nothing.
void BM_DragEventToRedrawnWindow(benchmark::State& state, int quietMs) {
    editor->unit->parameterTree()->parameterWithAddress(0)->setValue(editor->gruntAtStart,
                                                                     nullptr);
    if (!testsupport::pumpUntilStill(editor->area)) {
        state.SkipWithError("the knob's reset was never drawn");
        return;
    }
    const auto pause = std::chrono::milliseconds(quietMs);
    // The grunt knob's centre at 560 by 320.
    const double cx = 212.27, cy = 179.2;
    guint32 time = 1000;
    // Neither the press nor the first movement (which starts the drag)
    // turns the knob: no frame to wait for.
    sendMouse(GDK_BUTTON_PRESS, cx, cy, time);
    sendMouse(GDK_MOTION_NOTIFY, cx + 3, cy - 3, time += 16);
    idle(std::chrono::milliseconds(50));
    int step = 0;
    for (auto _ : state) {
        // Up and down along the diagonal: every event turns the knob.
        const double offset = (step++ % 20) < 10 ? (step % 10) * 3.0 : (10 - step % 10) * 3.0;
        if (pause.count() > 0)
            idle(pause);
        const int before = editor->frames;
        const auto start = std::chrono::steady_clock::now();
        sendMouse(GDK_MOTION_NOTIFY, cx + offset, cy - offset, time += 16);
        if (!untilDrawn(before)) {
            state.SkipWithError("the event drew no frame");
            break;
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    sendMouse(GDK_BUTTON_RELEASE, cx, cy, time += 16);
}
BENCHMARK_CAPTURE(BM_DragEventToRedrawnWindow, straightAfterAFrame, 0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200);
BENCHMARK_CAPTURE(BM_DragEventToRedrawnWindow, after50msQuiet, 50)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200);

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: editor_redraw_bench APP_BUNDLE [benchmark options]\n");
        return 2;
    }
    std::shared_ptr<NSError> error;
    if (!GtkBackendInstall(&error)) {
        std::fprintf(stderr, "editor_redraw_bench: %s\n", error->localizedDescription().c_str());
        return 1;
    }
    static Editor e;
    editor = &e;
    e.plugIn = loadPlugIn(std::string(argv[1]), hostedComponentDescription(), &error);
    e.unit = e.plugIn ? e.plugIn->factory->createAudioUnitWithComponentDescription(
                            e.plugIn->componentDescription, &error)
                      : nullptr;
    auto controller =
        e.plugIn ? std::dynamic_pointer_cast<AUViewController>(e.plugIn->principalObject) : nullptr;
    if (!e.unit || !controller) {
        std::fprintf(stderr, "editor_redraw_bench: cannot load the plug-in\n");
        return 1;
    }
    controller->view();
    e.window = NSWindow::create(CGRectMake(0, 0, 560, 320),
                                NSWindowStyleMaskTitled | NSWindowStyleMaskResizable);
    e.window->setContentViewController(controller);
    e.window->makeKeyAndOrderFront(nullptr);
    e.area = GtkBackendContentWidgetOf(*e.window);
    g_signal_connect_after(e.area, "draw", G_CALLBACK(countFrame), nullptr);
    untilDrawn(0);
    DispatchMainQueue::drainUntilEmpty();
    e.gruntAtStart = e.unit->parameterTree()->parameterWithAddress(0)->value();

    ::benchmark::Initialize(&argc, argv);
    ::benchmark::RunSpecifiedBenchmarks();
    e.window->close();
    return 0;
}
