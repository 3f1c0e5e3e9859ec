// auhost snapshot: the plug-in's editor drawn to a PNG file, headless.
//
// The host does what it does before showing an editor: it asks the
// plug-in's factory for a unit, applies the settings (-s, -P, -p) to it,
// asks the principal object (a view controller) for its view, sizes it
// (--size, default the editor's preferred content size), drains the main
// queue, where the editor's connection and its updates wait, and draws the
// view's tree at the chosen scale (--scale, default 1). The file appears
// only when complete.
#pragma once

#include "host/HostSession.hpp"

// Throws HostError (status 2 for a bad command line).
void commandSnapshot(HostSession& session);
