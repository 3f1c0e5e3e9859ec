#include "platform/gtk/GtkBackend.hpp"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <X11/Xlibint.h> // XESetWireToError
#include <gdk/gdkx.h>
#undef min
#undef max
#endif

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <unistd.h>

#include "platform/appkit/NSApplication.hpp"
#include "platform/appkit/NSEvent.hpp"
#include "platform/appkit/NSView.hpp"
#include "platform/appkit/NSViewRendering.hpp"
#include "platform/appkit/NSWindow.hpp"
#include "platform/coregraphics/CGContext.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/gtk/GtkMainMenu.hpp"

namespace {

class GtkBackend;

#ifdef GDK_WINDOWING_X11
// Ends what is dropped of the errors for the window `xid` (below).
void windowClosed(Display* display, unsigned long xid);
#endif

// The real window of one NSWindow: a toplevel holding a menu bar slot above
// a drawing area that shows the content view.
class GtkWindowPeer : public NSWindowPeer {
  public:
    GtkWindowPeer(NSWindow& window, std::shared_ptr<GtkBackend> backend);
    ~GtkWindowPeer() override;

    void orderFront() override;
    void orderOut() override;
    void setTitle(const std::string& title) override;
    void setContentRect(CGRect contentRect) override;
    void setNeedsDisplay() override;
    // Asks GTK to redraw the areas the window's views need drawn, after a
    // layout pass; nothing when none do.
    void queueDisplay();

    void installMenu(const std::shared_ptr<NSMenu>& menu);
    GtkWidget* toplevel() const { return toplevel_; }
    GtkWidget* area() const { return area_; }
    // Whether `xid` is this window's X11 window (once it has one).
    bool hasX11Window(unsigned long xid) const;
    // Another program destroyed the real window: the window closes.
    void destroyedElsewhere();

  private:
    std::shared_ptr<NSWindow> window() const {
        return std::static_pointer_cast<NSWindow>(window_.lock());
    }
    // Moves the window so that its content area (below the menu bar) lies
    // at a content rectangle given from the screen's bottom left.
    void place(CGRect contentRect);
    void sendMouse(NSEventType type, double x, double y, guint state, guint32 time);

    static gboolean onDraw(GtkWidget* widget, cairo_t* cr, gpointer self);
    static void onSizeAllocate(GtkWidget* widget, GdkRectangle* allocation, gpointer self);
    static gboolean onButtonPress(GtkWidget* widget, GdkEventButton* event, gpointer self);
    static gboolean onButtonRelease(GtkWidget* widget, GdkEventButton* event, gpointer self);
    static gboolean onMotion(GtkWidget* widget, GdkEventMotion* event, gpointer self);
    static gboolean onGrabBroken(GtkWidget* widget, GdkEventGrabBroken* event, gpointer self);
    static gboolean onDelete(GtkWidget* widget, GdkEvent* event, gpointer self);
    static void onScaleFactor(GObject* object, GParamSpec* spec, gpointer self);
    static gboolean onDisplayIdle(gpointer self);

    std::weak_ptr<NSObject> window_;
    // Kept alive by every real window: a window may outlive the
    // application's hold on its backend (at exit, or when it is replaced).
    std::shared_ptr<GtkBackend> backend_;
    GtkWidget* toplevel_ = nullptr;
    GtkWidget* menuSlot_ = nullptr;
    GtkWidget* area_ = nullptr;
    cairo_surface_t* frame_ = nullptr; // the last frame drawn
    guint displayIdle_ = 0;            // a queueDisplay to come
    bool resizable_ = false;
    bool allocating_ = false; // inside a size allocation from GTK
    // The primary button: down since a press we sent, and the click count.
    bool pressed_ = false;
    NSInteger clickCount_ = 0;
    guint32 lastPressTime_ = 0;
    double lastPressX_ = 0, lastPressY_ = 0;
};

class GtkBackend : public NSWindowingBackend, public std::enable_shared_from_this<GtkBackend> {
  public:
    std::unique_ptr<NSWindowPeer> makePeer(NSWindow& window) override {
        auto peer = std::make_unique<GtkWindowPeer>(window, shared_from_this());
        peers_.push_back(peer.get());
        peer->installMenu(menu_);
        return peer;
    }
    void forget(GtkWindowPeer* peer) { std::erase(peers_, peer); }
    GtkWindowPeer* peerWithX11Window(unsigned long xid) const {
        for (auto* peer : peers_) {
            if (peer->hasX11Window(xid))
                return peer;
        }
        return nullptr;
    }
    // What an event or a main-queue turn changed, queued for drawing.
    void queueDisplay() {
        // A copy: a layout pass could close a window.
        const auto peers = peers_;
        for (auto* peer : peers) {
            if (std::find(peers_.begin(), peers_.end(), peer) != peers_.end())
                peer->queueDisplay();
        }
    }

