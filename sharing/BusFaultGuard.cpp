#include "sharing/BusFaultGuard.h"

#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

using Handler = void (*)(int, siginfo_t*, void*);

// What each copy of the guard exports. Two modules in one process that carry the guard (the two
// sharing editions) use one copy, the one of the module loaded first: one table, one handler, so
// the copies never take turns in front of each other, and a chain never holds two of them. Plain C
// layout; a new layout takes a new name.
extern "C" {
struct TvBusGuardApi {
    uint32_t magic;
    uint32_t version;
    int (*protect)(void* base, size_t size, int fd);
    void (*release)(int ticket);
    int (*ensure)();
    int (*lost)(int ticket);
    void (*clearLost)(int ticket);
};
}

namespace busguard {
namespace {

// ---------------------------------------------------------------------------------------------
// Registered mappings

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
                  std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
                  std::atomic<long>::is_always_lock_free && std::atomic<uint64_t>::is_always_lock_free,
              "the fault handler needs lock-free atomics");

constexpr int kMappings = 1024;  // bus connections of one module in one process
constexpr int kReadTries = 8;    // reads of an entry that changes under the handler before it is skipped
Mapping gMappings[kMappings];
std::atomic<uintptr_t> gPageSize{4096};
// Handlers between their first and their last look at the table: release waits for none before its
// range may be unmapped. The handler blocks every signal for that part, and runs no foreign code in
// it, so nothing can leave it without passing the end.
std::atomic<int> gInFlight{0};

std::mutex gMutex;  // protect, release and ensure
int gInUse = 0;     // tickets handed out
bool gPinned = false;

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

// ---------------------------------------------------------------------------------------------
// Levels: our handler once for every action it went in over
//
// Each time our handler goes in over an action, it goes in as the handler of a level that hands
// other signals on to that action only (a level that already does is used again). A handler put in
// after ours keeps the level it replaced, to chain to it or to put it back as crash reporters do, so
// it reaches the chain it saw, also after ours went back in front of it at another level.

constexpr int kLevels = 64;
struct Level {
    struct sigaction previous;          // written once, before the level is counted
    std::atomic<bool> consumed{false};  // a one-shot action ran: the level now acts as the default
};
Level gLevels[kLevels];
std::atomic<int> gLevelCount{0};  // levels whose action is written

void onSignal(int level, int sig, siginfo_t* info, void* context);
template <int K>
void onBusError(int sig, siginfo_t* info, void* context) {
    onSignal(K, sig, info, context);
}
template <std::size_t... K>
constexpr std::array<Handler, sizeof...(K)> makeHandlers(std::index_sequence<K...>) {
    return {&onBusError<static_cast<int>(K)>...};
}
constexpr std::array<Handler, kLevels> kHandlers = makeHandlers(std::make_index_sequence<kLevels>());

bool isDefaultOrIgnored(const struct sigaction& a) { return a.sa_handler == SIG_DFL || a.sa_handler == SIG_IGN; }

struct sigaction defaultAction() {
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    return dfl;
}

// The level of our handler `h`, -1 for any other function.
int levelOf(Handler h) {
    for (int k = 0; k < kLevels; ++k)
        if (kHandlers[k] == h) return k;
    return -1;
}

// The level that `a` is ours at, -1 when it is not one of ours.
int levelOf(const struct sigaction& a) {
    const int k = (a.sa_flags & SA_SIGINFO) ? levelOf(a.sa_sigaction) : -1;
    return k < gLevelCount.load() ? k : -1;
}

// What level `k` hands other signals on to now: the default action once a one-shot action ran.
struct sigaction effectivePrevious(int k) {
    return gLevels[k].consumed.load(std::memory_order_acquire) ? defaultAction() : gLevels[k].previous;
}

// ---------------------------------------------------------------------------------------------
// Per-thread marks: which of our levels are passing one signal on
//
// A chain that comes back to one of our levels that is passing that same signal on would go round
// for ever: it ends at the default action instead. A delivery is told from a chained call by the
// signal's information (a chained call hands on the same one) and by the frame (a chained call
// runs deeper than the level that passed it on). A thread's mark is kept in a small table keyed
// by thread id: thread-local storage of a loaded module may allocate on first touch.

struct ThreadMark {
    std::atomic<long> tid{0};
    std::atomic<uintptr_t> info{0};   // the signal's information being passed on
    std::atomic<uintptr_t> frame{0};  // the outermost of our frames passing it on
    std::atomic<uint64_t> levels{0};  // our levels passing it on
};
constexpr int kThreadMarks = 256;
ThreadMark gMarks[kThreadMarks];

// The mark of thread `tid`, taken when it has none (from a thread that has ended when all are
// taken); null when none is left.
ThreadMark* markOf(long tid) {
    const unsigned start = static_cast<unsigned>(tid) % kThreadMarks;
    for (int i = 0; i < kThreadMarks; ++i) {
        ThreadMark& m = gMarks[(start + i) % kThreadMarks];
        if (m.tid.load() == tid) return &m;
    }
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < kThreadMarks; ++i) {
            ThreadMark& m = gMarks[(start + i) % kThreadMarks];
            long owner = m.tid.load();
            const bool free = owner == 0 || (pass == 1 && syscall(SYS_tgkill, getpid(), owner, 0) == -1 && errno == ESRCH);
            if (free && m.tid.compare_exchange_strong(owner, tid)) {
                m.levels.store(0);
                return &m;
            }
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// The handler

// The default action for signal `sig`, which a chain ended at: a fault repeats on return and ends
// the process as it would have without us, a sent signal is raised again (it arrives once the
// handler returns); an ignoring action ignores a sent signal.
void endAtDefault(int sig, const siginfo_t* info, bool ignoring) {
    const bool sent = !info || info->si_code <= 0;  // kill, sigqueue, tgkill: not a fault
    if (sent && ignoring) return;
    struct sigaction dfl = defaultAction();
    sigaction(sig, &dfl, nullptr);
    if (sent) raise(sig);
}

// Hands a signal that is not ours to the action of `level` as the kernel would have delivered it:
// a one-shot action (SA_RESETHAND) runs once, the level then acts as the default; the mask it runs
// with is `base` (the interrupted one) plus its own mask, plus the signal unless SA_NODEFER; and
// it is called in the form it was installed with. A handler that jumps out (longjmp, siglongjmp)
// thus leaves the thread's mask as it would have without us.
void deliver(int level, int sig, siginfo_t* info, void* context, const sigset_t& base) {
    const struct sigaction p = effectivePrevious(level);
    if (isDefaultOrIgnored(p)) return endAtDefault(sig, info, p.sa_handler == SIG_IGN);
    if (p.sa_flags & SA_RESETHAND) {
        bool fresh = false;
        if (!gLevels[level].consumed.compare_exchange_strong(fresh, true)) return endAtDefault(sig, info, false);
    }
    sigset_t mask = base;
    sigorset(&mask, &mask, &p.sa_mask);
    if (!(p.sa_flags & SA_NODEFER)) sigaddset(&mask, sig);
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    if (p.sa_flags & SA_SIGINFO)
        p.sa_sigaction(sig, info, context);
    else
        p.sa_handler(sig);
}

// Passes a signal that is not ours on from `level`, ending a chain that came round at the default
// action. `entry` is the mask the handler was entered with.
void passOn(int level, int sig, siginfo_t* info, void* context, const sigset_t& entry) {
    ThreadMark* mark = markOf(syscall(SYS_gettid));
    const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    const auto at = reinterpret_cast<uintptr_t>(info);
    const uint64_t bit = uint64_t(1) << level;
    bool chained = false;
    uintptr_t outerInfo = 0, outerFrame = 0;
    uint64_t outerLevels = 0;
    if (mark) {
        outerInfo = mark->info.load();
        outerFrame = mark->frame.load();
        outerLevels = mark->levels.load();
        chained = outerLevels != 0 && outerInfo == at && here < outerFrame;
        if (chained && (outerLevels & bit)) return endAtDefault(sig, info, false);
        if (!chained) {
            mark->info.store(at);
            mark->frame.store(here);
        }
        mark->levels.store((chained ? outerLevels : 0) | bit);
    }
    // Delivered by the kernel, the handler runs with the interrupted mask plus ours (everything);
    // called by another handler, with that handler's.
    const sigset_t& base = chained || !context ? entry : static_cast<const ucontext_t*>(context)->uc_sigmask;
    deliver(level, sig, info, context, base);
    if (mark) {
        mark->info.store(outerInfo);
        mark->frame.store(outerFrame);
        mark->levels.store(outerLevels);
        if (outerLevels == 0) mark->tid.store(0);
    }
}

void onSignal(int level, int sig, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    // Nothing may land in the part that counts as in flight and jump out of it: every signal is
    // blocked there (the kernel blocks them already when it delivers; a handler calling ours may not).
    sigset_t all, entry;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &entry);
    gInFlight.fetch_add(1);
    const bool ours = info && info->si_code > 0 && recover(reinterpret_cast<uintptr_t>(info->si_addr));
    gInFlight.fetch_sub(1);
    if (!ours && level < gLevelCount.load(std::memory_order_acquire)) passOn(level, sig, info, context, entry);
    pthread_sigmask(SIG_SETMASK, &entry, nullptr);
    errno = savedErrno;
}

// ---------------------------------------------------------------------------------------------
// Installing

bool sameAction(const struct sigaction& a, const struct sigaction& b) {
    if (isDefaultOrIgnored(a) || isDefaultOrIgnored(b)) return a.sa_handler == b.sa_handler;
    if (a.sa_handler != b.sa_handler || a.sa_flags != b.sa_flags) return false;
    for (int s = 1; s <= SIGRTMAX; ++s)
        if (sigismember(&a.sa_mask, s) != sigismember(&b.sa_mask, s)) return false;
    return true;
}

// The level that hands signals on to `current`: one that already does, or a new one; -1 when all
// are taken (gMutex held).
int levelFor(const struct sigaction& current) {
    const int n = gLevelCount.load();
    for (int k = 0; k < n; ++k)
        if (sameAction(effectivePrevious(k), current)) return k;
    if (n == kLevels) return -1;
    gLevels[n].previous = current;
    gLevels[n].consumed.store(false);
    gLevelCount.store(n + 1, std::memory_order_release);
    return n;
}

// Keeps the module loaded for good: a handler put in after ours may hand signals on to ours at any
// time, and the other modules that carry the guard call this copy.
void pin() {
    if (gPinned) return;
    Dl_info info = {};
    if (dladdr(reinterpret_cast<void*>(&onSignal), &info) && info.dli_fname)
        gPinned = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

// Makes sure our handler receives the faults of our mappings (gMutex held): nothing to do while
// the installed action is ours; otherwise ours goes in front of whatever is installed, at the level
// that hands signals on to it. So whatever a host does to SIGBUS (sets the default, puts its own
// handler back, puts in one that never passes anything on), ours is back in front at the next
// check.
bool ensureInstalled() {
    struct sigaction current = {};
    if (sigaction(SIGBUS, nullptr, &current) != 0) return false;
    if (levelOf(current) >= 0) return true;
    const int level = levelFor(current);
    if (level < 0) return false;
    struct sigaction ours = {};
    ours.sa_sigaction = kHandlers[level];
    sigfillset(&ours.sa_mask);
    ours.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    if (sigaction(SIGBUS, &ours, nullptr) != 0) return false;
    pin();
    return true;
}

// Puts back the action our installed handler hands signals on to; a handler installed in front of
// ours stays, and so does ours behind it.
void uninstall() {
    struct sigaction current = {};
    if (sigaction(SIGBUS, nullptr, &current) != 0) return;
    const int level = levelOf(current);
    if (level < 0) return;
    const struct sigaction back = effectivePrevious(level);
    sigaction(SIGBUS, &back, nullptr);
}

// Waits until no handler reads the table.
void waitForHandlers() {
    while (gInFlight.load() != 0) sched_yield();
}

int ownProtect(void* base, size_t size, int fd) {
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

void ownRelease(int ticket) {
    if (ticket < 0 || ticket >= kMappings) return;
    std::lock_guard<std::mutex> lock(gMutex);
    Mapping& m = gMappings[ticket];
    if (m.end.load() == 0) return;
    writeEntry(m, 0, 0, -1);
    // A handler that read the entry before it was cleared may still map zero pages into the range:
    // the range is handed back (unmapped) only after it is done.
    waitForHandlers();
    if (--gInUse == 0) uninstall();
}

int ownEnsure() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gInUse == 0 || ensureInstalled();
}

int ownLost(int ticket) {
    return ticket >= 0 && ticket < kMappings && gMappings[ticket].lost.load(std::memory_order_acquire);
}

void ownClearLost(int ticket) {
    if (ticket >= 0 && ticket < kMappings) gMappings[ticket].lost.store(false, std::memory_order_release);
}

// ---------------------------------------------------------------------------------------------
// One copy for the process

constexpr uint32_t kMagic = 0x54564247;  // 'TVBG'
constexpr uint32_t kVersion = 1;
constexpr const char* kExportName = "TvBusGuardV1";
constexpr TvBusGuardApi kOwn = {kMagic, kVersion, &ownProtect, &ownRelease, &ownEnsure, &ownLost, &ownClearLost};

bool usable(const TvBusGuardApi* g) {
    return g && g->magic == kMagic && g->version == kVersion && g->protect && g->release && g->ensure && g->lost &&
           g->clearLost;
}

int collectModule(struct dl_phdr_info* info, size_t, void* names) {
    if (info->dlpi_name && info->dlpi_name[0]) static_cast<std::vector<std::string>*>(names)->emplace_back(info->dlpi_name);
    return 0;
}

// The copy of the module loaded first among those that export one (modules are never unloaded, so
// every copy finds the same one, whenever it asks); our own when none does.
const TvBusGuardApi* findFirstCopy() {
    try {
        std::vector<std::string> names;
        dl_iterate_phdr(collectModule, &names);
        for (const std::string& name : names) {
            void* module = dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD);
            if (!module) continue;
            const auto* copy = static_cast<const TvBusGuardApi*>(dlsym(module, kExportName));
            dlclose(module);
            if (usable(copy)) return copy;
        }
    } catch (const std::exception&) {
    }
    return &kOwn;
}

std::atomic<const TvBusGuardApi*> gCopy{nullptr};
std::mutex gCopyMutex;

const TvBusGuardApi& copy() {
    const TvBusGuardApi* c = gCopy.load(std::memory_order_acquire);
    if (c) return *c;
    std::lock_guard<std::mutex> lock(gCopyMutex);
    c = gCopy.load();
    if (!c) gCopy.store(c = findFirstCopy(), std::memory_order_release);
    return *c;
}

} // namespace

int protect(void* base, std::size_t size, int fd) { return copy().protect(base, size, fd); }

void release(int ticket) { copy().release(ticket); }

bool ensure() { return copy().ensure() != 0; }

bool lost(int ticket) { return ticket >= 0 && copy().lost(ticket) != 0; }

void clearLost(int ticket) {
    if (ticket >= 0) copy().clearLost(ticket);
}

} // namespace busguard

// Found through dlsym by the other modules' copies. Nothing in this module refers to it (it goes by
// its own copy), so a host that loads modules into the global scope binds nothing to another's.
extern "C" {
__attribute__((visibility("default"))) extern const TvBusGuardApi TvBusGuardV1;
const TvBusGuardApi TvBusGuardV1 = busguard::kOwn;
}
