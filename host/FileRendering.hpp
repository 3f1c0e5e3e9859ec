// auhost render and auhost demo: audio streamed from a file (or the demo
// material) through the unit, block by block, into an output file that
// appears whole or not at all.
#pragma once

#include "host/HostSession.hpp"

// auhost render [options] INPUT OUTPUT. Throws HostError.
void commandRender(HostSession& session);
// auhost demo [options] [OUTPUT]. Throws HostError.
void commandDemo(HostSession& session);
