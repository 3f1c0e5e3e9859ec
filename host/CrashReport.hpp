// What auhost says when it crashes.
//
// On SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT the process writes one line
// on its standard error and then ends by the same signal, so its exit status
// and core dump are what they would have been:
//
//   auhost: the plug-in VantrelAUMac.appex crashed (SIGSEGV) while rendering; nothing was written
//   auhost: crashed (SIGSEGV) while writing the output
//   auhost: the plug-in VantrelAUMac.appex crashed (SIGSEGV) while being torn down; the output was
//   already written
//
// The line says what was going on (the phase the host set around the work
// under way) and blames the plug-in only when the phase is a call into the
// plug-in's code. It ends with what became of the outputs: "; nothing was
// written" once an output was started and not yet committed (a named
// temporary being written is removed first, see OutputFile.hpp), "; the
// output was already written" once it was committed (or, for text on the
// standard output, sent: setCrashReportOutputWritten()), and says neither while
// outputs are being committed (a stream may have got part of its bytes). The handler runs on an
// alternate signal stack, so a stack overflow of the main thread is reported
// too; it only writes text prepared beforehand. A handler installed before
// (a sanitizer's) is run after the line, in place of the default action.
#pragma once

#include <string_view>

// What the host is doing; see crashReportPhaseText() in CrashReport.cpp for
// how the line says each.
enum class HostPhase : int {
    None,
    Loading,           // loading and starting the plug-in
    MakingUnit,        // making an audio unit with its factory
    ApplyingSettings,  // -s, -P and -p
    Listing,           // auhost list
    PreparingToRender, // formats and render resources
    Rendering,         // the render loop, and the unit's render calls in it
    SavingState,       // the unit's full state
    DrawingEditor,     // auhost snapshot
    OpeningEditor,     // the window library and the window of auhost edit
    Editing,           // the window of auhost edit open
    WritingOutput,     // an output being written (a picture encoded)
    CommittingOutput,  // outputs sent and given their names
    TearingDown,       // the units and the plug-in released after the command,
                       // and the plug-in's module as the process ends
};

// Whose code runs in a phase: a crash in the plug-in's is blamed on it.
enum class PhaseCode : int { Host, PlugIn };

// Sets the phase for its lifetime; the one before comes back when it ends.
// Neither allocates nor locks.
class HostPhaseScope {
  public:
    HostPhaseScope(HostPhase phase, PhaseCode code) noexcept;
    ~HostPhaseScope();
    HostPhaseScope(const HostPhaseScope&) = delete;
    HostPhaseScope& operator=(const HostPhaseScope&) = delete;

  private:
    int previous_;
};

// The plug-in the line names (its bundle's file name), from now on; a name
// too long is cut short.
void setCrashReportPlugInName(std::string_view name) noexcept;

// Whether the command has written all of its output (its text on the
// standard output included) and succeeded: the line then ends as it does
// once an output is committed. Set before the plug-in is torn down.
void setCrashReportOutputWritten(bool written) noexcept;

// Installs the handlers for this process, with an alternate signal stack for
// the calling thread, and unblocks the signals for it (a program that starts
// auhost may pass them on blocked). `clearProgressLine`: the standard error shows a
// progress line, which the report first clears.
void reportCrashes(bool clearProgressLine);