    CGRect screenFrame() override {
        GdkRectangle geometry{0, 0, 1280, 1024}, work = geometry;
        if (GdkMonitor* m = monitor()) {
            gdk_monitor_get_geometry(m, &geometry);
            gdk_monitor_get_workarea(m, &work);
        }
        // From the monitor's top left, y down, to its bottom left, y up.
        return CGRectMake(work.x, geometry.y + geometry.height - (work.y + work.height), work.width,
                          work.height);
    }
    CGFloat screenHeight() {
        GdkRectangle geometry{0, 0, 1280, 1024};
        if (GdkMonitor* m = monitor())
            gdk_monitor_get_geometry(m, &geometry);
        return geometry.y + geometry.height;
    }
    CGFloat backingScaleFactor() override {
        GdkMonitor* m = monitor();
        return m ? gdk_monitor_get_scale_factor(m) : 1;
    }

    void setMainMenu(const std::shared_ptr<NSMenu>& menu) override {
        menu_ = menu;
        for (auto* peer : peers_)
            peer->installMenu(menu_);
    }

    void run() override {
        if (stopRequested_) {
            stopRequested_ = false;
            return;
        }
        GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
        loop_ = loop;
        g_main_loop_run(loop);
        loop_ = nullptr;
        g_main_loop_unref(loop);
        stopRequested_ = false;
    }
    void stop() override {
        if (loop_ != nullptr)
            g_main_loop_quit(loop_);
        else
            stopRequested_ = true;
    }

  private:
    static GdkMonitor* monitor() {
        GdkDisplay* display = gdk_display_get_default();
        if (display == nullptr)
            return nullptr;
        GdkMonitor* m = gdk_display_get_primary_monitor(display);
        return m ? m : gdk_display_get_monitor(display, 0);
    }

    std::vector<GtkWindowPeer*> peers_;
    std::shared_ptr<NSMenu> menu_;
    GMainLoop* loop_ = nullptr;
    bool stopRequested_ = false;
};

// ---- the main queue in GTK's main loop -------------------------------------

std::atomic<bool> drainScheduled{false};
std::weak_ptr<GtkBackend> installedBackend; // main thread only

gboolean drainMainQueue(gpointer) {
    // Cleared first: a task queued from here on schedules another drain.
    drainScheduled.store(false);
    if (DispatchMainQueue::drain() > 0)
        if (auto backend = installedBackend.lock())
            backend->queueDisplay();
    return G_SOURCE_REMOVE;
}

void scheduleDrain() {
    if (!drainScheduled.exchange(true))
        g_idle_add_full(G_PRIORITY_DEFAULT, drainMainQueue, nullptr, nullptr);
}

// ---- the window ------------------------------------------------------------

// A length in points as GTK takes a widget or window size: whole, at least 1.
int widgetLength(CGFloat length) {
    return std::max(1, static_cast<int>(std::lround(length)));
}

GtkWindowPeer::GtkWindowPeer(NSWindow& window, std::shared_ptr<GtkBackend> backend)
    : window_(window.weak_from_this()), backend_(std::move(backend)) {
    resizable_ = (window.styleMask() & NSWindowStyleMaskResizable) != 0;
    toplevel_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_ref_sink(toplevel_);
    gtk_window_set_title(GTK_WINDOW(toplevel_), window.title().c_str());
    gtk_window_set_resizable(GTK_WINDOW(toplevel_), resizable_);
    gtk_window_set_decorated(GTK_WINDOW(toplevel_),
                             (window.styleMask() & NSWindowStyleMaskTitled) != 0);
    gtk_window_set_deletable(GTK_WINDOW(toplevel_),
                             (window.styleMask() & NSWindowStyleMaskClosable) != 0);
    // A position is that of the window itself: a window manager puts its
    // frame around it rather than at it.
    gtk_window_set_gravity(GTK_WINDOW(toplevel_), GDK_GRAVITY_STATIC);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    menuSlot_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    area_ = gtk_drawing_area_new();
    gtk_widget_set_hexpand(area_, TRUE);
    gtk_widget_set_vexpand(area_, TRUE);
    gtk_box_pack_start(GTK_BOX(box), menuSlot_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), area_, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(toplevel_), box);

