#include "sharing/BusFaultGuard.h"

#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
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
// safe in a signal handler. protect and release rewrite an entry between two steps of its sequence
// number (odd while the entry changes), so the handler reads an entry whole or skips it.
struct Mapping {
    std::atomic<uint32_t> sequence{0};
    std::atomic<uintptr_t> begin{0};
    std::atomic<uintptr_t> end{0};  // 0: free
    std::atomic<int> fd{-1};
    std::atomic<bool> lost{false};
};
static_assert(std::atomic<uint32_t>::is_always_lock_free && std::atomic<uintptr_t>::is_always_lock_free &&
                  std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the fault handler needs lock-free atomics");

constexpr int kMappings = 1024;  // bus connections of one module in one process
constexpr int kReadTries = 8;    // reads of an entry that changes under the handler before it is skipped
Mapping gMappings[kMappings];
std::atomic<uintptr_t> gPageSize{4096};
// Handlers between their first look at the table and their last use of it (or of gPrevious):
// release waits for none before its range may be unmapped, install before it rewrites gPrevious.
std::atomic<int> gInFlight{0};

std::mutex gMutex;          // protect and release
int gInUse = 0;             // tickets handed out
bool gInstalled = false;    // our handler went in and nothing but a default action replaced it since
bool gPinned = false;       // the module stays loaded until the process ends
// The action our handler passes other signals on to, as it was when ours went in. Two copies: install
// writes the one handlers do not read, then switches.
struct sigaction gPrevious[2] = {};
std::atomic<int> gPreviousIndex{0};

struct Entry {
    uintptr_t begin, end;
    int fd;
};

// A consistent copy of entry `m`; false when it is free or kept changing while read.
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

// Rewrites entry `m` (gMutex held).
void writeEntry(Mapping& m, uintptr_t begin, uintptr_t end, int fd) {
    const uint32_t s = m.sequence.load();
    m.sequence.store(s + 1);
    m.begin.store(begin);
    m.end.store(end);
    m.fd.store(fd);
    m.lost.store(false);
    m.sequence.store(s + 2);
}

// Maps zero pages over the part of the registered mapping that holds `addr` and lies past the
// segment's current end; true when `addr` was in a registered mapping and is usable again. Nothing is
// ever mapped outside [begin, end) of that mapping.
bool recover(uintptr_t addr) {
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
        if (r == -1 || static_cast<uintptr_t>(r) != from) return false;
        m.lost.store(true, std::memory_order_release);
        return true;
    }
    return false;
}

bool isDefaultOrIgnored(const struct sigaction& a) { return a.sa_handler == SIG_DFL || a.sa_handler == SIG_IGN; }

// Hands a signal that is not ours to the action installed before ours, as the kernel would have
// delivered it: a one-shot action (SA_RESETHAND) resets the disposition to the default before it
// runs, its mask (and the signal itself unless SA_NODEFER) is blocked while it runs, and it is called
// in the form it was installed with. Our own handler defers nothing (SA_NODEFER), so a handler that
// jumps out (longjmp, siglongjmp) leaves the thread's mask as it would have without us. When the
// action is the default one, a fault repeats on return and ends the process as it would have without
// us, and a sent signal is raised again.
void passOn(int sig, siginfo_t* info, void* context, const struct sigaction& prev) {
    if (!isDefaultOrIgnored(prev)) {
        if (prev.sa_flags & SA_RESETHAND) {
            struct sigaction dfl = {};
            dfl.sa_handler = SIG_DFL;
            sigemptyset(&dfl.sa_mask);
            sigaction(sig, &dfl, nullptr);
        }
        sigset_t block = prev.sa_mask;
        if (!(prev.sa_flags & SA_NODEFER)) sigaddset(&block, sig);
        sigset_t saved;
        pthread_sigmask(SIG_BLOCK, &block, &saved);
        if (prev.sa_flags & SA_SIGINFO)
            prev.sa_sigaction(sig, info, context);
        else
            prev.sa_handler(sig);
        pthread_sigmask(SIG_SETMASK, &saved, nullptr);
        return;
    }
    const bool sent = !info || info->si_code <= 0;  // kill or sigqueue, not a fault
    if (sent && prev.sa_handler == SIG_IGN) return;
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    if (sent) raise(sig);
}

