/*
 * Tests menus. It covers which menu owns an item, the defaults of items added by title, how key
 * equivalents reach a target, and how an action with no target goes to the shared application.
 * Receiver is a target that accepts only the doIt: selector and counts its calls. The last test
 * runs the application's main loop through the main dispatch queue and drains that queue at the
 * end, so no task is left for later tests.
 */
#include <gtest/gtest.h>

#include "platform/appkit/NSApplication.hpp"
#include "platform/appkit/NSMenu.hpp"
#include "platform/dispatch/Dispatch.hpp"

namespace {

// Counts the actions it is sent.
class Receiver : public NSObject {
  public:
    int calls = 0;
    std::shared_ptr<NSObject> lastSender;
    // Only doIt: is answered; any other selector is refused.
    bool respondsToSelector(const SEL& s) const override { return s == SEL("doIt:"); }
    bool performSelector(const SEL& s, const std::shared_ptr<NSObject>& sender) override {
        // A refusal returns false without counting, so the caller can tell whether the action was
        // handled.
        if (!respondsToSelector(s))
            return false;
        ++calls;
        lastSender = sender;
        return true;
    }
};

TEST(Menu, ItemsAddedByTitleHaveCommandAsModifierAndNoTarget) {
    auto main = NSMenu::menuWithTitle();
    auto top = std::make_shared<NSMenuItem>();
    main->addItem(top);
    auto sub = std::make_shared<NSMenu>();
    auto quit = sub->addItemWithTitle("Quit Vantrel", SEL("terminate:"), "q");
    top->setSubmenu(sub);

    EXPECT_EQ(main->numberOfItems(), 1);
    EXPECT_EQ(main->itemAtIndex(0), top);
    // An index past the end gives null instead of throwing.
    EXPECT_EQ(main->itemAtIndex(1), nullptr);
    EXPECT_EQ(top->title(), "");
    EXPECT_EQ(top->menu(), main);
    // setSubmenu sets the submenu's supermenu to the menu that holds the parent item, even though
    // items were added to it first.
    EXPECT_EQ(sub->supermenu(), main);
    EXPECT_EQ(quit->menu(), sub);
    EXPECT_EQ(quit->title(), "Quit Vantrel");
    EXPECT_EQ(quit->action(), SEL("terminate:"));
    EXPECT_EQ(quit->keyEquivalent(), "q");
    EXPECT_EQ(quit->keyEquivalentModifierMask(), NSEventModifierFlagCommand);
    EXPECT_EQ(quit->target(), nullptr);

    // Moving an item takes it out of its old menu.
    auto other = std::make_shared<NSMenu>();
    other->addItem(quit);
    EXPECT_EQ(sub->numberOfItems(), 0);
    EXPECT_EQ(quit->menu(), other);
}

TEST(Menu, KeyEquivalentsReachTheTargetWithExactModifiersOnly) {
    auto receiver = std::make_shared<Receiver>();
    auto main = std::make_shared<NSMenu>();
    auto top = std::make_shared<NSMenuItem>();
    main->addItem(top);
    top->setSubmenu(std::make_shared<NSMenu>());
    auto item = top->submenu()->addItemWithTitle("Do it", SEL("doIt:"), "d");
    item->setTarget(receiver);

    // Each of these misses on one part: the wrong modifier, no modifier, or the wrong key.
    EXPECT_FALSE(main->performKeyEquivalent("d", NSEventModifierFlagControl));
    EXPECT_FALSE(main->performKeyEquivalent("d", 0));
    EXPECT_FALSE(main->performKeyEquivalent("e", NSEventModifierFlagCommand));
    EXPECT_EQ(receiver->calls, 0);
    // The sender passed to the target is the menu item itself.
    EXPECT_TRUE(main->performKeyEquivalent("d", NSEventModifierFlagCommand));
    EXPECT_EQ(receiver->calls, 1);
    EXPECT_EQ(receiver->lastSender, item);

    item->setKeyEquivalentModifierMask(NSEventModifierFlagCommand | NSEventModifierFlagShift);
    // Modifiers must match exactly: once Shift is also required, Command alone no longer fires.
    EXPECT_FALSE(main->performKeyEquivalent("d", NSEventModifierFlagCommand));
    EXPECT_TRUE(
        main->performKeyEquivalent("d", NSEventModifierFlagCommand | NSEventModifierFlagShift));
    EXPECT_EQ(receiver->calls, 2);

    // The target is held weakly: once gone, the action goes up the chain,
    // where nobody answers it.
    receiver.reset();
    // False means no object along the chain handled the action.
    EXPECT_FALSE(top->submenu()->performActionForItemAtIndex(0));
}

TEST(Menu, AnItemWithoutTargetSendsItsActionToTheApplication) {
    auto menu = std::make_shared<NSMenu>();
    menu->addItemWithTitle("Quit", SEL("terminate:"), "q");
    auto app = NSApplication::sharedApplication();
    // Terminating from inside the running (headless) loop stops it before the
    // task queued after it runs.
    bool laterTaskRan = false;
    // This block runs inside app->run(), and the terminate: action it sends stops the loop, so the
    // block it queues never runs inside it.
    dispatch_async(dispatch_get_main_queue(), [&] {
        EXPECT_TRUE(menu->performKeyEquivalent("q", NSEventModifierFlagCommand));
        dispatch_async(dispatch_get_main_queue(), [&] { laterTaskRan = true; });
    });
    app->run();
    EXPECT_FALSE(app->isRunning());
    EXPECT_FALSE(laterTaskRan);
    // Draining runs the leftover block while the captured flag is still alive, and leaves the
    // queue empty.
    DispatchMainQueue::drainUntilEmpty();
}

} // namespace
