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
// No check of the file's structure sees every kind of damage: a stray byte in
// the program headers, the dynamic section or the code can still crash the
// system loader or the module's own code. What does is the bundle's seal
// (BundleSeal.hpp): the build records the module's sealed digest, and the
// module is loaded only when the digest read through the same descriptor is
// the one recorded. The sealed digest is SHA-256 of the bytes the system
// loader maps: the ELF header, the program headers and the file range of
// each loadable segment, in that order, with the ELF header's section-header
// fields (e_shoff, e_shnum, e_shstrndx) counted as zero wherever they are
// read, since the loader never uses them and stripping a module rewrites
// them. Any change to those bytes, however small, makes the digest differ; a
// module changed on purpose and sealed again is not caught, nor is damage to
// the system's own libraries that the module uses.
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
// Loading never starts another process, so it works whatever threads or
// signal dispositions the process has.
#pragma once

#include <array>
#include <cstdint>
#include <string>

// Why the regular file open on `fd` is not a whole shared object for this
// process, as the end of a sentence ("is not an ELF shared library"); empty
// when it is one. Reads the file with pread; the file offset is left alone.
std::string loadableModuleProblem(int fd);

// A module's sealed digest (SHA-256, as above).
using ModuleDigest = std::array<uint8_t, 32>;

// Checks the module open on `fd` as loadableModuleProblem does and, when it
// is a whole shared object, sets `out` to its sealed digest. The problem
// (as loadableModuleProblem says it, or why the file could not be read), or
// empty. The one function by which seals are both made and checked.
std::string sealedModuleDigest(int fd, ModuleDigest& out);

// What a module must match to be loaded: the digest its bundle's seal
// records, or why the seal gives none (a missing or unreadable seal), as a
// whole clause that says what to do ("the bundle has no seal (...); build or
// install it again").
struct ModuleSeal {
    ModuleDigest digest{};
    std::string problem;
};

// Why openLoadableModule refused a module.
enum class ModuleRefusal {
    NotRefused,
    // The file (what is wrong with it) or the system loader (its message).
    Unusable,
    // The seal gives no digest: the reason is the seal's problem.
    NoSeal,
    // The module's digest is not the sealed one; the reason is kSealMismatch.
    SealMismatch,
};

// The end of a sentence whose subject is the module, for a SealMismatch.
inline constexpr const char* kSealMismatch =
    "does not match the bundle's seal (it was damaged or changed after it was built); build or "
    "install it again";

// Checks the module at `path` as above, and against `seal` when given, and
// hands it to dlopen with `flags`. The handle, or null with `outReason`
// (when given) set to why and `outRefusal` (when given) to the kind of
// refusal: what is wrong with the file, as the end of a sentence that names
// no path ("not a regular file"), the seal's problem or kSealMismatch, or
// the system loader's own message. Nothing of a refused module runs.
void* openLoadableModule(const std::string& path, int flags, std::string* outReason,
                         const ModuleSeal* seal = nullptr, ModuleRefusal* outRefusal = nullptr);
