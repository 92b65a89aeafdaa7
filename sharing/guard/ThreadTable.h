#pragma once
// Fixed tables with an entry per thread (by kernel thread id), usable from signal handlers: no
// allocation, no lock. A thread's entry is looked for from its id onwards.
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace busguard {

inline long threadId() { return syscall(SYS_gettid); }

// The entry `tid` owns in `table`, null when it owns none.
template <typename T, std::size_t N>
T* entryOf(T (&table)[N], long tid) {
    const std::size_t start = static_cast<std::size_t>(static_cast<unsigned long>(tid) % N);
    for (std::size_t i = 0; i < N; ++i) {
        T& e = table[(start + i) % N];
        if (e.tid.load() == tid) return &e;
    }
    return nullptr;
}

// A free entry taken for `tid` (when none is free, one of a thread that ended); null when none
// can be had.
template <typename T, std::size_t N>
T* takeEntry(T (&table)[N], long tid) {
    const std::size_t start = static_cast<std::size_t>(static_cast<unsigned long>(tid) % N);
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i < N; ++i) {
            T& e = table[(start + i) % N];
            long owner = e.tid.load();
            const bool free = owner == 0 || (pass == 1 && syscall(SYS_tgkill, getpid(), owner, 0) == -1 && errno == ESRCH);
            if (free && e.tid.compare_exchange_strong(owner, tid)) return &e;
        }
    }
    return nullptr;
}

} // namespace busguard
