#include "platform/foundation/LoadableModule.hpp"

#include <dirent.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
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

// The trial child under way (its id), for endModuleTrialNow(); 0 when none.
// Only the process that started it sets it, and whoever clears it first
// reaps the child.
std::atomic<pid_t> trialChild{0};
static_assert(std::atomic<pid_t>::is_always_lock_free);

// What the trial child reports on its own pipe, step by step: the module
// loaded, then unloaded again; or the loader's refusal, followed by its
// message. Only a complete report passes: no exit status, which the
// caller's signal dispositions or the module's start-up code can make up,
// counts alone.
constexpr char kTrialLoaded = 'L';
constexpr char kTrialUnloaded = 'U';
constexpr char kTrialRefused = 'R';
// What the system loader prints before it ends a process on one of its own
// assertions.
const char* const kLoaderAssertion = "Inconsistency detected by ld.so: ";

// How many threads this process runs, from /proc/self/task; 0 when that
// cannot be told.
int threadCount() {
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr)
        return 0;
    int count = 0;
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    ::closedir(tasks);
    return count;
}

// `fd` moved to a descriptor above the standard three (a caller may have
// closed those, and the child puts its own output there); close-on-exec.
int aboveStandardStreams(int fd) {
    if (fd > STDERR_FILENO)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fd);
    return moved;
}

std::string durationText(std::chrono::milliseconds d) {
    if (d.count() % 1000 == 0)
        return std::to_string(d.count() / 1000) + " s";
    return std::to_string(d.count()) + " ms";
}

// Reads what is there on `fd` (non-blocking; 64 KiB at the most, so that a
// writer that never stops cannot hold the reader) into `into`, keeping at
// most `keep` bytes; false once the writers are gone (or on an error).
bool drain(int fd, std::string& into, std::size_t keep) {
    char buffer[1024];
    for (int reads = 0; reads < 64; ++reads) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        if (n <= 0)
            return false;
        into.append(buffer,
                    std::min(static_cast<std::size_t>(n), keep - std::min(keep, into.size())));
    }
    return true;
}

// SIGCHLD at its default for as long as this lives, then as it was before:
// an ignored SIGCHLD (which a caller may pass on through exec) has the
// system reap the child itself, and a handler of the caller's could reap it
// first.
class DefaultChildSignal {
  public:
    DefaultChildSignal() {
        struct sigaction byDefault {};
        byDefault.sa_handler = SIG_DFL;
        sigemptyset(&byDefault.sa_mask);
        saved_ = ::sigaction(SIGCHLD, &byDefault, &previous_) == 0;
    }
    ~DefaultChildSignal() {
        if (saved_)
            ::sigaction(SIGCHLD, &previous_, nullptr);
    }
    DefaultChildSignal(const DefaultChildSignal&) = delete;
    DefaultChildSignal& operator=(const DefaultChildSignal&) = delete;

  private:
    struct sigaction previous_ {};
    bool saved_ = false;
};

// The trial child, stopped and reaped when the trial ends any other way
// than by its own end (an exception included); its status once reaped.
class TrialChild {
  public:
    explicit TrialChild(pid_t pid) : pid_(pid) {}
    ~TrialChild() { stop(); }
    TrialChild(const TrialChild&) = delete;
    TrialChild& operator=(const TrialChild&) = delete;

    // Whether the child has ended (without reaping it, so its id stays its
    // own until then), or is no longer there to wait for.
    bool ended() const {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
            return errno != EINTR;
        return info.si_pid == pid_;
    }
    // Reaps the ended child: its status, or none when someone else (the
    // process ending on a signal, see endModuleTrialNow) already did.
    std::optional<int> reap() {
        if (trialChild.exchange(0) != pid_)
            return std::nullopt;
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0) {
            if (errno != EINTR)
                return std::nullopt;
        }
        return status;
    }
    // Kills the child and reaps it.
    std::optional<int> stop() {
        if (trialChild.load() == pid_)
            ::kill(pid_, SIGKILL);
        return reap();
    }

  private:
    pid_t pid_;
};

