// What a window costs while little happens: the editor (loaded from the
// bundle, as auhost edit shows it) in a real window of the GTK backend, and
// a thread queuing RATE tasks a second on the main queue that touch no view.
// Prints the process's CPU time over SECONDS as a share of one core and the
// frames the window drew meanwhile. Run on a display (cpu.sh uses a virtual
// one).
#include <gtk/gtk.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "host/PlugInLoading.hpp"
#include "platform/appkit/NSApplication.hpp"
#include "platform/appkit/NSView.hpp"
#include "platform/appkit/NSWindow.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/gtk/GtkBackend.hpp"
#include "tests/support/GtkWait.hpp"

namespace {

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// Runs GTK's loop for `seconds`.
void runFor(double seconds) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_timeout_add(
        static_cast<guint>(seconds * 1000),
        [](gpointer l) {
            g_main_loop_quit(static_cast<GMainLoop*>(l));
            return G_SOURCE_REMOVE;
        },
        loop);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: window_cpu_cost APP_BUNDLE [RATE [SECONDS]]\n");
        return 2;
    }
    const int rate = argc > 2 ? std::atoi(argv[2]) : 20000;
    const double seconds = argc > 3 ? std::atof(argv[3]) : 10;
    std::shared_ptr<NSError> error;
    if (!GtkBackendInstall(&error)) {
        std::fprintf(stderr, "window_cpu_cost: %s\n", error->localizedDescription().c_str());
        return 1;
    }
    auto plugIn = loadPlugIn(std::string(argv[1]), hostedComponentDescription(), &error);
    auto unit = plugIn ? plugIn->factory->createAudioUnitWithComponentDescription(
                             plugIn->componentDescription, &error)
                       : nullptr;
    auto controller =
        plugIn ? std::dynamic_pointer_cast<AUViewController>(plugIn->principalObject) : nullptr;
    if (!unit || !controller) {
        std::fprintf(stderr, "window_cpu_cost: cannot load the plug-in\n");
        return 1;
    }
    controller->view();
    auto window = NSWindow::create(CGRectMake(0, 0, 560, 320),
                                   NSWindowStyleMaskTitled | NSWindowStyleMaskResizable);
    window->setContentViewController(controller);
    window->makeKeyAndOrderFront(nullptr);
    int frames = 0;
    g_signal_connect_after(GtkBackendContentWidgetOf(*window), "draw",
                           G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer p) {
                               ++*static_cast<int*>(p);
                               return FALSE;
                           }),
                           &frames);
    // Shown, connected and settled: the first frame drawn, then frames until
    // one finds nothing left to draw.
    GtkWidget* area = GtkBackendContentWidgetOf(*window);
    if (!testsupport::pumpUntil([&] { return frames > 0; }) || !testsupport::pumpUntilStill(area)) {
        std::fprintf(stderr, "window_cpu_cost: the window was never drawn\n");
        return 1;
    }
    const int framesBefore = frames;

    long ran = 0;
    std::atomic<bool> stop{false};
    const double cpuBefore = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    std::thread producer([&] {
        // A burst every millisecond.
        auto next = std::chrono::steady_clock::now();
        long queued = 0;
        while (!stop.load()) {
            next += std::chrono::milliseconds(1);
            const double elapsed =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            for (; queued < static_cast<long>(elapsed * rate); ++queued)
                dispatch_async(dispatch_get_main_queue(), [&ran] { ++ran; });
            std::this_thread::sleep_until(next);
        }
    });
    runFor(seconds);
    stop.store(true);
    producer.join();
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = cpuSeconds() - cpuBefore;
    std::printf("tasks %ld (%.0f a second), frames drawn %d, CPU %.3f s in %.2f s: %.1f %% of a "
                "core\n",
                ran, ran / wall, frames - framesBefore, cpu, wall, 100 * cpu / wall);
    window->close();
    DispatchMainQueue::drainUntilEmpty();
    return 0;
}
