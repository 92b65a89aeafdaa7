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
#include <cstring>
#include <mutex>
#include <utility>

using Handler = void (*)(int, siginfo_t*, void*);

// What each copy of the guard exports. Two modules in one process that carry the guard (the two
// sharing editions, or one edition loaded twice into separate namespaces) use one copy: one table,
// one handler, so the copies never take turns in front of each other, and a chain never holds two of
// them. Plain C layout; a new layout takes a new name. Version 1 is what earlier builds export and
// use; version 2 adds the accesses of threads that block SIGBUS.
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
struct TvBusGuardApi2 {
    uint32_t magic;
    uint32_t version;
    uint32_t size;  // of this table: later layouts under this name may only grow
    int (*protect)(void* base, size_t size, int fd);
    void (*release)(int ticket);
    int (*ensure)();
    int (*lost)(int ticket);
    void (*clearLost)(int ticket);
    int (*enter)();
    void (*leave)(int cookie);
};
}

namespace busguard {
namespace {

static_assert(std::atomic<uint32_t>::is_always_lock_free && std::atomic<uintptr_t>::is_always_lock_free &&
                  std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
                  std::atomic<long>::is_always_lock_free && std::atomic<uint64_t>::is_always_lock_free,
              "the fault handler needs lock-free atomics");

long threadId() { return syscall(SYS_gettid); }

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

constexpr int kMappings = 1024;  // bus connections of all modules in one process
constexpr int kReadTries = 8;    // reads of an entry that changes under the handler before it is skipped
Mapping gMappings[kMappings];
std::atomic<uintptr_t> gPageSize{4096};
// Handlers between their first and their last look at the table: release waits for none before its
// range may be unmapped. The handler blocks every signal for that part, and runs no foreign code in
// it, so nothing can leave it without passing the end.
std::atomic<int> gInFlight{0};

std::mutex gMutex;           // protect, release and ensure
std::atomic<int> gInUse{0};  // tickets handed out (changed with gMutex held)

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
// Actions

// By the handler value alone: the kernel keeps the flags (SA_SIGINFO among them) of a one-shot
// action it reset to the default.
bool isDefault(const struct sigaction& a) { return a.sa_handler == SIG_DFL; }
bool isIgnored(const struct sigaction& a) { return a.sa_handler == SIG_IGN; }
bool isHandler(const struct sigaction& a) { return !isDefault(a) && !isIgnored(a); }
const void* handlerOf(const struct sigaction& a) {
    return (a.sa_flags & SA_SIGINFO) ? reinterpret_cast<const void*>(a.sa_sigaction)
                                     : reinterpret_cast<const void*>(a.sa_handler);
}

struct sigaction defaultAction() {
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    return dfl;
}

// The C library adds its own return path to every action it installs and reports it back.
#ifdef SA_RESTORER
constexpr int kLibraryFlags = SA_RESTORER;
#else
constexpr int kLibraryFlags = 0x04000000;
#endif

// Same action: same handler, flags and mask (the default and the ignoring action by themselves).
bool sameAction(const struct sigaction& a, const struct sigaction& b) {
    if (!isHandler(a) || !isHandler(b)) return isDefault(a) == isDefault(b) && isIgnored(a) == isIgnored(b);
    if (handlerOf(a) != handlerOf(b) || ((a.sa_flags ^ b.sa_flags) & ~kLibraryFlags) != 0) return false;
    for (int s = 1; s <= SIGRTMAX; ++s)
        if (sigismember(&a.sa_mask, s) != sigismember(&b.sa_mask, s)) return false;
    return true;
}

struct sigaction installedAction() {
    struct sigaction now = {};
    if (sigaction(SIGBUS, nullptr, &now) != 0) now = defaultAction();
    return now;
}

// ---------------------------------------------------------------------------------------------
// Levels: our handler once for every action it went in over
//
// Each time our handler goes in over an action, it goes in as the handler of a level that hands
// other signals on to that action only (a level that already does is used again). A handler put in
// after ours keeps the level it replaced, to chain to it or to put it back as crash reporters do, so
// it reaches the chain it saw, also after ours went back in front of it at another level. Level 0
// hands signals on to the default action; it is where a used-up one-shot action leaves ours.
//
// A handler that finds itself replaced and puts itself back in front of ours keeps our level as the
// action it replaced, though without us nothing would have replaced it: in its hands the level
// stands for what the handler replaced when it came in (`below`, our level in front then), while
// in anyone else's it stands for the handler itself. So a level's action calling it back goes on
// below, and each install of a level is one of four variants (two flags that mean nothing for
// SIGBUS): a level remembers the variant its action holds, and that variant put back in front goes
// on below too, where a copy another holder saved at another time keeps its plain meaning.

constexpr int kLevels = 256;
constexpr int kDefaultLevel = 0;
constexpr int kActionWords = (sizeof(struct sigaction) + 7) / 8;

struct Level {
    std::atomic<uint32_t> sequence{0};             // odd while the level is rewritten
    std::atomic<uint64_t> action[kActionWords] = {};  // the struct sigaction it hands signals on to
    std::atomic<int> below{-1};  // our level in front when this level's action came in, -1: none
    std::atomic<int> heldVariant{-1};  // the variant its own action holds, -1: none
    std::atomic<uint32_t> installs{0};  // installs so far; the last one's variant is installs % 4
    uint64_t lastUsed = 0;              // gMutex
};
Level gLevels[kLevels];
std::atomic<int> gLevelCount{0};  // levels written
std::atomic<int> gFront{-1};      // our level last put in front (or seen there)
uint64_t gUses = 0;               // gMutex
bool gReuseLogged = false;        // gMutex

struct LevelView {
    struct sigaction action;
    int below;
    int heldVariant;
};

// A consistent copy of level `k`; false when it is not written or kept changing while read.
bool readLevel(int k, LevelView& v) {
    if (k < 0 || k >= gLevelCount.load(std::memory_order_acquire)) return false;
    const Level& l = gLevels[k];
    for (int i = 0; i < kReadTries; ++i) {
        const uint32_t before = l.sequence.load();
        if (before & 1u) continue;
        uint64_t words[kActionWords];
        for (int w = 0; w < kActionWords; ++w) words[w] = l.action[w].load(std::memory_order_relaxed);
        v.below = l.below.load(std::memory_order_relaxed);
        v.heldVariant = l.heldVariant.load(std::memory_order_relaxed);
        if (l.sequence.load() != before) continue;
        std::memcpy(&v.action, words, sizeof(v.action));
        return true;
    }
    return false;
}

// Writes level `k` (gMutex held).
void writeLevel(int k, const struct sigaction& action, int below) {
    Level& l = gLevels[k];
    uint64_t words[kActionWords] = {};
    std::memcpy(words, &action, sizeof(action));
    const uint32_t s = l.sequence.load();
    l.sequence.store(s + 1);
    for (int w = 0; w < kActionWords; ++w) l.action[w].store(words[w], std::memory_order_relaxed);
    l.below.store(below, std::memory_order_relaxed);
    l.heldVariant.store(-1, std::memory_order_relaxed);
    l.sequence.store(s + 2);
}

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

// The level that `a` is ours at, -1 when it is not one of ours.
int levelOf(const struct sigaction& a) {
    if (!(a.sa_flags & SA_SIGINFO)) return -1;
    const int n = gLevelCount.load(std::memory_order_acquire);
    for (int k = 0; k < n; ++k)
        if (kHandlers[k] == a.sa_sigaction) return k;
    return -1;
}

// The level ours is installed at now, -1 when what is installed is not ours.
int installedLevel() { return levelOf(installedAction()); }

// Flags that mean nothing for SIGBUS (they concern SIGCHLD only) and that the kernel keeps: they
// tell four variants of one level's action apart.
constexpr int kVariantFlags = SA_NOCLDSTOP | SA_NOCLDWAIT;
int variantOf(const struct sigaction& a) {
    return ((a.sa_flags & SA_NOCLDSTOP) ? 1 : 0) | ((a.sa_flags & SA_NOCLDWAIT) ? 2 : 0);
}
int variantFlags(int variant) { return ((variant & 1) ? SA_NOCLDSTOP : 0) | ((variant & 2) ? SA_NOCLDWAIT : 0); }

// Our action at level `k`: in front of the level's action with that action's mask and the flags that
// decide how the kernel delivers it (stack, restart, deferral), so whoever it reaches runs as if the
// kernel had delivered to it directly.
struct sigaction ourAction(int k, const struct sigaction& over, int variant) {
    struct sigaction ours = {};
    ours.sa_sigaction = kHandlers[k];
    if (isHandler(over)) {
        ours.sa_mask = over.sa_mask;
        ours.sa_flags = SA_SIGINFO | (over.sa_flags & (SA_ONSTACK | SA_RESTART | SA_NODEFER));
    } else {
        sigemptyset(&ours.sa_mask);
        ours.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    }
    ours.sa_flags |= variantFlags(variant);
    return ours;
}

// Installs of ours begun and ended (every thread). An install that another thread began earlier
// may reach the kernel after a later one: only while none is under way does the installed action
// tell whose install came last.
std::atomic<uint64_t> gInstallsBegun{0};
std::atomic<uint64_t> gInstallsEnded{0};

// Installs begun so far when none is under way, else ~0.
uint64_t quietInstalls() {
    const uint64_t ended = gInstallsEnded.load();  // first: an install ends after it begins
    return gInstallsBegun.load() == ended ? ended : ~uint64_t(0);
}

// Puts back `old`, which an install of ours (`wrote`) has just replaced; an action that went in
// meanwhile is put back in its turn.
void putBack(struct sigaction old, struct sigaction wrote) {
    for (int i = 0; i < 8; ++i) {
        struct sigaction displaced;
        if (sigaction(SIGBUS, &old, &displaced) != 0 || sameAction(displaced, wrote)) return;
        wrote = old;
        old = displaced;
    }
}

// Puts ours at level `k` in front, as the level's next variant; true when it is there, with the
// level's install count it reached in `installs` when given. With `expected`, only in place of that
// action (read before the decision): whatever went in meanwhile stays, a delivery's own install
// among them, and the result is false. Any thread, signal handlers included.
bool install(int k, uint32_t* installs = nullptr, const struct sigaction* expected = nullptr) {
    LevelView v;
    if (!readLevel(k, v)) return false;
    const uint64_t endedBefore = gInstallsEnded.load();
    const uint64_t begunBefore = gInstallsBegun.fetch_add(1);
    // Never the variant the level's own action holds (that one stands for what it replaced), nor
    // the one in front now: an install always shows.
    const struct sigaction now = expected ? *expected : installedAction();
    const int shown = levelOf(now) == k ? variantOf(now) : -1;
    uint32_t count = gLevels[k].installs.fetch_add(1) + 1;
    while (static_cast<int>(count % 4) == v.heldVariant || static_cast<int>(count % 4) == shown)
        count = gLevels[k].installs.fetch_add(1) + 1;
    const struct sigaction ours = ourAction(k, v.action, static_cast<int>(count % 4));
    struct sigaction old;
    bool done = sigaction(SIGBUS, &ours, expected ? &old : nullptr) == 0;
    if (done && expected && !sameAction(old, *expected)) {
        putBack(old, ours);
        done = false;
    }
    if (done && !expected) {
        gFront.store(k);
        // Another delivery's install may land between ours and the store above: the front is the
        // level that is there.
        const int there = installedLevel();
        if (there >= 0 && there != k) gFront.store(there);
    } else if (done && begunBefore == endedBefore && gInstallsBegun.load() == begunBefore + 1 &&
               gInstallsEnded.load() == endedBefore) {
        // In place of what was expected, and no delivery installed ours meanwhile (one that did
        // notes its own level, which is newer).
        gFront.store(k);
    }
    gInstallsEnded.fetch_add(1);
    if (done && installs) *installs = count;
    return done;
}

// ---------------------------------------------------------------------------------------------
// What a chain has passed through, kept in the signal's own information
//
// The kernel hands every delivery a fresh siginfo_t whose bytes past the first 48 are zero, and a
// handler that calls the action it replaced hands on the same one. So a chain's marks live there:
// a delivery starts clean, whatever an earlier one left when a handler jumped out of it, and
// nothing needs a table that could run out. The marks name the copy of the guard that wrote them;
// a chain through another copy keeps its depth, which bounds every chain.

constexpr std::size_t kMarkOffset = 48;
constexpr uint64_t kMarkMagic = 0x54564247434841ULL;  // "TVBGCHA"
constexpr uint32_t kMaxDepth = 32;                   // our hand-ons within one delivery

struct ChainMark {
    uint64_t magic;
    uint32_t depth;
    uint32_t owner;
    uint64_t handedTo;  // the handler we last handed the signal to
    uint64_t visited[kLevels / 64];
};
static_assert(kMarkOffset + sizeof(ChainMark) <= sizeof(siginfo_t), "the marks fit past the kernel's part");

uint32_t ownerId();

ChainMark readMark(const siginfo_t* info) {
    ChainMark m = {};
    if (info) std::memcpy(&m, reinterpret_cast<const char*>(info) + kMarkOffset, sizeof(m));
    if (m.magic != kMarkMagic || m.depth == 0 || m.depth > kMaxDepth) m = ChainMark{};
    return m;
}

void writeMark(siginfo_t* info, const ChainMark& m) {
    if (info) std::memcpy(reinterpret_cast<char*>(info) + kMarkOffset, &m, sizeof(m));
}

bool visited(const ChainMark& m, int k) { return (m.visited[k / 64] >> (k % 64)) & 1u; }

// Entries a thread owns in a fixed table, looked for from its id onwards.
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
// can be had. Any thread, signal handlers included.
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

// A handler installed without SA_SIGINFO that chains to ours has no signal information to hand on:
// while we call such a handler, the chain's marks wait here for it to call back, under the thread
// and the frame of our call. Our frame lies below that frame while the call runs; an entry left
// behind by a handler that jumped out lies above any later chain's frames, or was replaced by the
// next call of that thread.
struct PlainCall {
    std::atomic<long> tid{0};
    std::atomic<uintptr_t> frame{0};
    ChainMark mark;  // written and read by the thread that owns the entry only
};
constexpr int kPlainCalls = 256;
PlainCall gPlainCalls[kPlainCalls];

PlainCall* plainCallOf(long tid) { return entryOf(gPlainCalls, tid); }

// The entry of this thread, taken when it has none; null when none can be had (the chain then
// goes unmarked through the plain handler).
PlainCall* takePlainCall(long tid) {
    if (PlainCall* p = plainCallOf(tid)) return p;
    return takeEntry(gPlainCalls, tid);
}

// ---------------------------------------------------------------------------------------------
// Accesses of threads that block SIGBUS
//
// A fault on a thread that blocks SIGBUS kills the process whatever handler is installed, so every
// bus access lets SIGBUS through on such a thread for its while. A SIGBUS sent meanwhile (kill,
// tgkill) would then reach the host's handler where the host meant it to wait: the handler holds it
// in the thread's slot and the access's end sends it again, once the thread blocks SIGBUS again,
// to the thread or the process it was sent to. As the kernel keeps one pending signal per target, a
// slot holds one of each.

constexpr int kWindows = 1024;
struct Window {
    std::atomic<long> tid{0};
    std::atomic<int> held{0};  // bit 0: a signal sent to the thread, bit 1: one sent to the process
    siginfo_t info[2];         // written by the thread's own handler, read by the thread itself
};
Window gWindows[kWindows];
constexpr int kNoCookie = -1;       // the thread let SIGBUS through already: nothing done
constexpr int kOpenedBare = -2;     // SIGBUS let through without a slot (none left)

Window* windowOf(long tid) { return entryOf(gWindows, tid); }

// Sends the signals `w` holds again (the thread blocks SIGBUS now) and empties it, with the
// information they came with. The kernel lets only the thread whose id is the process's id queue a
// kill()'s information to the process: another thread sends it with kill(), which names this process
// as the sender.
void sendHeldAgain(Window& w) {
    const int held = w.held.load();
    std::atomic_signal_fence(std::memory_order_acquire);
    if (held & 1) syscall(SYS_rt_tgsigqueueinfo, getpid(), threadId(), SIGBUS, &w.info[0]);
    if ((held & 2) && syscall(SYS_rt_sigqueueinfo, getpid(), SIGBUS, &w.info[1]) != 0) kill(getpid(), SIGBUS);
    w.held.store(0);
}

// Keeps a signal sent to a thread inside an access that let SIGBUS through; true when held.
bool holdForWindow(const siginfo_t* info) {
    Window* w = windowOf(threadId());
    if (!w) return false;
    const int kind = info->si_code == SI_TKILL ? 0 : 1;
    if (!(w->held.load() & (1 << kind))) {
        std::memcpy(&w->info[kind], info, sizeof(siginfo_t));
        std::atomic_signal_fence(std::memory_order_release);
        w->held.fetch_or(1 << kind);
    }
    return true;  // a second one of a kind merges with the first, as a pending signal would
}

int ownEnter() {
    sigset_t now;
    if (pthread_sigmask(SIG_BLOCK, nullptr, &now) != 0 || !sigismember(&now, SIGBUS)) return kNoCookie;
    // Nothing to guard, or ours is not in front (a host changed SIGBUS since the last tick): letting
    // SIGBUS through would hand a signal the host keeps waiting to its handler, here.
    if (gInUse.load() == 0 || installedLevel() < 0) return kNoCookie;
    const long tid = threadId();
    int slot = -1;
    // The thread's own slot first: one left behind when something jumped out of an access gives
    // back what it held (SIGBUS is blocked again now) and serves again.
    if (Window* w = windowOf(tid)) {
        sendHeldAgain(*w);
        slot = static_cast<int>(w - gWindows);
    } else if (Window* w = takeEntry(gWindows, tid)) {
        w->held.store(0);
        slot = static_cast<int>(w - gWindows);
    }
    sigset_t bus;
    sigemptyset(&bus);
    sigaddset(&bus, SIGBUS);
    pthread_sigmask(SIG_UNBLOCK, &bus, nullptr);
    return slot >= 0 ? slot : kOpenedBare;
}

void ownLeave(int cookie) {
    if (cookie == kNoCookie) return;
    sigset_t bus;
    sigemptyset(&bus);
    sigaddset(&bus, SIGBUS);
    pthread_sigmask(SIG_BLOCK, &bus, nullptr);
    if (cookie < 0 || cookie >= kWindows) return;
    Window& w = gWindows[cookie];
    sendHeldAgain(w);
    w.tid.store(0);
}

// ---------------------------------------------------------------------------------------------
// The handler

bool sentSignal(const siginfo_t* info) { return !info || info->si_code <= 0; }

// Ends a chain at the default action: a fault repeats and ends the process as it would have without
// us, a sent signal is raised again (it arrives once the handlers return).
void endAtDefault(int sig, const siginfo_t* info) {
    struct sigaction dfl = defaultAction();
    sigaction(sig, &dfl, nullptr);
    if (sentSignal(info)) syscall(SYS_tgkill, getpid(), threadId(), sig);
}

void call(const struct sigaction& a, int sig, siginfo_t* info, void* context) {
    if (a.sa_flags & SA_SIGINFO)
        a.sa_sigaction(sig, info, context);
    else
        a.sa_handler(sig);
}

void passOn(int level, int sig, siginfo_t* info, void* context, ChainMark mark);

// Passes through our handler so far (every thread): a call of another action that sees none
// pass meanwhile ran no other action through us.
std::atomic<uint64_t> gPasses{0};

// The mask the kernel gives `a` when it delivers to it what interrupted the thread with `context`.
sigset_t deliveryMask(const struct sigaction& a, int sig, const void* context) {
    sigset_t mask = static_cast<const ucontext_t*>(context)->uc_sigmask;
    sigorset(&mask, &mask, &a.sa_mask);
    if (!(a.sa_flags & SA_NODEFER)) sigaddset(&mask, sig);
    return mask;
}

// Goes on to what the level's action replaced when it came in (our level in front then), as that
// action would have without us; the default action when there was none.
void handOnBelow(const LevelView& v, int sig, siginfo_t* info, void* context, const ChainMark& mark) {
    if (v.below >= 0 && !visited(mark, v.below)) return passOn(v.below, sig, info, context, mark);
    endAtDefault(sig, info);
}

// Hands a signal that is not ours on from `level`, as the kernel would have delivered it to the
// level's action: the mask is the one we were entered with (the kernel gave ours that action's
// mask), a one-shot action used up by a delivery leaves ours in front of the default action, an
// ignored signal does nothing (the kernel forces the default for an ignored fault).
void passOn(int level, int sig, siginfo_t* info, void* context, ChainMark mark) {
    LevelView v;
    gPasses.fetch_add(1);
    if (mark.depth >= kMaxDepth || !readLevel(level, v)) return endAtDefault(sig, info);
    if (visited(mark, level)) return handOnBelow(v, sig, info, context, mark);  // came round
    mark.visited[level / 64] |= uint64_t(1) << (level % 64);
    const struct sigaction& a = v.action;
    // Before the installed action is read: no other install may land from here until the action
    // has run (see below).
    const uint64_t installsBefore = quietInstalls();
    const struct sigaction now = installedAction();
    const bool front = levelOf(now) == level;  // the kernel delivered to this level
    if (front && (variantOf(now) == v.heldVariant)) {
        // The level's own action put back the copy it holds: without us it would have put back
        // what it replaced, which is then in front. A fault repeats into it as the kernel delivers
        // to it (its own stack among the rest); a sent signal goes on from here.
        if (!(v.below >= 0 && install(v.below))) install(kDefaultLevel);
        if (!sentSignal(info)) return;
        return handOnBelow(v, sig, info, context, mark);
    }
    // Called by the level's own action: the one we just handed the signal to, or the one in front
    // right now (it ran first). It calls what it replaced.
    if (!front && isHandler(a) &&
        (mark.handedTo == reinterpret_cast<uintptr_t>(handlerOf(a)) || sameAction(a, now)))
        return handOnBelow(v, sig, info, context, mark);
    ++mark.depth;
    if (isIgnored(a)) {
        if (front && !sentSignal(info)) endAtDefault(sig, info);
        return;
    }
    if (isDefault(a)) return endAtDefault(sig, info);
    const bool oneShot = (a.sa_flags & SA_RESETHAND) != 0;
    // Delivered by the kernel, the action may put back the copy of ours it holds while it runs (as
    // crash reporters do before they return): ours goes back in front as its next variant first, so
    // finding the variant it was delivered as afterwards means the action put that back. Only when
    // nothing else installed the level meanwhile.
    const int delivered = variantOf(now);
    // Taken before our own install: a delivery nested in ours (or one on another thread) passes
    // through here, or another install lands meanwhile (one another thread had under way may even
    // land after ours), and then nothing can be told.
    const uint64_t passes = gPasses.load();
    uint32_t installs = 0;
    if (front && oneShot) {
        install(kDefaultLevel);
    } else if (front && !install(level, &installs)) {
        installs = 0;
    }
    // Delivered by the kernel, possibly through another level (a copy put back in front that stands
    // for this one): the mask is the one the kernel would have given this action.
    if (front && context) {
        const sigset_t mask = deliveryMask(a, sig, context);
        pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    }
    const ChainMark before = readMark(info);
    mark.handedTo = reinterpret_cast<uintptr_t>(handlerOf(a));
    writeMark(info, mark);
    PlainCall* plain = !(a.sa_flags & SA_SIGINFO) ? takePlainCall(threadId()) : nullptr;
    ChainMark outerMark = {};
    uintptr_t outerFrame = 0;
    if (plain) {
        outerMark = plain->mark;
        outerFrame = plain->frame.load();
        plain->mark = mark;
        plain->frame.store(reinterpret_cast<uintptr_t>(__builtin_frame_address(0)));
    }
    call(a, sig, info, context);
    if (plain) {
        plain->mark = outerMark;
        plain->frame.store(outerFrame);
        if (outerFrame == 0) plain->tid.store(0);
    }
    writeMark(info, before);
    const struct sigaction after = installedAction();
    if (sameAction(after, a)) {
        // The action put itself in again while it ran (re-armed), over whatever was in front:
        // ours goes back in front of it at once.
        install(level);
    } else if (levelOf(after) == level && variantOf(after) == gLevels[level].heldVariant.load()) {
        // The copy the action holds was put back: what it stands for goes in front (with its own
        // flags for the delivery that follows).
        if (!(v.below >= 0 && install(v.below))) install(kDefaultLevel);
    } else if (isHandler(after) && levelOf(after) < 0 && handlerOf(after) != handlerOf(a)) {
        // It put another handler in its own place (a crash reporter putting back what it replaced):
        // that one came in where the action had come in, over what the level stands on.
        gFront.store(v.below);
    } else if (front && !oneShot && levelOf(after) == level && variantOf(after) == delivered &&
               installs != 0 && gPasses.load() == passes && installsBefore != ~uint64_t(0) &&
               quietInstalls() == installsBefore + 1) {
        gLevels[level].heldVariant.store(delivered, std::memory_order_relaxed);
        if (!(v.below >= 0 && install(v.below))) install(kDefaultLevel);
    }
}

void onSignal(int level, int sig, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    // Nothing may land in the part that counts as in flight and jump out of it: every signal is
    // blocked there. `entry` is the mask the kernel (or a handler calling ours) gave us: the mask of
    // the action behind.
    sigset_t all, entry;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &entry);
    bool handled = false;
    if (info && info->si_code > 0) {
        gInFlight.fetch_add(1);
        handled = recover(reinterpret_cast<uintptr_t>(info->si_addr));
        gInFlight.fetch_sub(1);
    } else if (info) {
        handled = holdForWindow(info);
    }
    pthread_sigmask(SIG_SETMASK, &entry, nullptr);
    if (!handled) {
        ChainMark mark = readMark(info);
        if (!info) {
            // Called without signal information (by a handler installed without SA_SIGINFO): the
            // marks of the chain that called that handler, when one of ours did.
            const PlainCall* p = plainCallOf(threadId());
            const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
            if (p && p->frame.load() > here) mark = p->mark;
        }
        if (mark.owner != ownerId()) {
            // Marks of another copy: only their depth carries over.
            const uint32_t depth = mark.depth;
            mark = ChainMark{};
            mark.depth = depth;
        }
        mark.magic = kMarkMagic;
        mark.owner = ownerId();
        passOn(level, sig, info, context, mark);
    }
    errno = savedErrno;
}

// ---------------------------------------------------------------------------------------------
// Installing

bool gLogPending = false;  // gMutex: a level was taken over; the caller logs it

// The level that hands signals on to `current`: one that already does, else a new one, else the
// level used least recently (gMutex held). `below` is our level in front where `current` came in,
// which the level keeps from now on.
int levelFor(const struct sigaction& current, int below) {
    if (gLevelCount.load() == 0) {
        writeLevel(kDefaultLevel, defaultAction(), -1);
        gLevelCount.store(1, std::memory_order_release);
    }
    const int count = gLevelCount.load();
    for (int k = 0; k < count; ++k) {
        LevelView v;
        if (readLevel(k, v) && sameAction(v.action, current)) {
            gLevels[k].lastUsed = ++gUses;
            if (k != kDefaultLevel && below != k) gLevels[k].below.store(below, std::memory_order_relaxed);
            return k;
        }
    }
    int k = count;
    if (count < kLevels) {
        gLevelCount.store(count + 1, std::memory_order_release);
    } else {
        // Every level is taken: the one used least recently serves the new action. A handler that
        // still holds it reaches the new action's chain.
        const int front = levelOf(installedAction());
        k = -1;
        for (int i = 1; i < kLevels; ++i)
            if (i != front && i != below && (k < 0 || gLevels[i].lastUsed < gLevels[k].lastUsed)) k = i;
        if (!gReuseLogged) gLogPending = gReuseLogged = true;
    }
    writeLevel(k, current, below == k ? -1 : below);
    gLevels[k].lastUsed = ++gUses;
    return k;
}

// The level whose action a copy of ours at level `k` as `variant` stands for: `k` itself, or below
// it when that is the copy the level's own action holds (-1: the default action).
int standsFor(int k, int variant) {
    LevelView v;
    if (!readLevel(k, v)) return -1;
    return variant == v.heldVariant ? v.below : k;
}

// Makes sure our handler receives the faults of our mappings (gMutex held): while the installed
// action is ours, it goes in again as a fresh copy of what it stands for; otherwise ours goes in
// front of whatever is installed, at the level that hands signals on to it. So whatever a host does
// to SIGBUS (sets the default, puts its own handler back, puts in one that never passes anything
// on), ours is back in front at the next check.
bool ensureInstalled() {
    // A delivery on another thread may install ours meanwhile, from what it just learnt: ours goes
    // in only over the action the decision was made on, else the decision is made again.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const struct sigaction current = installedAction();
        const int at = levelOf(current);
        int level;
        if (at >= 0) {
            // Ours goes in again as a fresh variant (copies saved in different seconds differ),
            // over what the installed copy stands for.
            level = standsFor(at, variantOf(current));
            if (level < 0) level = kDefaultLevel;
        } else {
            int below = gFront.load();
            LevelView f;
            if (below >= 0 && readLevel(below, f) && isHandler(current) && isHandler(f.action) &&
                handlerOf(f.action) == handlerOf(current)) {
                // It went back in front of the level we put in front of it (maybe with other
                // flags), keeping the copy installed then (it keeps what it replaced last). It came
                // in over what that level's below stands for.
                gLevels[below].heldVariant.store(static_cast<int>(gLevels[below].installs.load() % 4),
                                                 std::memory_order_relaxed);
                below = f.below;
            }
            level = levelFor(current, below);
        }
        if (install(level, nullptr, &current)) {
            // Something may refuse a handler (an interposed sigaction): ours must really be in front.
            return levelOf(installedAction()) == level;
        }
        if (sameAction(installedAction(), current)) return false;  // refused
    }
    return levelOf(installedAction()) >= 0;
}

