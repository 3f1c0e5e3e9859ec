// The window backend's one C entry, for programs that load the window
// library only when they open a window (dlopen), so that their other work
// starts without GTK:
//
//   void* library = dlopen(".../libVantrelGtk.so", RTLD_NOW | RTLD_LOCAL);
//   auto entry = reinterpret_cast<VantrelWindowBackendEntry>(
//       dlsym(library, VantrelWindowBackendEntryName));
//   const VantrelWindowBackendInterface* backend = entry();
//   char reason[256];
//   if (!backend->install(reason, sizeof reason)) { ... reason ... }
//
// The interface only grows: new members go at the end and `size` tells a
// caller which members it may use. Programs that link the library call
// GtkBackendInstall (GtkBackend.hpp) directly.
#pragma once

#include <cstddef>

extern "C" {

struct VantrelWindowBackendInterface {
    // sizeof the interface the library was built with.
    size_t size;
    // GtkBackendInstall: 1 when installed (or already installed); 0 when there
    // is no display, with the reason written to `reason` (NUL-terminated,
    // cut to `reasonSize`).
    int (*install)(char* reason, size_t reasonSize);
    // GtkBackendSetDisplayLostHandler: `handler` (null: none) is called with
    // the display's name and `context` when the connection to the display is
    // lost; the process then ends with the status it returns.
    void (*setDisplayLostHandler)(int (*handler)(const char* displayName, void* context),
                                  void* context);
    // GtkBackendSetWindowDestroyedHandler: `handler` (null: none) is called
    // with `context` when another program destroys a window, which then
    // closes.
    void (*setWindowDestroyedHandler)(void (*handler)(void* context), void* context);
};

typedef const VantrelWindowBackendInterface* (*VantrelWindowBackendEntry)(void);

// The interface, for the life of the process.
const VantrelWindowBackendInterface* VantrelWindowBackend(void);
}

// The library's file name and the entry's symbol.
inline constexpr const char* VantrelWindowBackendLibraryName = "libVantrelGtk.so";
inline constexpr const char* VantrelWindowBackendEntryName = "VantrelWindowBackend";
