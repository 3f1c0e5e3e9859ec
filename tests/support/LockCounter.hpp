// Counts lock acquisitions on the current thread.
//
// Linking a test that uses LockCounter puts interposers for the POSIX locking
// calls into the test executable: pthread_mutex_lock / trylock / timedlock,
// pthread_rwlock_rdlock / wrlock / tryrdlock / trywrlock and
// pthread_spin_lock / trylock. Each counts the call on the calling thread,
// then forwards to the next definition (the C library's, or a sanitizer's
// interceptor in AddressSanitizer and ThreadSanitizer builds). std::mutex,
// std::shared_mutex and the other standard locks all go through these calls.
//
//   LockCounter locks;                    // starts counting on this thread
//   kernel->process(list.get(), frames);  // code under test
//   EXPECT_EQ(locks.acquisitions(), 0u);
//
// Only the thread that made the guard is counted. Locks taken inside the C
// library by its own internal means (for instance by malloc) do not show:
// pair this with AllocCounter.
#pragma once

#include <cstdint>

class LockCounter {
public:
    LockCounter();
    LockCounter(const LockCounter&) = delete;
    LockCounter& operator=(const LockCounter&) = delete;

    // Locking calls (successful or not) on this thread since construction.
    uint64_t acquisitions() const;

private:
    uint64_t start_;
};
