// auhost: the stand-in audio host. See HostCommand.hpp for the commands.
#include <csignal>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "host/CrashReport.hpp"
#include "host/HostCommand.hpp"
#include "host/OutputFile.hpp"
#include "host/PlugInLoading.hpp"

namespace {

bool progressShown = false;

// Interrupts (also hang-ups, termination and a closed output pipe) end the
// program at once, even while a read or write blocks: nothing is left behind,
// since an output has no name until it is complete. Once the outputs are
// committed, the run is done: it finishes as it would have. A command that
// ends by itself when interrupted (auhost edit) is left to do so.
extern "C" void onSignal(int) {
    if (outputsCommitted() || passInterruptToCommand())
        return;
    removePartialOutputNow();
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

void handleSignals() {
    const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (int s : signals)
        sigaddset(&action.sa_mask, s);
    action.sa_flags = 0; // no restart: a blocked call is interrupted
    for (int s : signals)
        sigaction(s, &action, nullptr);
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    HostEnvironment env{std::cout, std::cerr, isatty(STDERR_FILENO) == 1};
    progressShown = env.showProgress;
    handleSignals();
    // A crash, in the plug-in or in auhost, is said in one line.
    reportCrashes(progressShown);
    // The plug-in as the system finds it: in the application bundle.
    const PlugInLoader loader = [](const std::optional<std::string>& app,
                                   std::shared_ptr<NSError>* error) {
        return loadPlugIn(app, hostedComponentDescription(), error);
    };
    return runHost(args, env, loader);
}
