// Hands a widget a made-up primary-button event, as GTK would hand it one
// from the pointer, for window tests and benchmarks.
#pragma once

#include <gtk/gtk.h>

namespace windowtest {

// A press, release (or GTK's double press) or motion at (x, y) in the
// widget's coordinates, with the given modifier and button state.
inline void sendFakeMouse(GtkWidget* widget, GdkEventType type, double x, double y, guint32 time,
                          guint state) {
    GdkWindow* gw = gtk_widget_get_window(widget);
    GdkEvent* e = gdk_event_new(type);
    if (type == GDK_MOTION_NOTIFY) {
        e->motion.window = GDK_WINDOW(g_object_ref(gw));
        e->motion.x = x;
        e->motion.y = y;
        e->motion.time = time;
        e->motion.state = state;
    } else {
        e->button.window = GDK_WINDOW(g_object_ref(gw));
        e->button.x = x;
        e->button.y = y;
        e->button.time = time;
        e->button.button = 1;
        e->button.state = state;
    }
    gdk_event_set_device(
        e, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(gw))));
    gtk_widget_event(widget, e);
    gdk_event_free(e);
}

} // namespace windowtest
