// The GTK window backend on a real (virtual) display: a window shows its
// content, follows resizes both ways, turns GDK mouse events into NSEvents,
// closes from its close button, and the main loop drains the main queue.
// The errors a window destroyed by another program causes are dropped only
// until the window closes.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#endif

#include <chrono>
#include <thread>

#include "platform/appkit/NSApplication.hpp"
#include "platform/appkit/NSEvent.hpp"
#include "platform/appkit/NSView.hpp"
#include "platform/appkit/NSWindow.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/gtk/GtkBackend.hpp"
#include "platform/quartzcore/CALayer.hpp"
#include "tests/window/FakeMouse.hpp"
#include "support/GtkWait.hpp"

namespace {

struct Seen {
    NSEventType type;
    CGPoint where;
    NSInteger clicks;
};

class Recorder : public NSView {
  public:
    std::vector<Seen> events;
    int layouts = 0;
    void mouseDown(NSEvent* e) override { record(e); }
    void mouseDragged(NSEvent* e) override { record(e); }
    void mouseUp(NSEvent* e) override { record(e); }
    void layout() override { ++layouts; }

  private:
    void record(NSEvent* e) {
        events.push_back(
            {e->type(), convertPointFromView(e->locationInWindow(), nullptr), e->clickCount()});
    }
};

using testsupport::pumpOneFrame;
using testsupport::pumpUntil;
using testsupport::pumpUntilStill;

struct Backend : ::testing::Test {
    static void SetUpTestSuite() {
        std::shared_ptr<NSError> error;
        ASSERT_TRUE(GtkBackendInstall(&error)) << error->localizedDescription();
    }

    std::shared_ptr<NSWindow> window;
    std::shared_ptr<Recorder> content;
    int draws = 0;

    void open(NSWindowStyleMask style, CGSize size) {
        window = NSWindow::create(CGRectMake(100, 100, size.width, size.height), style);
        content = NSView::create<Recorder>();
        content->setWantsLayer(true);
        content->layer()->setBackgroundColor(CGColorCreateSRGB(1, 0, 0, 1));
        window->setContentView(content);
        window->makeKeyAndOrderFront(nullptr);
        GtkWidget* area = GtkBackendContentWidgetOf(*window);
        ASSERT_NE(area, nullptr);
        g_signal_connect_after(area, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer p) {
                                   ++*static_cast<int*>(p);
                                   return FALSE;
                               }),
                               &draws);
        ASSERT_TRUE(pumpUntil([&] { return draws > 0; }));
    }
    void TearDown() override {
        if (GtkWidget* area = window ? GtkBackendContentWidgetOf(*window) : nullptr)
            g_signal_handlers_disconnect_by_data(area, &draws);
        if (window)
            window->close();
    }

    // The pixel at (x, y) of the content as the display shows it.
    guint32 pixel(int x, int y) {
        GdkWindow* w = gtk_widget_get_window(GtkBackendContentWidgetOf(*window));
        gdk_display_sync(gdk_window_get_display(w));
        GdkPixbuf* p = gdk_pixbuf_get_from_window(w, x, y, 1, 1);
        if (p == nullptr)
            return 0;
        const guchar* d = gdk_pixbuf_get_pixels(p);
        const guint32 rgb = (guint32(d[0]) << 16) | (guint32(d[1]) << 8) | d[2];
        g_object_unref(p);
        return rgb;
    }

    void mouse(GdkEventType type, double x, double y, guint32 time, guint state = 0) {
        windowtest::sendFakeMouse(GtkBackendContentWidgetOf(*window), type, x, y, time, state);
    }
};

} // namespace

TEST_F(Backend, ShowsTheContentAndFollowsResizesBothWays) {
    open(NSWindowStyleMaskTitled | NSWindowStyleMaskClosable | NSWindowStyleMaskResizable,
         CGSizeMake(200, 100));
    GtkWidget* area = GtkBackendContentWidgetOf(*window);
    EXPECT_EQ(gtk_widget_get_allocated_width(area), 200);
    EXPECT_EQ(gtk_widget_get_allocated_height(area), 100);
    EXPECT_EQ(pixel(5, 5), 0xff0000u);
    EXPECT_EQ(pixel(195, 95), 0xff0000u);

    // The user resizes: the content view follows and is laid out.
    const int layoutsBefore = content->layouts;
    const int drawsBefore = draws;
    gtk_window_resize(GTK_WINDOW(GtkBackendToplevelOf(*window)), 320, 150);
    ASSERT_TRUE(pumpUntil([&] { return window->contentRect().size.width == 320; }));
    EXPECT_EQ(window->contentRect().size.height, 150);
    EXPECT_EQ(content->frame().size.width, 320);
    EXPECT_EQ(content->frame().size.height, 150);
    EXPECT_GT(content->layouts, layoutsBefore);
    ASSERT_TRUE(pumpUntil([&] { return draws > drawsBefore; }));
    EXPECT_EQ(pixel(315, 145), 0xff0000u);

    // The program resizes: the real window follows.
    window->setContentSize(CGSizeMake(260, 120));
    ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_allocated_width(area) == 260; }));
    EXPECT_EQ(gtk_widget_get_allocated_height(area), 120);
    EXPECT_EQ(window->contentRect().size.width, 260);
}