    gtk_widget_add_events(area_, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                     GDK_BUTTON1_MOTION_MASK);
    g_signal_connect(area_, "draw", G_CALLBACK(onDraw), this);
    g_signal_connect(area_, "size-allocate", G_CALLBACK(onSizeAllocate), this);
    g_signal_connect(area_, "button-press-event", G_CALLBACK(onButtonPress), this);
    g_signal_connect(area_, "button-release-event", G_CALLBACK(onButtonRelease), this);
    g_signal_connect(area_, "motion-notify-event", G_CALLBACK(onMotion), this);
    g_signal_connect(area_, "grab-broken-event", G_CALLBACK(onGrabBroken), this);
    g_signal_connect(area_, "notify::scale-factor", G_CALLBACK(onScaleFactor), this);
    g_signal_connect(toplevel_, "delete-event", G_CALLBACK(onDelete), this);

    const CGRect rect = window.contentRect();
    const int width = widgetLength(rect.size.width);
    const int height = widgetLength(rect.size.height);
    if (resizable_)
        gtk_window_set_default_size(GTK_WINDOW(toplevel_), width, height);
    else
        gtk_widget_set_size_request(area_, width, height);
    place(rect);
    window.setBackingScaleFactor(gtk_widget_get_scale_factor(area_));
}

GtkWindowPeer::~GtkWindowPeer() {
    backend_->forget(this);
    if (displayIdle_ != 0)
        g_source_remove(displayIdle_);
    g_signal_handlers_disconnect_by_data(area_, this);
    g_signal_handlers_disconnect_by_data(toplevel_, this);
#ifdef GDK_WINDOWING_X11
    GdkWindow* real = gtk_widget_get_window(toplevel_);
    Display* display =
        real != nullptr && GDK_IS_X11_WINDOW(real) ? GDK_WINDOW_XDISPLAY(real) : nullptr;
    const unsigned long xid = display != nullptr ? gdk_x11_window_get_xid(real) : 0;
#endif
    gtk_widget_destroy(toplevel_);
#ifdef GDK_WINDOWING_X11
    if (display != nullptr)
        windowClosed(display, xid);
#endif
    g_object_unref(toplevel_);
    if (frame_ != nullptr)
        cairo_surface_destroy(frame_);
}

void GtkWindowPeer::installMenu(const std::shared_ptr<NSMenu>& menu) {
    GtkMainMenuInstall(GTK_WINDOW(toplevel_), GTK_BOX(menuSlot_), menu);
    gtk_widget_show_all(menuSlot_);
    // Not shown yet: the menu bar's height moves the window up.
    if (!gtk_widget_get_visible(toplevel_))
        if (auto window = this->window())
            place(window->contentRect());
}

void GtkWindowPeer::place(CGRect rect) {
    // The window's own top-left corner is the menu bar's height above the
    // content's.
    int menuHeight = 0;
    gtk_widget_get_preferred_height(menuSlot_, nullptr, &menuHeight);
    const double top = backend_->screenHeight() - (rect.origin.y + rect.size.height) - menuHeight;
    gtk_window_move(GTK_WINDOW(toplevel_), static_cast<int>(std::lround(rect.origin.x)),
                    static_cast<int>(std::lround(top)));
}

void GtkWindowPeer::orderFront() {
    gtk_widget_show_all(toplevel_);
    gtk_window_present(GTK_WINDOW(toplevel_));
}

void GtkWindowPeer::orderOut() {
    gtk_widget_hide(toplevel_);
}

void GtkWindowPeer::setTitle(const std::string& title) {
    gtk_window_set_title(GTK_WINDOW(toplevel_), title.c_str());
}

