/*
 * Replaces every global operator new and delete with forwarders to malloc, posix_memalign and free
 * that bump per-thread counters, and AllocCounter reports those counters as differences from a
 * snapshot taken when it is constructed. Each new form goes through allocate or allocateAligned,
 * and each delete form goes through release, so all forms are counted alike. The counters are
 * thread_local, so only the constructing thread's work shows, and nested counters each subtract
 * their own starting values.
 */
#include "support/AllocCounter.hpp"

#include <cstdlib>
#include <new>

namespace {

// Plain thread-locals of trivial type: reading them never allocates.
thread_local uint64_t tAllocations = 0;
thread_local uint64_t tDeallocations = 0;

void* allocate(std::size_t size) {
    ++tAllocations;
    // A zero-byte request still gets a real block, because malloc(0) may return null, which the
    // throwing forms would turn into bad_alloc.
    return std::malloc(size == 0 ? 1 : size);
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) {
    // The count is taken before the attempt, so a failed aligned allocation still adds one.
    ++tAllocations;
    const auto align = static_cast<std::size_t>(alignment);
    void* p = nullptr;
    // posix_memalign needs an alignment that is a multiple of sizeof(void*), so a smaller request
    // such as 4 is raised to sizeof(void*), which still satisfies it. A nonzero result means
    // failure and becomes null.
    if (posix_memalign(&p, align < sizeof(void*) ? sizeof(void*) : align, size == 0 ? 1 : size) != 0)
        return nullptr;
    return p;
}

void release(void* p) {
    // Deleting null does nothing and leaves the deallocation count unchanged.
    if (p == nullptr) return;
    ++tDeallocations;
    std::free(p);
}

}  // namespace

AllocCounter::AllocCounter()
    : startAllocations_(tAllocations), startDeallocations_(tDeallocations) {}

// Subtracting the construction-time snapshot means a counter made inside another sees only what
// followed its own construction.
uint64_t AllocCounter::allocations() const { return tAllocations - startAllocations_; }
uint64_t AllocCounter::deallocations() const { return tDeallocations - startDeallocations_; }

void* operator new(std::size_t size) {
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t al) {
    if (void* p = allocateAligned(size, al)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t al) {
    if (void* p = allocateAligned(size, al)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
    return allocateAligned(size, al);
}
void* operator new[](std::size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
    return allocateAligned(size, al);
}

// The sized and aligned forms ignore their extra arguments, since blocks from malloc and
// posix_memalign are both released with free.
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
