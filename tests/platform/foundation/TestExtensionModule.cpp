// A plug-in module for the loading tests: its entry can make one principal
// class, TestPrincipal.
#include "platform/foundation/NSExtension.hpp"

namespace {
class TestPrincipal : public NSObject {};

std::shared_ptr<NSObject> makeTestPrincipal() {
    return std::make_shared<TestPrincipal>();
}
} // namespace

extern "C" __attribute__((visibility("default"))) int NSExtensionMain(NSExtensionLaunch* launch) {
    static const NSExtensionClass classes[] = {{"TestPrincipal", &makeTestPrincipal}};
    return NSExtensionMakePrincipalObject(launch, classes);
}