void GtkWindowPeer::setContentRect(CGRect rect) {
    gtk_widget_queue_draw(area_);
    if (allocating_)
        return; // GTK gave us this size
    const int width = widgetLength(rect.size.width);
    const int height = widgetLength(rect.size.height);
    if (resizable_) {
        int menuHeight = 0;
        gtk_widget_get_preferred_height(menuSlot_, nullptr, &menuHeight);
        gtk_window_resize(GTK_WINDOW(toplevel_), width, height + menuHeight);
    } else {
        gtk_widget_set_size_request(area_, width, height);
    }
    place(rect);
}

void GtkWindowPeer::setNeedsDisplay() {
    // Soon, before GTK's next frame: whatever else changes meanwhile joins.
    if (displayIdle_ == 0)
        displayIdle_ = g_idle_add_full(GDK_PRIORITY_REDRAW - 10, onDisplayIdle, this, nullptr);
}

gboolean GtkWindowPeer::onDisplayIdle(gpointer self) {
    auto* peer = static_cast<GtkWindowPeer*>(self);
    peer->displayIdle_ = 0;
    peer->queueDisplay();
    return G_SOURCE_REMOVE;
}

void GtkWindowPeer::queueDisplay() {
    auto window = this->window();
    if (!window)
        return;
    // Layout first: it may move what is to be drawn.
    window->layoutIfNeeded();
    if (!window->viewsNeedDisplay())
        return;
    // Window coordinates (from the content's bottom left, y up) to the
    // widget's (from its top left, y down), in whole points.
    const int height = gtk_widget_get_allocated_height(area_);
    for (const CGRect& r : window->takeRectsNeedingDisplay()) {
        const int x = static_cast<int>(std::floor(CGRectGetMinX(r)));
        const int right = static_cast<int>(std::ceil(CGRectGetMaxX(r)));
        const int top = height - static_cast<int>(std::ceil(CGRectGetMaxY(r)));
        const int bottom = height - static_cast<int>(std::floor(CGRectGetMinY(r)));
        if (right > x && bottom > top)
            gtk_widget_queue_draw_area(area_, x, top, right - x, bottom - top);
    }
}

