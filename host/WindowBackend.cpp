#include "host/WindowBackend.hpp"

#include <dlfcn.h>
#include <link.h>

#include <cstddef>
#include <filesystem>
#include <string>

#include "platform/foundation/BundleSeal.hpp"
#include "platform/gtk/WindowBackendEntry.hpp"

namespace fs = std::filesystem;

namespace {

const char* const kPlatformLibraryName = "libVantrelPlatform.so";

// The installed backend's interface, and the host's handlers that it calls
// back.
const VantrelWindowBackendInterface* installed = nullptr;
std::function<int(const std::string&)> displayLost;
std::function<void()> windowDestroyed;

int onDisplayLost(const char* display, void*) {
    return displayLost ? displayLost(display != nullptr ? display : "") : 1;
}

void onWindowDestroyed(void*) {
    if (windowDestroyed)
        windowDestroyed();
}

// Whether the installed backend has the member (its interface only grows).
#define VANTREL_BACKEND_HAS(member)                                                                \
    (installed != nullptr &&                                                                       \
     installed->size >= offsetof(VantrelWindowBackendInterface, member) +                          \
                            sizeof(VantrelWindowBackendInterface::member) &&                       \
     installed->member != nullptr)

bool fail(std::shared_ptr<NSError>* outError, const std::string& reason) {
    return setError(outError, NSCocoaErrorDomain, NSFileReadUnknownError, reason);
}

// The window library beside the platform library that is loaded, or its bare
// name (searched as the system loader searches) when that cannot be told.
std::string windowLibraryPath() {
    std::string path = VantrelWindowBackendLibraryName;
    if (void* platform = dlopen(kPlatformLibraryName, RTLD_LAZY | RTLD_NOLOAD)) {
        struct link_map* map = nullptr;
        if (dlinfo(platform, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name) {
            const std::string loaded = map->l_name;
            const auto slash = loaded.rfind('/');
            if (slash != std::string::npos)
                path = loaded.substr(0, slash + 1) + VantrelWindowBackendLibraryName;
        }
        dlclose(platform);
    }
    return path;
}

} // namespace

bool installWindowBackend(std::shared_ptr<NSError>* outError) {
    // Loaded once and kept for the life of the process: windows and the
    // main loop live in it.
    static void* library = nullptr;
    if (!library) {
        const std::string path = windowLibraryPath();
        std::string why;
        // A file of ours is checked against the seal of the bundle whose
        // Contents/Frameworks holds it (a bare name is left to the system
        // loader's search).
        if (path.find('/') != std::string::npos) {
            const fs::path file(path);
            const fs::path frameworks = file.parent_path();
            const fs::path contents = frameworks.parent_path();
            ModuleSeal seal;
            if (contents.filename() == "Contents") {
                seal = bundleSealFor(contents.parent_path().string(),
                                     "Contents/" + frameworks.filename().string() + "/" +
                                         file.filename().string());
            } else {
                seal.problem = "it lies in no bundle's Contents folder, so it has no seal";
            }
            ModuleRefusal refusal = ModuleRefusal::NotRefused;
            library = openLoadableModule(path, RTLD_NOW | RTLD_LOCAL, &why, &seal, &refusal);
            why = path + (refusal == ModuleRefusal::SealMismatch ? " " : ": ") + why;
        } else {
            library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            const char* error = library ? nullptr : dlerror();
            why = error ? error : path;
        }
        if (!library)
            return fail(outError, "cannot load the window library: " + why);
    }
    auto entry =
        reinterpret_cast<VantrelWindowBackendEntry>(dlsym(library, VantrelWindowBackendEntryName));
    const VantrelWindowBackendInterface* backend = entry ? entry() : nullptr;
    if (!backend || backend->size < sizeof(VantrelWindowBackendInterface) || !backend->install)
        return fail(outError, std::string("the window library has no ") +
                                  VantrelWindowBackendEntryName + " entry");
    char reason[512] = "";
    if (!backend->install(reason, sizeof reason))
        return fail(outError, reason);
    installed = backend;
    return true;
}

void setWindowBackendDisplayLostHandler(std::function<int(const std::string&)> handler) {
    if (!VANTREL_BACKEND_HAS(setDisplayLostHandler))
        return;
    displayLost = std::move(handler);
    installed->setDisplayLostHandler(displayLost ? onDisplayLost : nullptr, nullptr);
}

void setWindowBackendWindowDestroyedHandler(std::function<void()> handler) {
    if (!VANTREL_BACKEND_HAS(setWindowDestroyedHandler))
        return;
    windowDestroyed = std::move(handler);
    installed->setWindowDestroyedHandler(windowDestroyed ? onWindowDestroyed : nullptr, nullptr);
}
