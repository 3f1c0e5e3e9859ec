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
// confirmed to still name the file that was checked. A file replaced or
// rewritten in the instant between that confirmation and the loader's own
// open is not caught; a module truncated while loaded is not either.
#pragma once

#include <string>

// Why the regular file open on `fd` is not a whole shared object for this
// process, as the end of a sentence ("is not an ELF shared library"); empty
// when it is one. Reads the file with pread; the file offset is left alone.
std::string loadableModuleProblem(int fd);

// Checks the module at `path` as above and hands it to dlopen with `flags`.
// The handle, or null with `outReason` (when given) set to why: what is wrong
// with the file as the end of a sentence ("is not a regular file"), or the
// loader's own message.
void* openLoadableModule(const std::string& path, int flags, std::string* outReason);