// Puts back the action our installed handler stands for; a handler installed in front of ours
// stays, and so does ours behind it.
void uninstall() {
    const struct sigaction now = installedAction();
    const int at = levelOf(now);
    if (at < 0) return;
    const int level = standsFor(at, variantOf(now));
    LevelView v;
    const struct sigaction back = level >= 0 && readLevel(level, v) ? v.action : defaultAction();
    sigaction(SIGBUS, &back, nullptr);
    // What we put back came in over what its level's below stands for.
    gFront.store(level >= 0 && readLevel(level, v) ? v.below : -1);
}

// Waits until no handler reads the table.
void waitForHandlers() {
    while (gInFlight.load() != 0) sched_yield();
}

void logTakenOver();

// Another copy in front of ours that ours did not find when this module chose its copy (one loaded
// later into another namespace, seeing a host's handler in front then): rather than take turns in
// front with it, our mappings are registered with it too, and its handler recovers their faults.
struct JoinedCalls {
    int (*protect)(void*, size_t, int);
    void (*release)(int);
    int (*lost)(int);
    void (*clearLost)(int);
    const void* table;
};
JoinedCalls gJoined = {};                   // set once, before gHasJoined
std::atomic<bool> gHasJoined{false};
std::atomic<int> gJoinedTicket[kMappings];  // our mapping's ticket there, -1 none
bool gJoinedInit = false;                   // gMutex

