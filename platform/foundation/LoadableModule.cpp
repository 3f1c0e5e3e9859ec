#include "platform/foundation/LoadableModule.hpp"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

} // namespace

std::string loadableModuleProblem(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return std::strerror(errno);
    if (!S_ISREG(st.st_mode))
        return "not a regular file";
    const auto size = static_cast<uint64_t>(st.st_size);
    const ElfW(Ehdr)& self = __ehdr_start;

    ElfW(Ehdr) e{};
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
    std::vector<ElfW(Phdr)> segments(e.e_phnum);
    if (!readAt(fd, segments.data(), segments.size() * sizeof(ElfW(Phdr)), e.e_phoff))
        return incomplete(size, *programHeadersEnd);
    uint64_t needed = *programHeadersEnd;
    int loadable = 0;
    for (const auto& s : segments) {
        if (s.p_type != PT_LOAD)
            continue;
        ++loadable;
        const auto end = reach(s.p_offset, 1, s.p_filesz);
        if (!end)
            return "not a well-formed shared library (its loadable segments)";
        needed = std::max(needed, *end);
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
    return {};
}

void* openLoadableModule(const std::string& path, int flags, std::string* outReason) {
    auto refuse = [&](std::string reason) -> void* {
        if (outReason != nullptr)
            *outReason = std::move(reason);
        return nullptr;
    };
    // Without blocking: a FIFO or a device is refused, never waited on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return refuse(std::strerror(errno));
    struct stat checked;
    std::string problem = loadableModuleProblem(fd);
    if (problem.empty() && ::fstat(fd, &checked) != 0)
        problem = std::strerror(errno);
    // The path must still name the file just checked, unchanged.
    struct stat now;
    if (problem.empty() && (::stat(path.c_str(), &now) != 0 || now.st_dev != checked.st_dev ||
                            now.st_ino != checked.st_ino || now.st_size != checked.st_size ||
                            now.st_mtim.tv_sec != checked.st_mtim.tv_sec ||
                            now.st_mtim.tv_nsec != checked.st_mtim.tv_nsec)) {
        problem = "changed while it was being checked";
    }
    if (!problem.empty()) {
        ::close(fd);
        return refuse(problem);
    }
    dlerror();
    void* handle = dlopen(path.c_str(), flags);
    ::close(fd);
    if (handle == nullptr) {
        const char* reason = dlerror();
        return refuse(reason ? reason : "the system loader refused it");
    }
    return handle;
}
