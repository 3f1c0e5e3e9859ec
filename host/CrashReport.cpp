#include "host/CrashReport.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>

#include <pthread.h>
#include <unistd.h>

#include "host/OutputFile.hpp"

namespace {

// The phase and whose code runs in it, as phase * 2 + code.
volatile std::sig_atomic_t current = 0;

char plugInName[256] = {};

volatile std::sig_atomic_t outputWritten = 0;

bool clearProgress = false;
pid_t reportingProcess = 0;
std::atomic<int> reported{0};
static_assert(std::atomic<int>::is_always_lock_free);

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
struct sigaction previousActions[std::size(kCrashSignals)];

// Large enough for the report and for a sanitizer's handler run after it.
alignas(64) char alternateStack[256 * 1024];

const char* signalText(int signal) {
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "a signal";
    }
}

const char* crashReportPhaseText(HostPhase phase) {
    switch (phase) {
    case HostPhase::None:
        return "";
    case HostPhase::Loading:
        return " while loading";
    case HostPhase::MakingUnit:
        return " while making the audio unit";
    case HostPhase::ApplyingSettings:
        return " while applying the settings";
    case HostPhase::Listing:
        return " while listing the parameters and presets";
    case HostPhase::PreparingToRender:
        return " while preparing to render";
    case HostPhase::Rendering:
        return " while rendering";
    case HostPhase::SavingState:
        return " while saving the state";
    case HostPhase::DrawingEditor:
        return " while drawing the editor";
    case HostPhase::OpeningEditor:
        return " while opening the editor's window";
    case HostPhase::Editing:
        return " while the editor was open";
    case HostPhase::WritingOutput:
        return " while writing the output";
    case HostPhase::CommittingOutput:
        return " while putting the output in place";
    case HostPhase::TearingDown:
        return " while being torn down";
    }
    return "";
}

// A line put together in the handler, from text made beforehand.
struct Line {
    char text[1024];
    std::size_t size = 0;
    void add(const char* s) {
        while (*s != '\0' && size < sizeof text - 1)
            text[size++] = *s++;
    }
};

extern "C" void onCrash(int signal, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    // Once, and only in this process (not in a child forked from it).
    if (::getpid() == reportingProcess && reported.exchange(1) == 0) {
        std::atomic_signal_fence(std::memory_order_seq_cst);
        const int now = current;
        const auto phase = static_cast<HostPhase>(now / 2);
        const bool inPlugIn = static_cast<PhaseCode>(now % 2) == PhaseCode::PlugIn;
        const bool committed = outputsCommitted() || outputWritten != 0;
        if (!committed)
            removePartialOutputNow();
        Line line;
        if (clearProgress)
            line.add("\r                        \r");
        line.add("auhost: ");
        if (inPlugIn) {
            line.add("the plug-in ");
            if (plugInName[0] != '\0') {
                line.add(plugInName);
                line.add(" ");
            }
        }
        line.add("crashed (");
        line.add(signalText(signal));
        line.add(")");
        line.add(crashReportPhaseText(phase));
        if (committed)
            line.add("; the output was already written");
        else if (outputsStarted() && phase != HostPhase::CommittingOutput)
            line.add("; nothing was written");
        line.add("\n");
        (void)!::write(STDERR_FILENO, line.text, line.size);
    }

    // Then as the signal would have gone without the report: to a handler
    // installed before (a sanitizer's), else to the default action.
    const struct sigaction* previous = nullptr;
    for (std::size_t i = 0; i < std::size(kCrashSignals); ++i) {
        if (kCrashSignals[i] == signal)
            previous = &previousActions[i];
    }
    if (previous != nullptr && (previous->sa_flags & SA_SIGINFO) != 0 &&
        previous->sa_sigaction != nullptr) {
        ::sigaction(signal, previous, nullptr);
        errno = savedErrno;
        previous->sa_sigaction(signal, info, context);
        return;
    }
    if (previous != nullptr && (previous->sa_flags & SA_SIGINFO) == 0 &&
        previous->sa_handler != SIG_DFL && previous->sa_handler != SIG_IGN) {
        ::sigaction(signal, previous, nullptr);
        errno = savedErrno;
        previous->sa_handler(signal);
        return;
    }
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    ::sigaction(signal, &byDefault, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
    ::raise(signal);
    ::_exit(128 + signal); // not reached: the default action ends the process
}

} // namespace

HostPhaseScope::HostPhaseScope(HostPhase phase, PhaseCode code) noexcept : previous_(current) {
    current = static_cast<int>(phase) * 2 + static_cast<int>(code);
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

HostPhaseScope::~HostPhaseScope() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    current = previous_;
}

void setCrashReportPlugInName(std::string_view name) noexcept {
    const std::size_t n = std::min(name.size(), sizeof plugInName - 1);
    for (std::size_t i = 0; i < n; ++i)
        plugInName[i] = name[i];
    plugInName[n] = '\0';
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

void setCrashReportOutputWritten(bool written) noexcept {
    outputWritten = written ? 1 : 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

void reportCrashes(bool clearProgressLine) {
    clearProgress = clearProgressLine;
    reportingProcess = ::getpid();
    reported.store(0);
    // A stack of its own, so that an overflow of the stack is reported too;
    // one set up before (a sanitizer's) is kept.
    stack_t existing{};
    if (::sigaltstack(nullptr, &existing) != 0 || (existing.ss_flags & SS_DISABLE) != 0) {
        stack_t stack{};
        stack.ss_sp = alternateStack;
        stack.ss_size = sizeof alternateStack;
        ::sigaltstack(&stack, nullptr);
    }
    struct sigaction action {};
    action.sa_sigaction = onCrash;
    sigemptyset(&action.sa_mask);
    // An interrupt does not cut the report short or change how the process
    // ends.
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        sigaddset(&action.sa_mask, s);
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    // Blocked by the program that started this one, a fault would end the
    // process without the handler.
    sigset_t crashes;
    sigemptyset(&crashes);
    for (int s : kCrashSignals)
        sigaddset(&crashes, s);
    ::pthread_sigmask(SIG_UNBLOCK, &crashes, nullptr);
    for (std::size_t i = 0; i < std::size(kCrashSignals); ++i) {
        struct sigaction previous {};
        ::sigaction(kCrashSignals[i], &action, &previous);
        // Installed again: what came before the first stays.
        if ((previous.sa_flags & SA_SIGINFO) == 0 || previous.sa_sigaction != onCrash)
            previousActions[i] = previous;
    }
}