int ownProtect(void* base, size_t size, int fd) {
    const auto begin = reinterpret_cast<uintptr_t>(base);
    if (!base || size == 0 || fd < 0 || size > UINTPTR_MAX - begin) return -1;
    std::unique_lock<std::mutex> lock(gMutex);
    const long page = sysconf(_SC_PAGESIZE);
    if (page > 0) gPageSize.store(static_cast<uintptr_t>(page), std::memory_order_relaxed);
    int ticket = -1;
    if (ensureInstalled()) {
        for (int i = 0; i < kMappings && ticket < 0; ++i) {
            Mapping& m = gMappings[i];
            if (m.end.load() != 0) continue;
            writeEntry(m, begin, begin + size, fd);
            ++gInUse;
            ticket = i;
        }
    }
    if (ticket < 0 && gInUse == 0) uninstall();
    const bool log = std::exchange(gLogPending, false);
    lock.unlock();
    if (log) logTakenOver();
    return ticket;
}

void ownRelease(int ticket) {
    if (ticket < 0 || ticket >= kMappings) return;
    int there = -1;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        Mapping& m = gMappings[ticket];
        if (m.end.load() == 0) return;
        writeEntry(m, 0, 0, -1);
        if (gJoinedInit) there = gJoinedTicket[ticket].exchange(-1);
        // A handler that read the entry before it was cleared may still map zero pages into the
        // range: the range is handed back (unmapped) only after it is done.
        waitForHandlers();
        if (--gInUse == 0) uninstall();
    }
    if (there >= 0) gJoined.release(there);  // never call another copy with our mutex held
}

