/*
 * Checks that the current graphics context belongs to each thread. A new thread sees no context
 * even while the main thread has one in scope. Setting its own context and fill colour there
 * leaves the main thread's context and fill untouched.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/appkit/NSColor.hpp"
#include "platform/appkit/NSGraphicsContext.hpp"

namespace {

TEST(CurrentContext, IsPerThread) {
    auto mine = NSGraphicsContext::graphicsContextWithCGContext(CGBitmapContextCreate(2, 2), true);
    NSGraphicsContextScope scope(mine);
    // Starts out equal to mine, so the later null check proves the other thread really read its
    // own, empty, current context.
    std::shared_ptr<NSGraphicsContext> seenByOther = mine;
    std::shared_ptr<NSGraphicsContext> otherAfterSetting;
    std::thread other([&] {
        seenByOther = NSGraphicsContext::currentContext();
        auto theirs =
            NSGraphicsContext::graphicsContextWithCGContext(CGBitmapContextCreate(2, 2), false);
        NSGraphicsContext::setCurrentContext(theirs);
        NSColor::whiteColor()->setFill(); // goes to their context, not mine
        otherAfterSetting = NSGraphicsContext::currentContext();
        // The thread clears its current context before it ends.
        NSGraphicsContext::setCurrentContext(nullptr);
    });
    other.join();
    EXPECT_EQ(seenByOther, nullptr);
    ASSERT_NE(otherAfterSetting, nullptr);
    // The thread's context was made with false as its second argument, so it reports that it is
    // not flipped.
    EXPECT_FALSE(otherAfterSetting->isFlipped());
    EXPECT_EQ(NSGraphicsContext::currentContext(), mine);
    // A red of 0 means the main context still has its default black fill, untouched by the white
    // set on the other thread.
    EXPECT_EQ(mine->CGContext()->fillColor()->red(), 0); // still the default black
}

} // namespace
