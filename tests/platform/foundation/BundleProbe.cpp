// Prints the main bundle's path and short version: the tests run copies of
// this program from inside crafted bundles.
#include <iostream>

#include "platform/foundation/NSBundle.hpp"

int main() {
    auto bundle = NSBundle::mainBundle();
    const PropertyList* version =
        bundle ? bundle->objectForInfoDictionaryKey(kCFBundleShortVersionStringKey) : nullptr;
    std::cout << (bundle ? bundle->bundlePath() : "none") << "\n"
              << (version && version->string() ? *version->string() : "?") << "\n";
}
