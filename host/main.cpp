// auhost: the stand-in audio host. See HostCommand.hpp for the commands.
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "host/AudioUnitLoader.hpp"
#include "host/HostCommand.hpp"

namespace {
extern "C" void onSignal(int) {
    requestHostStop();
}
} // namespace

int main(int argc, char** argv) {
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    const std::vector<std::string> args(argv + 1, argv + argc);
    HostEnvironment env{std::cout, std::cerr, isatty(STDERR_FILENO) == 1};
    return runHost(args, env, loadHostedAudioUnit);
}