TEST_F(Backend, MouseEventsInWindowCoordinatesWithClickCounts) {
    open(NSWindowStyleMaskTitled, CGSizeMake(200, 100));
    // Press, drag, release; a press soon after but away from the first
    // press, two more soon after at its place, and one long after.
    mouse(GDK_BUTTON_PRESS, 10, 20, 1000);
    mouse(GDK_MOTION_NOTIFY, 30, 25, 1010, GDK_BUTTON1_MASK);
    mouse(GDK_BUTTON_RELEASE, 30, 25, 1020, GDK_BUTTON1_MASK);
    mouse(GDK_MOTION_NOTIFY, 40, 25, 1030); // no button: not a drag
    for (guint32 t : {1100u, 1200u, 1300u, 5000u}) {
        mouse(GDK_BUTTON_PRESS, 31, 26, t);
        mouse(GDK_2BUTTON_PRESS, 31, 26, t); // GTK's own double press: ignored
        mouse(GDK_BUTTON_RELEASE, 32, 26, t + 10, GDK_BUTTON1_MASK);
    }

    using T = NSEventType;
    const std::vector<std::tuple<T, double, double, NSInteger>> expected = {
        {T::LeftMouseDown, 10, 80, 1}, {T::LeftMouseDragged, 30, 75, 1},
        {T::LeftMouseUp, 30, 75, 1},   {T::LeftMouseDown, 31, 74, 1},
        {T::LeftMouseUp, 32, 74, 1},   {T::LeftMouseDown, 31, 74, 2},
        {T::LeftMouseUp, 32, 74, 2},   {T::LeftMouseDown, 31, 74, 3},
        {T::LeftMouseUp, 32, 74, 3},   {T::LeftMouseDown, 31, 74, 1},
        {T::LeftMouseUp, 32, 74, 1}};
    ASSERT_EQ(content->events.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& [type, x, y, clicks] = expected[i];
        EXPECT_EQ(content->events[i].type, type);
        EXPECT_EQ(content->events[i].where.x, x);
        EXPECT_EQ(content->events[i].where.y, y);
        EXPECT_EQ(content->events[i].clicks, clicks);
    }
}

TEST_F(Backend, ABrokenGrabEndsTheDrag) {
    open(NSWindowStyleMaskTitled, CGSizeMake(200, 100));
    mouse(GDK_BUTTON_PRESS, 10, 10, 1000);
    mouse(GDK_MOTION_NOTIFY, 20, 10, 1010, GDK_BUTTON1_MASK);
    GdkEvent* broken = gdk_event_new(GDK_GRAB_BROKEN);
    broken->grab_broken.window =
        GDK_WINDOW(g_object_ref(gtk_widget_get_window(GtkBackendContentWidgetOf(*window))));
    gtk_widget_event(GtkBackendContentWidgetOf(*window), broken);
    gdk_event_free(broken);
    mouse(GDK_MOTION_NOTIFY, 30, 10, 1020, GDK_BUTTON1_MASK);
    mouse(GDK_BUTTON_RELEASE, 30, 10, 1030, GDK_BUTTON1_MASK);
    // Down and one drag; nothing after the grab broke.
    ASSERT_EQ(content->events.size(), 2u);
    EXPECT_EQ(content->events[1].type, NSEventType::LeftMouseDragged);
}

TEST_F(Backend, TheCloseButtonClosesTheWindow) {
    open(NSWindowStyleMaskTitled | NSWindowStyleMaskClosable, CGSizeMake(200, 100));
    ASSERT_EQ(NSApp()->windows().size(), 1u);
    gtk_window_close(GTK_WINDOW(GtkBackendToplevelOf(*window)));
    ASSERT_TRUE(pumpUntil([&] { return !window->isVisible(); }));
    EXPECT_EQ(window->peer(), nullptr);
    EXPECT_TRUE(NSApp()->windows().empty());
}

namespace {

// The areas GTK had the window draw, as the draw signal's clip extents.
struct DrawnAreas {
    std::vector<GdkRectangle> areas;
    static gboolean record(GtkWidget*, cairo_t* cr, gpointer self) {
        GdkRectangle r{};
        gdk_cairo_get_clip_rectangle(cr, &r);
        static_cast<DrawnAreas*>(self)->areas.push_back(r);
        return FALSE;
    }
};

class Closer : public NSView {
  public:
    void mouseDown(NSEvent*) override {
        if (auto w = window())
            w->close();
    }
};

} // namespace

