#include "platform/gtk/GtkMainMenu.hpp"

#include <gtk/gtk.h>
#include <string>

#include "platform/appkit/NSMenu.hpp"
#include "platform/foundation/NSBundle.hpp"

namespace {

constexpr const char* kAccelGroupKey = "vantrel-main-menu-accel-group";

// What an activated GTK menu item performs: the item at `index` of `menu`.
struct ItemAction {
    std::weak_ptr<NSMenu> menu;
    NSInteger index;
};

void performItem(GtkMenuItem*, gpointer data) {
    auto* action = static_cast<ItemAction*>(data);
    if (auto menu = action->menu.lock())
        menu->performActionForItemAtIndex(action->index);
}

void freeItemAction(gpointer data, GClosure*) {
    delete static_cast<ItemAction*>(data);
}

// GTK modifiers of a key equivalent: the Command modifier is the Control
// key here; Option is Alt, and the Control modifier, having lost its key
// to Command, is the Super key.
GdkModifierType gtkModifiers(NSEventModifierFlags flags) {
    unsigned mods = 0;
    if (flags & NSEventModifierFlagCommand)
        mods |= GDK_CONTROL_MASK;
    if (flags & NSEventModifierFlagShift)
        mods |= GDK_SHIFT_MASK;
    if (flags & NSEventModifierFlagOption)
        mods |= GDK_MOD1_MASK;
    if (flags & NSEventModifierFlagControl)
        mods |= GDK_SUPER_MASK;
    return static_cast<GdkModifierType>(mods);
}

// Attaches the item's key equivalent (one character) to the GTK item. An
// upper-case letter implies Shift, as it does on the platform.
void addKeyEquivalent(GtkWidget* widget, const NSMenuItem& item, GtkAccelGroup* accelGroup) {
    const std::string& key = item.keyEquivalent();
    if (key.empty() || !g_utf8_validate(key.c_str(), static_cast<gssize>(key.size()), nullptr) ||
        g_utf8_strlen(key.c_str(), -1) != 1)
        return;
    gunichar ch = g_utf8_get_char(key.c_str());
    unsigned mods = gtkModifiers(item.keyEquivalentModifierMask());
    if (g_unichar_isupper(ch)) {
        mods |= GDK_SHIFT_MASK;
        ch = g_unichar_tolower(ch);
    }
    guint keyval = gdk_unicode_to_keyval(ch);
    gtk_widget_add_accelerator(widget, "activate", accelGroup, keyval,
                               static_cast<GdkModifierType>(mods), GTK_ACCEL_VISIBLE);
}

GtkWidget* makeMenu(const std::shared_ptr<NSMenu>& menu, GtkAccelGroup* accelGroup);

// The title of the application menu: the bundle's name (CFBundleName), else
// the bundle folder's name without its extension, else GLib's name of the
// program.
std::string applicationName() {
    if (auto bundle = NSBundle::mainBundle()) {
        const PropertyList* name = bundle->objectForInfoDictionaryKey(kCFBundleNameKey);
        if (name && name->string() && !name->string()->empty())
            return *name->string();
        std::string folder = bundle->bundlePath();
        folder = folder.substr(folder.find_last_of('/') + 1);
        if (folder.size() > 4 && folder.compare(folder.size() - 4, 4, ".app") == 0)
            return folder.substr(0, folder.size() - 4);
    }
    const char* name = g_get_application_name();
    return name ? name : "";
}

// A GTK item for the item at `index` of `menu`; `fallbackTitle` names an
// untitled item (the application menu of a menu bar).
GtkWidget* makeItem(const std::shared_ptr<NSMenu>& menu, NSInteger index, GtkAccelGroup* accelGroup,
                    const char* fallbackTitle) {
    auto item = menu->itemAtIndex(index);
    const std::string& title = item->title();
    GtkWidget* widget = gtk_menu_item_new_with_label(
        title.empty() && fallbackTitle ? fallbackTitle : title.c_str());
    if (auto submenu = item->submenu()) {
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), makeMenu(submenu, accelGroup));
    } else {
        g_signal_connect_data(widget, "activate", G_CALLBACK(performItem),
                              new ItemAction{menu, index}, freeItemAction, GConnectFlags(0));
        addKeyEquivalent(widget, *item, accelGroup);
    }
    return widget;
}

GtkWidget* makeMenu(const std::shared_ptr<NSMenu>& menu, GtkAccelGroup* accelGroup) {
    GtkWidget* gtkMenu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(gtkMenu), accelGroup);
    for (NSInteger i = 0; i < menu->numberOfItems(); ++i)
        gtk_menu_shell_append(GTK_MENU_SHELL(gtkMenu), makeItem(menu, i, accelGroup, nullptr));
    return gtkMenu;
}

} // namespace

void GtkMainMenuInstall(GtkWindow* window, GtkBox* menuBarSlot,
                        const std::shared_ptr<NSMenu>& menu) {
    // What an earlier call put there goes first.
    GList* children = gtk_container_get_children(GTK_CONTAINER(menuBarSlot));
    for (GList* c = children; c; c = c->next)
        gtk_widget_destroy(GTK_WIDGET(c->data));
    g_list_free(children);
    if (auto* old =
            static_cast<GtkAccelGroup*>(g_object_get_data(G_OBJECT(window), kAccelGroupKey))) {
        gtk_window_remove_accel_group(window, old);
        g_object_set_data(G_OBJECT(window), kAccelGroupKey, nullptr);
    }
    if (!menu)
        return;

    GtkAccelGroup* accelGroup = gtk_accel_group_new();
    gtk_window_add_accel_group(window, accelGroup);
    g_object_set_data_full(G_OBJECT(window), kAccelGroupKey, accelGroup, g_object_unref);

    // Each item of the main menu is an entry of the bar; the first, untitled
    // as on the platform, takes the application's name.
    GtkWidget* bar = gtk_menu_bar_new();
    const std::string appName = applicationName();
    for (NSInteger i = 0; i < menu->numberOfItems(); ++i)
        gtk_menu_shell_append(GTK_MENU_SHELL(bar),
                              makeItem(menu, i, accelGroup, i == 0 ? appName.c_str() : ""));
    gtk_box_pack_start(menuBarSlot, bar, FALSE, FALSE, 0);
    gtk_widget_show_all(bar);
}
