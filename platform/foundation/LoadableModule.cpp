#include "platform/foundation/LoadableModule.hpp"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <nettle/sha2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

// The ELF header of this library as loaded, which the linker provides: it
// tells the machine, word size and byte order of the running process.
extern "C" const ElfW(Ehdr) __ehdr_start __attribute__((visibility("hidden")));

namespace {

// Reads exactly `size` bytes at `offset`; false when the file has fewer.
bool readAt(int fd, void* into, std::size_t size, uint64_t offset) {
    auto* p = static_cast<char*>(into);
    while (size > 0) {
        const ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

// `offset` + `count` * `each`, or none when it does not fit in 64 bits.
std::optional<uint64_t> reach(uint64_t offset, uint64_t count, uint64_t each) {
    uint64_t bytes = 0, end = 0;
    if (__builtin_mul_overflow(count, each, &bytes) || __builtin_add_overflow(offset, bytes, &end))
        return std::nullopt;
    return end;
}

std::string machineName(unsigned machine) {
    switch (machine) {
    case EM_X86_64:
        return "x86-64";
    case EM_386:
        return "x86";
    case EM_AARCH64:
        return "AArch64";
    case EM_ARM:
        return "ARM";
    case EM_RISCV:
        return "RISC-V";
    case EM_PPC64:
        return "PowerPC 64";
    case EM_PPC:
        return "PowerPC";
    case EM_S390:
        return "S/390";
    case EM_MIPS:
        return "MIPS";
    case EM_SPARCV9:
        return "SPARC V9";
    default:
        return "machine number " + std::to_string(machine);
    }
}

std::string wordSize(unsigned char elfClass) {
    return elfClass == ELFCLASS32   ? "32-bit"
           : elfClass == ELFCLASS64 ? "64-bit"
                                    : "unknown word size";
}

std::string byteOrder(unsigned char data) {
    return data == ELFDATA2LSB   ? "little-endian"
           : data == ELFDATA2MSB ? "big-endian"
                                 : "of unknown byte order";
}

std::string incomplete(uint64_t size, uint64_t needed) {
    return "incomplete: the file ends at byte " + std::to_string(size) +
           " but its contents reach byte " + std::to_string(needed) +
           " (an interrupted copy or update?)";
}

// The loader's message without the path it starts with (the caller names the
// module its own way).
std::string withoutPath(const std::string& message, const std::string& path) {
    const std::string prefix = path + ": ";
    return message.rfind(prefix, 0) == 0 ? message.substr(prefix.size()) : message;
}

// The same file with the same contents: its identity, size and modification
// time. A change of its links or permissions alone leaves what is loaded as
// it was.
bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// What the checks read of a module: its ELF header and program headers.
struct ModuleHeaders {
    ElfW(Ehdr) elf{};
    std::vector<ElfW(Phdr)> segments;
};

// loadableModuleProblem, keeping the headers it read in `headers`.
std::string inspect(int fd, ModuleHeaders& headers) {
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return std::strerror(errno);
    if (!S_ISREG(st.st_mode))
        return "not a regular file";
    const auto size = static_cast<uint64_t>(st.st_size);
    const ElfW(Ehdr)& self = __ehdr_start;

    ElfW(Ehdr)& e = headers.elf;
    if (!readAt(fd, e.e_ident, EI_NIDENT, 0) || std::memcmp(e.e_ident, ELFMAG, SELFMAG) != 0)
        return "not an ELF shared library";
    if (e.e_ident[EI_CLASS] != self.e_ident[EI_CLASS]) {
        return "a " + wordSize(e.e_ident[EI_CLASS]) + " module; this program is " +
               wordSize(self.e_ident[EI_CLASS]);
    }
    if (e.e_ident[EI_DATA] != self.e_ident[EI_DATA]) {
        return "built " + byteOrder(e.e_ident[EI_DATA]) + "; this machine is " +
               byteOrder(self.e_ident[EI_DATA]);
    }
    if (e.e_ident[EI_VERSION] != EV_CURRENT)
        return "of an unknown ELF version";
    if (!readAt(fd, &e, sizeof e, 0))
        return incomplete(size, sizeof e);
    if (e.e_type != ET_DYN) {
        return std::string("not a shared library (") +
               (e.e_type == ET_EXEC   ? "a program"
                : e.e_type == ET_REL  ? "an object file"
                : e.e_type == ET_CORE ? "a core dump"
                                      : "an ELF file of unknown type") +
               ")";
    }
    if (e.e_machine != self.e_machine) {
        return "built for another machine (" + machineName(e.e_machine) + "), not for this one (" +
               machineName(self.e_machine) + ")";
    }

    // The program headers, then everything the loader maps or reads.
    if (e.e_phnum == 0 || e.e_phentsize != sizeof(ElfW(Phdr)))
        return "not a well-formed shared library (its program headers)";
    const auto programHeadersEnd = reach(e.e_phoff, e.e_phnum, sizeof(ElfW(Phdr)));
    if (!programHeadersEnd)
        return "not a well-formed shared library (its program headers)";
    if (*programHeadersEnd > size)
        return incomplete(size, *programHeadersEnd);
    std::vector<ElfW(Phdr)>& segments = headers.segments;
    segments.resize(e.e_phnum);
    if (!readAt(fd, segments.data(), segments.size() * sizeof(ElfW(Phdr)), e.e_phoff))
        return incomplete(size, *programHeadersEnd);
    uint64_t needed = *programHeadersEnd;
    int loadable = 0;
    // The loadable segments' bytes all told: each is read whole for the
    // sealed digest, so segments that overlap (which a linker never lays
    // out) could make that reading as long as a crafted file wished.
    uint64_t loaded = 0;
    bool overlap = false;
    for (const auto& s : segments) {
        if (s.p_type != PT_LOAD)
            continue;
        ++loadable;
        const auto end = reach(s.p_offset, 1, s.p_filesz);
        if (!end)
            return "not a well-formed shared library (its loadable segments)";
        needed = std::max(needed, *end);
        overlap = overlap || __builtin_add_overflow(loaded, s.p_filesz, &loaded);
    }
    if (loadable == 0)
        return "not a well-formed shared library (no loadable segments)";

    // The section headers, which stand at the end: a file cut anywhere
    // loses them first.
    if (e.e_shoff != 0) {
        if (e.e_shentsize != sizeof(ElfW(Shdr)))
            return "not a well-formed shared library (its section headers)";
        uint64_t count = e.e_shnum;
        if (count == 0) {
            // Many sections: the first section header holds their number.
            ElfW(Shdr) first{};
            if (!readAt(fd, &first, sizeof first, e.e_shoff))
                return incomplete(size, e.e_shoff + sizeof first);
            count = first.sh_size;
        }
        const auto end = reach(e.e_shoff, count, sizeof(ElfW(Shdr)));
        if (!end)
            return "not a well-formed shared library (its section headers)";
        needed = std::max(needed, *end);
    }
    if (needed > size)
        return incomplete(size, needed);
    if (overlap || loaded > size)
        return "not a well-formed shared library (its loadable segments overlap)";
    return {};
}

// The ELF header's section-header fields, which the sealed digest counts as
// zero: [first, last) byte ranges of the file.
constexpr std::pair<std::size_t, std::size_t> kSectionHeaderFields[] = {
    {offsetof(ElfW(Ehdr), e_shoff), offsetof(ElfW(Ehdr), e_shoff) + sizeof(ElfW(Ehdr)::e_shoff)},
    {offsetof(ElfW(Ehdr), e_shnum), offsetof(ElfW(Ehdr), e_shnum) + sizeof(ElfW(Ehdr)::e_shnum)},
    {offsetof(ElfW(Ehdr), e_shstrndx),
     offsetof(ElfW(Ehdr), e_shstrndx) + sizeof(ElfW(Ehdr)::e_shstrndx)},
};

// `bytes`, read from the file at `offset`, with the section-header fields
// that fall in it set to zero.
void zeroSectionHeaderFields(unsigned char* bytes, std::size_t size, uint64_t offset) {
    for (const auto& [first, last] : kSectionHeaderFields) {
        const uint64_t from = std::max<uint64_t>(first, offset);
        const uint64_t to = std::min<uint64_t>(last, offset + size);
        if (from < to)
            std::memset(bytes + (from - offset), 0, static_cast<std::size_t>(to - from));
    }
}

} // namespace

std::string loadableModuleProblem(int fd) {
    ModuleHeaders headers;
    return inspect(fd, headers);
}

std::string sealedModuleDigest(int fd, ModuleDigest& out) {
    ModuleHeaders headers;
    if (std::string problem = inspect(fd, headers); !problem.empty())
        return problem;
    sha256_ctx hash;
    sha256_init(&hash);
    ElfW(Ehdr) elf = headers.elf;
    zeroSectionHeaderFields(reinterpret_cast<unsigned char*>(&elf), sizeof elf, 0);
    sha256_update(&hash, sizeof elf, reinterpret_cast<const uint8_t*>(&elf));
    sha256_update(&hash, headers.segments.size() * sizeof(ElfW(Phdr)),
                  reinterpret_cast<const uint8_t*>(headers.segments.data()));
    // Each loadable segment's bytes, as the file holds them (inspect made
    // sure that they lie within it).
    unsigned char buffer[64 * 1024];
    for (const auto& s : headers.segments) {
        if (s.p_type != PT_LOAD)
            continue;
        for (uint64_t done = 0; done < s.p_filesz;) {
            const auto size =
                static_cast<std::size_t>(std::min<uint64_t>(sizeof buffer, s.p_filesz - done));
            if (!readAt(fd, buffer, size, s.p_offset + done))
                return "it could not be read to its end";
            zeroSectionHeaderFields(buffer, size, s.p_offset + done);
            sha256_update(&hash, size, buffer);
            done += size;
        }
    }
    sha256_digest(&hash, out.size(), out.data());
    return {};
}

void* openLoadableModule(const std::string& path, int flags, std::string* outReason,
                         const ModuleSeal* seal, ModuleRefusal* outRefusal) {
    auto refuse = [&](std::string reason, ModuleRefusal kind = ModuleRefusal::Unusable) -> void* {
        if (outReason != nullptr)
            *outReason = std::move(reason);
        if (outRefusal != nullptr)
            *outRefusal = kind;
        return nullptr;
    };
    if (outRefusal != nullptr)
        *outRefusal = ModuleRefusal::NotRefused;
    // A module replaced while it is checked (an installer renames a new file
    // over it) is checked again from the start: the new file is whole too.
    // One that keeps changing is refused.
    constexpr int kAttempts = 10;
    for (int attempt = 1;; ++attempt) {
        // Without blocking: a FIFO or a device is refused, never waited on.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            return refuse(std::strerror(errno));
        struct stat checked;
        if (::fstat(fd, &checked) != 0) {
            const int err = errno;
            ::close(fd);
            return refuse(std::strerror(err));
        }
        // The structure, and the digest when there is a seal to match, in
        // one reading of the file.
        ModuleDigest digest{};
        std::string problem =
            seal != nullptr ? sealedModuleDigest(fd, digest) : loadableModuleProblem(fd);
        // The path must still name the file just checked, unchanged; what
        // was found in a file that changed meanwhile says nothing of the
        // file there now.
        struct stat now;
        const bool changed = ::stat(path.c_str(), &now) != 0 || !sameFile(now, checked);
        ::close(fd);
        if (changed && attempt < kAttempts)
            continue;
        if (!problem.empty())
            return refuse(problem);
        if (changed)
            return refuse("changed while it was being checked");
        if (seal != nullptr && !seal->problem.empty())
            return refuse(seal->problem, ModuleRefusal::NoSeal);
        if (seal != nullptr && digest != seal->digest)
            return refuse(kSealMismatch, ModuleRefusal::SealMismatch);
        dlerror();
        void* handle = dlopen(path.c_str(), flags);
        if (handle == nullptr) {
            const char* reason = dlerror();
            return refuse(reason ? withoutPath(reason, path) : "the system loader refused it");
        }
        return handle;
    }
}
