// The seal check's own cost on the built bundle: reading the bundle's seal,
// and the module's sealed digest through one descriptor (the structure check
// included), for the plug-in's module and the window library.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform/foundation/BundleSeal.hpp"

namespace {

const std::string kApp = VANTREL_APP_BUNDLE_DIR;
const std::string kAppex = kApp + "/Contents/PlugIns/VantrelAUMac.appex";

void checkSeal(benchmark::State& state, const std::string& bundle, const std::string& module) {
    const std::string path = bundle + "/" + module;
    for (auto _ : state) {
        const ModuleSeal seal = bundleSealFor(bundle, module);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        ModuleDigest digest{};
        const std::string problem = sealedModuleDigest(fd, digest);
        ::close(fd);
        if (!problem.empty() || !seal.problem.empty() || digest != seal.digest) {
            state.SkipWithError("the built bundle does not match its seal");
            break;
        }
    }
}

void BM_SealCheckOfThePlugIn(benchmark::State& state) {
    checkSeal(state, kAppex, "Contents/MacOS/VantrelAUMac");
}
BENCHMARK(BM_SealCheckOfThePlugIn)->Unit(benchmark::kMicrosecond);

void BM_SealCheckOfTheWindowLibrary(benchmark::State& state) {
    checkSeal(state, kApp, "Contents/Frameworks/libVantrelGtk.so");
}
BENCHMARK(BM_SealCheckOfTheWindowLibrary)->Unit(benchmark::kMicrosecond);

} // namespace