bool joinOtherCopy(std::unique_lock<std::mutex>& lock, const struct sigaction& front);

int ownEnsure() {
    std::unique_lock<std::mutex> lock(gMutex);
    if (gInUse == 0) return 1;
    const struct sigaction front = installedAction();
    if (levelOf(front) < 0 && joinOtherCopy(lock, front)) return 1;
    const bool ok = ensureInstalled();
    const bool log = std::exchange(gLogPending, false);
    lock.unlock();
    if (log) logTakenOver();
    return ok;
}

int ownLost(int ticket) {
    if (ticket < 0 || ticket >= kMappings) return 0;
    if (gMappings[ticket].lost.load(std::memory_order_acquire)) return 1;
    const int there = gHasJoined.load(std::memory_order_acquire) ? gJoinedTicket[ticket].load() : -1;
    return there >= 0 && gJoined.lost(there);
}

void ownClearLost(int ticket) {
    if (ticket < 0 || ticket >= kMappings) return;
    gMappings[ticket].lost.store(false, std::memory_order_release);
    const int there = gHasJoined.load(std::memory_order_acquire) ? gJoinedTicket[ticket].load() : -1;
    if (there >= 0) gJoined.clearLost(there);
}

// ---------------------------------------------------------------------------------------------
// One copy for the process

