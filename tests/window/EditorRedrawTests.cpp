// The editor in a real (virtual) window: what a knob turn has the window
// draw again, and that the window still shows the whole editor rightly.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "../editor/EditorTestSupport.hpp"
#include "platform/appkit/NSApplication.hpp"
#include "platform/appkit/NSViewRendering.hpp"
#include "platform/appkit/NSWindow.hpp"
#include "platform/gtk/GtkBackend.hpp"
#include "support/GtkWait.hpp"

using namespace editortest;

namespace {

using testsupport::pumpUntil;
using testsupport::pumpUntilStill;

gboolean recordArea(GtkWidget*, cairo_t* cr, gpointer areas) {
    GdkRectangle r{};
    gdk_cairo_get_clip_rectangle(cr, &r);
    static_cast<std::vector<GdkRectangle>*>(areas)->push_back(r);
    return FALSE;
}

} // namespace

TEST(EditorRedraw, AKnobTurnedByTheHostRedrawsNoMoreThanThatKnob) {
    std::shared_ptr<NSError> error;
    ASSERT_TRUE(GtkBackendInstall(&error)) << error->localizedDescription();
    ConnectedEditor editor;
    auto window = NSWindow::create(CGRectMake(100, 100, 560, 320),
                                   NSWindowStyleMaskTitled | NSWindowStyleMaskResizable);
    window->setContentViewController(editor.controller);
    window->makeKeyAndOrderFront(nullptr);
    GtkWidget* area = GtkBackendContentWidgetOf(*window);
    ASSERT_NE(area, nullptr);
    std::vector<GdkRectangle> drawn;
    g_signal_connect_after(area, "draw", G_CALLBACK(recordArea), &drawn);
    ASSERT_TRUE(pumpUntil([&] { return !drawn.empty(); }));
    ASSERT_TRUE(pumpUntilStill(area));

    // The knob's frame in the widget's coordinates (from the top left), in
    // the whole points it touches.
    auto knob = editor.controller->gruntKnob();
    const CGRect b = knob->bounds();
    const CGPoint a = knob->convertPointToView(CGPointMake(0, 0), nullptr);
    const CGPoint z = knob->convertPointToView(CGPointMake(b.size.width, b.size.height), nullptr);
    const double height = window->contentRect().size.height;
    const int left = static_cast<int>(std::floor(std::fmin(a.x, z.x)));
    const int right = static_cast<int>(std::ceil(std::fmax(a.x, z.x)));
    const int top = static_cast<int>(std::floor(height - std::fmax(a.y, z.y)));
    const int bottom = static_cast<int>(std::ceil(height - std::fmin(a.y, z.y)));
    ASSERT_LE(right - left, 129); // 128 points, from a fractional origin

    // The host turns grunt a few times, as automation does.
    for (AUValue v : {0.25f, 0.5f, 0.75f}) {
        drawn.clear();
        parameter(*editor.unit, 0)->setValue(v, nullptr);
        ASSERT_TRUE(pumpUntil([&] { return !drawn.empty(); })) << v;
        ASSERT_TRUE(pumpUntilStill(area)) << v;
        EXPECT_EQ(knob->value(), v);
        for (const GdkRectangle& r : drawn) {
            SCOPED_TRACE(v);
            EXPECT_GE(r.x, left);
            EXPECT_GE(r.y, top);
            EXPECT_LE(r.x + r.width, right);
            EXPECT_LE(r.y + r.height, bottom);
        }
    }

    // After those partial frames the window still shows what drawing the
    // whole editor off screen gives.
    auto whole = NSWindowRenderContent(*window, 1);
    ASSERT_TRUE(whole);
    GdkWindow* gw = gtk_widget_get_window(area);
    gdk_display_sync(gdk_window_get_display(gw));
    GdkPixbuf* shown = gdk_pixbuf_get_from_window(gw, 0, 0, 560, 320);
    ASSERT_NE(shown, nullptr);
    const int channels = gdk_pixbuf_get_n_channels(shown);
    int largest = 0;
    for (int y = 0; y < 320; ++y) {
        const guchar* row = gdk_pixbuf_get_pixels(shown) + y * gdk_pixbuf_get_rowstride(shown);
        for (int x = 0; x < 560; ++x) {
            const CGImagePixel p = whole->pixel(x, y);
            const int got[3] = {row[x * channels], row[x * channels + 1], row[x * channels + 2]};
            const int want[3] = {p.red, p.green, p.blue};
            for (int c = 0; c < 3; ++c)
                largest = std::max(largest, std::abs(got[c] - want[c]));
        }
    }
    g_object_unref(shown);
    EXPECT_LE(largest, 2);

    g_signal_handlers_disconnect_by_data(area, &drawn);
    window->close();
    drainMainQueue();
}
