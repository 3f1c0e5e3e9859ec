#include "platform/gtk/GtkMainMenu.hpp"

#include <gtk/gtk.h>

// The menu bar itself is not realised yet: windows have an empty slot.
void GtkMainMenuInstall(GtkWindow* window, GtkBox* menuBarSlot,
                        const std::shared_ptr<NSMenu>& menu) {
    (void)window;
    (void)menuBarSlot;
    (void)menu;
}
