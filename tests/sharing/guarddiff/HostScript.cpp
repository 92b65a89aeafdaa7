#include "tests/sharing/guarddiff/HostScript.h"

#include "sharing/BusLayout.h"
#include "tests/sharing/host/HostBusSupport.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <set>
#include <new>
#include <sstream>
#include <thread>
#include <utility>

namespace guarddiff {

// ---------------------------------------------------------------------------------------------
// Steps

bool operator==(const Step& a, const Step& b) {
    return a.kind == b.kind && a.thread == b.thread && a.slot == b.slot && a.behaviour == b.behaviour &&
           a.flags == b.flags && a.signals == b.signals && a.guard == b.guard && a.on == b.on;
}

bool operator==(const TraceLine& a, const TraceLine& b) {
    return a.step == b.step && a.slot == b.slot && a.info == b.info && a.depth == b.depth && a.role == b.role &&
           a.mask == b.mask && a.altStack == b.altStack && a.kind == b.kind;
}

namespace {
Step make(StepKind kind) {
    Step s;
    s.kind = kind;
    return s;
}
Step onThread(StepKind kind, int thread) {
    Step s = make(kind);
    s.thread = uint8_t(thread);
    return s;
}
} // namespace

Step Install(int slot, Behaviour behaviour, Flags flags, Signals mask, ReputTrait reput) {
    Step s = make(StepKind::Install);
    s.slot = uint8_t(slot);
    s.behaviour = behaviour;
    s.flags = flags;
    s.signals = mask;
    s.on = reput == Reput;
    return s;
}
Step Restore(int slot) {
    Step s = make(StepKind::Restore);
    s.slot = uint8_t(slot);
    return s;
}
Step Default() { return make(StepKind::Default); }
Step Ignore() { return make(StepKind::Ignore); }
Step AltStack(int thread, Switch on) {
    Step s = onThread(StepKind::AltStack, thread);
    s.on = on == On;
    return s;
}
Step Mask(int thread, Signals set) {
    Step s = onThread(StepKind::Mask, thread);
    s.signals = set;
    return s;
}
Step Fault(int thread, Guard guard) {
    Step s = onThread(StepKind::Fault, thread);
    s.guard = guard;
    return s;
}
Step FaultMany() { return make(StepKind::FaultMany); }
Step Kill() { return make(StepKind::Kill); }
Step Tgkill(int thread) { return onThread(StepKind::Tgkill, thread); }
Step ThreadStart(int worker) { return onThread(StepKind::ThreadStart, worker); }
Step ThreadEnd(int worker) { return onThread(StepKind::ThreadEnd, worker); }
Step ReputCheck() { return make(StepKind::ReputCheck); }
Step Load() { return make(StepKind::Load); }
Step Reload() { return make(StepKind::Reload); }

// ---------------------------------------------------------------------------------------------
// Printing

namespace {

const char* behaviourName(Behaviour b) {
    switch (b) {
    case Recover: return "Recover";
    case JumpOut: return "JumpOut";
    case ChainAsIs: return "ChainAsIs";
    case ChainJvm: return "ChainJvm";
    case RestoreReturn: return "RestoreReturn";
    case RestoreReraise: return "RestoreReraise";
    case Rearm: return "Rearm";
    case Nothing: return "Nothing";
    }
    return "?";
}

std::string joinBits(unsigned bits, std::initializer_list<std::pair<unsigned, const char*>> names, const char* none) {
    std::string out;
    for (const auto& [bit, name] : names) {
        if (!(bits & bit)) continue;
        if (!out.empty()) out += " | ";
        out += name;
    }
    return out.empty() ? none : out;
}

std::string flagsText(Flags f) {
    return joinBits(f, {{Info, "Info"}, {ResetHand, "ResetHand"}, {NoDefer, "NoDefer"}, {OnStack, "OnStack"}},
                    "NoFlags");
}

std::string signalsText(unsigned s) {
    if (s & Everything) return "Everything";
    return joinBits(s, {{Bus, "Bus"}, {Usr1, "Usr1"}, {Usr2, "Usr2"}}, "NoSignals");
}

std::string threadText(int t) {
    if (t == Main) return "Main";
    if (t == Processing) return "Processing";
    return std::to_string(t);
}

const char* guardName(Guard g) {
    switch (g) {
    case Unguarded: return "Unguarded";
    case SaveMask: return "SaveMask";
    case KeepMask: return "KeepMask";
    }
    return "?";
}

} // namespace

const char* roleName(int role) {
    static const char* const names[] = {"main", "processing", "worker 2", "worker 3", "worker 4", "editions' thread"};
    return role >= 0 && role <= kOtherThread ? names[role] : "?";
}

std::string printStep(const Step& s) {
    switch (s.kind) {
    case StepKind::Install:
        return "Install(" + std::to_string(s.slot) + ", " + behaviourName(s.behaviour) + ", " + flagsText(s.flags) +
               ", " + signalsText(s.signals) + (s.on ? ", Reput)" : ")");
    case StepKind::Restore: return "Restore(" + std::to_string(s.slot) + ")";
    case StepKind::Default: return "Default()";
    case StepKind::Ignore: return "Ignore()";
    case StepKind::AltStack: return "AltStack(" + threadText(s.thread) + (s.on ? ", On)" : ", Off)");
    case StepKind::Mask: return "Mask(" + threadText(s.thread) + ", " + signalsText(s.signals) + ")";
    case StepKind::Fault: return "Fault(" + threadText(s.thread) + ", " + guardName(s.guard) + ")";
    case StepKind::FaultMany: return "FaultMany()";
    case StepKind::Kill: return "Kill()";
    case StepKind::Tgkill: return "Tgkill(" + threadText(s.thread) + ")";
    case StepKind::ThreadStart: return "ThreadStart(" + std::to_string(s.thread) + ")";
    case StepKind::ThreadEnd: return "ThreadEnd(" + std::to_string(s.thread) + ")";
    case StepKind::ReputCheck: return "ReputCheck()";
    case StepKind::Load: return "Load()";
    case StepKind::Reload: return "Reload()";
    }
    return "?";
}

std::string printSetup(const Setup& s) {
    const char* const jvm[] = {"JvmFull", "JvmKeepsOneShot", "JvmAsIs", "JvmKeepsMask"};
    std::string out = std::string("Setup{") + (s.order == ZavJoxQelFirst ? "ZavJoxQelFirst" : "JoxQelFirst") + ", " +
                      (s.scope == Local ? "Local" : "Global") + ", " + signalsText(s.processingMask);
    // The fields the classifier sets, as far as the last one that is not at its default.
    const int rest = s.processingSendsToMain       ? 6
                     : s.tickInsideReputCheck >= 0 ? 5
                     : s.killsToMain             ? 4
                     : s.tickBefore >= 0         ? 3
                     : s.save != Careful         ? 2
                     : s.jvm != JvmFull          ? 1
                                                 : 0;
    if (rest >= 1) out += std::string(", ") + jvm[s.jvm];
    if (rest >= 2) out += s.save == Blind ? ", Blind" : ", Careful";
    if (rest >= 3) out += ", " + std::to_string(s.tickBefore);
    if (rest >= 4) out += s.killsToMain ? ", true" : ", false";
    if (rest >= 5) out += ", " + std::to_string(s.tickInsideReputCheck);
    if (rest >= 6) out += s.processingSendsToMain ? ", true" : ", false";
    return out + "}";
}

std::string printScript(const Script& s) {
    std::ostringstream out;
    out << "// " << (s.seed ? "seed " + std::to_string(s.seed) : std::string("written script")) << ": "
        << (s.setup.order == ZavJoxQelFirst ? "ZavJoxQel" : "JoxQel") << " loaded first, "
        << (s.setup.scope == Global ? "RTLD_GLOBAL" : "RTLD_LOCAL") << ", the processing thread blocks "
        << signalsText(s.setup.processingMask) << "\n";
    out << "Script{" << s.seed << ", " << printSetup(s.setup) << ", {\n";
    for (std::size_t i = 0; i < s.steps.size(); ++i) {
        char index[32];
        std::snprintf(index, sizeof index, "    /* %3zu */ ", i);
        out << index << printStep(s.steps[i]) << ",\n";
    }
    out << "}}\n";
    return out.str();
}

std::string printLine(const TraceLine& l) {
    std::string out = "step " + std::to_string(l.step) + " ";
    out += "slot " + std::to_string(l.slot) + (l.info ? " info" : " plain") + " depth " + std::to_string(l.depth) +
           " {" + signalsText(l.mask) + "}" + (l.altStack ? " altstack" : "") + ((l.kind & kKindFault) ? " fault" : " sent");
    if (l.kind & kKindSiCode) out += " si_code>0";
    if (l.foreign) out += " FOREIGN";
    return out;
}

// ---------------------------------------------------------------------------------------------
// Drawing

namespace {

// splitmix64: the same numbers on every platform and library.
class Rng {
public:
    explicit Rng(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int below(int n) { return n <= 1 ? 0 : int(next() % uint64_t(n)); }
    bool chance(int percent) { return below(100) < percent; }
    template <typename T>
    T pick(std::initializer_list<std::pair<T, int>> weighted) {
        int total = 0;
        for (const auto& w : weighted) total += w.second;
        int at = below(total);
        for (const auto& w : weighted) {
            if (at < w.second) return w.first;
            at -= w.second;
        }
        return weighted.begin()->first;
    }

private:
    uint64_t state_;
};

class Drawer {
public:
    Drawer(Rng& rng, const DrawOptions& options) : r_(rng), o_(options) {}

    // A step of an ordinary script.
    Step step() {
        const int installWeight = anyInstalled() ? 18 : 50;
        switch (r_.pick<StepKind>({{StepKind::Install, installWeight}, {StepKind::Restore, 5}, {StepKind::Default, 3},
                                   {StepKind::Ignore, 2}, {StepKind::AltStack, 5}, {StepKind::Mask, 7},
                                   {StepKind::Fault, 20}, {StepKind::FaultMany, 4}, {StepKind::Kill, 5},
                                   {StepKind::Tgkill, 7}, {StepKind::ThreadStart, 7}, {StepKind::ThreadEnd, 4},
                                   {StepKind::ReputCheck, 5}, {StepKind::Reload, 3}})) {
        case StepKind::Install: return install(false);
        case StepKind::Restore: return Restore(someSlot());
        case StepKind::Default: return Default();
        case StepKind::Ignore: return Ignore();
        case StepKind::AltStack: return AltStack(someThread(), r_.chance(70) ? On : Off);
        case StepKind::Mask:
            return Mask(someThread(), r_.pick<Signals>({{NoSignals, 35}, {Usr1, 10}, {Usr2, 10}, {Usr1 | Usr2, 10},
                                                        {Bus, 15}, {Bus | Usr1, 5}, {Bus | Usr2, 5}, {Everything, 10}}));
        case StepKind::Fault:
            return Fault(someThread(), r_.pick<Guard>({{Unguarded, 50}, {SaveMask, 30}, {KeepMask, o_.threadSanitizer ? 0 : 20}}));
        case StepKind::FaultMany: return FaultMany();
        case StepKind::Kill: return Kill();
        case StepKind::Tgkill: return Tgkill(o_.threadSanitizer ? Main : sendTarget());
        case StepKind::ThreadStart: return start();
        case StepKind::ThreadEnd: return end();
        case StepKind::ReputCheck: return ReputCheck();
        default: return Reload();
        }
    }

    // A step of a long script: handlers that keep the host alive, many configurations, many
    // threads, one-shot handlers that put themselves back.
    Step longStep() {
        if (!anyInstalled()) return install(true);
        switch (r_.pick<StepKind>({{StepKind::Install, 22}, {StepKind::Fault, 30}, {StepKind::ThreadStart, 10},
                                   {StepKind::ThreadEnd, 8}, {StepKind::AltStack, 5}, {StepKind::ReputCheck, 6},
                                   {StepKind::Tgkill, 4}, {StepKind::Kill, 2}, {StepKind::Mask, 5},
                                   {StepKind::FaultMany, 6}, {StepKind::Reload, 1}})) {
        case StepKind::Install: return install(true);
        case StepKind::Fault: return Fault(someThread(), r_.chance(50) ? Unguarded : SaveMask);
        case StepKind::ThreadStart: return start();
        case StepKind::ThreadEnd: return end();
        case StepKind::AltStack: return AltStack(someThread(), r_.chance(70) ? On : Off);
        case StepKind::ReputCheck: return ReputCheck();
        case StepKind::Tgkill: return Tgkill(Main);
        case StepKind::Kill: return Kill();
        case StepKind::Mask:
            return Mask(someThread(), r_.pick<Signals>({{NoSignals, 40}, {Usr1, 20}, {Usr2, 20}, {Usr1 | Usr2, 20}}));
        case StepKind::FaultMany: return FaultMany();
        default: return Reload();
        }
    }

private:
    bool anyInstalled() const { return std::find(installed_.begin(), installed_.end(), true) != installed_.end(); }

