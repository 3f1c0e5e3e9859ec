// auhost edit: the plug-in's editor in a real window.
//
// The unit is made and the host's settings (-s, -P, -p) applied first; the
// editor then opens in a resizable window at its preferred content size and
// the command runs until the window is closed (status 0). --log prints each
// parameter change the host hears as "identifier value" (six significant
// digits); --automate ID moves that parameter from a host thread about 30
// times a second; -S saves the state when the window has closed (its
// destination is tried before the window opens). When the display is lost,
// one line says so, the state is saved all the same and the process ends
// with status 1.
#pragma once

#include "host/HostSession.hpp"

// Throws HostError (no display, no editor, a bad option).
void commandEdit(HostSession& session);
