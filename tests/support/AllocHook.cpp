/*
 * Replaces the global operator new and delete so every allocation passes through countedAlloc,
 * which bumps a per-thread tally and checks a shared countdown that can force failure.
 * AllocationCounter snapshots the tally at construction and count() subtracts it, while
 * setAllocationsLeft arms the countdown for all threads. Every delete form frees with std::free,
 * matching malloc and posix_memalign.
 */
#include "tests/support/AllocHook.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
thread_local std::size_t tAllocations = 0;
// Negative means never fail; n >= 0 lets n more allocations through, then all later ones fail
// because the counter stays at 0.
std::atomic<long> gAllocationsLeft{-1};

// False when the failure countdown says this allocation must fail.
bool takeAllocation() {
    long left = gAllocationsLeft.load(std::memory_order_relaxed);
    while (left >= 0) {
        if (left == 0) return false;
        // On a lost race left is reloaded and rechecked, so with left at 1 only one thread takes
        // it and the other sees 0.
        if (gAllocationsLeft.compare_exchange_weak(left, left - 1)) break;
    }
    return true;
}

void* countedAlloc(std::size_t size, std::size_t align) {
    // Counted before the countdown check, so forced failures still count.
    ++tAllocations;
    if (!takeAllocation()) return nullptr;
    // Avoids a null from a zero-byte malloc being taken as failure.
    if (size == 0) size = 1;
    void* p = nullptr;
    if (align > alignof(std::max_align_t)) {
        if (posix_memalign(&p, align, size) != 0) p = nullptr;
    } else {
        p = std::malloc(size);
    }
    return p;
}
} // namespace

namespace tvtest {
AllocationCounter::AllocationCounter() : start_(tAllocations) {}
AllocationCounter::~AllocationCounter() = default;
// Only this thread's allocations show, since tAllocations is thread_local.
std::size_t AllocationCounter::count() const { return tAllocations - start_; }
bool allocationHookActive() { return true; }
void setAllocationsLeft(long n) { gAllocationsLeft.store(n); }
} // namespace tvtest

void* operator new(std::size_t size) {
    void* p = countedAlloc(size, 0);
    if (!p) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t size) {
    void* p = countedAlloc(size, 0);
    if (!p) throw std::bad_alloc();
    return p;
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return countedAlloc(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return countedAlloc(size, 0); }
void* operator new(std::size_t size, std::align_val_t al) {
    void* p = countedAlloc(size, static_cast<std::size_t>(al));
    if (!p) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t size, std::align_val_t al) {
    void* p = countedAlloc(size, static_cast<std::size_t>(al));
    if (!p) throw std::bad_alloc();
    return p;
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