void onBusError(int sig, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    gInFlight.fetch_add(1);
    const bool ours = info && info->si_code > 0 && recover(reinterpret_cast<uintptr_t>(info->si_addr));
    struct sigaction prev;
    if (!ours) prev = gPrevious[gPreviousIndex.load()];
    gInFlight.fetch_sub(1);
    errno = savedErrno;
    if (!ours) passOn(sig, info, context, prev);
}

bool isOurs(const struct sigaction& a) { return (a.sa_flags & SA_SIGINFO) && a.sa_sigaction == onBusError; }

// Waits until no handler reads the table or gPrevious. Handlers run no foreign code in that part.
void waitForHandlers() {
    while (gInFlight.load() != 0) sched_yield();
}

// Puts our handler in over `current`, which it passes other signals on to (gMutex held).
bool install(const struct sigaction& current) {
    waitForHandlers();
    const int next = 1 - gPreviousIndex.load();
    gPrevious[next] = current;
    gPreviousIndex.store(next);
    struct sigaction ours = {};
    ours.sa_sigaction = onBusError;
    sigemptyset(&ours.sa_mask);
    ours.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART | SA_NODEFER;
    return sigaction(SIGBUS, &ours, nullptr) == 0;
}

// Makes sure our handler receives the faults of our mappings (gMutex held). It goes in when it never
// did, and again over a default or ignoring action that replaced it (a host that set SIGBUS back). A
// handler put in after ours stays in front: it got ours as its previous action and hands it the
// faults it does not take; going in front of it again would close the chain into a loop (two
// editions' guards calling each other, or a reporter that restores the action it replaced and
// returns, called again on every repeat of the fault).
bool ensureInstalled() {
    struct sigaction current = {};
    if (sigaction(SIGBUS, nullptr, &current) != 0) return false;
    if (isOurs(current)) return gInstalled = true;
    if (gInstalled && !isDefaultOrIgnored(current)) return true;
    if (!install(current)) return false;
    return gInstalled = true;
}

// Takes our handler out when it is the installed one. A handler installed after ours may pass
// signals on to ours: then ours stays, and the module is kept loaded so that it stays callable.
void uninstall() {
    struct sigaction current = {};
    if (sigaction(SIGBUS, nullptr, &current) == 0 && isOurs(current)) {
        if (sigaction(SIGBUS, &gPrevious[gPreviousIndex.load()], nullptr) == 0) gInstalled = false;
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
    const auto begin = reinterpret_cast<uintptr_t>(base);
    if (!base || size == 0 || fd < 0 || size > UINTPTR_MAX - begin) return -1;
    std::lock_guard<std::mutex> lock(gMutex);
    const long page = sysconf(_SC_PAGESIZE);
    if (page > 0) gPageSize.store(static_cast<uintptr_t>(page), std::memory_order_relaxed);
    if (!ensureInstalled()) return -1;
    for (int i = 0; i < kMappings; ++i) {
        Mapping& m = gMappings[i];
        if (m.end.load() != 0) continue;
        writeEntry(m, begin, begin + size, fd);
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
    if (m.end.load() == 0) return;
    writeEntry(m, 0, 0, -1);
    // A handler that read the entry before it was cleared may still map zero pages into the range:
    // the range is handed back (unmapped) only after it is done.
    waitForHandlers();
    if (--gInUse == 0 && gInstalled) uninstall();
}

bool lost(int ticket) {
    return ticket >= 0 && ticket < kMappings && gMappings[ticket].lost.load(std::memory_order_acquire);
}

void clearLost(int ticket) {
    if (ticket >= 0 && ticket < kMappings) gMappings[ticket].lost.store(false, std::memory_order_release);
}

} // namespace busguard