    Step install(bool keepAlive) {
        const int slot = r_.chance(60) ? r_.below(3) : r_.below(kSlots);
        // A slot is one handler function: its form (SA_SIGINFO or not) stays what it was first.
        if (!installed_[std::size_t(slot)]) info_[std::size_t(slot)] = r_.chance(keepAlive ? 90 : 85);
        installed_[std::size_t(slot)] = true;
        Behaviour b;
        Flags f = info_[std::size_t(slot)] ? Info : NoFlags;
        if (keepAlive) {
            b = r_.pick<Behaviour>({{Recover, 40}, {JumpOut, 30}, {Rearm, 30}});
            if (b == Rearm) f = f | ResetHand;
        } else {
            b = r_.pick<Behaviour>({{Recover, 22}, {JumpOut, 12}, {ChainAsIs, 14}, {ChainJvm, 14}, {RestoreReturn, 9},
                                    {RestoreReraise, 9}, {Rearm, 8}, {Nothing, 5}});
            if (r_.chance(b == Rearm ? 70 : 15)) f = f | ResetHand;
        }
        if (r_.chance(20)) f = f | NoDefer;
        if (r_.chance(25)) f = f | OnStack;
        const Signals mask = r_.pick<Signals>({{NoSignals, 55}, {Usr1, 15}, {Usr2, 15}, {Usr1 | Usr2, 15}});
        return Install(slot, b, f, mask, r_.chance(keepAlive ? 20 : 15) ? Reput : NoReput);
    }

    int someSlot() {
        std::vector<int> in;
        for (int s = 0; s < kSlots; ++s)
            if (installed_[std::size_t(s)]) in.push_back(s);
        return in.empty() ? r_.below(kSlots) : in[std::size_t(r_.below(int(in.size())))];
    }

    std::vector<int> workers(bool running) const {
        std::vector<int> out;
        for (int w = kFirstWorker; w <= kLastWorker; ++w)
            if (running_[std::size_t(w)] == running) out.push_back(w);
        return out;
    }

    // Main, or a worker that runs.
    int someThread() {
        const std::vector<int> w = workers(true);
        return w.empty() || r_.chance(55) ? Main : w[std::size_t(r_.below(int(w.size())))];
    }

    int sendTarget() {
        const std::vector<int> w = workers(true);
        const int choice = r_.pick<int>({{Main, 40}, {Processing, 30}, {kFirstWorker, w.empty() ? 0 : 30}});
        return choice == kFirstWorker ? w[std::size_t(r_.below(int(w.size())))] : choice;
    }

    Step start() { return startOrEnd(true); }
    Step end() { return startOrEnd(false); }

    // Starts a worker that is not running, or ends one that is; the other when none can be.
    Step startOrEnd(bool starting) {
        const std::vector<int> w = workers(!starting);
        if (w.empty()) return startOrEnd(!starting);
        const int pick = w[std::size_t(r_.below(int(w.size())))];
        running_[std::size_t(pick)] = starting;
        return starting ? ThreadStart(pick) : ThreadEnd(pick);
    }

