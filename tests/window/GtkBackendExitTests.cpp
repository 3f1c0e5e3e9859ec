// A window still on screen when the program ends: the objects that hold it
// may be destroyed after the application's backend, and the real window must
// still be torn down without touching a backend that is gone.
#include <gtest/gtest.h>

#include "platform/appkit/NSApplication.hpp"
#include "platform/appkit/NSView.hpp"
#include "platform/appkit/NSWindow.hpp"
#include "platform/gtk/GtkBackend.hpp"

namespace {

// Registered for destruction before the backend's holder is first used, so
// destroyed after it at exit.
std::shared_ptr<NSWindow> survivor;

TEST(GtkBackendExit, AWindowAliveAtExitIsTornDownAfterTheBackend) {
    std::shared_ptr<NSError> error;
    ASSERT_TRUE(GtkBackendInstall(&error)) << error->localizedDescription();
    survivor = NSWindow::create(CGRectMake(100, 100, 200, 100),
                                NSWindowStyleMaskTitled | NSWindowStyleMaskClosable);
    survivor->setContentView(NSView::create(CGRectMake(0, 0, 200, 100)));
    survivor->makeKeyAndOrderFront(nullptr);
    ASSERT_NE(GtkBackendToplevelOf(*survivor), nullptr);
}

// The same order within the program: the backend given up while a window
// still has its real window.
TEST(GtkBackendExit, AWindowOutlivesTheBackendBeingReplaced) {
    std::shared_ptr<NSError> error;
    ASSERT_TRUE(GtkBackendInstall(&error));
    auto window = NSWindow::create(CGRectMake(100, 100, 200, 100), NSWindowStyleMaskTitled);
    window->setContentView(NSView::create(CGRectMake(0, 0, 200, 100)));
    window->makeKeyAndOrderFront(nullptr);
    NSApplication::setBackend(nullptr);
    window->setTitle("still here");
    window->close();
    EXPECT_EQ(GtkBackendToplevelOf(*window), nullptr);
    window.reset();
}

} // namespace
