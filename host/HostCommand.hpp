// The auhost command line: drives an audio unit the way an audio host does.
//
//   auhost render [options] INPUT OUTPUT   render a file through the unit
//   auhost demo [options] [OUTPUT]         render built-in demo material
//   auhost list [options]                  show parameters and factory presets
//   auhost snapshot [options] OUT.png      draw the plug-in's editor to a PNG
//   auhost edit [options]                  open the editor in a window
//   auhost COMMAND --help                  that command's usage
//   auhost --version                       the application bundle's version
//   auhost help [COMMAND]                  the usage of all commands, or of one
//
// Each command takes only its own options (CommandLine.hpp).
// The host finds its plug-in in the application bundle (PlugInLoading.hpp)
// and uses its principal object as the factory of every audio unit.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/HostSession.hpp"
#include "platform/audiotoolbox/AUAudioUnit.hpp"

// A source of audio units without a bundle (for tests): each call makes a
// new unit, or null with the error set.
using AudioUnitLoader = std::function<std::shared_ptr<AUAudioUnit>(std::shared_ptr<NSError>*)>;

class StandardOutputBuffer;

struct HostEnvironment {
    std::ostream& out;
    std::ostream& err;
    // Show render progress on `err` (a terminal).
    bool showProgress = false;
    // `out` is a terminal: audio and pictures are not written to it.
    bool outIsTerminal = false;
    // The buffer of `out` when it is the standard output, finished (and
    // checked) at the end of every command; else `out` is only flushed.
    StandardOutputBuffer* outBuffer = nullptr;
};

// Runs one command (`args` without the program name); returns the exit status:
// 0 success, 1 failure, 2 bad command line, 130 interrupted; every failure
// writes one line to err. A failure to write `out` (its last text included)
// fails the command. The plug-in is torn down last, once all is said (see
// HostPhase::TearingDown).
int runHost(const std::vector<std::string>& args, HostEnvironment& env, const PlugInLoader& loader);
// The same with the units of `loader` in place of a plug-in's.
int runHost(const std::vector<std::string>& args, HostEnvironment& env,
            const AudioUnitLoader& loader);

// For the handler of interrupting signals (SIGINT, SIGTERM, SIGHUP; safe
// there): true when the command under way takes the interrupt and ends
// by itself, as auhost edit does while its window is open (it saves the
// state that -S names, says so and fails with status 130); false when the
// process is to end at once, as for every other command and for a second
// interrupt.
bool passInterruptToCommand() noexcept;
// For the same handler, as it ends the process at once: the end of its
// "interrupted" line that says what became of a file the command under way
// was to write ("; the state was not saved to 'FILE'" for auhost edit -S),
// or empty. Safe there.
const char* interruptedCommandNote() noexcept;