constexpr uint32_t kMagic = 0x54564247;  // 'TVBG'
constexpr const char* kExportName = "TvBusGuardV1";
constexpr const char* kExportName2 = "TvBusGuardV2";

// Nothing here refers to the exported tables: with modules loaded into the global scope, such a
// reference could bind to another module's table. Our own functions' addresses tell copies apart.
uint32_t ownerId() { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&gMappings) >> 4); }

// The calls of one copy, with the accesses when it has them.
struct Copy {
    int (*protect)(void*, size_t, int);
    void (*release)(int);
    int (*ensure)();
    int (*lost)(int);
    void (*clearLost)(int);
    int (*enter)();  // null: an earlier build's copy, which does not know accesses
    void (*leave)(int);
    const void* table;  // what the module exports (tells copies apart)
};

constexpr Copy kOwnCopy = {&ownProtect, &ownRelease, &ownEnsure, &ownLost, &ownClearLost, &ownEnter, &ownLeave, nullptr};

bool usable(const TvBusGuardApi* g) {
    return g && g->magic == kMagic && g->version == 1 && g->protect && g->release && g->ensure && g->lost &&
           g->clearLost;
}
bool usable(const TvBusGuardApi2* g) {
    return g && g->magic == kMagic && g->version >= 2 && g->size >= sizeof(TvBusGuardApi2) && g->protect &&
           g->release && g->ensure && g->lost && g->clearLost && g->enter && g->leave;
}

