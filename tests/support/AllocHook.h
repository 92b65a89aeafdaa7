#pragma once
// Counts heap allocations made through operator new on the calling thread.
// Link the test binary with tv_alloc_hook to activate it.
#include <cstddef>

namespace tvtest {

// Counts allocations on the constructing thread for its lifetime.
class AllocationCounter {
public:
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    // Number of operator new calls on this thread since construction.
    std::size_t count() const;

private:
    std::size_t start_;
};

// True when the hook is linked into this binary.
bool allocationHookActive();

// Makes operator new fail (throw, or return null for the nothrow forms) once `n` more
// allocations have succeeded, on any thread; a negative n never fails (the default).
void setAllocationsLeft(long n);

} // namespace tvtest
