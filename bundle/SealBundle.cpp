// seal_bundle BUNDLE MODULE...: writes the seal of the bundle at BUNDLE,
// recording each MODULE (a path relative to the bundle) with its sealed
// digest (platform/foundation/BundleSeal.hpp). The build runs it once the
// modules are linked.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/foundation/BundleSeal.hpp"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: seal_bundle BUNDLE MODULE...\n");
        return 2;
    }
    const std::vector<std::string> modules(argv + 2, argv + argc);
    std::string problem;
    if (!writeBundleSeal(argv[1], modules, &problem)) {
        std::fprintf(stderr, "seal_bundle: cannot seal %s: %s\n", argv[1], problem.c_str());
        return 1;
    }
    return 0;
}
