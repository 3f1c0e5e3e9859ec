// The window tests' name for GTK's loop run until a condition holds
// (support/GtkWait.hpp).
#pragma once

#include "support/GtkWait.hpp"

namespace windowtest {
using testsupport::pumpUntil;
} // namespace windowtest