gboolean GtkWindowPeer::onDraw(GtkWidget* widget, cairo_t* cr, gpointer self) {
    auto* peer = static_cast<GtkWindowPeer*>(self);
    auto window = peer->window();
    if (!window)
        return FALSE;
    window->layoutIfNeeded();
    auto view = window->contentView();
    if (!view)
        return FALSE;
    // Drawn into a bitmap of the window's pixels first, then copied: the
    // window shows exactly what the renderer draws off screen, whatever the
    // display's own compositing would make of images and edges. The bitmap
    // is kept from frame to frame; only the area GTK asks for (the clip, in
    // whole points) is drawn again, which gives the same pixels there as
    // drawing everything would.
    const int scale = gtk_widget_get_scale_factor(widget);
    const int width = gtk_widget_get_allocated_width(widget) * scale;
    const int height = gtk_widget_get_allocated_height(widget) * scale;
    if (width <= 0 || height <= 0)
        return FALSE;
    // A new bitmap (a new size or scale) is drawn whole.
    bool whole = false;
    double sx = 0;
    if (peer->frame_ != nullptr)
        cairo_surface_get_device_scale(peer->frame_, &sx, nullptr);
    if (peer->frame_ == nullptr || cairo_image_surface_get_width(peer->frame_) != width ||
        cairo_image_surface_get_height(peer->frame_) != height || sx != scale) {
        if (peer->frame_ != nullptr)
            cairo_surface_destroy(peer->frame_);
        peer->frame_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
        cairo_surface_set_device_scale(peer->frame_, scale, scale);
        whole = true;
    }
    cairo_t* frame = cairo_create(peer->frame_);
    if (!whole) {
        cairo_rectangle_list_t* clip = cairo_copy_clip_rectangle_list(cr);
        if (clip->status == CAIRO_STATUS_SUCCESS) {
            for (int i = 0; i < clip->num_rectangles; ++i) {
                const cairo_rectangle_t& r = clip->rectangles[i];
                const double x1 = std::floor(r.x), y1 = std::floor(r.y);
                cairo_rectangle(frame, x1, y1, std::ceil(r.x + r.width) - x1,
                                std::ceil(r.y + r.height) - y1);
            }
            cairo_clip(frame);
        }
        cairo_rectangle_list_destroy(clip);
    }
    cairo_set_operator(frame, CAIRO_OPERATOR_CLEAR);
    cairo_paint(frame);
    cairo_set_operator(frame, CAIRO_OPERATOR_OVER);
    {
        auto context = std::make_shared<CGContext>(frame); // takes the reference
        NSViewDrawHierarchy(*view, context, scale);
    }
    cairo_surface_flush(peer->frame_);
    cairo_save(cr);
    cairo_set_source_surface(cr, peer->frame_, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    return FALSE;
}

void GtkWindowPeer::onSizeAllocate(GtkWidget*, GdkRectangle* allocation, gpointer self) {
    auto* peer = static_cast<GtkWindowPeer*>(self);
    auto window = peer->window();
    if (!window)
        return;
    const CGSize now = window->contentRect().size;
    if (allocation->width == now.width && allocation->height == now.height)
        return;
    peer->allocating_ = true;
    window->setContentSize(CGSizeMake(allocation->width, allocation->height));
    peer->allocating_ = false;
}

void GtkWindowPeer::sendMouse(NSEventType type, double x, double y, guint state, guint32 time) {
    auto window = this->window();
    if (!window)
        return;
    NSEventModifierFlags flags = 0;
    if (state & GDK_SHIFT_MASK)
        flags |= NSEventModifierFlagShift;
    if (state & GDK_CONTROL_MASK)
        flags |= NSEventModifierFlagControl;
    if (state & GDK_MOD1_MASK)
        flags |= NSEventModifierFlagOption;
    if (state & (GDK_SUPER_MASK | GDK_META_MASK))
        flags |= NSEventModifierFlagCommand;
    // Window coordinates: from the content's bottom left, y up.
    const double height = gtk_widget_get_allocated_height(area_);
    auto event = NSEvent::mouseEventWithType(type, CGPointMake(x, height - y), flags, time / 1000.0,
                                             window, clickCount_);
    // The event may close the window and so end this peer (a close button):
    // nothing of it is touched after the event.
    auto backend = backend_;
    window->sendEvent(event.get());
    backend->queueDisplay();
}

gboolean GtkWindowPeer::onButtonPress(GtkWidget* widget, GdkEventButton* event, gpointer self) {
    auto* peer = static_cast<GtkWindowPeer*>(self);
    // GTK adds a double-press event after the second press; the click count
    // is our own, from the same settings.
    if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY)
        return TRUE;
    gint doubleTime = 400, doubleDistance = 5;
    g_object_get(gtk_widget_get_settings(widget), "gtk-double-click-time", &doubleTime,
                 "gtk-double-click-distance", &doubleDistance, nullptr);
    const bool again = peer->clickCount_ > 0 &&
                       event->time - peer->lastPressTime_ <= static_cast<guint32>(doubleTime) &&
                       std::fabs(event->x - peer->lastPressX_) <= doubleDistance &&
                       std::fabs(event->y - peer->lastPressY_) <= doubleDistance;
    peer->clickCount_ = again ? peer->clickCount_ + 1 : 1;
    peer->lastPressTime_ = event->time;
    peer->lastPressX_ = event->x;
    peer->lastPressY_ = event->y;
    peer->pressed_ = true;
    peer->sendMouse(NSEventType::LeftMouseDown, event->x, event->y, event->state, event->time);
    return TRUE;
}

gboolean GtkWindowPeer::onButtonRelease(GtkWidget*, GdkEventButton* event, gpointer self) {
    auto* peer = static_cast<GtkWindowPeer*>(self);
    if (event->button != GDK_BUTTON_PRIMARY || !peer->pressed_)
        return TRUE;
    peer->pressed_ = false;
    peer->sendMouse(NSEventType::LeftMouseUp, event->x, event->y, event->state, event->time);
    return TRUE;
}

gboolean GtkWindowPeer::onMotion(GtkWidget*, GdkEventMotion* event, gpointer self) {
    auto* peer = static_cast<GtkWindowPeer*>(self);
    if (peer->pressed_ && (event->state & GDK_BUTTON1_MASK))
        peer->sendMouse(NSEventType::LeftMouseDragged, event->x, event->y, event->state,
                        event->time);
    return TRUE;
}

