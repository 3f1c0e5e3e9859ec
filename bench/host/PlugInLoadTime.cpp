// Time to find the bundle, load the plug-in's module, start its principal
// object and get an audio unit from it: the first time in a fresh process,
// then again with the module already loaded. Prints microseconds.
//
//   plugin_load_time APP_BUNDLE
#include <chrono>
#include <cstdio>

#include "host/PlugInLoading.hpp"

namespace {

double loadAndCreate(const char* app) {
    const auto start = std::chrono::steady_clock::now();
    std::shared_ptr<NSError> error;
    auto plugIn = loadPlugIn(std::string(app), hostedComponentDescription(), &error);
    auto unit = plugIn ? plugIn->factory->createAudioUnitWithComponentDescription(
                             plugIn->componentDescription, &error)
                       : nullptr;
    const auto end = std::chrono::steady_clock::now();
    if (!unit) {
        std::fprintf(stderr, "plugin_load_time: %s\n",
                     error ? error->localizedDescription().c_str() : "no unit");
        return -1;
    }
    return std::chrono::duration<double, std::micro>(end - start).count();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: plugin_load_time APP_BUNDLE\n");
        return 2;
    }
    const double first = loadAndCreate(argv[1]);
    const double again = loadAndCreate(argv[1]);
    if (first < 0 || again < 0)
        return 1;
    std::printf("%.0f %.0f\n", first, again);
}
