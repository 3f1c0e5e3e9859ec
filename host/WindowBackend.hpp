// The window backend for auhost edit, loaded when it is first needed: the
// host's other commands never load the window library (GTK and what it
// pulls in). The library is the one beside the platform library this process
// runs with (the bundle's Contents/Frameworks), so the two always come from
// the same build.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/NSError.hpp"

// Loads the window library and installs its backend (see GtkBackendInstall).
// False, with the error set, when the library cannot be loaded or there is no
// display.
bool installWindowBackend(std::shared_ptr<NSError>* outError);

// What to do when the display is lost while windows are open: called with
// the display's name; the process then ends with the status it returns (see
// GtkBackendSetDisplayLostHandler). An empty function clears it. Only once
// the backend is installed.
void setWindowBackendDisplayLostHandler(std::function<int(const std::string&)> handler);

// What to do when another program destroys the window (see
// GtkBackendSetWindowDestroyedHandler): called before the window closes. An
// empty function clears it. Only once the backend is installed.
void setWindowBackendWindowDestroyedHandler(std::function<void()> handler);
