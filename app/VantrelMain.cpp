#include "app/VantrelMain.hpp"

#include <memory>

#include "app/AppDelegate.hpp"
#include "platform/appkit/NSApplication.hpp"

namespace {

// Set once and kept for the life of the process: never destroyed, so the
// window is not torn down while the process exits, after the libraries it
// lives in have shut down.
std::shared_ptr<NSApplication>& gApplication = *new std::shared_ptr<NSApplication>;
std::shared_ptr<AppDelegate>& gDelegate = *new std::shared_ptr<AppDelegate>;

} // namespace

int VantrelMain() {
    gApplication = NSApplication::sharedApplication();
    gDelegate = std::make_shared<AppDelegate>();
    gApplication->setDelegate(gDelegate);
    gApplication->setActivationPolicy(NSApplicationActivationPolicyRegular);
    gApplication->run();
    return 0;
}
