#include "sharing/guard/Mappings.h"

#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace busguard {
namespace {

struct Mapping {
    std::atomic<uint32_t> sequence{0};  // odd while the entry changes
    std::atomic<uintptr_t> begin{0};
    std::atomic<uintptr_t> end{0};  // 0: free
    std::atomic<int> fd{-1};
    std::atomic<bool> lost{false};
};

constexpr int kReadTries = 8;  // reads of an entry that changes under the handler before it is skipped
Mapping gMappings[kMappings];
std::atomic<int> gInUse{0};
std::atomic<uintptr_t> gPageSize{4096};
// Handlers between their first and their last look at the table: removeMapping waits for none
// before its range may be unmapped. The handler blocks every signal for that part and runs no
// foreign code in it, so nothing can leave it without passing the end.
std::atomic<int> gInFlight{0};

bool readEntry(const Mapping& m, Entry& e) {
    for (int i = 0; i < kReadTries; ++i) {
        const uint32_t before = m.sequence.load();
        if (before & 1u) continue;
        e.begin = m.begin.load();
        e.end = m.end.load();
        e.fd = m.fd.load();
        if (m.sequence.load() == before) return e.end != 0 && e.begin != 0 && e.begin < e.end;
    }
    return false;
}

void writeEntry(Mapping& m, uintptr_t begin, uintptr_t end, int fd) {
    const uint32_t s = m.sequence.load();
    m.sequence.store(s + 1);
    m.begin.store(begin);
    m.end.store(end);
    m.fd.store(fd);
    m.lost.store(false);
    m.sequence.store(s + 2);
}

} // namespace

int addMapping(uintptr_t begin, uintptr_t end, int fd) {
    const long page = sysconf(_SC_PAGESIZE);
    if (page > 0) gPageSize.store(static_cast<uintptr_t>(page), std::memory_order_relaxed);
    for (int i = 0; i < kMappings; ++i) {
        Mapping& m = gMappings[i];
        if (m.end.load() != 0) continue;
        writeEntry(m, begin, end, fd);
        ++gInUse;
        return i;
    }
    return -1;
}

bool removeMapping(int ticket) {
    if (ticket < 0 || ticket >= kMappings) return false;
    Mapping& m = gMappings[ticket];
    if (m.end.load() == 0) return false;
    writeEntry(m, 0, 0, -1);
    // A handler that read the entry before it was cleared may still map zero pages into the range:
    // the range is handed back (unmapped) only after it is done.
    while (gInFlight.load() != 0) sched_yield();
    --gInUse;
    return true;
}

bool mappingAt(int ticket, Entry& e) { return ticket >= 0 && ticket < kMappings && readEntry(gMappings[ticket], e); }

int mappingsInUse() { return gInUse.load(); }

bool mappingLost(int ticket) {
    return ticket >= 0 && ticket < kMappings && gMappings[ticket].lost.load(std::memory_order_acquire);
}

void clearMappingLost(int ticket) {
    if (ticket >= 0 && ticket < kMappings) gMappings[ticket].lost.store(false, std::memory_order_release);
}

bool repair(uintptr_t addr) {
    gInFlight.fetch_add(1);
    bool done = false;
    const uintptr_t page = gPageSize.load(std::memory_order_relaxed);
    for (Mapping& m : gMappings) {
        Entry e;
        if (!readEntry(m, e) || addr < e.begin || addr >= e.end) continue;
        uintptr_t from = addr & ~(page - 1);
        if (from < e.begin) from = e.begin;
        // Everything past the file's end is lost, not only this page: one fault covers it all.
        struct stat st;
        if (fstat(e.fd, &st) == 0 && st.st_size >= 0) {
            const uint64_t kept = (static_cast<uint64_t>(st.st_size) + page - 1) & ~static_cast<uint64_t>(page - 1);
            if (kept < from - e.begin) from = e.begin + static_cast<uintptr_t>(kept);
        }
        // The raw system call: no sanitizer or library bookkeeping inside a signal handler.
        const long r = syscall(SYS_mmap, from, e.end - from, PROT_READ | PROT_WRITE,
                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0L);
        if (r != -1 && static_cast<uintptr_t>(r) == from) {
            m.lost.store(true, std::memory_order_release);
            done = true;
        }
        break;
    }
    gInFlight.fetch_sub(1);
    return done;
}

} // namespace busguard
