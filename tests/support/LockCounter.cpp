/*
 * Replaces the POSIX mutex, rwlock and spinlock acquire calls with versions that bump a per-thread
 * counter, then call the next definition found through dlsym(RTLD_NEXT). LockCounter records that
 * counter when it is built, so acquisitions() is the number of such calls since then, read on the
 * thread that made it.
 */
#include "support/LockCounter.hpp"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>

namespace {

// Per thread, so the interposers need no synchronisation and calls from other threads never reach
// a guard.
thread_local uint64_t tLocks = 0;

// Looks up the definition our interposer hides. The loader resolves it
// without taking any lock that goes through these entry points.
template <typename Fn>
Fn next(std::atomic<Fn>& cache, const char* name) {
    // Two threads racing on the first call both resolve the same symbol and store the same
    // pointer, so the second store changes nothing.
    Fn fn = cache.load(std::memory_order_acquire);
    if (fn == nullptr) {
        fn = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
        // Without a next definition there is nothing to forward to, so the process aborts.
        if (fn == nullptr) std::abort();
        cache.store(fn, std::memory_order_release);
    }
    return fn;
}

}  // namespace

extern "C" {

int pthread_mutex_lock(pthread_mutex_t* m) {
    static std::atomic<int (*)(pthread_mutex_t*)> real{nullptr};
    // Counted before forwarding, so a failing call, or a trylock that finds the lock busy, still
    // counts.
    ++tLocks;
    return next(real, "pthread_mutex_lock")(m);
}

int pthread_mutex_trylock(pthread_mutex_t* m) {
    static std::atomic<int (*)(pthread_mutex_t*)> real{nullptr};
    ++tLocks;
    return next(real, "pthread_mutex_trylock")(m);
}

int pthread_mutex_timedlock(pthread_mutex_t* m, const struct timespec* t) {
    static std::atomic<int (*)(pthread_mutex_t*, const struct timespec*)> real{nullptr};
    ++tLocks;
    return next(real, "pthread_mutex_timedlock")(m, t);
}

int pthread_rwlock_rdlock(pthread_rwlock_t* l) {
    static std::atomic<int (*)(pthread_rwlock_t*)> real{nullptr};
    ++tLocks;
    return next(real, "pthread_rwlock_rdlock")(l);
}

int pthread_rwlock_wrlock(pthread_rwlock_t* l) {
    static std::atomic<int (*)(pthread_rwlock_t*)> real{nullptr};
    ++tLocks;
    return next(real, "pthread_rwlock_wrlock")(l);
}

int pthread_rwlock_tryrdlock(pthread_rwlock_t* l) {
    static std::atomic<int (*)(pthread_rwlock_t*)> real{nullptr};
    ++tLocks;
    return next(real, "pthread_rwlock_tryrdlock")(l);
}

int pthread_rwlock_trywrlock(pthread_rwlock_t* l) {
    static std::atomic<int (*)(pthread_rwlock_t*)> real{nullptr};
    ++tLocks;
    return next(real, "pthread_rwlock_trywrlock")(l);
}

int pthread_spin_lock(pthread_spinlock_t* l) {
    static std::atomic<int (*)(pthread_spinlock_t*)> real{nullptr};
    ++tLocks;
    return next(real, "pthread_spin_lock")(l);
}

int pthread_spin_trylock(pthread_spinlock_t* l) {
    static std::atomic<int (*)(pthread_spinlock_t*)> real{nullptr};
    ++tLocks;
    return next(real, "pthread_spin_trylock")(l);
}

}  // extern "C"

LockCounter::LockCounter() : start_(tLocks) {}

// Reads the calling thread's counter: with start_ 7 and three locks taken since, this gives 3.
uint64_t LockCounter::acquisitions() const { return tLocks - start_; }
