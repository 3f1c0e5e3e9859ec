// The plug-in module's one exported function: the extension entry, which
// makes the principal object that the extension's bundle information names.
#include "editor/VantrelAUViewControllerMac.hpp"
#include "platform/foundation/NSExtension.hpp"

namespace {

std::shared_ptr<NSObject> makeViewController() {
    return VantrelAUViewControllerMac::create();
}

} // namespace

extern "C" __attribute__((visibility("default"))) int NSExtensionMain(NSExtensionLaunch* launch) {
    static const NSExtensionClass classes[] = {
        {"VantrelAUViewControllerMac", &makeViewController}};
    return NSExtensionMakePrincipalObject(launch, classes);
}
