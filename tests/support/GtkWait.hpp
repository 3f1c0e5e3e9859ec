// Waiting in tests with GTK windows: GTK's main loop runs (and with it the
// main queue) until a condition holds, under the generous bound of
// WaitFor.hpp, never for a fixed time.
//
//   ASSERT_TRUE(pumpUntil([&] { return draws > 0; }));   // the first frame
//   ASSERT_TRUE(pumpUntilStill(area));                   // all drawn that was due
//   EXPECT_EQ(pumpOneFrame(area), 0);                    // nothing was left to draw
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <thread>

#include "platform/dispatch/Dispatch.hpp"
#include "WaitFor.hpp"

namespace testsupport {

// Runs GTK's loop until `done` (true) or `limit` has passed (false).
template <class F> bool pumpUntil(F done, std::chrono::milliseconds limit = kPatience) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Runs GTK's loop until the main queue is empty and then until the frame
// clock of `widget` (realized) has painted a frame: whatever was to be drawn
// when the queue ran dry has been drawn. Gives how often `widget` drew in
// that frame, or -1 when it did not come.
inline int pumpOneFrame(GtkWidget* widget) {
    GdkFrameClock* clock = gtk_widget_get_frame_clock(widget);
    if (clock == nullptr || !pumpUntil([] { return DispatchMainQueue::pendingCount() == 0; }))
        return -1;
    struct Frame {
        bool painted = false;
        int draws = 0;
    } frame;
    const gulong painted = g_signal_connect_swapped(
        clock, "after-paint", G_CALLBACK(+[](Frame* f) { f->painted = true; }), &frame);
    const gulong drawn = g_signal_connect_swapped(
        widget, "draw", G_CALLBACK(+[](Frame* f) {
            ++f->draws;
            return FALSE;
        }),
        &frame);
    gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_PAINT);
    const bool came = pumpUntil([&] { return frame.painted; });
    g_signal_handler_disconnect(widget, drawn);
    g_signal_handler_disconnect(clock, painted);
    return came ? frame.draws : -1;
}

// Runs frames until one finds nothing to draw in `widget`: the window shows
// all that was asked of it.
inline bool pumpUntilStill(GtkWidget* widget) {
    const auto end = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
        const int draws = pumpOneFrame(widget);
        if (draws == 0)
            return true;
        if (draws < 0 || std::chrono::steady_clock::now() > end)
            return false;
    }
}

} // namespace testsupport