// Loads `path` with `flags` in a forked child, within `deadline`; empty when
// the child reported the module loaded and unloaded again, else what
// happened, as the end of a sentence.
std::string trialLoadProblem(const std::string& path, int flags,
                             std::chrono::milliseconds deadline) {
    if (const int threads = threadCount(); threads != 1) {
        return threads == 0
                   ? "it cannot be tried in a child process: the number of threads of this "
                     "process cannot be told (/proc/self/task)"
                   : "it cannot be tried in a child process while this process runs " +
                         std::to_string(threads) +
                         " threads (a child forked now could hang in the system loader)";
    }
    // The child's report, and its output (what the loader says when it
    // stops the process), on two pipes.
    int report[2], output[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return std::string("it cannot be tried in a child process: ") + std::strerror(errno);
    if (::pipe2(output, O_CLOEXEC) != 0) {
        const int err = errno;
        ::close(report[0]);
        ::close(report[1]);
        return std::string("it cannot be tried in a child process: ") + std::strerror(err);
    }
    for (int* fd : {&report[0], &report[1], &output[0], &output[1]})
        *fd = aboveStandardStreams(*fd);
    const auto closeAll = [&] {
        for (int fd : {report[0], report[1], output[0], output[1]}) {
            if (fd >= 0)
                ::close(fd);
        }
    };
    if (report[0] < 0 || report[1] < 0 || output[0] < 0 || output[1] < 0) {
        const int err = errno;
        closeAll();
        return std::string("it cannot be tried in a child process: ") + std::strerror(err);
    }

    const DefaultChildSignal childSignal;
    const char* const name = path.c_str();
    const pid_t parent = ::getpid();
    // No signal handler of this process runs between the fork and the
    // child's id being known (see endModuleTrialNow).
    sigset_t all, previousMask;
    sigfillset(&all);
    ::sigprocmask(SIG_BLOCK, &all, &previousMask);
    const pid_t child = ::fork();
    if (child == 0) {
        // The child: it ends when this process ends; no core dump, no
        // handler of this process's signals (it dies of what kills it, so
        // the parent can tell); its output to the parent, its report on its
        // own pipe, then the loader; once loaded, the module is unloaded
        // again, which runs its clean-up code as the end of a process would.
        // Out without running exit handlers or flushing buffers it shares
        // with the parent.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        const struct rlimit noCore {};
        ::setrlimit(RLIMIT_CORE, &noCore);
        ::prctl(PR_SET_DUMPABLE, 0);
        struct sigaction byDefault {};
        byDefault.sa_handler = SIG_DFL;
        for (int s = 1; s < NSIG; ++s) {
            if (s != SIGKILL && s != SIGSTOP)
                ::sigaction(s, &byDefault, nullptr);
        }
        ::sigprocmask(SIG_SETMASK, &previousMask, nullptr);
        ::dup2(output[1], STDOUT_FILENO);
        ::dup2(output[1], STDERR_FILENO);
        const int to = report[1];
        void* handle = ::dlopen(name, flags);
        if (handle == nullptr) {
            const char* reason = dlerror();
            (void)!::write(to, &kTrialRefused, 1);
            if (reason != nullptr)
                (void)!::write(to, reason, std::strlen(reason));
            ::_exit(1);
        }
        (void)!::write(to, &kTrialLoaded, 1);
        ::dlclose(handle);
        (void)!::write(to, &kTrialUnloaded, 1);
        ::_exit(0);
    }
    const int forkError = errno;
    if (child > 0)
        trialChild.store(child);
    ::sigprocmask(SIG_SETMASK, &previousMask, nullptr);
    ::close(report[1]);
    ::close(output[1]);
    report[1] = output[1] = -1;
    if (child < 0) {
        closeAll();
        return std::string("it cannot be tried in a child process: ") + std::strerror(forkError);
    }
    TrialChild trial(child);

    // Waits for the child itself, not for the end of its pipes: a process
    // its start-up code starts may hold them for ever. The child's end is
    // seen on a descriptor of its own where the system has them, else by
    // looking every few milliseconds.
    const int ended = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    for (int fd : {report[0], output[0]})
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
    std::string reported, said;
    bool reportOpen = true, outputOpen = true, timedOut = false;
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        if (reportOpen)
            reportOpen = drain(report[0], reported, 4096);
        if (outputOpen)
            outputOpen = drain(output[0], said, 4096);
        if (trial.ended())
            break;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd watch[3];
        nfds_t count = 0;
        if (ended >= 0)
            watch[count++] = {ended, POLLIN, 0};
        if (reportOpen)
            watch[count++] = {report[0], POLLIN, 0};
        if (outputOpen)
            watch[count++] = {output[0], POLLIN, 0};
        const long wait = ended >= 0 ? left.count() : std::min<long>(left.count(), 5);
        ::poll(watch, count, static_cast<int>(std::min<long>(wait, 60000)));
    }
    // What it wrote before it ended.
    if (reportOpen)
        drain(report[0], reported, 4096);
    if (outputOpen)
        drain(output[0], said, 4096);
    if (ended >= 0)
        ::close(ended);
    closeAll();
    const std::optional<int> status = timedOut ? trial.stop() : trial.reap();
    if (timedOut) {
        return "it did not finish loading in a child process within " + durationText(deadline) +
               ", so the trial was stopped (its start-up code may loop or wait for ever)";
    }
    const bool loaded = !reported.empty() && reported[0] == kTrialLoaded;
    const bool unloaded = loaded && reported.size() >= 2 && reported[1] == kTrialUnloaded;
    if (unloaded && (!status || (WIFEXITED(*status) && WEXITSTATUS(*status) == 0)))
        return {};
    const char* const when = loaded ? "unloading" : "loading";
    const char* const whose = loaded ? "clean-up" : "start-up";
    if (!status)
        return std::string("its trial load in a child process was lost while ") + when + " it";
    if (WIFSIGNALED(*status)) {
        return "killed by " + signalName(WTERMSIG(*status)) + " while " + when +
               " it in a child process, so the file is damaged or its " + whose +
               " code is faulty";
    }
    if (!reported.empty() && reported[0] == kTrialRefused) {
        const std::string line = firstLine(reported.substr(1));
        if (!line.empty())
            return withoutPath(line, path);
    }
    const std::string line = firstLine(said);
    if (line.rfind(kLoaderAssertion, 0) == 0) {
        return "the system loader stopped on one of its own checks while loading it in a child "
               "process (" +
               line.substr(std::strlen(kLoaderAssertion)) + "), so the file is damaged";
    }
    return "its trial process ended with status " + std::to_string(WEXITSTATUS(*status)) +
           " while " + when + " it in a child process, before it reported the module " +
           (loaded ? "unloaded" : "loaded") + ", so its " + whose + " code is faulty" +
           (line.empty() ? "" : " (" + line + ")");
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

void endModuleTrialNow() noexcept {
    const int saved = errno;
    if (const pid_t child = trialChild.exchange(0); child > 0) {
        ::kill(child, SIGKILL);
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    errno = saved;
}

void* openLoadableModule(const std::string& path, int flags, std::string* outReason,
                         ModuleTrial trial, std::chrono::milliseconds trialDeadline) {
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
            problem = trialLoadProblem(path, flags, trialDeadline);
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
