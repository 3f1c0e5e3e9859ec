// Counts heap allocations made through operator new on the current thread.
//
// Linking the test support library replaces the global operator new and
// delete (every form: plain, array, nothrow, aligned, sized) with versions that
// forward to malloc/free and bump per-thread counters. The replacements work
// in ordinary, AddressSanitizer and ThreadSanitizer builds: the sanitizers
// still see every block through malloc and free.
//
// Use a guard around the code that must not allocate, e.g. a render call:
//
//   #include "support/AllocCounter.hpp"
//
//   AllocCounter counter;                 // starts counting on this thread
//   kernel->process(list.get(), frames);  // code under test
//   EXPECT_EQ(counter.allocations(), 0u);
//
// Only the thread that made the guard is counted; work done by other threads
// at the same time does not show. Guards may nest; each reports what happened
// on its thread since it was made. Direct calls to malloc/calloc/realloc are
// not counted (nothing in the product calls them on the render path).
#pragma once

#include <cstdint>

class AllocCounter {
public:
    AllocCounter();
    AllocCounter(const AllocCounter&) = delete;
    AllocCounter& operator=(const AllocCounter&) = delete;

    // operator new calls (any form) on this thread since construction.
    uint64_t allocations() const;
    // operator delete calls with a non-null pointer on this thread since construction.
    uint64_t deallocations() const;

private:
    uint64_t startAllocations_;
    uint64_t startDeallocations_;
};
