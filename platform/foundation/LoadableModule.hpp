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
// once with this process's libraries; made with one thread in mind, as the
// child has only the thread that forked it): a module that kills the child or
// makes it fail is reported and never loaded here. The child runs the
// module's start-up code and, unloading it again, its clean-up code; it
// leaves no core dump, writes nothing to this process's streams and ends
// without running exit handlers. Both load the module by its path, and the
// path must still name the checked file, unchanged, after the trial.
#pragma once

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

// Checks the module at `path` as above and hands it to dlopen with `flags`
// (after a trial load in a child when `trial` asks for one). The handle, or
// null with `outReason` (when given) set to why, as the end of a sentence
// that names no path: what is wrong with the file ("not a regular file"),
// what the trial load came to ("killed by SIGSEGV while loading ...") or the
// system loader's own message.
void* openLoadableModule(const std::string& path, int flags, std::string* outReason,
                         ModuleTrial trial = ModuleTrial::None);