gboolean GtkWindowPeer::onGrabBroken(GtkWidget*, GdkEventGrabBroken*, gpointer self) {
    auto* peer = static_cast<GtkWindowPeer*>(self);
    if (peer->pressed_) {
        peer->pressed_ = false;
        if (auto window = peer->window())
            window->cancelMouseTracking();
    }
    return FALSE;
}

gboolean GtkWindowPeer::onDelete(GtkWidget*, GdkEvent*, gpointer self) {
    // Closing gives up this peer: nothing of it may be touched afterwards.
    if (auto window = static_cast<GtkWindowPeer*>(self)->window())
        window->performClose(nullptr);
    return TRUE;
}

bool GtkWindowPeer::hasX11Window(unsigned long xid) const {
#ifdef GDK_WINDOWING_X11
    GdkWindow* window = gtk_widget_get_window(toplevel_);
    return window != nullptr && GDK_IS_X11_WINDOW(window) && gdk_x11_window_get_xid(window) == xid;
#else
    (void)xid;
    return false;
#endif
}

GtkBackendWindowDestroyedHandler windowDestroyedHandler; // main thread only

void GtkWindowPeer::destroyedElsewhere() {
    auto window = this->window();
    if (!window)
        return;
    if (windowDestroyedHandler)
        windowDestroyedHandler(*window);
    // Gives up this peer and destroys its widgets: what that asks of the
    // display about the window fails (onErrorFromTheDisplay).
    window->close();
}

void GtkWindowPeer::onScaleFactor(GObject*, GParamSpec*, gpointer self) {
    auto* peer = static_cast<GtkWindowPeer*>(self);
    // The window tells its views, which make their layer contents again.
    if (auto window = peer->window())
        window->setBackingScaleFactor(gtk_widget_get_scale_factor(peer->area_));
}

// ---- a lost display ---------------------------------------------------------

GtkBackendDisplayLostHandler displayLostHandler; // main thread only

#ifdef GDK_WINDOWING_X11
XIOErrorHandler toolkitIOErrorHandler = nullptr;

// Xlib calls this when the connection breaks; it must not return into the
// library, which would end the process itself.
int onDisplayLost(Display* display) {
    if (!displayLostHandler) {
        if (toolkitIOErrorHandler != nullptr)
            return toolkitIOErrorHandler(display);
        _exit(1);
    }
    int status = 1;
    try {
        status = displayLostHandler(display != nullptr ? DisplayString(display) : "");
    } catch (...) {
    }
    std::fflush(nullptr);
    _exit(status);
}
#endif

// ---- a window destroyed by another program ----------------------------------

#ifdef GDK_WINDOWING_X11
GtkWindowPeer* peerWithX11Window(unsigned long xid) {
    auto backend = installedBackend.lock();
    return backend ? backend->peerWithX11Window(xid) : nullptr;
}

// Any program on the display may destroy a window of ours. The requests
// this one made from then on until it closed the window (hearing of it)
// fail, and so may others that build on what those made (a picture on a
// pixmap for the window): no fault of this program. Their errors are
// dropped before any error handler or trap of the toolkit sees them.
//
// A window's going, in request numbers: from the first made after the window
// was gone (or the first known to have failed for it) to the first made
// after it closed (0 while it is still open). Every window that has a going
// closes (another program destroyed it, or this one closes it first), which
// ends it; an ended going is forgotten once no error of its can come.
struct WindowGoing {
    unsigned long window;
    unsigned long from;
    unsigned long to;
};
std::vector<WindowGoing> windowsGoing; // main thread only

// The going under way of the window `xid`, begun at `from` at the latest.
WindowGoing& goingOf(unsigned long xid, unsigned long from) {
    for (auto& going : windowsGoing) {
        if (going.window == xid && going.to == 0) {
            going.from = std::min(going.from, from);
            return going;
        }
    }
    return windowsGoing.emplace_back(WindowGoing{xid, from, 0});
}

void windowClosed(Display* display, unsigned long xid) {
    for (auto& going : windowsGoing) {
        if (going.window == xid && going.to == 0)
            going.to = XNextRequest(display);
    }
}

