// Menus: a menu is a list of items; an item has a title, an action with an
// optional target (held weakly), a key equivalent with its modifier mask
// (Command unless set), and may open a submenu.
//
// The application's main menu is shown by the windowing backend as a menu
// bar: each item of the main menu is a top-level entry opening its submenu.
// There the Command modifier of a key equivalent is the Control key.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/NSEvent.hpp"
#include "platform/foundation/NSObject.hpp"

class NSMenu;

class NSMenuItem : public NSObject {
  public:
    NSMenuItem() = default;
    NSMenuItem(std::string title, SEL action, std::string keyEquivalent);

    // initWithTitle:action:keyEquivalent:
    static std::shared_ptr<NSMenuItem> itemWithTitle(std::string title, SEL action,
                                                     std::string keyEquivalent);

    const std::string& title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); }
    const SEL& action() const { return action_; }
    void setAction(SEL action) { action_ = std::move(action); }
    std::shared_ptr<NSObject> target() const { return target_.lock(); }
    void setTarget(const std::shared_ptr<NSObject>& target) { target_ = target; }
    const std::string& keyEquivalent() const { return keyEquivalent_; }
    void setKeyEquivalent(std::string key) { keyEquivalent_ = std::move(key); }
    NSEventModifierFlags keyEquivalentModifierMask() const { return modifierMask_; }
    void setKeyEquivalentModifierMask(NSEventModifierFlags mask) { modifierMask_ = mask; }

    std::shared_ptr<NSMenu> submenu() const { return submenu_; }
    void setSubmenu(const std::shared_ptr<NSMenu>& submenu);
    bool hasSubmenu() const { return submenu_ != nullptr; }
    // The menu the item is in, or null.
    std::shared_ptr<NSMenu> menu() const { return menu_.lock(); }

  private:
    friend class NSMenu;
    std::string title_;
    SEL action_;
    std::weak_ptr<NSObject> target_;
    std::string keyEquivalent_;
    NSEventModifierFlags modifierMask_ = NSEventModifierFlagCommand;
    std::shared_ptr<NSMenu> submenu_;
    std::weak_ptr<NSMenu> menu_;
};

class NSMenu : public NSObject {
  public:
    explicit NSMenu(std::string title = "") : title_(std::move(title)) {}
    static std::shared_ptr<NSMenu> menuWithTitle(std::string title = "");

    const std::string& title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); }

    const std::vector<std::shared_ptr<NSMenuItem>>& itemArray() const { return items_; }
    NSInteger numberOfItems() const { return static_cast<NSInteger>(items_.size()); }
    // Null when out of range.
    std::shared_ptr<NSMenuItem> itemAtIndex(NSInteger index) const;

    // Appends the item, taking it from any menu it was in.
    void addItem(const std::shared_ptr<NSMenuItem>& item);
    // Makes an item with no target, appends it and returns it.
    std::shared_ptr<NSMenuItem> addItemWithTitle(std::string title, SEL action,
                                                 std::string keyEquivalent);
    void removeItem(const std::shared_ptr<NSMenuItem>& item);

    // The menu whose item opens this one, or null.
    std::shared_ptr<NSMenu> supermenu() const { return supermenu_.lock(); }

    // Sends the item's action, with the item as sender, to its target or,
    // with none, along the responder chain to the application
    // (NSApplication::sendAction). True when someone took it.
    bool performActionForItemAtIndex(NSInteger index);

    // Finds, in this menu and then in its submenus, the first item whose key
    // equivalent is `characters` with exactly `modifiers` (of Shift,
    // Control, Option and Command) and performs its action; true when one
    // was found and someone took the action.
    bool performKeyEquivalent(const std::string& characters, NSEventModifierFlags modifiers);

  private:
    friend class NSMenuItem;
    std::string title_;
    std::vector<std::shared_ptr<NSMenuItem>> items_;
    std::weak_ptr<NSMenu> supermenu_;
};
