/*
 * Opens the library once, at construction, and looks symbols up in it, keeping only the first
 * failure's loader message (or the library's name) in problem_.
 */
#include "platform/foundation/RuntimeLibrary.hpp"

#include <dlfcn.h>

RuntimeLibrary::RuntimeLibrary(const char* soname)
    : soname_(soname), handle_(dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {
    if (handle_ == nullptr)
        failed();
}

void* RuntimeLibrary::symbol(const char* name) {
    if (handle_ == nullptr)
        return nullptr;
    void* found = dlsym(handle_, name);
    if (found == nullptr)
        failed();
    return found;
}

void RuntimeLibrary::failed() {
    // Read on every failure, even when a message is already kept: reading clears the loader's
    // pending error.
    const char* error = dlerror();
    if (problem_.empty())
        problem_ = error != nullptr ? error : soname_;
}