// The copy the module behind `handle` exports; false when it exports none.
bool copyOf(void* handle, Copy& c) {
    if (!handle) return false;
    if (const auto* g = static_cast<const TvBusGuardApi2*>(dlsym(handle, kExportName2)); usable(g)) {
        c = {g->protect, g->release, g->ensure, g->lost, g->clearLost, g->enter, g->leave, g};
        return true;
    }
    if (const auto* g = static_cast<const TvBusGuardApi*>(dlsym(handle, kExportName)); usable(g)) {
        c = {g->protect, g->release, g->ensure, g->lost, g->clearLost, nullptr, nullptr, g};
        return true;
    }
    return false;
}

int fwdProtect(void* base, size_t size, int fd);
bool isOwn(const Copy& c) { return c.protect == &fwdProtect || c.protect == &ownProtect; }

// The copy of the module that holds `address`, in whichever namespace it was loaded; false when
// that module exports none. The module is opened by its own name in its own namespace (a module
// that is only another's dependency has no symbol scope of its own until it is opened).
bool copyAt(const void* address, Copy& c) {
    Dl_info info = {};
    struct link_map* map = nullptr;
    if (!dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) || !map || !map->l_name ||
        !map->l_name[0])
        return false;
    Lmid_t ns = LM_ID_BASE;
    if (dlinfo(map, RTLD_DI_LMID, &ns) != 0) return false;
    void* handle = dlmopen(ns, map->l_name, RTLD_LAZY | RTLD_NOLOAD);
    const bool found = copyOf(handle, c);
    if (handle) dlclose(handle);
    return found;
}

