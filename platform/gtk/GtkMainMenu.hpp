// The application's main menu in GTK windows.
//
// The backend gives every window it makes a menu bar slot: a vertical box
// above the content, empty and taking no room until something is put in it.
// It calls GtkMainMenuInstall for a window when it makes it and again for
// every window when the application's main menu changes (menu may be null:
// no menu). The function fills the slot (and may attach key equivalents to
// the window); it must first remove what an earlier call put there.
#pragma once

#include <memory>

class NSMenu;
typedef struct _GtkBox GtkBox;
typedef struct _GtkWindow GtkWindow;

void GtkMainMenuInstall(GtkWindow* window, GtkBox* menuBarSlot,
                        const std::shared_ptr<NSMenu>& menu);
