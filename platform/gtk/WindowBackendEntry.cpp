/*
 * Adapts the C++ backend calls to the C function table that VantrelWindowBackend returns. install
 * turns a failure's NSError into a NUL-terminated C string, and the two setters wrap a C function
 * pointer and its context in a std::function, with a null pointer clearing the handler.
 */
#include "platform/gtk/WindowBackendEntry.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/gtk/GtkBackend.hpp"

namespace {

int install(char* reason, size_t reasonSize) {
    std::shared_ptr<NSError> error;
    if (GtkBackendInstall(&error))
        return 1;
    if (reason && reasonSize > 0) {
        const std::string text = error ? error->localizedDescription() : "cannot open windows";
        // One byte is kept for the terminator: with reasonSize 4 and a 20-character reason, 3
        // characters and a NUL are written.
        const size_t n = std::min(text.size(), reasonSize - 1);
        std::memcpy(reason, text.data(), n);
        reason[n] = '\0';
    }
    return 0;
}

void setDisplayLostHandler(int (*handler)(const char*, void*), void* context) {
    if (handler == nullptr) {
        GtkBackendSetDisplayLostHandler(nullptr);
        return;
    }
    GtkBackendSetDisplayLostHandler([handler, context](const std::string& display) {
        return handler(display.c_str(), context);
    });
}

void setWindowDestroyedHandler(void (*handler)(void*), void* context) {
    if (handler == nullptr) {
        GtkBackendSetWindowDestroyedHandler(nullptr);
        return;
    }
    // The NSWindow is dropped, since the C handler receives only its context.
    GtkBackendSetWindowDestroyedHandler([handler, context](NSWindow&) { handler(context); });
}

const VantrelWindowBackendInterface interface = {sizeof(VantrelWindowBackendInterface), install,
                                                 setDisplayLostHandler, setWindowDestroyedHandler};

} // namespace

extern "C" __attribute__((visibility("default"))) const VantrelWindowBackendInterface*
VantrelWindowBackend(void) {
    return &interface;
}