    Rng& r_;
    const DrawOptions& o_;
    std::array<bool, kSlots> installed_{};
    std::array<bool, kSlots> info_{};  // the form of each slot's handler
    std::array<bool, kHostThreads> running_{};
};

} // namespace

Script draw(uint64_t seed, const DrawOptions& options) {
    Rng r(seed);
    Script s;
    s.seed = seed;
    s.setup.order = r.chance(50) ? JoxQelFirst : ZavJoxQelFirst;
    s.setup.scope = r.chance(30) ? Global : Local;
    s.setup.processingMask = r.pick<Signals>({{NoSignals, 70}, {Everything, 15}, {Bus, 15}});
    const bool longScript = r.chance(4);
    const int drawn = longScript ? 200 + r.below(401) : 10 + r.below(51);
    const int length = std::max(1, std::min(drawn, options.maxLength));
    const int loadAt = std::min(r.below(4), length - 1);
    Drawer d(r, options);
    for (int i = 0; i < length; ++i) s.steps.push_back(i == loadAt ? Load() : longScript ? d.longStep() : d.step());
    return s;
}

bool drawable(const Script& s, const DrawOptions& options) {
    if (int(s.steps.size()) > options.maxLength) return false;
    if (!options.threadSanitizer) return true;
    return std::none_of(s.steps.begin(), s.steps.end(), [](const Step& st) {
        return (st.kind == StepKind::Tgkill && st.thread != Main) || (st.kind == StepKind::Fault && st.guard == KeepMask);
    });
}

// ---------------------------------------------------------------------------------------------
// The host in a child process
//
// Everything here runs in a child forked for one run of one script. Both worlds run the same host
// code; the loaded world adds the editions, cuts the bus segment before every step and has the
// editions' guards put themselves back in front after every step.

namespace {

constexpr int kCallsPerStep = 64;
constexpr int64_t kStepLimitNs = 10'000'000'000;
constexpr std::size_t kTraceLines = 1 << 15;
constexpr int kPages = 8192;
constexpr int kBlock = 512;
// The editions write and read the bus only once their first housekeeping tick (a second after
// they start) found each other: the loaded world lets them play that long after loading.
constexpr auto kJoinWait = std::chrono::milliseconds(1300);

// What a child leaves the parent (mapped shared before the fork).
struct SharedRun {
    std::atomic<uint32_t> count;
    std::atomic<int32_t> step;
    TraceLine lines[kTraceLines];
};

JvmRule gJvmRule = JvmFull;  // the child's script's rules
SaveRule gSaveRule = Careful;

struct SlotState {
    bool installed;
    bool reput;
    Behaviour behaviour;
    Flags flags;
    Signals mask;
    struct sigaction saved;  // what the last install replaced
};

// A thread's own state as the handlers read it. Static TLS of the executable: plain loads in a handler.
struct ThreadState {
    int role;
    int depth;                       // host handler calls active on the thread
    volatile sig_atomic_t inAccess;  // inside its access of a cut page of the host's own
    volatile sig_atomic_t armed;     // ... guarded by sigsetjmp
    uintptr_t page;                  // the page of that access
    int armedDepth;
    sigjmp_buf env;
};
thread_local ThreadState tThread = {kOtherThread, 0, 0, 0, 0, 0, {}};

SharedRun* gOut = nullptr;
SlotState gSlots[kSlots];
std::atomic<long> gTids[kHostThreads];
std::atomic<uintptr_t> gPages[kPages];  // the host's own fault pages, never unmapped
std::atomic<int> gPageCount{0};
uintptr_t gPageSize = 4096;
std::atomic<int> gStep{0};
std::atomic<int> gStepCalls{0};
std::atomic<long> gCalls{0};
std::atomic<int> gActive{0};  // host handler calls running, all threads
std::atomic<int64_t> gStepStart{0};
std::atomic<bool> gProcessingReady{false};
std::atomic<long> gPlayed{0};  // turns of the processing thread's loop
char* gAltStacks[kHostThreads];
std::size_t gAltStackSize = 0;

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

long threadId() { return syscall(SYS_gettid); }

// Memory the harness maps itself may land where AddressSanitizer left its own marks (the stack of a
// thread that ended): it is ours to use.
void usable(void* p, std::size_t size) {
#if defined(__SANITIZE_ADDRESS__)
    __asan_unpoison_memory_region(p, size);
#else
    (void)p, (void)size;
#endif
}

[[noreturn]] void finish(int code) { _exit(code); }

sigset_t toSet(unsigned s) {
    sigset_t m;
    if (s & Everything) {
        sigfillset(&m);
        return m;
    }
    sigemptyset(&m);
    if (s & Bus) sigaddset(&m, SIGBUS);
    if (s & Usr1) sigaddset(&m, SIGUSR1);
    if (s & Usr2) sigaddset(&m, SIGUSR2);
    return m;
}

[[maybe_unused]] uint8_t maskBits(const sigset_t& m) {
    return uint8_t((sigismember(&m, SIGBUS) == 1 ? Bus : 0) | (sigismember(&m, SIGUSR1) == 1 ? Usr1 : 0) |
                   (sigismember(&m, SIGUSR2) == 1 ? Usr2 : 0));
}

void record(const TraceLine& line) {
    const uint32_t i = gOut->count.fetch_add(1);
    if (i < kTraceLines) gOut->lines[i] = line;
}

bool hostPage(const void* addr) {
    const uintptr_t page = reinterpret_cast<uintptr_t>(addr) & ~(gPageSize - 1);
    const int n = std::min(gPageCount.load(), kPages);
    for (int i = 0; i < n; ++i)
        if (gPages[i].load() == page) return true;
    return false;
}

void sendToSelf() { syscall(SYS_tgkill, getpid(), threadId(), SIGBUS); }

// ---------------------------------------------------------------------------------------------
// The host's handlers: eight slots, each with a function of each form

void onHostSignal(int slot, int sig, siginfo_t* info, void* context, bool infoForm);

template <int S>
void plainHandler(int sig) {
    onHostSignal(S, sig, nullptr, nullptr, false);
}
template <int S>
void infoHandler(int sig, siginfo_t* info, void* context) {
    onHostSignal(S, sig, info, context, true);
}
template <std::size_t... K>
constexpr std::array<void (*)(int), sizeof...(K)> plainHandlers(std::index_sequence<K...>) {
    return {{&plainHandler<int(K)>...}};
}
template <std::size_t... K>
constexpr std::array<void (*)(int, siginfo_t*, void*), sizeof...(K)> infoHandlers(std::index_sequence<K...>) {
    return {{&infoHandler<int(K)>...}};
}
constexpr auto kPlainHandlers = plainHandlers(std::make_index_sequence<kSlots>());
constexpr auto kInfoHandlers = infoHandlers(std::make_index_sequence<kSlots>());

// The action slot `slot` installs.
struct sigaction actionOf(int slot, const SlotState& c) {
    struct sigaction a = {};
    if (c.flags & Info) {
        a.sa_sigaction = kInfoHandlers[std::size_t(slot)];
        a.sa_flags = SA_SIGINFO;
    } else {
        a.sa_handler = kPlainHandlers[std::size_t(slot)];
    }
    if (c.flags & ResetHand) a.sa_flags |= SA_RESETHAND;
    if (c.flags & NoDefer) a.sa_flags |= SA_NODEFER;
    if (c.flags & OnStack) a.sa_flags |= SA_ONSTACK;
    a.sa_mask = toSet(c.mask);
    return a;
}

void* handlerOf(int slot, const SlotState& c) {
    return (c.flags & Info) ? reinterpret_cast<void*>(kInfoHandlers[std::size_t(slot)])
                            : reinterpret_cast<void*>(kPlainHandlers[std::size_t(slot)]);
}

bool isDefault(const struct sigaction& a) { return a.sa_handler == SIG_DFL; }
bool isIgnore(const struct sigaction& a) { return a.sa_handler == SIG_IGN; }

void callAction(const struct sigaction& a, int sig, siginfo_t* info, void* context) {
    if (a.sa_flags & SA_SIGINFO)
        a.sa_sigaction(sig, info, context);
    else
        a.sa_handler(sig);
}

// A zero page over the page the thread faulted on; nothing for a sent signal.
void recoverOwn(const ThreadState& t, bool fault) {
    if (fault)
        syscall(SYS_mmap, t.page, gPageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0L);
}

void chainAsIs(const struct sigaction& saved, int sig, siginfo_t* info, void* context, bool fault) {
    if (isDefault(saved)) {
        // As crash reporters do: the default back, a sent signal raised again; a fault repeats.
        signal(SIGBUS, SIG_DFL);
        if (!fault) sendToSelf();
        return;
    }
    if (isIgnore(saved)) return;  // calling an ignoring action does nothing
    callAction(saved, sig, info, context);
}

// As HotSpot chains: the replaced action's mask (plus the signal unless SA_NODEFER) set while it
// runs, and a one-shot action used up in the handler's own copy.
void chainJvm(int slot, int sig, siginfo_t* info, void* context, bool fault) {
    const struct sigaction saved = gSlots[slot].saved;
    if (isDefault(saved) || isIgnore(saved)) return chainAsIs(saved, sig, info, context, fault);
    if (gJvmRule == JvmAsIs) return chainAsIs(saved, sig, info, context, fault);
    if ((saved.sa_flags & SA_RESETHAND) && gJvmRule != JvmKeepsOneShot) gSlots[slot].saved.sa_handler = SIG_DFL;
    if (gJvmRule == JvmKeepsMask) return chainAsIs(saved, sig, info, context, fault);
    sigset_t block = saved.sa_mask, old;
    if (!(saved.sa_flags & SA_NODEFER)) sigaddset(&block, sig);
    pthread_sigmask(SIG_SETMASK, &block, &old);
    callAction(saved, sig, info, context);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void onHostSignal(int slot, int sig, siginfo_t* info, void* context, bool infoForm) {
    sigset_t entry;
    pthread_sigmask(SIG_BLOCK, nullptr, &entry);
    const int savedErrno = errno;
    ThreadState& t = tThread;
    gActive.fetch_add(1);
    gCalls.fetch_add(1);
    ++t.depth;
    // A fault or a sent signal, told by the thread's own state (the plain form has no siginfo).
    const bool fault = t.inAccess != 0;
    const bool siFault = info && info->si_code > 0;
    TraceLine line;
    line.step = int16_t(gStep.load());
    line.slot = int8_t(slot);
    line.info = infoForm;
    line.depth = uint8_t(std::min(t.depth, 255));
    line.role = uint8_t(t.role);
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer runs a handler it delivers with every signal blocked, while one the guard
    // calls has the mask the guard set: masks at entry tell nothing there.
    line.mask = 0;
#else
    line.mask = maskBits(entry);
#endif
    stack_t ss = {};
    line.altStack = sigaltstack(nullptr, &ss) == 0 && (ss.ss_flags & SS_ONSTACK);
    line.kind = uint8_t((fault ? kKindFault : 0) | (siFault ? kKindSiCode : 0));
    line.foreign = siFault && !hostPage(info->si_addr);
    record(line);
    if (gStepCalls.fetch_add(1) + 1 > kCallsPerStep) finish(kExitLooped);

    const SlotState c = gSlots[slot];
    switch (c.behaviour) {
    case Recover: recoverOwn(t, fault); break;
    case JumpOut:
        if (t.armed) {
            // Every host handler between here and the guarded access is left.
            gActive.fetch_sub(t.depth - t.armedDepth);
            t.depth = t.armedDepth;
            t.armed = 0;
            t.inAccess = 0;
            errno = savedErrno;
            siglongjmp(t.env, 1);
        }
        recoverOwn(t, fault);
        break;
    case ChainAsIs: chainAsIs(c.saved, sig, info, context, fault); break;
    case ChainJvm: chainJvm(slot, sig, info, context, fault); break;
    case RestoreReturn: sigaction(SIGBUS, &c.saved, nullptr); break;
    case RestoreReraise:
        sigaction(SIGBUS, &c.saved, nullptr);
        if (!fault) sendToSelf();
        break;
    case Rearm: {
        const struct sigaction own = actionOf(slot, c);
        sigaction(SIGBUS, &own, nullptr);
        recoverOwn(t, fault);
        break;
    }
    case Nothing: break;
    }
    --t.depth;
    gActive.fetch_sub(1);
    errno = savedErrno;
}

// ---------------------------------------------------------------------------------------------
// Faults on files of the host's own

// A fresh page of a memfd file, mapped shared and then cut to nothing.
char* newHostPage() {
    const int n = gPageCount.fetch_add(1);
    if (n >= kPages) return nullptr;
    const int fd = memfd_create("guarddiff", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    void* p = MAP_FAILED;
    if (ftruncate(fd, off_t(gPageSize)) == 0) p = mmap(nullptr, gPageSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    const bool cut = p != MAP_FAILED && ftruncate(fd, 0) == 0;
    close(fd);
    if (!cut) return nullptr;
    usable(p, gPageSize);
    gPages[n].store(reinterpret_cast<uintptr_t>(p));
    return static_cast<char*>(p);
}

__attribute__((noinline)) void touch(volatile char* p) { *p = 1; }

// The one place every access of a cut page comes from, so repeated faults come from the same frame
// at the same depth of the thread's stack.
__attribute__((noinline)) void faultOnce(Guard guard) {
    ThreadState& t = tThread;
    char* page = newHostPage();
    if (!page) finish(kExitHarness);
    t.page = reinterpret_cast<uintptr_t>(page);
    if (guard != Unguarded) {
        t.armedDepth = t.depth;
        if (sigsetjmp(t.env, guard == SaveMask ? 1 : 0) != 0) return;  // a handler jumped out
        t.armed = 1;
    }
    t.inAccess = 1;
    touch(page);
    t.inAccess = 0;
    t.armed = 0;
}

void setAltStack(bool on) {
    stack_t ss = {};
    if (on) {
        ss.ss_sp = gAltStacks[tThread.role];
        ss.ss_size = gAltStackSize;
    } else {
        ss.ss_flags = SS_DISABLE;
    }
    sigaltstack(&ss, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Threads

enum class Command { Fault, AltStackOn, AltStackOff, Exit };

// A worker runs main's commands one at a time. Idle it blocks every signal, so a signal sent to
// the process never picks it; running a command it has its script mask.
struct Worker {
    std::thread thread;
    sem_t go, done;
    Command command = Command::Exit;
    Guard guard = Unguarded;
    sigset_t mask;
    bool running = false;
};
Worker gWorkers[kHostThreads];

void semWait(sem_t* s) {
    while (sem_wait(s) != 0 && errno == EINTR) {
    }
}

void runHere(Command c, Guard g) {
    switch (c) {
    case Command::Fault: faultOnce(g); break;
    case Command::AltStackOn: setAltStack(true); break;
    case Command::AltStackOff: setAltStack(false); break;
    case Command::Exit: break;
    }
}

void workerMain(int role) {
    Worker& w = gWorkers[role];
    tThread.role = role;
    gTids[role].store(threadId());
    // The thread's runtime may own an alternate stack of its own (a sanitizer's, which it unmaps
    // when the thread ends, whatever stack is set then): the host puts it back before it ends.
    stack_t own = {};
    const bool hadOwn = sigaltstack(nullptr, &own) == 0;
    sem_post(&w.done);
    sigset_t all;
    sigfillset(&all);
    for (;;) {
        semWait(&w.go);
        if (w.command == Command::Exit) break;
        pthread_sigmask(SIG_SETMASK, &w.mask, nullptr);
        runHere(w.command, w.guard);
        pthread_sigmask(SIG_SETMASK, &all, nullptr);
        sem_post(&w.done);
    }
    if (hadOwn) {
        own.ss_flags &= SS_DISABLE;
        sigaltstack(&own, nullptr);
    }
    gTids[role].store(0);
}

bool isWorker(int role) { return role >= kFirstWorker && role <= kLastWorker; }

// Runs `c` on main or on a running worker (main waits for it); false for a thread that takes none.
bool command(int role, Command c, Guard g = Unguarded) {
    if (role == Main) {
        runHere(c, g);
        return true;
    }
    if (!isWorker(role)) return false;
    Worker& w = gWorkers[role];
    if (!w.running) return true;
    w.command = c;
    w.guard = g;
    sem_post(&w.go);
    semWait(&w.done);
    return true;
}

// Starts a thread that begins with every signal blocked.
template <typename F>
std::thread startBlocked(F&& body) {
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    std::thread t(std::forward<F>(body));
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return t;
}

void startWorker(int role) {
    Worker& w = gWorkers[role];
    if (w.running) return;
    sigemptyset(&w.mask);
    w.thread = startBlocked([role] { workerMain(role); });
    semWait(&w.done);
    w.running = true;
}

void endWorker(int role) {
    Worker& w = gWorkers[role];
    if (!w.running) return;
    w.command = Command::Exit;
    sem_post(&w.go);
    w.thread.join();
    w.running = false;
}

// After a signal sent to another thread: until no host handler runs and one has run since the send
// (and nothing more for a moment, so a signal raised again lands in this step), or 50 ms passed.
void awaitSend(long before) {
    const int64_t start = nowNs();
    int64_t lastChange = start;
    long last = before;
    for (;;) {
        const long calls = gCalls.load();
        const int64_t now = nowNs();
        if (calls != last) last = calls, lastChange = now;
        if (calls == before ? now - start >= 50'000'000 : gActive.load() == 0 && now - lastChange >= 5'000'000) return;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// ---------------------------------------------------------------------------------------------
// The editions (loaded world)

struct EditionRun {
    std::unique_ptr<tvhost::Plugin> plugin;
    std::vector<float> in[2], out[2];
};

struct Editions {
    std::string bundles;  // the folder of the bundles
    std::mutex mutex;  // the processing thread's hold on `runs`
    std::unique_ptr<tvhost::Module> modules[2];
    std::vector<EditionRun> runs;
    int generation = 0;  // loads so far: the instances' numbers
    bool loaded = false;
    std::string binaries[2];
    std::string segment;
    unsigned cuts = 0;
};
Editions* gEditions = nullptr;

// One instance of each edition, `order` deciding which goes first, each sending and taking the
// other as its source (mutex held).
bool loadEditions(const Setup& setup) {
    Editions& ed = *gEditions;
    const int first = setup.order == ZavJoxQelFirst ? 1 : 0;
    for (const int e : {first, 1 - first}) {
        const hostbus::Edition& edition = hostbus::kEditions[e];
        std::string error;
        if (setup.scope == Global) dlopen(ed.binaries[e].c_str(), RTLD_NOW | RTLD_GLOBAL);
        ed.modules[e] = tvhost::Module::load(bundleIn(ed.bundles, edition.name), error);
        if (!ed.modules[e] || !ed.modules[e]->audioEffectClass()) return false;
        EditionRun r;
        r.plugin = hostbus::makeInstance(*ed.modules[e], kBlock, error);
        const std::string source = std::string(hostbus::kEditions[1 - e].name) + "_" + std::to_string(getpid()) + "_" +
                                   std::to_string(ed.generation);
        if (!r.plugin || !hostbus::loadState(*r.plugin, edition, {}, edition.name, source, "", false, true))
            return false;
        for (int c = 0; c < 2; ++c) r.in[c].assign(kBlock, 0.1f), r.out[c].assign(kBlock, 0.0f);
        ed.runs.push_back(std::move(r));
    }
    ed.loaded = true;
    return true;
}

void unloadEditions() {
    Editions& ed = *gEditions;
    ed.runs.clear();
    ed.modules[0].reset();
    ed.modules[1].reset();
    ed.loaded = false;
    ++ed.generation;
}

// Cuts the bus segment short, a little further each time round: half, a quarter, two pages, nothing.
void cutSegment() {
    const long long full = static_cast<long long>(busfmt::kSegmentSize);
    const long long sizes[] = {full / 2, full / 4, 8192, 0};
    (void)::truncate(gEditions->segment.c_str(), sizes[gEditions->cuts++ % 4]);
}

// Calls the guard's ensure through each edition's table (`once`: through the first one only, as one
// housekeeping tick does).
void ensureGuards(bool once = false) {
    for (const std::string& binary : gEditions->binaries) {
        void* module = dlopen(binary.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (!module) continue;
        const hostbus::GuardTable* table = hostbus::guardTableOf(module);
        if (table) table->ensure();
        dlclose(module);
        if (table && once) return;
    }
}

void processingMain(Signals mask, bool loaded) {
    tThread.role = Processing;
    gTids[Processing].store(threadId());
    const sigset_t m = toSet(mask);
    pthread_sigmask(SIG_SETMASK, &m, nullptr);
    gProcessingReady.store(true);
    for (;;) {
        if (loaded) {
            std::lock_guard<std::mutex> lock(gEditions->mutex);
            for (EditionRun& r : gEditions->runs) {
                const std::vector<std::vector<float*>> ins{{r.in[0].data(), r.in[1].data()}},
                    outs{{r.out[0].data(), r.out[1].data()}};
                r.plugin->process(kBlock, ins, outs);
            }
        }
        gPlayed.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Waits until the processing thread played a whole turn from here (at most 200 ms: it may be held
// in a handler). After a cut its first touch of a lost page comes now, while the guards are in
// front, not at some moment of the next step.
void awaitPlayed() {
    const long from = gPlayed.load();
    const int64_t end = nowNs() + 200'000'000;
    while (gPlayed.load() < from + 2 && nowNs() < end) std::this_thread::sleep_for(std::chrono::microseconds(100));
}

void watchdogMain() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const int64_t start = gStepStart.load();
        if (start != 0 && nowNs() - start > kStepLimitNs) finish(kExitHung);
    }
}

// ---------------------------------------------------------------------------------------------
// Steps

// Puts the slot's handler in with its new config. Install code puts a handler in once: when the
// same handler is in place already, it keeps the action it replaced first (saving what is in place
// would save itself, and chaining to that would never end).
void installSlot(const Step& st) {
    SlotState& c = gSlots[st.slot];
    const bool wasInstalled = c.installed;
    c.installed = true;
    c.behaviour = st.behaviour;
    c.flags = st.flags;
    c.mask = st.signals;
    c.reput = st.on;
    struct sigaction now = {};
    sigaction(SIGBUS, nullptr, &now);
    const bool inPlace = wasInstalled && (gSaveRule == Blind || reinterpret_cast<void*>(now.sa_handler) == handlerOf(st.slot, c));
    const struct sigaction own = actionOf(st.slot, c);
    sigaction(SIGBUS, &own, inPlace ? nullptr : &c.saved);
}

// Every handler that asks to be put back in front goes back when it finds another there; with
// `tickBetween` (loaded world) the guards' check runs after each that went back.
void reputCheck(bool tickBetween) {
    for (int slot = 0; slot < kSlots; ++slot) {
        SlotState& c = gSlots[slot];
        if (!c.installed || !c.reput) continue;
        struct sigaction now = {};
        sigaction(SIGBUS, nullptr, &now);
        if (gSaveRule == Careful && reinterpret_cast<void*>(now.sa_handler) == handlerOf(slot, c)) continue;
        const struct sigaction own = actionOf(slot, c);
        sigaction(SIGBUS, &own, gSaveRule == Blind ? nullptr : &c.saved);
        if (tickBetween) ensureGuards(true);  // one housekeeping tick
    }
}

void runStep(const Script& s, int index, bool loadedWorld) {
    const Step& st = s.steps[std::size_t(index)];
    const bool threadOk = st.thread < kHostThreads;
    switch (st.kind) {
    case StepKind::Install:
        if (st.slot >= kSlots) finish(kExitHarness);
        installSlot(st);
        break;
    case StepKind::Restore:
        if (st.slot >= kSlots) finish(kExitHarness);
        if (gSlots[st.slot].installed) sigaction(SIGBUS, &gSlots[st.slot].saved, nullptr);
        break;
    case StepKind::Default: signal(SIGBUS, SIG_DFL); break;
    case StepKind::Ignore: signal(SIGBUS, SIG_IGN); break;
    case StepKind::AltStack:
        if (!command(st.thread, st.on ? Command::AltStackOn : Command::AltStackOff)) finish(kExitHarness);
        break;
    case StepKind::Mask: {
        const sigset_t m = toSet(st.signals);
        if (st.thread == Main)
            pthread_sigmask(SIG_SETMASK, &m, nullptr);
        else if (isWorker(st.thread))
            gWorkers[st.thread].mask = m;  // the worker waits: its next command takes it
        else
            finish(kExitHarness);
        break;
    }
    case StepKind::Fault:
        if (!command(st.thread, Command::Fault, st.guard)) finish(kExitHarness);
        break;
    case StepKind::FaultMany:
        for (int w = kFirstWorker; w <= kLastWorker; ++w) command(w, Command::Fault, Unguarded);
        break;
    case StepKind::Kill: {
        // Main takes it before kill returns when it lets SIGBUS through; else the processing thread
        // when that one does (idle workers block every signal), else it stays pending, or in the
        // loaded world one of the editions' threads, which leave the fault signals open, takes it.
        // A processing thread that blocks SIGBUS lets it through while it touches the bus (loaded
        // world): when the kernel does not pick main (it passes over a thread that was scheduled
        // out with a signal pending), that one takes it and sends it again at the end of its
        // access, so both worlds wait a moment there.
        sigset_t now;
        pthread_sigmask(SIG_BLOCK, nullptr, &now);
        const long before = gCalls.load();
        if (s.setup.killsToMain)
            sendToSelf();
        else
            kill(getpid(), SIGBUS);
        const bool processingBlocks = (s.setup.processingMask & (Bus | Everything)) != 0;
        if (sigismember(&now, SIGBUS) == 1 ? !processingBlocks : processingBlocks) awaitSend(before);
        break;
    }
    case StepKind::Tgkill: {
        if (!threadOk) finish(kExitHarness);
        const int to = st.thread == Processing && s.setup.processingSendsToMain ? Main : st.thread;
        const long tid = gTids[to].load();
        if (tid == 0) break;
        const long before = gCalls.load();
        syscall(SYS_tgkill, getpid(), tid, SIGBUS);
        // Main takes it before the call returns; an idle worker or a thread that blocks SIGBUS keeps
        // it pending; only the processing thread takes it while main goes on.
        if (to == Processing && !(s.setup.processingMask & (Bus | Everything))) awaitSend(before);
        break;
    }
    case StepKind::ThreadStart:
        if (!isWorker(st.thread)) finish(kExitHarness);
        startWorker(st.thread);
        break;
    case StepKind::ThreadEnd:
        if (!isWorker(st.thread)) finish(kExitHarness);
        endWorker(st.thread);
        break;
    case StepKind::ReputCheck:
        reputCheck(loadedWorld && gEditions->loaded && index == s.setup.tickInsideReputCheck);
        break;
    case StepKind::Load:
    case StepKind::Reload: {
        if (!loadedWorld) break;
        {
            std::lock_guard<std::mutex> lock(gEditions->mutex);
            if (gEditions->loaded == (st.kind == StepKind::Load)) break;  // loaded already / not yet
            if (gEditions->loaded) unloadEditions();
            if (!loadEditions(s.setup)) finish(kExitNoEditions);
        }
        std::this_thread::sleep_for(kJoinWait);
        break;
    }
    }
}

[[noreturn]] void runChild(const Script& s, bool loadedWorld, const std::string& bundles, SharedRun* out) {
    gOut = out;
    gJvmRule = s.setup.jvm;
    gSaveRule = s.setup.save;
    try {
        const struct rlimit noCore = {0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        // A sanitizer's own handler would otherwise end every chain.
        signal(SIGBUS, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        pthread_sigmask(SIG_SETMASK, &none, nullptr);
        tThread.role = Main;
        gTids[Main].store(threadId());
        const long page = sysconf(_SC_PAGESIZE);
        if (page > 0) gPageSize = uintptr_t(page);
        gAltStackSize = 4 * SIGSTKSZ;
        for (char*& stack : gAltStacks) {
            void* p = mmap(nullptr, gAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED) finish(kExitHarness);
            usable(p, gAltStackSize);
            stack = static_cast<char*>(p);
        }
        for (int w = kFirstWorker; w <= kLastWorker; ++w) {
            sem_init(&gWorkers[w].go, 0, 0);
            sem_init(&gWorkers[w].done, 0, 0);
        }
        if (loadedWorld) {
            gEditions = new Editions;
            gEditions->bundles = bundles;
            for (int e = 0; e < 2; ++e)
                gEditions->binaries[e] = tvhost::bundleBinaryPath(bundleIn(bundles, hostbus::kEditions[e].name));
            const char* bus = getenv(hostbus::kSegmentEnv);
            gEditions->segment = std::string("/dev/shm/") + (bus ? bus : "") + "_" +
                                 std::to_string(static_cast<unsigned long>(geteuid()));
        }
        startBlocked(watchdogMain).detach();
        startBlocked([&s, loadedWorld] { processingMain(s.setup.processingMask, loadedWorld); }).detach();
        while (!gProcessingReady.load()) std::this_thread::sleep_for(std::chrono::microseconds(100));

        for (int i = 0; i < int(s.steps.size()); ++i) {
            gStepCalls.store(0);
            gStep.store(i);
            out->step.store(i);
            gStepStart.store(nowNs());
            if (loadedWorld && gEditions->loaded && i == s.setup.tickBefore) ensureGuards(true);
            if (loadedWorld && gEditions->loaded) {
                cutSegment();
                awaitPlayed();
            }
            runStep(s, i, loadedWorld);
            if (loadedWorld && gEditions->loaded) ensureGuards();
        }
        gStepStart.store(0);
    } catch (...) {
        finish(kExitHarness);
    }
    finish(0);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Running: children, one per run

std::string defaultBundles() {
    const char* folder = getenv(kBundlesEnv);
    return folder && *folder ? folder : TV_BUS_BUNDLE_DIR;
}

int usableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    return std::max(1, int(sysconf(_SC_NPROCESSORS_ONLN)));
}

std::string bundleIn(const std::string& folder, const char* edition) { return folder + "/" + edition + ".vst3"; }

std::string bundlesMissing(const std::string& folder) {
    std::string missing;
    for (const hostbus::Edition& e : hostbus::kEditions) {
        const std::string binary = tvhost::bundleBinaryPath(bundleIn(folder, e.name));
        if (access(binary.c_str(), R_OK) != 0) missing += (missing.empty() ? "" : ", ") + binary;
    }
    return missing.empty() ? missing : "no " + missing;
}

bool RunResult::looped() const { return ran && !killedLate && WIFEXITED(status) && WEXITSTATUS(status) == kExitLooped; }

bool RunResult::hung() const {
    return ran && (killedLate || (WIFEXITED(status) && WEXITSTATUS(status) == kExitHung));
}

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double kSlowdown = 4.0;
#else
constexpr double kSlowdown = 1.0;
#endif

// The parent's limit for a whole run (a step over 10 s ends the child by itself).
int64_t runLimitNs(const Script& s) {
    return int64_t((60.0 + 0.25 * double(s.steps.size())) * kSlowdown * 1e9);
}

RunResult collect(SharedRun* shared, int status, bool killedLate, int stoppedAt) {
    RunResult r;
    r.ran = true;
    r.status = status;
    r.killedLate = killedLate;
    r.stoppedAt = stoppedAt;
    r.lastStep = shared->step.load();
    const uint32_t count = shared->count.load();
    r.overflow = count > kTraceLines;
    r.lines.assign(shared->lines, shared->lines + std::min<std::size_t>(count, kTraceLines));
    return r;
}

} // namespace

std::vector<Outcome> Runner::run(const std::vector<Script>& scripts,
                                 const std::function<bool(std::size_t, const Outcome&)>& done) const {
    struct Job {
        std::size_t script;
        bool loaded;
        pid_t pid;
        SharedRun* shared;
        std::unique_ptr<hostbus::PrivateBus> bus;
        int64_t deadline;
    };
    static unsigned busCount = 0;
    std::vector<Outcome> outcomes(scripts.size());
    std::vector<int> left(scripts.size(), loadedWorld_ ? 2 : 1);  // runs not ended yet
    std::vector<bool> cancelled(scripts.size(), false);
    // The step a script's bare run looped or hung at, once it did: its loaded run is compared up to
    // there only, and stopped as it reaches it.
    std::vector<int> stopAt(scripts.size(), -1);
    std::vector<Job> running;
    std::size_t next = 0;
    bool nextLoaded = false, stopping = false;

    auto endRun = [&](std::size_t i) {
        if (--left[i] > 0) return;
        if (loadedWorld_) outcomes[i].verdict = compare(scripts[i], outcomes[i].bare, outcomes[i].loaded);
        if (done && !done(i, outcomes[i])) stopping = true;
    };
    auto launch = [&](std::size_t i, bool loaded) {
        void* mem = mmap(nullptr, sizeof(SharedRun), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        Job job{i, loaded, -1, nullptr, nullptr, nowNs() + runLimitNs(scripts[i])};
        if (mem == MAP_FAILED) return false;
        job.shared = new (mem) SharedRun();
        // Every loaded run has a bus of its own (the environment names it for the child).
        if (loaded)
            job.bus = std::make_unique<hostbus::PrivateBus>("TvGuardDiff_" + std::to_string(getpid()) + "_" +
                                                            std::to_string(busCount++));
        std::fflush(nullptr);
        job.pid = fork();
        if (job.pid == 0) runChild(scripts[i], loaded, bundles_, job.shared);
        if (job.pid < 0) {
            munmap(mem, sizeof(SharedRun));
            return false;
        }
        running.push_back(std::move(job));
        return true;
    };

    while (true) {
        while (!stopping && int(running.size()) < jobs_ && next < scripts.size()) {
            const std::size_t i = next;
            const bool loaded = nextLoaded;
            if (loadedWorld_ && !nextLoaded) {
                nextLoaded = true;
            } else {
                nextLoaded = false;
                ++next;
            }
            if (loaded && cancelled[i]) {
                endRun(i);
                continue;
            }
            if (!launch(i, loaded)) {
                // No child: recorded as not run, which compare reports.
                endRun(i);
            }
        }
        if (running.empty()) break;
        bool reaped = false;
        for (std::size_t k = 0; k < running.size();) {
            Job& job = running[k];
            int status = 0;
            bool late = false;
            int stopped = -1;
            pid_t r = waitpid(job.pid, &status, WNOHANG);
            if (r == 0 && job.loaded && stopAt[job.script] >= 0 && job.shared->step.load() >= stopAt[job.script]) {
                ::kill(job.pid, SIGKILL);
                r = waitpid(job.pid, &status, 0);
                stopped = stopAt[job.script];
            } else if (r == 0 && nowNs() > job.deadline) {
                ::kill(job.pid, SIGKILL);
                r = waitpid(job.pid, &status, 0);
                late = true;
            }
            if (r == 0) {
                ++k;
                continue;
            }
            RunResult result = collect(job.shared, r == job.pid ? status : -1, late, stopped);
            munmap(job.shared, sizeof(SharedRun));
            const std::size_t i = job.script;
            const bool loaded = job.loaded;
            running.erase(running.begin() + std::ptrdiff_t(k));
            reaped = true;
            (loaded ? outcomes[i].loaded : outcomes[i].bare) = std::move(result);
            // A bare run that loops or hangs is compared up to that step: its loaded run stops there
            // (at once when there is nothing to compare).
            if (!loaded && loadedWorld_ && (outcomes[i].bare.looped() || outcomes[i].bare.hung())) {
                const int at = outcomes[i].bare.lastStep;
                if (at <= firstLoad(scripts[i])) {
                    cancelled[i] = true;
                    for (Job& other : running)
                        if (other.script == i && other.loaded) other.deadline = 0;
                } else {
                    stopAt[i] = at;
                }
            }
            endRun(i);
        }
        if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return outcomes;
}

// ---------------------------------------------------------------------------------------------
// Comparing

int firstLoad(const Script& s) {
    for (std::size_t i = 0; i < s.steps.size(); ++i)
        if (s.steps[i].kind == StepKind::Load) return int(i);
    return int(s.steps.size());
}

namespace {

constexpr int kWhole = 1 << 30;  // compared up to no step: the whole runs

// The lines of thread `role` written before step `before`.
std::vector<TraceLine> linesOf(const RunResult& r, int role, int before = kWhole) {
    std::vector<TraceLine> out;
    for (const TraceLine& l : r.lines)
        if (l.role == role && l.step < before) out.push_back(l);
    return out;
}

bool exitedWith(const RunResult& r, int code) {
    return r.ran && !r.killedLate && WIFEXITED(r.status) && WEXITSTATUS(r.status) == code;
}

// Whether a run went through every step and exited 0.
bool ranThrough(const RunResult& r) { return exitedWith(r, 0); }

// How a run ended, for comparing: exit code or signal, and where unless it ran to the end.
std::string endOf(const RunResult& r) {
    if (!r.ran) return "not run";
    if (r.stoppedAt >= 0) return "stopped@" + std::to_string(r.stoppedAt);
    if (r.hung()) return "hung@" + std::to_string(r.lastStep);
    if (WIFEXITED(r.status))
        return "exit " + std::to_string(WEXITSTATUS(r.status)) +
               (WEXITSTATUS(r.status) ? "@" + std::to_string(r.lastStep) : std::string());
    if (WIFSIGNALED(r.status)) return "signal " + std::to_string(WTERMSIG(r.status)) + "@" + std::to_string(r.lastStep);
    return "status " + std::to_string(r.status);
}

// The step at which the ends of two runs part, -1 when they end alike. Compared up to `before`
// (the bare run loops or hangs there), the loaded run parts only by ending before it.
int endsPartAt(const RunResult& bare, const RunResult& loaded, int before) {
    if (before != kWhole) {
        const bool endedBefore = !loaded.ran || (loaded.stoppedAt < 0 && !ranThrough(loaded) && loaded.lastStep < before);
        return endedBefore ? std::max(0, loaded.lastStep) : -1;
    }
    if (endOf(bare) == endOf(loaded)) return -1;
    // The earlier of the steps where a run ended short of the end.
    int at = kWhole;
    for (const RunResult* r : {&bare, &loaded})
        if (!ranThrough(*r)) at = std::min(at, std::max(0, r->lastStep));
    return at == kWhole ? std::max(0, std::max(bare.lastStep, loaded.lastStep)) : at;
}

std::string signalName(int sig) {
    switch (sig) {
    case SIGBUS: return "SIGBUS";
    case SIGSEGV: return "SIGSEGV";
    case SIGABRT: return "SIGABRT";
    case SIGKILL: return "SIGKILL";
    case SIGILL: return "SIGILL";
    case SIGUSR1: return "SIGUSR1";
    case SIGUSR2: return "SIGUSR2";
    default: return "signal " + std::to_string(sig);
    }
}

// The first line at which two traces part: their common length when one is a start of the other.
std::size_t firstDifferent(const std::vector<TraceLine>& a, const std::vector<TraceLine>& b) {
    std::size_t k = 0;
    while (k < a.size() && k < b.size() && a[k] == b[k]) ++k;
    return k;
}

} // namespace

Verdict compare(const Script& script, const RunResult& bare, const RunResult& loaded) {
    Verdict v;
    if (bare.looped() || bare.hung()) {
        // Before the first Load both worlds run the same host: nothing to compare.
        if (bare.lastStep <= firstLoad(script)) {
            v.skipped = true;
            return v;
        }
        v.comparedBefore = bare.lastStep;
    }
    const int before = v.comparedBefore >= 0 ? v.comparedBefore : kWhole;
    auto differ = [&v](std::string why) {
        v.differs = true;
        v.reasons.push_back(std::move(why));
    };
    if (!bare.ran || !loaded.ran) differ("a run could not be started");
    if (exitedWith(bare, kExitHarness) || exitedWith(loaded, kExitHarness)) differ("the harness failed in a run");
    if (exitedWith(loaded, kExitNoEditions)) differ("the loaded world could not load the editions");
    if (endsPartAt(bare, loaded, before) >= 0) {
        if (before == kWhole)
            differ("ends: bare " + describe(bare) + ", loaded " + describe(loaded));
        else
            differ("ends: bare " + describe(bare) + ", loaded " + describe(loaded) + " before it");
    }
    for (int role = 0; role <= kOtherThread; ++role) {
        const std::vector<TraceLine> a = linesOf(bare, role, before), b = linesOf(loaded, role, before);
        const std::size_t k = firstDifferent(a, b);
        if (k == a.size() && k == b.size()) continue;
        differ(std::string("thread ") + roleName(role) + ": " + std::to_string(a.size()) + " lines bare, " +
               std::to_string(b.size()) + " loaded, first difference at line " + std::to_string(k + 1) +
               (before == kWhole ? std::string() : " (steps before " + std::to_string(before) + ")"));
    }
    for (const auto* run : {&bare, &loaded}) {
        for (const TraceLine& l : run->lines) {
            if (!l.foreign) continue;
            differ(std::string(run == &bare ? "bare" : "loaded") + ": a host handler on thread " + roleName(l.role) +
                   " saw a fault outside the host's pages at step " + std::to_string(l.step));
            break;
        }
    }
    return v;
}

// ---------------------------------------------------------------------------------------------
// Reports

std::string describe(const RunResult& r) {
    const std::string at = " at step " + std::to_string(r.lastStep);
    if (!r.ran) return "not run";
    if (r.stoppedAt >= 0) return "stopped at step " + std::to_string(r.stoppedAt) + " (its bare run loops or hangs there)";
    if (r.killedLate) return "hung: ended by the parent" + at;
    if (WIFEXITED(r.status)) {
        switch (WEXITSTATUS(r.status)) {
        case 0: return "exit 0";
        case kExitLooped: return "looped" + at + " (more than 64 host handler calls)";
        case kExitHung: return "hung" + at + " (over 10 s)";
        case kExitNoEditions: return "could not load the editions" + at;
        case kExitHarness: return "harness failure" + at;
        default: return "exit " + std::to_string(WEXITSTATUS(r.status)) + at;
        }
    }
    if (WIFSIGNALED(r.status)) return "killed by " + signalName(WTERMSIG(r.status)) + at;
    return "wait status " + std::to_string(r.status);
}

std::string printTraces(const RunResult& bare, const RunResult& loaded) {
    constexpr std::size_t kWidth = 60;
    std::string out;
    for (int role = 0; role <= kOtherThread; ++role) {
        const std::vector<TraceLine> a = linesOf(bare, role), b = linesOf(loaded, role);
        if (a.empty() && b.empty()) continue;
        out += std::string("  thread ") + roleName(role) + ":" + std::string(kWidth - 6 - std::strlen(roleName(role)), ' ') +
               "bare | loaded\n";
        for (std::size_t k = 0; k < std::max(a.size(), b.size()); ++k) {
            const bool same = k < a.size() && k < b.size() && a[k] == b[k] && !a[k].foreign && !b[k].foreign;
            std::string left = k < a.size() ? printLine(a[k]) : "-";
            const std::string right = k < b.size() ? printLine(b[k]) : "-";
            if (left.size() < kWidth) left += std::string(kWidth - left.size(), ' ');
            out += std::string(same ? "    " : "  * ") + left + " | " + right + "\n";
        }
    }
    if (out.empty()) out = "  (no host handler ran in either world)\n";
    if (bare.overflow || loaded.overflow) out += "  (a trace filled its buffer: later lines are missing)\n";
    return out;
}

std::string report(const Script& s, const Outcome& o) {
    std::string out = printScript(s);
    out += "bare:   " + describe(o.bare) + "\nloaded: " + describe(o.loaded) + "\n";
    if (o.verdict.comparedBefore >= 0)
        out += "compared up to step " + std::to_string(o.verdict.comparedBefore) + ", where the bare run loops or hangs\n";
    for (const std::string& why : o.verdict.reasons) out += "  - " + why + "\n";
    out += printTraces(o.bare, o.loaded);
    return out;
}

std::string report(const Script& s, const Rerun& r) {
    std::string out = report(s, r.shown);
    out += "differed in " + std::to_string(r.differed) + " of " + std::to_string(r.runs) + " runs";
    if (r.differed > 0 && r.differed < r.runs) out += " (the difference depends on timing)";
    return out + "\n";
}

// ---------------------------------------------------------------------------------------------
// Shrinking

namespace {

// Scripts one simplification away from `s`: the setup's defaults, a plainer argument of one step.
std::vector<Script> simpler(const Script& s) {
    std::vector<Script> out;
    auto setup = [&](auto change) {
        Script c = s;
        change(c.setup);
        if (printSetup(c.setup) != printSetup(s.setup)) out.push_back(std::move(c));
    };
    setup([](Setup& x) { x.processingMask = NoSignals; });
    setup([](Setup& x) { x.scope = Local; });
    setup([](Setup& x) { x.order = ZavJoxQelFirst; });
    for (std::size_t i = 0; i < s.steps.size(); ++i) {
        auto step = [&](auto change) {
            Script c = s;
            change(c.steps[i]);
            if (c.steps[i] != s.steps[i]) out.push_back(std::move(c));
        };
        switch (s.steps[i].kind) {
        case StepKind::Install:
            step([](Step& x) { x.behaviour = Recover; });
            if (!(s.steps[i].flags & Info)) {
                // A slot is one handler function: every install of it takes the SA_SIGINFO form.
                Script c = s;
                for (Step& x : c.steps)
                    if (x.kind == StepKind::Install && x.slot == s.steps[i].slot) x.flags = x.flags | Info;
                out.push_back(std::move(c));
            }
            for (const Flags f : {ResetHand, NoDefer, OnStack}) step([f](Step& x) { x.flags = Flags(x.flags & ~f); });
            step([](Step& x) { x.signals = NoSignals; });
            step([](Step& x) { x.on = false; });
            break;
        case StepKind::Fault:
            step([](Step& x) { x.guard = Unguarded; });
            step([](Step& x) { x.thread = Main; });
            break;
        case StepKind::Mask:
            step([](Step& x) {
                if (x.signals & Everything) x.signals = Bus | Usr1 | Usr2;
            });
            for (const Signals b : {Bus, Usr1, Usr2}) step([b](Step& x) {
                if (!(x.signals & Everything)) x.signals = Signals(x.signals & ~b);
            });
            break;
        case StepKind::AltStack:
        case StepKind::Tgkill: step([](Step& x) { x.thread = Main; }); break;
        default: break;
        }
    }
    return out;
}

} // namespace

Script shrink(const Script& script, const BatchCheck& differs, const ShrinkBudget& budget) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(budget.seconds);
    const std::size_t batch = std::size_t(std::max(1, budget.batch));
    auto inTime = [&] { return std::chrono::steady_clock::now() < end; };
    // The first candidate (in order) that still differs, checked a batch at a time; -1 for none.
    auto firstThatDiffers = [&](const std::vector<Script>& candidates) {
        for (std::size_t from = 0; from < candidates.size() && inTime(); from += batch) {
            const std::vector<Script> part(candidates.begin() + std::ptrdiff_t(from),
                                           candidates.begin() + std::ptrdiff_t(std::min(from + batch, candidates.size())));
            const std::vector<bool> result = differs(part);
            for (std::size_t k = 0; k < result.size(); ++k)
                if (result[k]) return int(from + k);
        }
        return -1;
    };

    Script best = script;
    for (bool again = true; again && inTime();) {
        // Delta debugging over the steps: drop chunks, halving them until single steps.
        for (std::size_t n = 2; !best.steps.empty() && inTime();) {
            const std::size_t size = best.steps.size();
            n = std::min(n, size);
            const std::size_t chunk = (size + n - 1) / n;
            std::vector<Script> candidates;
            for (std::size_t from = 0; from < size; from += chunk) {
                Script c = best;
                c.steps.erase(c.steps.begin() + std::ptrdiff_t(from),
                              c.steps.begin() + std::ptrdiff_t(std::min(from + chunk, size)));
                candidates.push_back(std::move(c));
            }
            const int k = firstThatDiffers(candidates);
            if (k >= 0) {
                best = candidates[std::size_t(k)];
                n = std::max<std::size_t>(n - 1, 2);
            } else if (chunk == 1) {
                break;
            } else {
                n = std::min(n * 2, size);
            }
        }
        // Plainer arguments, one at a time; fewer steps may do after any of them.
        again = false;
        for (int k; inTime() && (k = firstThatDiffers(simpler(best))) >= 0;) {
            best = simpler(best)[std::size_t(k)];
            again = true;
        }
    }
    return best;
}

namespace {
// What a reason is about: the part before its colon ("ends", "thread main", "loaded").
std::string headOf(const std::string& reason) { return reason.substr(0, reason.find(':')); }
} // namespace

BatchCheck differsLike(const Runner& runner, const Verdict& found) {
    const std::string head = found.reasons.empty() ? std::string() : headOf(found.reasons.front());
    return [runner, head](const std::vector<Script>& batch) {
        std::vector<bool> out;
        for (const Outcome& o : runner.run(batch)) {
            bool like = false;
            for (const std::string& why : o.verdict.reasons) like = like || head.empty() || headOf(why) == head;
            out.push_back(o.verdict.differs && like);
        }
        return out;
    };
}

// ---------------------------------------------------------------------------------------------
// Differences the README states

namespace {

// The index of the Install of `slot` in force at step `at` (the last one before it); -1: none.
int installBefore(const Script& s, int slot, int at) {
    int found = -1;
    for (int i = 0; i < at && i < int(s.steps.size()); ++i)
        if (s.steps[std::size_t(i)].kind == StepKind::Install && s.steps[std::size_t(i)].slot == slot) found = i;
    return found;
}

const Step& stepAt(const Script& s, int i) { return s.steps[std::size_t(i)]; }

// The behaviour of `slot` at step `at` (its handler reads the slot's latest install when it runs).
bool behavesAs(const Script& s, int slot, int at, Behaviour b) {
    const int i = installBefore(s, slot, at);
    return i >= 0 && stepAt(s, i).behaviour == b;
}

// The last step in (from, to) at which `slot` went back in front of what was in front then (once
// the editions are loaded that is ours: the harness puts the guard in front after every step): an
// Install of the slot after an earlier one, or a ReputCheck while its install asks to be put back.
// -1: none.
int putInAgain(const Script& s, int slot, int from, int to) {
    int found = -1;
    for (int i = std::max(0, from + 1); i < to && i < int(s.steps.size()); ++i) {
        const Step& st = stepAt(s, i);
        if (st.kind == StepKind::Install && st.slot == slot && installBefore(s, slot, i) >= 0) found = i;
        if (st.kind == StepKind::ReputCheck) {
            const int in = installBefore(s, slot, i);
            if (in >= 0 && stepAt(s, in).on) found = i;
        }
    }
    return found;
}

// Whether a step changes the SIGBUS action by itself (a handler's own changes aside).
bool changesAction(const Step& st) {
    switch (st.kind) {
    case StepKind::Install:
    case StepKind::Restore:
    case StepKind::Default:
    case StepKind::Ignore:
    case StepKind::ReputCheck:
    case StepKind::Load:
    case StepKind::Reload: return true;
    default: return false;
    }
}

// The trace of the thread of parting line `l`, up to where the runs are compared. Up to the
// parting line both runs wrote the same lines: the run that has it is read.
std::vector<TraceLine> traceOf(const Outcome& o, const Parting::Line& l) {
    const int before = o.verdict.comparedBefore >= 0 ? o.verdict.comparedBefore : kWhole;
    return linesOf(l.inBare ? o.bare : o.loaded, l.role, before);
}

// The host handler calls active on the thread when line `k` of its trace was written, outermost
// first: the last line before it at each smaller depth.
std::vector<TraceLine> callersOf(const std::vector<TraceLine>& thread, std::size_t k) {
    const int depth = k < thread.size() ? thread[k].depth : 0;
    std::vector<TraceLine> stack;
    for (std::size_t i = 0; i < k && i < thread.size(); ++i) {
        stack.resize(std::min<std::size_t>(stack.size(), std::max(0, thread[i].depth - 1)));
        stack.push_back(thread[i]);
    }
    stack.resize(std::min<std::size_t>(stack.size(), std::max(0, depth - 1)));
    return stack;
}

// The innermost ChainJvm handler in the chain of parting line `l`: a call active on its thread
// when the line was written, made by a slot that chains as the JVM does at that step. False: none.
bool jvmCaller(const Script& s, const Outcome& o, const Parting::Line& l, TraceLine& caller) {
    const std::vector<TraceLine> callers = callersOf(traceOf(o, l), l.index);
    for (auto c = callers.rbegin(); c != callers.rend(); ++c) {
        if (behavesAs(s, c->slot, c->step, ChainJvm)) {
            caller = *c;
            return true;
        }
    }
    return false;
}

std::string where(const Parting& at, const Parting::Line& l) {
    return "at step " + std::to_string(at.step) + " on thread " + roleName(l.role);
}

std::string slotText(int slot) { return "slot " + std::to_string(slot); }

Finding notFound(std::string why) {
    Finding f;
    f.why = std::move(why);
    return f;
}

// The rules share this: the runs part in lines of a host handler (an end alone names no handler).
bool partsInLines(const Parting& at, Finding& f) {
    if (at.step < 0) return f.why = "the runs do not part", false;
    if (at.lines.empty())
        return f.why = "the runs part by their ends at step " + std::to_string(at.step) + ", in no handler's line", false;
    return true;
}

// The last step before `at` that changes the action by itself; -1: none.
int lastActionChange(const Script& s, int at) {
    for (int i = std::min(at, int(s.steps.size())) - 1; i >= 0; --i)
        if (changesAction(stepAt(s, i))) return i;
    return -1;
}

// The Restore that was the last step to change the action before step `at`; -1 when it was none
// (what it was instead in `f.why`).
int restoreBefore(const Script& s, int at, Finding& f) {
    const int change = lastActionChange(s, at);
    if (change < 0) return f.why = "no step changed the action before step " + std::to_string(at), -1;
    if (stepAt(s, change).kind != StepKind::Restore)
        return f.why = "the last step that changed the action before step " + std::to_string(at) + " is step " +
                       std::to_string(change) + " (" + printStep(stepAt(s, change)) + "), no Restore",
               -1;
    return change;
}

// README: the editions' threads leave SIGBUS open as the other fault signals, so a SIGBUS sent to
// the process while every host thread blocks it is taken by one of them (the host's handler runs
// there, or the default action ends the process), where without the editions it waits. Shown: after
// a Kill no host thread took a sent signal in the bare run (and it did not end) until the runs part,
// where the loaded run ends or runs a host handler for a sent signal on an editions' thread, and
// the bare run at most has a host thread take it there, later than the Kill. Neutralised: every
// Kill sent to main.
Finding findEditionsThreadTakesAKill(const Script& s, const Outcome& o, const Parting& at) {
    if (at.step < 0) return notFound("the runs do not part");
    int kill = -1;
    for (int i = std::min(at.step, int(s.steps.size()) - 1); i >= 0 && kill < 0; --i)
        if (stepAt(s, i).kind == StepKind::Kill) kill = i;
    if (kill < 0) return notFound("no Kill at or before step " + std::to_string(at.step));
    for (const TraceLine& l : o.bare.lines)
        if (l.step >= kill && l.step < at.step && !(l.kind & kKindSiCode) && !(l.kind & kKindFault))
            return notFound("a host handler took a sent signal at step " + std::to_string(l.step) + " in the bare run, after the Kill of step " +
                            std::to_string(kill));
    const bool loadedEnds = o.loaded.lastStep == at.step && !(WIFEXITED(o.loaded.status) && WEXITSTATUS(o.loaded.status) == 0);
    bool onEditionsThread = false;
    for (const Parting::Line& l : at.lines) {
        const bool editionsTakes = l.role == kOtherThread && l.inLoaded && !l.inBare && !(l.loaded.kind & kKindSiCode);
        // A host thread that takes it later in the bare run only: its line there is one the loaded
        // run lacks (the loaded thread goes on with its next line, or none).
        const bool sentInBare = l.inBare && !(l.bare.kind & kKindSiCode) && !(l.bare.kind & kKindFault);
        const bool hostTakesLater = l.role != kOtherThread && sentInBare && at.step > kill &&
                                    (!l.inLoaded || (l.loaded.kind & (kKindSiCode | kKindFault)));
        if (!editionsTakes && !hostTakesLater)
            return notFound("the first differing line " + where(at, l) +
                            " is not a host handler's for a sent signal on an editions' thread, nor on a host's thread that "
                            "takes it later than the Kill of step " + std::to_string(kill) + " without the editions");
        onEditionsThread = onEditionsThread || editionsTakes;
    }
    if (!onEditionsThread && !loadedEnds)
        return notFound("at step " + std::to_string(at.step) + " the loaded run neither ends nor runs a host handler on an editions' thread");
    Finding f;
    f.holds = true;
    f.why = "no host thread took the Kill of step " + std::to_string(kill) + " in the bare run until step " +
            std::to_string(at.step) + ", where the loaded run " +
            (onEditionsThread ? std::string("runs a host handler on an editions' thread") : "ends (" + describe(o.loaded) + ")");
    f.neutral = s.setup;
    f.neutral.killsToMain = true;
    return f;
}

// README: within the second after a host changes SIGBUS, a SIGBUS sent to a thread that blocks it
// while that thread touches the bus reaches the host's handler there. Shown: a Tgkill(Processing)
// before the runs part, the processing thread blocking SIGBUS, and where they part the loaded run
// alone runs a host handler for a sent signal on the processing thread, right behind the kernel.
// Neutralised: every Tgkill(Processing) sent to main.
Finding findAccessLetsItThrough(const Script& s, const Outcome& o, const Parting& at) {
    (void)o;
    Finding f;
    if (!partsInLines(at, f)) return f;
    if (!(s.setup.processingMask & (Bus | Everything))) return notFound("the processing thread lets SIGBUS through");
    int sent = -1;
    for (int i = 0; i <= at.step && i < int(s.steps.size()); ++i)
        if (stepAt(s, i).kind == StepKind::Tgkill && stepAt(s, i).thread == Processing) sent = i;
    if (sent < 0) return notFound("no Tgkill(Processing) at or before step " + std::to_string(at.step));
    for (const Parting::Line& l : at.lines)
        if (l.role != Processing || !l.inLoaded || l.inBare || l.loaded.depth != 1 || (l.loaded.kind & (kKindSiCode | kKindFault)))
            return notFound("the first differing line " + where(at, l) +
                            " is not the loaded run's alone, of a host handler for a sent signal on the processing thread");
    f.holds = true;
    f.why = "the processing thread blocks SIGBUS, sent to it at step " + std::to_string(sent) + "; at step " + std::to_string(at.step) +
            " the loaded run alone runs a host handler for it there";
    f.neutral = s.setup;
    f.neutral.processingSendsToMain = true;
    return f;
}

// README: a handler chaining to the guard as the JVM does reads the guard's action, which is not
// one-shot, so its first call does not use up a one-shot handler behind the guard. Shown: the runs
// part below a ChainJvm handler in its chain (or where a Restore of that handler, after it called
// what it replaced, put its copy back), where the loaded run calls a handler that was one-shot when
// the chainer went in, and the bare run (which used it up) calls nothing. Neutralised:
// JvmKeepsOneShot.
Finding findJvmOneShot(const Script& s, const Outcome& o, const Parting& at) {
    Finding f;
    if (!partsInLines(at, f)) return f;
    for (const Parting::Line& l : at.lines) {
        if (l.inBare || !l.inLoaded)
            return notFound("the first differing line " + where(at, l) +
                            " is not one the loaded run has and the bare run lacks (a handler the bare run used up)");
        TraceLine chainer;
        if (!jvmCaller(s, o, l, chainer)) {
            // Or its copy, used up by a call, put back: a Restore of the ChainJvm slot.
            const int restore = lastActionChange(s, at.step);
            const bool restored = restore >= 0 && stepAt(s, restore).kind == StepKind::Restore &&
                                  behavesAs(s, stepAt(s, restore).slot, restore, ChainJvm) && l.loaded.depth == 1;
            const int slot = restored ? stepAt(s, restore).slot : -1;
            const int in = restored ? installBefore(s, slot, restore) : -1;
            bool called = false;
            for (const TraceLine& b : o.bare.lines) called = called || (b.slot == slot && b.step > in && b.step < restore);
            if (!restored || !called)
                return notFound("no ChainJvm handler is in the chain of the first differing line " + where(at, l) +
                                ", nor did one that called what it replaced put it back before");
            chainer.slot = int8_t(slot);
            chainer.step = int16_t(restore);
            chainer.depth = 0;
        }
        const int chainerIn = installBefore(s, chainer.slot, chainer.step);
        const int behindIn = installBefore(s, l.loaded.slot, chainerIn);
        if (behindIn < 0 || !(stepAt(s, behindIn).flags & ResetHand))
            return notFound("the handler the loaded run calls behind ChainJvm " + slotText(chainer.slot) + " " +
                            where(at, l) + " (" + slotText(l.loaded.slot) + ") was not one-shot when " +
                            slotText(chainer.slot) + " went in at step " + std::to_string(chainerIn));
        if (f.why.empty())
            f.why = "ChainJvm " + slotText(chainer.slot) + " (put in at step " + std::to_string(chainerIn) + ") " +
                    (chainer.depth == 0 ? "called what it replaced, and its copy was put back at step " + std::to_string(chainer.step) + "; " + where(at, l)
                                        : "is in the chain " + where(at, l) + " at depth " + std::to_string(chainer.depth) + "; behind it") +
                    " the loaded run calls " + slotText(l.loaded.slot) + ", one-shot since step " +
                    std::to_string(behindIn) + ", at depth " + std::to_string(l.loaded.depth) +
                    ", where the bare run had used it up";
    }
    f.holds = true;
    f.neutral = s.setup;
    f.neutral.jvm = JvmKeepsOneShot;
    return f;
}

// README: once a handler chaining as the JVM does put itself back in front of the guard, it
// applies its own mask where it would apply that of what it replaced. Shown: the chainer went back
// in front of ours after the editions loaded (a ReputCheck that put it back, or an Install of its
// slot again), and the first differing line is a handler below it in its chain that runs in both
// worlds and differs only in its mask. Neutralised: JvmKeepsMask.
Finding findJvmMask(const Script& s, const Outcome& o, const Parting& at) {
    Finding f;
    if (!partsInLines(at, f)) return f;
    for (const Parting::Line& l : at.lines) {
        TraceLine sameMask = l.loaded;
        sameMask.mask = l.bare.mask;
        if (!l.inBare || !l.inLoaded || l.bare.mask == l.loaded.mask || sameMask != l.bare)
            return notFound("the first differing line " + where(at, l) + " is not one line of both runs that differs in its mask only");
        TraceLine chainer;
        if (!jvmCaller(s, o, l, chainer))
            return notFound("no ChainJvm handler is in the chain of the first differing line " + where(at, l));
        const int again = putInAgain(s, chainer.slot, firstLoad(s), at.step);
        if (again < 0)
            return notFound("ChainJvm " + slotText(chainer.slot) + ", in the chain " + where(at, l) +
                            ", never went back in front of ours after the editions loaded");
        if (f.why.empty())
            f.why = "ChainJvm " + slotText(chainer.slot) + " went back in front of ours at step " + std::to_string(again) +
                    " (" + printStep(stepAt(s, again)) + "); " + where(at, l) + " " + slotText(l.bare.slot) +
                    " behind it runs with {" + signalsText(l.bare.mask) + "} bare, {" + signalsText(l.loaded.mask) +
                    "} loaded";
    }
    f.holds = true;
    f.neutral = s.setup;
    f.neutral.jvm = JvmKeepsMask;
    return f;
}


// README: a handler put in before the editions loaded that puts itself in again while the guard is
// in front of it finds the guard's handler where it would find itself. (1) It keeps the guard's
// level where it would keep what it held, and that level, put back or chained to, goes on to the
// default action: where the runs part, the bare run reaches a handler through it (the host put it
// back with a Restore, it chained, or its handler put back what it kept and the signal came again)
// and the loaded run reaches none. (2) It puts itself back, with the flags and mask it has now,
// where it would have stayed as it was: the last step that changed the action was a ReputCheck that
// put it back, and the line that differs is its own, in the loaded run. Either way the handler was
// put in before the first Load and put in again after it. Neutralised: Blind (both worlds put it in
// again without looking).
// The loaded run's line before the first differing line `l` on its thread.
TraceLine loadedBefore(const Outcome& o, const Parting::Line& l) {
    std::vector<TraceLine> thread;
    for (const TraceLine& t : o.loaded.lines)
        if (t.role == l.role) thread.push_back(t);
    return l.index > 0 && l.index <= thread.size() ? thread[l.index - 1] : TraceLine{};
}

Finding findBlindHost(const Script& s, const Outcome& o, const Parting& at) {
    Finding f;
    if (!partsInLines(at, f)) return f;
    const int loadAt = firstLoad(s);
    // Put in before the first Load and again after it, before step `to`: the step it was put in again.
    auto putInAgainBefore = [&](int slot, int to) { return installBefore(s, slot, loadAt) >= 0 ? putInAgain(s, slot, loadAt, to) : -1; };
    auto history = [&](int slot, int again) {
        return slotText(slot) + " (put in at step " + std::to_string(installBefore(s, slot, loadAt)) +
               " before the editions loaded at step " + std::to_string(loadAt) + ", put in again at step " +
               std::to_string(again) + ": " + printStep(stepAt(s, again)) + ")";
    };
    const int change = lastActionChange(s, at.step);
    for (const Parting::Line& l : at.lines) {
        std::string found;
        if (l.inBare && !l.inLoaded) {
            // (1) What it kept, reached in the bare run only.
            const std::vector<TraceLine> thread = traceOf(o, l);
            const std::vector<TraceLine> callers = callersOf(thread, l.index);
            if (change >= 0 && stepAt(s, change).kind == StepKind::Restore) {
                const int slot = stepAt(s, change).slot, again = putInAgainBefore(slot, change);
                if (again >= 0)
                    found = history(slot, again) + " was put back at step " + std::to_string(change) + "; " + where(at, l) +
                            " the bare run reaches " + slotText(l.bare.slot) + " through what it kept, the loaded run none";
            }
            for (auto c = callers.rbegin(); c != callers.rend() && found.empty(); ++c) {
                const int again = putInAgainBefore(c->slot, c->step);
                if (again >= 0 && (behavesAs(s, c->slot, c->step, ChainAsIs) || behavesAs(s, c->slot, c->step, ChainJvm)))
                    found = history(c->slot, again) + " chains to what it kept " + where(at, l) + ": the bare run reaches " +
                            slotText(l.bare.slot) + ", the loaded run none";
            }
            if (found.empty() && l.index > 0 && thread[l.index - 1].step == at.step) {
                const TraceLine& before = thread[l.index - 1];
                const int again = putInAgainBefore(before.slot, before.step);
                if (again >= 0 && (behavesAs(s, before.slot, before.step, RestoreReturn) ||
                                   behavesAs(s, before.slot, before.step, RestoreReraise)))
                    found = history(before.slot, again) + " put back what it kept and the signal came again " + where(at, l) +
                            ": the bare run reaches " + slotText(l.bare.slot) + ", the loaded run none";
            }
        } else if (l.inLoaded && !l.inBare && l.loaded.depth == 1 && change >= 0 &&
                   stepAt(s, change).kind == StepKind::Restore && stepAt(s, change).slot != l.loaded.slot &&
                   putInAgainBefore(stepAt(s, change).slot, change) >= 0) {
            // (3) What it kept, put back, reaches in the loaded run only the handler the guard saw
            // in front before it last went in (the README: what the guard took it to replace).
            const int slot = stepAt(s, change).slot;
            found = history(slot, putInAgainBefore(slot, change)) + " was put back at step " + std::to_string(change) +
                    "; " + where(at, l) + " the loaded run reaches " + slotText(l.loaded.slot) +
                    " through what it kept, the bare run none";
        } else if (l.inLoaded && !l.inBare && l.loaded.depth == 1 && l.index > 0 &&
                   loadedBefore(o, l).step == at.step && loadedBefore(o, l).slot != l.loaded.slot &&
                   putInAgainBefore(loadedBefore(o, l).slot, at.step) >= 0 &&
                   (behavesAs(s, loadedBefore(o, l).slot, at.step, RestoreReturn) ||
                    behavesAs(s, loadedBefore(o, l).slot, at.step, RestoreReraise))) {
            // (4) It put back what it kept as it ran, and the signal came again: in the loaded run
            // only, that reaches the handler the guard saw in front before it last went in.
            const int slot = loadedBefore(o, l).slot;
            found = history(slot, putInAgainBefore(slot, at.step)) + " put back what it kept and the signal came again " +
                    where(at, l) + ": the loaded run reaches " + slotText(l.loaded.slot) + ", the bare run none";
        } else if (l.inLoaded && (!l.inBare || l.bare.slot == l.loaded.slot) && change >= 0 &&
                   stepAt(s, change).kind == StepKind::ReputCheck) {
            // (2) Its own line, after a ReputCheck put it back.
            const int slot = l.loaded.slot, again = putInAgainBefore(slot, at.step);
            const int in = installBefore(s, slot, change);
            if (again == change && in >= 0 && stepAt(s, in).on)
                found = history(slot, again) + " put itself back at step " + std::to_string(change) + "; its line " +
                        where(at, l) + (l.inBare ? " differs" : " is the loaded run's only");
        }
        if (found.empty())
            return notFound("the first differing line " + where(at, l) +
                            " is not what a handler put in before the editions loaded and put in again after makes "
                            "differ (a handler reached through what it kept in the bare run only, or its own line "
                            "after a ReputCheck put it back)");
        if (f.why.empty()) f.why = found;
    }
    f.holds = true;
    f.neutral = s.setup;
    f.neutral.save = Blind;
    return f;
}

// README: when two handlers go back in front of the guard between two ticks, the second over the
// first, the guard takes the second to hold the copy of its handler that the first saved: put back
// by the first, that copy reaches what the second replaced rather than the second. Shown: the last
// step that changed the action before the runs part is a Restore of slot R, which last went back in
// front at a ReputCheck where a later slot H that puts itself back was also in; where the runs
// part the bare run reaches H first, the loaded run another handler or none. Neutralised: ticks
// between the handlers that go back in front at that ReputCheck.
Finding findTwoBackInFront(const Script& s, const Outcome& o, const Parting& at) {
    (void)o;
    Finding f;
    if (!partsInLines(at, f)) return f;
    const int restore = restoreBefore(s, at.step, f);
    if (restore < 0) return f;
    const int first = stepAt(s, restore).slot;
    const int check = putInAgain(s, first, firstLoad(s), restore);
    if (check < 0 || stepAt(s, check).kind != StepKind::ReputCheck)
        return notFound(slotText(first) + ", put back at step " + std::to_string(restore) +
                        ", did not last go back in front of ours at a ReputCheck after the editions loaded");
    for (const Parting::Line& l : at.lines) {
        if (!l.inBare || l.bare.depth != 1 || l.bare.slot <= first || (l.inLoaded && l.loaded.slot == l.bare.slot))
            return notFound("the first differing line " + where(at, l) + " is not one where the bare run reaches first a slot after " +
                            slotText(first) + " and the loaded run does not");
        const int second = l.bare.slot, in = installBefore(s, second, check);
        if (in < 0 || !stepAt(s, in).on)
            return notFound(slotText(second) + ", which the bare run reaches " + where(at, l) + ", did not put itself back at the ReputCheck of step " +
                            std::to_string(check));
        if (f.why.empty())
            f.why = slotText(first) + " and then " + slotText(second) + " went back in front at the ReputCheck of step " +
                    std::to_string(check) + "; " + slotText(first) + " put its copy back at step " + std::to_string(restore) +
                    "; " + where(at, l) + " the bare run reaches " + slotText(second) +
                    (l.inLoaded ? ", the loaded run " + slotText(l.loaded.slot) : std::string(", the loaded run none"));
    }
    f.holds = true;
    f.neutral = s.setup;
    f.neutral.tickInsideReputCheck = check;
    return f;
}

// README: a copy of the guard's handler that another handler saved a multiple of four installs
// before the held one is taken for the held one, and put back it reaches what the holder replaced
// rather than the holder. Shown: the last step that changed the action before the runs part is a
// Restore of a slot S, which saved a copy of ours after the editions loaded; after that save
// another handler H went back in front of ours; and where the runs part the bare run reaches H
// (what S saved) and the loaded run does not. Neutralised: one tick more just before H last went
// back in front of ours (ours is then in front at H's level, the level of the copy S saved), so the
// copy H holds is one install further from the one S saved.
Finding findHeldCopy(const Script& s, const Outcome& o, const Parting& at) {
    (void)o;
    Finding f;
    if (!partsInLines(at, f)) return f;
    const int restore = restoreBefore(s, at.step, f);
    if (restore < 0) return f;
    const int saver = stepAt(s, restore).slot;
    int saved = -1;
    for (int i = restore - 1; i > firstLoad(s) && saved < 0; --i) {
        const Step& st = stepAt(s, i);
        const int in = installBefore(s, saver, i);
        if ((st.kind == StepKind::Install && st.slot == saver) || (st.kind == StepKind::ReputCheck && in >= 0 && stepAt(s, in).on))
            saved = i;
    }
    if (saved < 0)
        return notFound(slotText(saver) + ", put back at step " + std::to_string(restore) +
                        ", saved no copy of ours after the editions loaded");
    int holderBack = -1;
    for (const Parting::Line& l : at.lines) {
        if (!l.inBare || (l.inLoaded && l.loaded.slot == l.bare.slot))
            return notFound("the first differing line " + where(at, l) + " is not one of a handler the bare run reaches and the loaded run does not");
        const int holder = l.bare.slot;
        const int again = holder == saver ? -1 : putInAgain(s, holder, saved, restore);
        if (again < 0)
            return notFound(slotText(holder) + ", which the bare run reaches " + where(at, l) + ", did not go back in front of ours between step " +
                            std::to_string(saved) + " (where " + slotText(saver) + " saved its copy) and step " + std::to_string(restore));
        if (holderBack < 0) holderBack = again;
        if (f.why.empty())
            f.why = slotText(saver) + " saved a copy of ours at step " + std::to_string(saved) + " and put it back at step " +
                    std::to_string(restore) + ", after " + slotText(holder) + " went back in front of ours at step " +
                    std::to_string(again) + "; " + where(at, l) + " the bare run reaches " + slotText(holder) +
                    (l.inLoaded ? ", the loaded run " + slotText(l.loaded.slot) : std::string(", the loaded run none"));
    }
    f.holds = true;
    f.neutral = s.setup;
    f.neutral.tickBefore = holderBack;
    return f;
}

} // namespace

Parting partingOf(const Outcome& o) {
    Parting p;
    if (!o.verdict.differs || o.verdict.skipped) return p;
    const int before = o.verdict.comparedBefore >= 0 ? o.verdict.comparedBefore : kWhole;
    const int ends = endsPartAt(o.bare, o.loaded, before);
    int at = ends >= 0 ? ends : kWhole;
    std::vector<std::pair<int, Parting::Line>> lines;  // with the step where each parts
    for (int role = 0; role <= kOtherThread; ++role) {
        const std::vector<TraceLine> a = linesOf(o.bare, role, before), b = linesOf(o.loaded, role, before);
        const std::size_t k = firstDifferent(a, b);
        if (k == a.size() && k == b.size()) continue;
        Parting::Line l;
        l.role = role;
        l.index = k;
        l.inBare = k < a.size();
        l.inLoaded = k < b.size();
        if (l.inBare) l.bare = a[k];
        if (l.inLoaded) l.loaded = b[k];
        const int step = std::min(l.inBare ? int(l.bare.step) : kWhole, l.inLoaded ? int(l.loaded.step) : kWhole);
        at = std::min(at, step);
        lines.emplace_back(step, l);
    }
    if (at == kWhole) return p;  // they differ in no step (a foreign fault alone, a run not started)
    p.step = at;
    p.ends = ends == at;
    for (const auto& [step, l] : lines)
        if (step == at) p.lines.push_back(l);
    return p;
}

const std::vector<StatedRule>& statedRules() {
    static const std::vector<StatedRule> rules = {
        {"JVM one-shot",
         "a handler chaining to ours as the JVM does reads ours, which is not one-shot, so its first call does not "
         "use up a one-shot handler behind ours",
         findJvmOneShot},
        {"JVM mask",
         "a handler chaining as the JVM does that went back in front of ours applies its own mask where it would "
         "apply that of what it replaced",
         findJvmMask},
        {"blind host",
         "a handler put in before the editions loaded that puts itself in again while ours is in front finds ours "
         "where it would find itself: it keeps ours where it would keep what it held, and puts itself back where it "
         "would stay as it was",
         findBlindHost},
        {"held copy",
         "a copy of ours another handler saved a multiple of four installs before the held one is taken for the held "
         "one, and put back it reaches what the holder replaced rather than the holder",
         findHeldCopy},
        {"two back in front",
         "when two handlers go back in front of ours between two ticks, the second over the first, ours takes the second "
         "to hold the copy the first saved: put back by the first, it reaches what the second replaced",
         findTwoBackInFront},
        {"access",
         "within the second after a host changes SIGBUS, a SIGBUS sent to a thread that blocks it while that thread "
         "touches the bus reaches the host's handler there",
         findAccessLetsItThrough},
        {"editions' thread",
         "a SIGBUS sent to the process while every host thread blocks it is taken by one of the editions' threads, "
         "which leave the fault signals open",
         findEditionsThreadTakesAKill},
    };
    return rules;
}

std::string neverStated(const Outcome& o) {
    const RunResult& bare = o.bare;
    const RunResult& loaded = o.loaded;
    if (!bare.ran || !loaded.ran) return "a run could not be started";
    if (exitedWith(bare, kExitHarness) || exitedWith(loaded, kExitHarness) || exitedWith(loaded, kExitNoEditions))
        return "the harness failed, or the loaded world could not load the editions";
    if (loaded.looped() || loaded.hung()) {
        const int bareStop = o.verdict.comparedBefore;
        if (bareStop < 0 || loaded.lastStep < bareStop)
            return "the loaded host " + describe(loaded) + " where the bare one " +
                   (bareStop < 0 ? describe(bare) : "goes on to step " + std::to_string(bareStop));
    }
    for (const TraceLine& l : loaded.lines)
        if (l.foreign)
            return std::string("a host handler on thread ") + roleName(l.role) + " saw a fault of the bus at step " +
                   std::to_string(l.step);
    return {};
}

RuleVerdict judge(const StatedRule& rule, const Script& script, const Outcome& o, const std::vector<Outcome>& reruns) {
    if (o.verdict.skipped || !o.verdict.differs) return {false, "the runs do not differ"};
    if (const std::string never = neverStated(o); !never.empty()) return {false, "never stated: " + never};
    const Parting at = partingOf(o);
    const Finding f = rule.find(script, o, at);
    if (!f.holds) return {false, f.why};
    const std::string neutral = printSetup(f.neutral);
    if (reruns.empty()) return {false, "not run again with " + neutral};
    int differed = 0;
    std::string first;
    for (const Outcome& r : reruns) {
        if (r.verdict.skipped)
            return {false, "run again with " + neutral + ", the bare host " + describe(r.bare) + " by itself: skipped"};
        if (r.verdict.comparedBefore >= 0 && r.verdict.comparedBefore <= at.step)
            return {false, "run again with " + neutral + ", the bare host loops or hangs at step " +
                               std::to_string(r.verdict.comparedBefore) + ", short of step " + std::to_string(at.step)};
        if (!r.bare.ran || !r.loaded.ran) return {false, "run again with " + neutral + ", a world did not run"};
        if (r.verdict.differs && differed++ == 0) first = r.verdict.reasons.empty() ? "" : r.verdict.reasons.front();
    }
    if (differed > 0)
        return {false, "run again with " + neutral + " it differed in " + std::to_string(differed) + " of " +
                           std::to_string(reruns.size()) + " runs (" + first + ")"};
    return {true, f.why + "; alike in " + std::to_string(reruns.size()) + " of " + std::to_string(reruns.size()) +
                      " runs with " + neutral};
}

namespace {

// The setup with both rules' neutralisations (each its own field; the two JVM rules share one, and
// calling as it is neutralises both).
Setup bothNeutralised(const Setup& script, const Setup& a, const Setup& b) {
    Setup m = a;
    if (b.jvm != script.jvm) m.jvm = (a.jvm != script.jvm && a.jvm != b.jvm) ? JvmAsIs : b.jvm;  // neither rule then
    if (b.save != script.save) m.save = b.save;
    if (b.tickBefore != script.tickBefore) m.tickBefore = b.tickBefore;
    if (b.killsToMain != script.killsToMain) m.killsToMain = b.killsToMain;
    if (b.tickInsideReputCheck != script.tickInsideReputCheck) m.tickInsideReputCheck = b.tickInsideReputCheck;
    if (b.processingSendsToMain != script.processingSendsToMain) m.processingSendsToMain = b.processingSendsToMain;
    return m;
}

// Whether reruns of the script all came out alike, ran in both worlds and were compared past step
// `at`; else why not.
std::string notAlike(const std::vector<Outcome>& reruns, int at) {
    if (reruns.empty()) return "not run again";
    for (const Outcome& r : reruns) {
        if (r.verdict.skipped) return "the bare host " + describe(r.bare) + " by itself: skipped";
        if (r.verdict.comparedBefore >= 0 && r.verdict.comparedBefore <= at)
            return "the bare host loops or hangs at step " + std::to_string(r.verdict.comparedBefore);
        if (!r.bare.ran || !r.loaded.ran) return "a world did not run";
        if (r.verdict.differs) return "it differed (" + (r.verdict.reasons.empty() ? std::string() : r.verdict.reasons.front()) + ")";
    }
    return {};
}

} // namespace

Classification classify(const Runner& runner, const Script& script, const Outcome& o, int times) {
    Classification c;
    if (o.verdict.skipped) return c.kind = Classification::Skipped, c;
    if (!o.verdict.differs) return c;
    c.kind = Classification::Differs;
    if (const std::string never = neverStated(o); !never.empty()) return c.why = "never stated: " + never, c;
    const Parting at = partingOf(o);
    const std::size_t n = std::size_t(std::max(1, times));
    struct Held {
        const StatedRule* rule;
        Finding finding;
        std::vector<Outcome> reruns;
    };
    std::vector<Held> held;  // rules whose condition holds, with their reruns
    for (const StatedRule& rule : statedRules()) {
        const Finding f = rule.find(script, o, at);
        RuleVerdict v{false, f.why};
        if (f.holds) {
            Script neutral = script;
            neutral.setup = f.neutral;
            held.push_back({&rule, f, runner.run(std::vector<Script>(n, neutral))});
            v = judge(rule, script, o, held.back().reruns);
        }
        if (v.stated) {
            c.kind = Classification::Stated;
            c.rule = rule.name;
            c.why = v.why;
            return c;
        }
        c.why += std::string(c.why.empty() ? "" : "\n") + rule.name + ": " + v.why;
    }
    // Two statements together: with one rule neutralised a run parts where another rule's condition
    // holds in its trace; with both neutralised they come out alike. That part may come before the
    // first rule's: a signal the processing thread holds reaches a host handler at whichever of its
    // accesses comes while that handler is in front, so one run shows it where another does not.
    std::set<std::string> tried;  // setups with both neutralised, run once each
    for (const Held& first : held) {
        Script neutral = script;
        neutral.setup = first.finding.neutral;
        for (const Outcome& other : first.reruns) {
            if (!other.verdict.differs || other.verdict.skipped || !neverStated(other).empty()) continue;
            const Parting then = partingOf(other);
            for (const StatedRule& rule : statedRules()) {
                if (&rule == first.rule) continue;
                const Finding second = rule.find(neutral, other, then);
                if (!second.holds) continue;
                Script both = script;
                both.setup = bothNeutralised(script.setup, first.finding.neutral, second.neutral);
                if (!tried.insert(printSetup(both.setup)).second) continue;
                const std::string missing = notAlike(runner.run(std::vector<Script>(n, both)), std::max(at.step, then.step));
                if (!missing.empty()) {
                    c.why += std::string("\n") + first.rule->name + " + " + rule.name + ": run again with " +
                             printSetup(both.setup) + ", " + missing;
                    continue;
                }
                c.kind = Classification::Stated;
                c.rule = std::string(first.rule->name) + " + " + rule.name;
                c.why = first.finding.why + "; and in a run with it neutralised " + second.why + "; alike in " + std::to_string(n) +
                        " of " + std::to_string(n) + " runs with " + printSetup(both.setup);
                return c;
            }
        }
    }
    return c;
}

Rerun rerun(const Runner& runner, const Script& script, int times) {
    Rerun r;
    const std::vector<Outcome> outcomes = runner.run(std::vector<Script>(std::size_t(std::max(1, times)), script));
    r.runs = int(outcomes.size());
    r.shown = outcomes.front();
    for (const Outcome& o : outcomes) {
        if (!o.verdict.differs) continue;
        if (r.differed++ == 0) r.shown = o;
    }
    return r;
}

} // namespace guarddiff
