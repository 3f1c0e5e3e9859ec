// Shared modules checked before the system loader sees them.
//
// The system loader trusts the file it maps: a module cut short (an
// interrupted copy or update) makes the process die of SIGBUS while the
// loader reads past the end of the file, and a module built for another
// machine is reported as "No such file or directory". So a module is first
// read through one open descriptor and checked to be a whole ELF shared
// object for the machine and word size of this process: its ELF header,
// program headers, loadable segments and section headers must all lie within
// the file.
//
// The system loader then opens the module again by its path (it has to: the
// module finds its libraries relative to its own folder), after the path is
// confirmed to still name the file that was checked. A module replaced while
// it was checked (as an installer renames a new file over it) is checked
// again from the start, a few times at most (a change of its links or
// permissions alone does not count: what is loaded stays the same). A file
// replaced or rewritten in the instant between that confirmation and the
// loader's own open is not caught; a module truncated while loaded is not
// either.
//
// No check of the file catches every kind of damage: a stray byte in the
// program headers or the dynamic section can still make the system loader
// crash or stop the process on one of its own assertions. So a module may
// first be loaded in a short-lived child process (forked, so it starts at
// once with this process's libraries): a module that kills the child, makes
// it fail or end, or keeps it past a deadline is reported and never loaded
// here. The child runs the module's start-up code and, unloading it again,
// its clean-up code, and reports each step on a pipe of its own; only a
// child that reports the module loaded and then unloaded passes (an exit
// status alone never does), whatever this process does with SIGCHLD (which
// is at its default for the trial and restored after). This process waits for
// the child itself, never for what the module's start-up code starts. The
// child leaves no core dump, writes nothing to this process's streams, ends
// without running exit handlers and never outlives this process (it is
// killed when this process ends; see also endModuleTrialNow). Both load the
// module by its path, and the path must still name the checked file,
// unchanged, after the trial.
//
// A child forked while other threads run could hang in the system loader on
// a lock one of them held at the fork, so the trial is refused (with a clear
// reason) unless this process has one thread.
#pragma once

#include <chrono>
#include <string>

// Why the regular file open on `fd` is not a whole shared object for this
// process, as the end of a sentence ("is not an ELF shared library"); empty
// when it is one. Reads the file with pread; the file offset is left alone.
std::string loadableModuleProblem(int fd);

// Where a module is loaded first.
enum class ModuleTrial {
    None,        // straight into this process
    ChildProcess // first in a short-lived child process, as above
};

// How long a trial load may take at the most, generous for a loaded machine.
inline constexpr std::chrono::milliseconds kModuleTrialDeadline{30000};

// Checks the module at `path` as above and hands it to dlopen with `flags`
// (after a trial load in a child when `trial` asks for one; the child is
// killed once `trialDeadline` has passed). The handle, or null with
// `outReason` (when given) set to why, as the end of a sentence that names
// no path: what is wrong with the file ("not a regular file"), what the
// trial load came to ("killed by SIGSEGV while loading ...", "it did not
// finish loading in a child process within 30 s ..."), that this process
// runs more than one thread (the trial is refused then), or the system
// loader's own message. Not for several threads at once.
void* openLoadableModule(const std::string& path, int flags, std::string* outReason,
                         ModuleTrial trial = ModuleTrial::None,
                         std::chrono::milliseconds trialDeadline = kModuleTrialDeadline);

// For the handler of a signal that ends the process: kills the trial child
// under way, if any, and reaps it, so that it is gone before the process
// is. Async-signal-safe.
void endModuleTrialNow() noexcept;
