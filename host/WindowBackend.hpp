// The window backend for auhost edit, loaded when it is first needed: the
// host's other commands never load the window library (GTK and what it
// pulls in). The library is the one beside the platform library this process
// runs with (the bundle's Contents/Frameworks), so the two always come from
// the same build.
#pragma once

#include <memory>

#include "platform/foundation/NSError.hpp"

// Loads the window library and installs its backend (see GtkBackendInstall).
// False, with the error set, when the library cannot be loaded or there is no
// display.
bool installWindowBackend(std::shared_ptr<NSError>* outError);
