// auhost edit: the plug-in's editor in a real window.
//
// The unit is made and the host's settings (-s, -P, -p) applied first; the
// editor then opens in a resizable window at its preferred content size and
// the command runs until the window is closed (status 0). --log prints each
// parameter change the host hears as "identifier value" (as -p takes it: On
// or Off for a switch, else six significant digits) on the standard output,
// so -S may not name that too; --automate ID moves that parameter from a
// host thread about 30 times a second; -S saves the state when the window
// has closed (its destination is tried before the window opens). A session
// ended from outside the window saves the state all the same and says how
// it ended in one line: a lost display ends the process with status 1, a
// window destroyed by another program fails the command (status 1) and an
// interrupt (SIGINT, SIGTERM, SIGHUP; one ignored when auhost started stays
// ignored) with status 130, as does a log whose reader has gone (the window
// library ignores SIGPIPE, so the write fails with EPIPE). An interrupt
// while the state is being saved, however the session ended, or a second
// interrupt, ends the command at once (status 130), saying that the state
// was not saved.
#pragma once

#include "host/HostSession.hpp"

// Throws HostError (no display, no editor, a bad option).
void commandEdit(HostSession& session);

// A parameter change as --log prints it: "identifier value", the value as -p
// takes it back (On or Off for a switch, else six significant digits).
std::string parameterLogLine(const AUParameter& parameter, AUValue value);