// The copy whose handler `a` is, when it is another copy's.
bool otherCopyOf(const struct sigaction& a, Copy& c) {
    if (!(a.sa_flags & SA_SIGINFO) || !a.sa_sigaction) return false;
    return copyAt(reinterpret_cast<const void*>(a.sa_sigaction), c) && !isOwn(c);
}

// Registers our mappings with the copy whose handler `front` is, when it is another copy's: it stays
// in front. Called with gMutex held; lets it go around the other copy's calls (two copies never wait
// for each other). False when `front` is not another copy's, or it refused one of our mappings.
bool joinOtherCopy(std::unique_lock<std::mutex>& lock, const struct sigaction& front) {
    lock.unlock();
    Copy other;
    const bool found = otherCopyOf(front, other);
    lock.lock();
    if (!found) return false;
    if (!gJoinedInit) {
        for (auto& t : gJoinedTicket) t.store(-1);
        gJoined = {other.protect, other.release, other.lost, other.clearLost, other.table};
        gJoinedInit = true;
        gHasJoined.store(true, std::memory_order_release);
    } else if (gJoined.table != other.table) {
        return false;  // a third copy: ours goes in front of it
    }
    bool ok = true;
    for (int i = 0; i < kMappings; ++i) {
        Entry e;
        if (gJoinedTicket[i].load() >= 0 || !readEntry(gMappings[i], e)) continue;
        lock.unlock();
        const int there = gJoined.protect(reinterpret_cast<void*>(e.begin), e.end - e.begin, e.fd);
        lock.lock();
        Entry still;
        if (there >= 0 && readEntry(gMappings[i], still) && still.begin == e.begin && still.end == e.end) {
            gJoinedTicket[i].store(there);
        } else {
            if (there >= 0) {
                lock.unlock();
                gJoined.release(there);
                lock.lock();
            }
            ok = ok && there >= 0;
        }
    }
    return ok;
}

