#include "app/VantrelMain.hpp"

#include <memory>

#include "app/AppDelegate.hpp"
#include "platform/appkit/NSApplication.hpp"

namespace {

// Set once and kept for the life of the process.
std::shared_ptr<NSApplication> gApplication;
std::shared_ptr<AppDelegate> gDelegate;

} // namespace

int VantrelMain() {
    gApplication = NSApplication::sharedApplication();
    gDelegate = std::make_shared<AppDelegate>();
    gApplication->setDelegate(gDelegate);
    gApplication->setActivationPolicy(NSApplicationActivationPolicyRegular);
    gApplication->run();
    return 0;
}
