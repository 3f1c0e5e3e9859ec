/*
 * Builds menus and their items, keeping each item's weak link to its menu and each submenu's weak
 * link to its supermenu in step as items are added, removed or given submenus. It also dispatches
 * actions by item index or by key equivalent. Menus own their items and items own their submenus
 * through shared pointers, while the links back up are weak.
 */
#include "platform/appkit/NSMenu.hpp"

#include <algorithm>

#include "platform/appkit/NSApplication.hpp"

namespace {

// Only these four flags count when matching key equivalents; any other flag in an event or in an
// item's mask is ignored.
constexpr NSEventModifierFlags kKeyModifiers =
    NSEventModifierFlagShift | NSEventModifierFlagControl | NSEventModifierFlagOption |
    NSEventModifierFlagCommand;

} // namespace

NSMenuItem::NSMenuItem(std::string title, SEL action, std::string keyEquivalent)
    : title_(std::move(title)), action_(std::move(action)),
      keyEquivalent_(std::move(keyEquivalent)) {}

std::shared_ptr<NSMenuItem> NSMenuItem::itemWithTitle(std::string title, SEL action,
                                                      std::string keyEquivalent) {
    return std::make_shared<NSMenuItem>(std::move(title), std::move(action),
                                        std::move(keyEquivalent));
}

void NSMenuItem::setSubmenu(const std::shared_ptr<NSMenu>& submenu) {
    // The old submenu stops naming a supermenu. The new one takes this item's menu, which is null
    // until the item is added to a menu; addItem fills it in then.
    if (submenu_)
        submenu_->supermenu_.reset();
    submenu_ = submenu;
    if (submenu_)
        submenu_->supermenu_ = menu_;
}

std::shared_ptr<NSMenu> NSMenu::menuWithTitle(std::string title) {
    return std::make_shared<NSMenu>(std::move(title));
}

std::shared_ptr<NSMenuItem> NSMenu::itemAtIndex(NSInteger index) const {
    if (index < 0 || index >= numberOfItems())
        return nullptr;
    return items_[static_cast<std::size_t>(index)];
}

void NSMenu::addItem(const std::shared_ptr<NSMenuItem>& item) {
    if (!item)
        return;
    // Removing the item from its old menu first also clears its menu link. An item already in this
    // menu is thereby moved to the end.
    if (auto old = item->menu())
        old->removeItem(item);
    items_.push_back(item);
    item->menu_ = self<NSMenu>();
    if (item->submenu_)
        item->submenu_->supermenu_ = item->menu_;
}

std::shared_ptr<NSMenuItem> NSMenu::addItemWithTitle(std::string title, SEL action,
                                                     std::string keyEquivalent) {
    auto item =
        NSMenuItem::itemWithTitle(std::move(title), std::move(action), std::move(keyEquivalent));
    addItem(item);
    return item;
}

void NSMenu::removeItem(const std::shared_ptr<NSMenuItem>& item) {
    auto it = std::find(items_.begin(), items_.end(), item);
    if (it == items_.end())
        return;
    items_.erase(it);
    item->menu_.reset();
    if (item->submenu_)
        item->submenu_->supermenu_.reset();
}

bool NSMenu::performActionForItemAtIndex(NSInteger index) {
    auto item = itemAtIndex(index);
    if (!item || item->action().empty())
        return false;
    return NSApp()->sendAction(item->action(), item->target(), item);
}

bool NSMenu::performKeyEquivalent(const std::string& characters, NSEventModifierFlags modifiers) {
    if (characters.empty())
        return false;
    // The flags are masked once here, so submenus get them already reduced. Example: an item "q"
    // with its default Command mask matches "q" with Command alone, but not with Command and
    // Shift.
    modifiers &= kKeyModifiers;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const auto& item = items_[i];
        if (item->keyEquivalent() == characters &&
            (item->keyEquivalentModifierMask() & kKeyModifiers) == modifiers)
            return performActionForItemAtIndex(static_cast<NSInteger>(i));
    }
    for (const auto& item : items_) {
        if (item->submenu() && item->submenu()->performKeyEquivalent(characters, modifiers))
            return true;
    }
    return false;
}
