#include "sharing/BusFaultGuard.h"

#include <dlfcn.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

namespace busguard {
namespace {

// The handler reads the table with plain atomic loads: no lock, no allocation, nothing that is not
// safe in a signal handler.
struct Mapping {
    std::atomic<uintptr_t> begin{0};
    std::atomic<uintptr_t> end{0};  // 0: free
    std::atomic<int> fd{-1};
    std::atomic<bool> lost{false};
};
static_assert(std::atomic<uintptr_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free,
              "the fault handler needs lock-free atomics");

constexpr int kMappings = 1024;  // bus connections of one module in one process
Mapping gMappings[kMappings];
std::atomic<uintptr_t> gPageSize{4096};

std::mutex gMutex;                 // protect and release
int gInUse = 0;                    // tickets handed out
bool gInstalled = false;           // our handler is in the chain
bool gPinned = false;              // the module stays loaded until the process ends
struct sigaction gPrevious = {};   // written before our handler goes in, read only by it

// Maps zero pages over the part of the registered mapping that holds `addr` and lies past the
// segment's current end; true when `addr` was in a registered mapping and is usable again.
bool recover(uintptr_t addr) {
    const uintptr_t page = gPageSize.load(std::memory_order_relaxed);
    for (Mapping& m : gMappings) {
        const uintptr_t begin = m.begin.load(std::memory_order_acquire);
        const uintptr_t end = m.end.load(std::memory_order_acquire);
        if (addr < begin || addr >= end) continue;
        uintptr_t from = addr & ~(page - 1);
        // Everything past the file's end is lost, not only this page: one fault covers it all.
        struct stat st;
        if (fstat(m.fd.load(std::memory_order_relaxed), &st) == 0 && st.st_size >= 0) {
            const uint64_t kept = (static_cast<uint64_t>(st.st_size) + page - 1) & ~static_cast<uint64_t>(page - 1);
            if (kept < from - begin) from = begin + static_cast<uintptr_t>(kept);
        }
        // The raw system call: no sanitizer or library bookkeeping inside a signal handler.
        const long r = syscall(SYS_mmap, from, end - from, PROT_READ | PROT_WRITE,
                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0L);
        if (r == -1 || static_cast<uintptr_t>(r) != from) return false;
        m.lost.store(true, std::memory_order_release);
        return true;
    }
    return false;
}

// Hands a signal that is not ours to the handler installed before ours, or takes the default action.
void passOn(int sig, siginfo_t* info, void* context) {
    const struct sigaction& prev = gPrevious;
    if (prev.sa_flags & SA_SIGINFO) {
        if (prev.sa_sigaction) {
            prev.sa_sigaction(sig, info, context);
            return;
        }
    } else if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
        prev.sa_handler(sig);
        return;
    }
    const bool sent = !info || info->si_code <= 0;  // kill or sigqueue, not a fault
    if (sent && !(prev.sa_flags & SA_SIGINFO) && prev.sa_handler == SIG_IGN) return;
    // The default action: a fault repeats on return and ends the process as it would have without
    // us; a sent signal is raised again and delivered once this handler returns.
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    if (sent) raise(sig);
}

void onBusError(int sig, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    const bool ours = info && info->si_code > 0 && recover(reinterpret_cast<uintptr_t>(info->si_addr));
    errno = savedErrno;
    if (!ours) passOn(sig, info, context);
}

bool isOurs(const struct sigaction& a) { return (a.sa_flags & SA_SIGINFO) && a.sa_sigaction == onBusError; }

bool install() {
    struct sigaction current = {};
    if (sigaction(SIGBUS, nullptr, &current) != 0) return false;
    if (isOurs(current)) return true;
    gPrevious = current;
    struct sigaction ours = {};
    ours.sa_sigaction = onBusError;
    sigemptyset(&ours.sa_mask);
    ours.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    return sigaction(SIGBUS, &ours, nullptr) == 0;
}

// Takes our handler out when it is the installed one. A handler installed after ours may pass
// signals on to ours: then ours stays, and the module is kept loaded so that it stays callable.
void uninstall() {
    struct sigaction current = {};
    if (sigaction(SIGBUS, nullptr, &current) == 0 && isOurs(current)) {
        if (sigaction(SIGBUS, &gPrevious, nullptr) == 0) gInstalled = false;
        return;
    }
    if (!gPinned) {
        Dl_info info = {};
        if (dladdr(reinterpret_cast<void*>(&onBusError), &info) && info.dli_fname)
            gPinned = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
    }
}

} // namespace

int protect(void* base, std::size_t size, int fd) {
    if (!base || size == 0 || fd < 0) return -1;
    std::lock_guard<std::mutex> lock(gMutex);
    const long page = sysconf(_SC_PAGESIZE);
    if (page > 0) gPageSize.store(static_cast<uintptr_t>(page), std::memory_order_relaxed);
    if (!gInstalled) {
        if (!install()) return -1;
        gInstalled = true;
    }
    for (int i = 0; i < kMappings; ++i) {
        Mapping& m = gMappings[i];
        if (m.end.load(std::memory_order_relaxed) != 0) continue;
        m.fd.store(fd, std::memory_order_relaxed);
        m.lost.store(false, std::memory_order_relaxed);
        m.begin.store(reinterpret_cast<uintptr_t>(base), std::memory_order_release);
        m.end.store(reinterpret_cast<uintptr_t>(base) + size, std::memory_order_release);
        ++gInUse;
        return i;
    }
    if (gInUse == 0) uninstall();
    return -1;
}

void release(int ticket) {
    if (ticket < 0 || ticket >= kMappings) return;
    std::lock_guard<std::mutex> lock(gMutex);
    Mapping& m = gMappings[ticket];
    if (m.end.load(std::memory_order_relaxed) == 0) return;
    m.end.store(0, std::memory_order_release);
    m.begin.store(0, std::memory_order_release);
    m.fd.store(-1, std::memory_order_relaxed);
    m.lost.store(false, std::memory_order_relaxed);
    if (--gInUse == 0 && gInstalled) uninstall();
}

bool lost(int ticket) {
    return ticket >= 0 && ticket < kMappings && gMappings[ticket].lost.load(std::memory_order_acquire);
}

void clearLost(int ticket) {
    if (ticket >= 0 && ticket < kMappings) gMappings[ticket].lost.store(false, std::memory_order_release);
}

} // namespace busguard