// The display answers requests in order: once it has told of `request`,
// no error can come for an earlier one.
void forgetGoingsEndedBy(unsigned long request) {
    std::erase_if(windowsGoing,
                  [&](const WindowGoing& going) { return going.to != 0 && going.to <= request; });
}

using WireToError = Bool (*)(Display*, XErrorEvent*, xError*);
WireToError toolkitWireToError[256] = {}; // by error code

// Every error from the display comes here first (false: dropped).
Bool onErrorFromTheDisplay(Display* display, XErrorEvent* error, xError* wire) {
    const unsigned long request = error->serial;
    forgetGoingsEndedBy(request);
    // A window of ours that does not exist any more is one that another
    // program destroyed: its going began here at the latest.
    if ((wire->errorCode == BadWindow || wire->errorCode == BadDrawable) &&
        peerWithX11Window(wire->resourceID) != nullptr)
        goingOf(wire->resourceID, request);
    for (const auto& going : windowsGoing) {
        if (request >= going.from && (going.to == 0 || request < going.to))
            return False;
    }
    const WireToError toolkit = toolkitWireToError[wire->errorCode];
    return toolkit != nullptr ? toolkit(display, error, wire) : True;
}

// Sees every event before GTK does: a window of ours destroyed (not by us:
// a window we close is no peer's any more) is closed before GTK, which would
// keep running without it, hears of it.
GdkFilterReturn onX11Event(GdkXEvent* xevent, GdkEvent*, gpointer) {
    const auto* event = static_cast<const XEvent*>(xevent);
    // The event's serial is the last request done before it was sent.
    forgetGoingsEndedBy(event->xany.serial);
    if (event->type != DestroyNotify || event->xdestroywindow.event != event->xdestroywindow.window)
        return GDK_FILTER_CONTINUE;
    const unsigned long xid = event->xdestroywindow.window;
    if (auto* peer = peerWithX11Window(xid)) {
        // The event tells the last request done before the window went.
        goingOf(xid, event->xany.serial + 1);
        peer->destroyedElsewhere();
        // Ended when its peer went, if closing the window took it.
        windowClosed(event->xany.display, xid);
    }
    return GDK_FILTER_CONTINUE;
}
#endif

void watchTheDisplay() {
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
        XIOErrorHandler previous = XSetIOErrorHandler(onDisplayLost);
        if (previous != onDisplayLost)
            toolkitIOErrorHandler = previous;
        Display* x11 = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
        for (int code = 1; code < 256; ++code)
            toolkitWireToError[code] = XESetWireToError(x11, code, onErrorFromTheDisplay);
        gdk_window_add_filter(nullptr, onX11Event, nullptr);
    }
#endif
}

GtkWindowPeer* peerOf(const NSWindow& window) {
    return dynamic_cast<GtkWindowPeer*>(window.peer());
}

} // namespace

bool GtkBackendInstall(std::shared_ptr<NSError>* outError) {
    static bool installed = false;
    if (installed)
        return true;
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = std::getenv("DISPLAY");
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        std::string reason;
        if ((display == nullptr || *display == '\0') && (wayland == nullptr || *wayland == '\0'))
            reason = "no display to open windows on (DISPLAY is not set)";
        else
            reason =
                std::string("cannot open the display ") + (display && *display ? display : wayland);
        return setError(outError, NSCocoaErrorDomain, NSFileReadUnknownError, reason);
    }
    installed = true;
    watchTheDisplay();
    auto backend = std::make_shared<GtkBackend>();
    installedBackend = backend;
    NSApplication::setBackend(backend);
    DispatchMainQueue::setWakeUpHandler(scheduleDrain);
    if (DispatchMainQueue::pendingCount() > 0)
        scheduleDrain();
    return true;
}

void GtkBackendSetDisplayLostHandler(GtkBackendDisplayLostHandler handler) {
    displayLostHandler = std::move(handler);
}

void GtkBackendSetWindowDestroyedHandler(GtkBackendWindowDestroyedHandler handler) {
    windowDestroyedHandler = std::move(handler);
}

GtkWidget* GtkBackendToplevelOf(const NSWindow& window) {
    auto* peer = peerOf(window);
    return peer ? peer->toplevel() : nullptr;
}

GtkWidget* GtkBackendContentWidgetOf(const NSWindow& window) {
    auto* peer = peerOf(window);
    return peer ? peer->area() : nullptr;
}
