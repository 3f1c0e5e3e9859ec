#include <cstdio>

#include "app/VantrelMain.hpp"
#include "platform/gtk/GtkBackend.hpp"

int main() {
    // Real windows: without a display there is nothing to show.
    std::shared_ptr<NSError> error;
    if (!GtkBackendInstall(&error)) {
        std::fprintf(stderr, "Vantrel: %s\n",
                     error ? error->localizedDescription().c_str() : "cannot open a display");
        return 1;
    }
    return VantrelMain();
}