int firstModuleWithCopy(struct dl_phdr_info* info, size_t, void* found) {
    if (!info->dlpi_name || !info->dlpi_name[0]) return 0;
    void* handle = dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD);
    const bool has = copyOf(handle, *static_cast<Copy*>(found));
    if (handle) dlclose(handle);
    return has ? 1 : 0;
}

// The copy whose handler is installed now (also one in another namespace), else the copy of the
// module loaded first in this namespace (every copy finds the same one: modules are never
// unloaded), else our own.
Copy findCopy() {
    Copy c = {};
    const struct sigaction now = installedAction();
    if (otherCopyOf(now, c)) return c;
    if (dl_iterate_phdr(firstModuleWithCopy, &c) == 1 && !isOwn(c)) return c;
    return kOwnCopy;
}

std::atomic<const Copy*> gCopy{nullptr};
std::mutex gCopyMutex;
Copy gCopyStore;

const Copy& copy() {
    const Copy* c = gCopy.load(std::memory_order_acquire);
    if (c) return *c;
    std::lock_guard<std::mutex> lock(gCopyMutex);
    c = gCopy.load();
    if (!c) {
        gCopyStore = findCopy();
        gCopy.store(c = &gCopyStore, std::memory_order_release);
    }
    return *c;
}

// What the exported tables call: the copy this module uses.
int fwdProtect(void* base, size_t size, int fd) { return copy().protect(base, size, fd); }
void fwdRelease(int ticket) { copy().release(ticket); }
int fwdEnsure() { return copy().ensure(); }
int fwdLost(int ticket) { return ticket >= 0 && copy().lost(ticket); }
void fwdClearLost(int ticket) {
    if (ticket >= 0) copy().clearLost(ticket);
}

// An earlier build's copy serves the process: SIGBUS is let through, nothing is held.
int bareEnter() {
    sigset_t now, bus;
    if (pthread_sigmask(SIG_BLOCK, nullptr, &now) != 0 || !sigismember(&now, SIGBUS)) return kNoCookie;
    sigemptyset(&bus);
    sigaddset(&bus, SIGBUS);
    pthread_sigmask(SIG_UNBLOCK, &bus, nullptr);
    return kOpenedBare;
}
void bareLeave(int cookie) {
    if (cookie == kNoCookie) return;
    sigset_t bus;
    sigemptyset(&bus);
    sigaddset(&bus, SIGBUS);
    pthread_sigmask(SIG_BLOCK, &bus, nullptr);
}
int fwdEnter() {
    const Copy& c = copy();
    return c.enter ? c.enter() : bareEnter();
}
void fwdLeave(int cookie) {
    const Copy& c = copy();
    c.leave ? c.leave(cookie) : bareLeave(cookie);
}

} // namespace
} // namespace busguard

#include "sharing/Logger.h"

namespace busguard {
namespace {
void logTakenOver() {
    Logger::log(Logger::Warning,
                "[BusGuard] every handler level is in use: the one used least recently now serves a new action",
                "SharedMemory");
}
} // namespace

int protect(void* base, std::size_t size, int fd) { return fwdProtect(base, size, fd); }

void release(int ticket) { fwdRelease(ticket); }

bool ensure() { return fwdEnsure() != 0; }

bool lost(int ticket) { return fwdLost(ticket) != 0; }

void clearLost(int ticket) { fwdClearLost(ticket); }

Access::Access() : cookie_(fwdEnter()) {}

Access::~Access() { fwdLeave(cookie_); }

} // namespace busguard

// Found through dlsym by the other modules' copies; each call goes to the copy this module uses.
// Nothing in this module refers to them, so a host that loads modules into the global scope binds
// nothing to another's.
extern "C" {
__attribute__((visibility("default"))) extern const TvBusGuardApi TvBusGuardV1;
const TvBusGuardApi TvBusGuardV1 = {busguard::kMagic,        1,
                                    &busguard::fwdProtect,   &busguard::fwdRelease,
                                    &busguard::fwdEnsure,    &busguard::fwdLost,
                                    &busguard::fwdClearLost};
__attribute__((visibility("default"))) extern const TvBusGuardApi2 TvBusGuardV2;
const TvBusGuardApi2 TvBusGuardV2 = {busguard::kMagic,      2,
                                     sizeof(TvBusGuardApi2), &busguard::fwdProtect,
                                     &busguard::fwdRelease, &busguard::fwdEnsure,
                                     &busguard::fwdLost,    &busguard::fwdClearLost,
                                     &busguard::fwdEnter,   &busguard::fwdLeave};
}
