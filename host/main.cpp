// auhost: the stand-in audio host. See HostCommand.hpp for the commands.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <ostream>
#include <string>
#include <vector>

#include <pthread.h>
#include <unistd.h>

#include "host/CrashReport.hpp"
#include "host/HostCommand.hpp"
#include "host/OutputFile.hpp"
#include "host/PlugInLoading.hpp"
#include "host/StandardOutput.hpp"

namespace {

bool progressShown = false;

// What a run ended at once by a signal leaves: nothing. A named temporary
// being written goes.
void leaveNothingBehind() {
    removePartialOutputNow();
}

// Interrupts (SIGINT, SIGTERM, SIGHUP) end the program at once, even while a
// read or write blocks: nothing is left behind, since an output has no name
// until it is complete. Once the outputs are committed, the run is done: it
// finishes as it would have. A command that ends by itself when interrupted
// (auhost edit) is left to do so.
extern "C" void onInterrupt(int) {
    if (outputsCommitted() || passInterruptToCommand())
        return;
    leaveNothingBehind();
    static const char clear[] = "\r                        \r";
    static const char message[] = "auhost: interrupted";
    const char* note = interruptedCommandNote();
    if (progressShown)
        (void)!write(STDERR_FILENO, clear, sizeof clear - 1);
    (void)!write(STDERR_FILENO, message, sizeof message - 1);
    (void)!write(STDERR_FILENO, note, std::strlen(note));
    (void)!write(STDERR_FILENO, "\n", 1);
    _exit(130);
}

// A reader that has gone (SIGPIPE) is no interruption: the program ends as
// the tools around it do (cat, sox), by SIGPIPE and quietly, leaving nothing
// behind.
extern "C" void onBrokenPipe(int) {
    if (!outputsCommitted())
        leaveNothingBehind();
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    sigaction(SIGPIPE, &byDefault, nullptr);
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
    raise(SIGPIPE);
    _exit(128 + SIGPIPE); // not reached: the default action ends the process
}

// A signal ignored when auhost starts stays ignored, as the program that
// started it wants (nohup for SIGHUP, a shell for SIGINT in a script's
// background job): only the others get a handler.
void handleSignals() {
    const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    for (int s : signals)
        sigaddset(&action.sa_mask, s);
    action.sa_flags = 0; // no restart: a blocked call is interrupted
    for (int s : signals) {
        struct sigaction given {};
        if (sigaction(s, nullptr, &given) != 0 || given.sa_handler == SIG_IGN)
            continue;
        action.sa_handler = s == SIGPIPE ? onBrokenPipe : onInterrupt;
        sigaction(s, &action, nullptr);
    }
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Text on the standard output goes through a buffer that keeps the first
    // failure to write it, which the command then says (runHost()).
    StandardOutputBuffer outBuffer(STDOUT_FILENO);
    std::ostream out(&outBuffer);
    HostEnvironment env{out, std::cerr, isatty(STDERR_FILENO) == 1, isatty(STDOUT_FILENO) == 1,
                        &outBuffer};
    progressShown = env.showProgress;
    handleSignals();
    // A crash, in the plug-in or in auhost, is said in one line.
    reportCrashes(progressShown);
    // The plug-in as the system finds it: in the application bundle.
    bool plugInLoaded = false;
    const PlugInLoader loader = [&plugInLoaded](const std::optional<std::string>& app,
                                                std::shared_ptr<NSError>* error) {
        plugInLoaded = true;
        return loadPlugIn(app, hostedComponentDescription(), error);
    };
    const int status = runHost(args, env, loader);
    if (!plugInLoaded)
        return status;
    // The plug-in's module stays loaded until the process ends, when its
    // static objects are destroyed: that is its teardown too.
    const HostPhaseScope tearingDown(HostPhase::TearingDown, PhaseCode::PlugIn);
    std::exit(status);
}
