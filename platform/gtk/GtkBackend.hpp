// The window backend on GTK 3: real windows for NSWindow, GDK mouse events
// as NSEvents, and the main queue drained in GTK's main loop.
//
// Only programs that open windows link this library. Install the backend
// once, on the main thread, before making windows:
//
//   std::shared_ptr<NSError> error;
//   if (!GtkBackendInstall(&error)) { ... error->localizedDescription() ... }
//   window->makeKeyAndOrderFront(nullptr);   // now a real window
//   NSApp()->run();                          // until stop: or terminate:
//
// What a window does:
// - after each mouse event and main-queue turn (and soon after any other
//   change), a layout pass runs and GTK is asked to redraw only the areas
//   the window's views marked as needing display (NSWindow.hpp), which the
//   view renderer (NSViewDrawHierarchy) draws clipped to them; a turn that
//   changed nothing draws nothing;
// - a resize by the user sets the content size (NSWindow::setContentSize:
//   the content view's frame follows and a layout pass runs);
// - the close button closes it (NSWindow::performClose), and so does
//   another program destroying it (GtkBackendSetWindowDestroyedHandler);
// - primary-button presses, drags and releases become NSEvents in window
//   coordinates, with the click count of double and triple clicks; a broken
//   pointer grab cancels the mouse tracking under way.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/NSError.hpp"

class NSWindow;
typedef struct _GtkWidget GtkWidget;

// Opens the display, installs the backend (NSApplication::setBackend) and
// wakes GTK's main loop for every task queued on the main queue from any
// thread. False, with the error set and nothing installed, when there is no
// display to open. A second call does nothing more and returns true.
bool GtkBackendInstall(std::shared_ptr<NSError>* outError);

// What to do when the connection to the display is lost (its server ended or
// the connection broke), on the main thread: `displayName` names the display.
// Windows cannot be used any more and the main loop cannot go on, so the
// handler is called from inside the display library; it may do any work that
// needs no display (save what is open, say what happened). The process then
// ends at once with the status the handler returns, without exit handlers or
// destructors (standard streams are flushed). Without a handler, the
// toolkit's own handling stands. Applies to X11 displays; may be set before
// or after GtkBackendInstall, and replaced or cleared (an empty function).
using GtkBackendDisplayLostHandler = std::function<int(const std::string& displayName)>;
void GtkBackendSetDisplayLostHandler(GtkBackendDisplayLostHandler handler);

// What to do when another program destroys a window (any program on an X11
// display may): called on the main thread with the window, which then
// closes as its close button would close it (NSWindow::close); what the
// toolkit asked of the window meanwhile fails quietly. Applies to X11
// displays; may be set before or after GtkBackendInstall, and replaced or
// cleared (an empty function).
using GtkBackendWindowDestroyedHandler = std::function<void(NSWindow& window)>;
void GtkBackendSetWindowDestroyedHandler(GtkBackendWindowDestroyedHandler handler);

// The GTK window behind an NSWindow and the widget that shows its content,
// or null while the window has no real window.
GtkWidget* GtkBackendToplevelOf(const NSWindow& window);
GtkWidget* GtkBackendContentWidgetOf(const NSWindow& window);