TEST_F(Backend, ATurnThatChangesNothingDrawsNothingAndAChangeDrawsItsArea) {
    open(NSWindowStyleMaskTitled, CGSizeMake(200, 100));
    auto leaf = NSView::create(CGRectMake(10, 10, 20, 20));
    leaf->setWantsLayer(true);
    content->addSubview(leaf);
    GtkWidget* area = GtkBackendContentWidgetOf(*window);
    ASSERT_TRUE(pumpUntilStill(area));
    DrawnAreas drawn;
    g_signal_connect_after(area, "draw", G_CALLBACK(DrawnAreas::record), &drawn);

    // Many turns of tasks that touch no view: the next frame finds nothing
    // to draw.
    for (int turn = 0; turn < 20; ++turn) {
        for (int i = 0; i < 50; ++i)
            dispatch_async(dispatch_get_main_queue(), [] {});
        ASSERT_TRUE(pumpUntil([] { return DispatchMainQueue::pendingCount() == 0; }));
    }
    EXPECT_EQ(pumpOneFrame(area), 0);
    EXPECT_EQ(drawn.areas.size(), 0u);

    // A task that changes one view's layer: that view's area is drawn, and
    // shows the change; the frame after it draws nothing more.
    dispatch_async(dispatch_get_main_queue(),
                   [&] { leaf->layer()->setBackgroundColor(CGColorCreateSRGB(0, 0, 1, 1)); });
    ASSERT_TRUE(pumpUntil([&] { return !drawn.areas.empty(); }));
    EXPECT_EQ(pumpOneFrame(area), 0);
    ASSERT_EQ(drawn.areas.size(), 1u);
    // From the top left: y = 100 - (10 + 20).
    EXPECT_EQ(drawn.areas[0].x, 10);
    EXPECT_EQ(drawn.areas[0].y, 70);
    EXPECT_EQ(drawn.areas[0].width, 20);
    EXPECT_EQ(drawn.areas[0].height, 20);
    EXPECT_EQ(pixel(15, 75), 0x0000ffu);
    EXPECT_EQ(pixel(5, 75), 0xff0000u);
    EXPECT_EQ(pixel(35, 75), 0xff0000u);
    g_signal_handlers_disconnect_by_data(area, &drawn);
}

TEST_F(Backend, AClickThatClosesItsWindowClosesIt) {
    open(NSWindowStyleMaskTitled | NSWindowStyleMaskClosable, CGSizeMake(200, 100));
    content->addSubview(NSView::create<Closer>(CGRectMake(0, 0, 50, 50)));
    mouse(GDK_BUTTON_PRESS, 10, 90, 1000);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->peer(), nullptr);
    EXPECT_TRUE(NSApp()->windows().empty());
    ASSERT_TRUE(pumpUntil([] { return !g_main_context_pending(nullptr); }));
}

TEST(BackendLoop, RunsUntilStoppedDrainingTasksQueuedFromAnyThread) {
    std::shared_ptr<NSError> error;
    ASSERT_TRUE(GtkBackendInstall(&error));
    std::vector<int> order;
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        dispatch_async(dispatch_get_main_queue(), [&] {
            order.push_back(1);
            // A task queued by a task runs on a later turn.
            dispatch_async(dispatch_get_main_queue(), [&] {
                order.push_back(3);
                NSApp()->stop(nullptr);
            });
            order.push_back(2);
        });
    });
    NSApp()->run(); // returns once the second task has stopped it
    other.join();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(NSApp()->isRunning());
}

// Another program destroys a window; this one hears of it from an error
// about the window before the display's news of it, and closes the window
// meanwhile. What it asks of the window until it has closed it fails
// quietly; an error after that reaches the toolkit again.
#ifdef GDK_WINDOWING_X11
TEST_F(Backend, ErrorsAfterADestroyedWindowClosedAreReportedAgain) {
    open(NSWindowStyleMaskTitled, CGSizeMake(200, 100));
    GdkWindow* real = gtk_widget_get_window(GtkBackendToplevelOf(*window));
    if (!GDK_IS_X11_WINDOW(real))
        GTEST_SKIP() << "not an X11 display";
    GdkDisplay* gdk = gdk_window_get_display(real);
    Display* x11 = GDK_DISPLAY_XDISPLAY(gdk);
    const Window xid = GDK_WINDOW_XID(real);
    gdk_display_sync(gdk);

    Display* other = XOpenDisplay(DisplayString(x11));
    ASSERT_NE(other, nullptr);
    XDestroyWindow(other, xid);
    XSync(other, False);
    XCloseDisplay(other);

    // Asks of the window it has (the reply, an error, is read here).
    gdk_x11_display_error_trap_push(gdk);
    XMapWindow(x11, xid);
    EXPECT_EQ(gdk_x11_display_error_trap_pop(gdk), 0);
    // Closed before the news: what closing asks of the window fails too, and
    // the news comes for a window that is no peer's.
    window->close();
    EXPECT_EQ(window->peer(), nullptr);
    ASSERT_TRUE(pumpUntil([] { return !g_main_context_pending(nullptr); }));

    // The same request for the window now gone, and one for no window.
    for (const Window target : {xid, Window(0)}) {
        gdk_x11_display_error_trap_push(gdk);
        XMapWindow(x11, target);
        EXPECT_EQ(gdk_x11_display_error_trap_pop(gdk), BadWindow) << "window " << target;
    }
}
#endif
