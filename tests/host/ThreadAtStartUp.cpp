// Start-up code that starts a thread and leaves it running for the life of
// the process, as a preloaded allocator or profiler does (LD_PRELOAD of the
// library built from this) or as a plug-in's own start-up code may (the same
// compiled into a build of the plug-in's module).
#include <pthread.h>
#include <unistd.h>

namespace {

void* waitForEver(void*) {
    for (;;)
        ::pause();
    return nullptr;
}

__attribute__((constructor)) void startAThread() {
    pthread_t thread;
    if (::pthread_create(&thread, nullptr, waitForEver, nullptr) == 0)
        ::pthread_detach(thread);
}

} // namespace
