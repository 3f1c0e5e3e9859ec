#include "platform/foundation/LoadableModule.hpp"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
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

std::string firstLine(const std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

std::string signalName(int signal) {
    const char* abbreviation = sigabbrev_np(signal);
    return abbreviation != nullptr ? std::string("SIG") + abbreviation
                                   : "signal " + std::to_string(signal);
}

// The trial child's status when the loader refused the module (its message
// then follows on the child's output).
constexpr int kTrialRefused = 3;
// The byte the trial child writes once the module is loaded, before it
// unloads it.
constexpr char kTrialLoaded = '\x06';
// What the system loader prints before it ends a process on one of its own
// assertions.
const char* const kLoaderAssertion = "Inconsistency detected by ld.so: ";

// Loads `path` with `flags` in a forked child that ends at once; empty when
// the module loaded there, else what happened, as the end of a sentence.
std::string trialLoadProblem(const std::string& path, int flags) {
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0)
        return std::string("it cannot be tried in a child process: ") + std::strerror(errno);
    const char* const name = path.c_str();
    const pid_t child = ::fork();
    if (child == 0) {
        // The child: no core dump, no handler of this process's signals (it
        // dies of what kills it, so the parent can tell), its output to the
        // parent, then the loader; once loaded, the module is unloaded
        // again, which runs its clean-up code as the end of a process would.
        // Out without running exit handlers or flushing buffers it shares
        // with the parent.
        const struct rlimit noCore {};
        ::setrlimit(RLIMIT_CORE, &noCore);
        ::prctl(PR_SET_DUMPABLE, 0);
        struct sigaction byDefault {};
        byDefault.sa_handler = SIG_DFL;
        for (int s = 1; s < NSIG; ++s) {
            if (s != SIGKILL && s != SIGSTOP)
                ::sigaction(s, &byDefault, nullptr);
        }
        ::dup2(channel[1], STDOUT_FILENO);
        ::dup2(channel[1], STDERR_FILENO);
        void* handle = ::dlopen(name, flags);
        if (handle == nullptr) {
            const char* reason = dlerror();
            if (reason != nullptr)
                (void)!::write(STDERR_FILENO, reason, std::strlen(reason));
            ::_exit(kTrialRefused);
        }
        (void)!::write(STDERR_FILENO, &kTrialLoaded, 1);
        ::dlclose(handle);
        ::_exit(0);
    }
    const int forkError = errno;
    ::close(channel[1]);
    if (child < 0) {
        ::close(channel[0]);
        return std::string("it cannot be tried in a child process: ") + std::strerror(forkError);
    }
    // What the child says (the start of it) and whether it got as far as
    // unloading.
    std::string said;
    bool loaded = false;
    char buffer[1024];
    for (;;) {
        const ssize_t n = ::read(channel[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        loaded = loaded || std::memchr(buffer, kTrialLoaded, static_cast<std::size_t>(n));
        if (said.size() < 4096)
            said.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(channel[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return std::string("its trial load in a child process was lost: ") +
                   std::strerror(errno);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return {};
    std::erase(said, kTrialLoaded);
    const std::string line = firstLine(said);
    if (WIFSIGNALED(status)) {
        return "killed by " + signalName(WTERMSIG(status)) +
               (loaded ? " while unloading it in a child process, so the file is damaged or its "
                         "clean-up code is faulty"
                       : " while loading it in a child process, so the file is damaged or its "
                         "start-up code is faulty");
    }
    if (WEXITSTATUS(status) == kTrialRefused && !line.empty())
        return withoutPath(line, path);
    if (line.rfind(kLoaderAssertion, 0) == 0) {
        return "the system loader stopped on one of its own checks while loading it in a child "
               "process (" +
               line.substr(std::strlen(kLoaderAssertion)) + "), so the file is damaged";
    }
    return "its trial load in a child process ended with status " +
           std::to_string(WEXITSTATUS(status)) + (line.empty() ? "" : " (" + line + ")");
}

// The same file with the same contents: its identity, size and modification
// time. A change of its links or permissions alone leaves what is loaded as
// it was.
bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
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

void* openLoadableModule(const std::string& path, int flags, std::string* outReason,
                         ModuleTrial trial) {
    auto refuse = [&](std::string reason) -> void* {
        if (outReason != nullptr)
            *outReason = std::move(reason);
        return nullptr;
    };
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
        std::string problem = loadableModuleProblem(fd);
        if (problem.empty() && trial == ModuleTrial::ChildProcess)
            problem = trialLoadProblem(path, flags);
        // The path must still name the file just checked (and tried),
        // unchanged; what was found in a file that changed meanwhile says
        // nothing of the file there now.
        struct stat now;
        const bool changed = ::stat(path.c_str(), &now) != 0 || !sameFile(now, checked);
        ::close(fd);
        if (changed && attempt < kAttempts)
            continue;
        if (!problem.empty())
            return refuse(problem);
        if (changed)
            return refuse("changed while it was being checked");
        dlerror();
        void* handle = dlopen(path.c_str(), flags);
        if (handle == nullptr) {
            const char* reason = dlerror();
            return refuse(reason ? withoutPath(reason, path) : "the system loader refused it");
        }
        return handle;
    }
}
