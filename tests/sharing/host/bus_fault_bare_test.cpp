// Host programs around SIGBUS, each run twice in child processes of their own: without the
// editions, and with both sharing editions loaded (their bus cut and healed, their guards' check run
// where the program says a housekeeping tick falls). The host without the editions is the oracle:
// both runs must end alike, every handler of the host's must be called as often, and a handler that
// notes where its frame lies must find it where it would without the editions, give or take what
// the guard may add.
#include "sharing/BusLayout.h"
#include "tests/sharing/host/HostFaultSupport.h"

#include <gtest/gtest.h>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace hostbus;

// ---------------------------------------------------------------------------------------------
// The host's handlers: slots, each one handler function with what it does and what it replaced

constexpr int kSlots = 48;
constexpr int kLooped = 30;      // a handler ran more than kMaxCalls times: it would never stop
constexpr int kMaxCalls = 400;

enum Does : uint8_t {
    Repair,          // a fault: a zero page where it hit; sent: returns
    ChainAsIs,       // calls the action it replaced as it is
    ChainJvm,        // calls it as JVMs do: the replaced action's mask, a one-shot action used up
    ChainThenRepair, // calls it as it is, then repairs
    RestoreReturn,   // puts the action it replaced back and returns
    RestoreReraise,  // the same, then sends the signal to its thread again
    Returns,         // nothing
};

// What one run saw, across the fork.
struct Seen {
    std::atomic<int> calls[kSlots];
    std::atomic<int> stage;       // how far the program got
    std::atomic<intptr_t> frame;  // where the recording slot's frame lay, below its stack's top
};
Seen* gSeen = nullptr;

struct Slot {
    Does does = Repair;
    struct sigaction replaced = {};
    bool recordsFrame = false;
};
Slot gSlots[kSlots];
char* gStackTop = nullptr;  // the top of the alternate stack in use, for recordsFrame

long threadId() { return syscall(SYS_gettid); }
bool sentSignal(const siginfo_t* info) { return !info || info->si_code <= 0; }

void callReplaced(const struct sigaction& old, int sig, siginfo_t* info, void* context) {
    if (old.sa_handler == SIG_IGN) return;
    if (old.sa_handler == SIG_DFL) {
        // As crash reporters end a chain: a fault repeats into the default action, a sent signal is
        // sent again.
        signal(sig, SIG_DFL);
        if (sentSignal(info)) syscall(SYS_tgkill, getpid(), threadId(), sig);
        return;
    }
    if (old.sa_flags & SA_SIGINFO)
        old.sa_sigaction(sig, info, context);
    else
        old.sa_handler(sig);
    asm volatile("" ::: "memory");  // work after the call: the frame stays
}

void onHost(int slot, int sig, siginfo_t* info, void* context) {
    if (gSeen->calls[slot].fetch_add(1) + 1 > kMaxCalls) _exit(kLooped);
    Slot& s = gSlots[slot];
    if (s.recordsFrame) {
        volatile char here = 0;
        gSeen->frame.store(gStackTop - const_cast<char*>(&here));
    }
    switch (s.does) {
    case Repair:
        if (!sentSignal(info)) mapZeroPageAt(info);
        break;
    case ChainAsIs: callReplaced(s.replaced, sig, info, context); break;
    case ChainThenRepair:
        callReplaced(s.replaced, sig, info, context);
        if (!sentSignal(info)) mapZeroPageAt(info);
        break;
    case ChainJvm: {
        const struct sigaction call = s.replaced;
        if (call.sa_handler == SIG_DFL || call.sa_handler == SIG_IGN) return callReplaced(call, sig, info, context);
        sigset_t mask = call.sa_mask, before;
        if (!(call.sa_flags & SA_NODEFER)) sigaddset(&mask, sig);
        if (call.sa_flags & SA_RESETHAND) s.replaced.sa_handler = SIG_DFL;
        pthread_sigmask(SIG_SETMASK, &mask, &before);
        callReplaced(call, sig, info, context);
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        break;
    }
    case RestoreReturn: sigaction(sig, &s.replaced, nullptr); break;
    case RestoreReraise:
        sigaction(sig, &s.replaced, nullptr);
        syscall(SYS_tgkill, getpid(), threadId(), sig);
        break;
    case Returns: break;
    }
}

template <int K>
void infoHandler(int sig, siginfo_t* info, void* context) {
    onHost(K, sig, info, context);
}
template <int K>
void plainHandler(int sig) {
    onHost(K, sig, nullptr, nullptr);
}
template <std::size_t... K>
constexpr std::array<void (*)(int, siginfo_t*, void*), sizeof...(K)> infoHandlers(std::index_sequence<K...>) {
    return {{&infoHandler<int(K)>...}};
}
template <std::size_t... K>
constexpr std::array<void (*)(int), sizeof...(K)> plainHandlers(std::index_sequence<K...>) {
    return {{&plainHandler<int(K)>...}};
}
constexpr auto kInfo = infoHandlers(std::make_index_sequence<kSlots>());
constexpr auto kPlain = plainHandlers(std::make_index_sequence<kSlots>());

struct sigaction actionOf(int slot, int flags, const sigset_t* mask) {
    struct sigaction a = {};
    if (flags & SA_SIGINFO)
        a.sa_sigaction = kInfo[std::size_t(slot)];
    else
        a.sa_handler = kPlain[std::size_t(slot)];
    a.sa_flags = flags;
    if (mask)
        a.sa_mask = *mask;
    else
        sigemptyset(&a.sa_mask);
    return a;
}

bool inFront(int slot) {
    struct sigaction now = {};
    sigaction(SIGBUS, nullptr, &now);
    const void* h = reinterpret_cast<void*>(now.sa_handler);
    return h == reinterpret_cast<void*>(kInfo[std::size_t(slot)]) || h == reinterpret_cast<void*>(kPlain[std::size_t(slot)]);
}

// Puts slot `slot` in front as install code written to run more than once does: it keeps the
// action it replaced, unless it finds itself in front (then it keeps what it kept).
void putIn(int slot, Does does, int flags = SA_SIGINFO, const sigset_t* mask = nullptr) {
    gSlots[slot].does = does;
    const struct sigaction own = actionOf(slot, flags, mask);
    sigaction(SIGBUS, &own, inFront(slot) ? nullptr : &gSlots[slot].replaced);
}

// A fault on a page of the host's own, cut short; returns once the handlers returned.
void fault() {
    static int n = 0;
    touchCutFile("/dev/shm/TvBusFaultBare_" + std::to_string(getpid()) + "_" + std::to_string(n++));
}
void sendToSelf() { syscall(SYS_tgkill, getpid(), threadId(), SIGBUS); }

// ---------------------------------------------------------------------------------------------
// The two worlds

struct World {
    bool loaded = false;
    std::string segment;
    Host host;

    // With the editions: loads both, lets them share, cuts their bus and plays until it healed,
    // then waits for a housekeeping tick to pass, so the program runs between two ticks.
    void load() {
        if (!loaded) return;
        if (!startBothEditions(host)) _exit(10);
        if (!cutAndHeal()) _exit(11);
        awaitTick();
    }
    // With the editions: the guards' check, as a housekeeping tick runs it.
    void tick() {
        if (loaded && !host.ensureGuard()) _exit(12);
    }

private:
    bool cutAndHeal() {
        host.play(1.3);
        if (::truncate(segment.c_str(), 0) != 0) return false;
        for (int i = 0; i < 400; ++i) {
            host.play(0.01);
            struct stat st = {};
            if (::stat(segment.c_str(), &st) == 0 && uint64_t(st.st_size) >= busfmt::kSegmentSize) return true;
        }
        return false;
    }
    // Every tick puts the guard in again as a fresh copy: its flags change.
    static void awaitTick() {
        auto flags = [] {
            struct sigaction now = {};
            sigaction(SIGBUS, nullptr, &now);
            return now.sa_flags;
        };
        const int before = flags();
        for (int i = 0; i < 3000 && flags() == before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

// What a program's run with the editions may show beyond the run without them.
enum class Stated : uint8_t {
    Nothing,
    // A handler that went back in front of the guard since the last tick and answers a SIGBUS by
    // putting back what it replaced (a one-shot one: or by calling it) runs once more before what
    // it replaced takes the signal.
    OnceMoreBeforeATick,
};

struct Program {
    const char* name;
    void (*run)(World&);
    Stated stated = Stated::Nothing;
    int slot = 0;           // the handler a stated difference is about
    int frameBudget = -1;   // bytes the guard may add below the recording handler's frame; -1: not recorded
};

// ---------------------------------------------------------------------------------------------
// The programs

// A one-shot reporter that puts itself in again once after a tick, and answers a SIGBUS by putting
// back what it replaced and returning (or sending it again). With a tick after it went back in front,
// or without one before the signal.
template <bool Before, bool Reraise, bool Sent, bool TickAfter>
void oneShotReporterPutInAgain(World& w) {
    const Does does = Reraise ? RestoreReraise : RestoreReturn;
    if (Before) putIn(0, does, SA_SIGINFO | SA_RESETHAND);
    w.load();
    if (!Before) putIn(0, does, SA_SIGINFO | SA_RESETHAND);
    w.tick();
    putIn(0, does, SA_SIGINFO | SA_RESETHAND);
    if (TickAfter) w.tick();
    Sent ? sendToSelf() : fault();
}

// Forty handlers, each calling the action it replaced, in front of one that repairs; a tick after
// each goes in.
void fortyChainersInFrontOfARepairer(World& w) {
    w.load();
    putIn(0, Repair);
    w.tick();
    for (int slot = 1; slot <= 40; ++slot) {
        putIn(slot, ChainAsIs);
        w.tick();
    }
    fault();
    fault();
}

// A handler installed without SA_SIGINFO that calls the action it replaced, in front of one with
// SA_SIGINFO that does the same and had put itself in again over the guard.
void plainChainerInFrontOfAnInfoChainer(World& w) {
    w.load();
    putIn(1, Repair);
    w.tick();
    putIn(1, ChainAsIs);
    w.tick();
    putIn(7, ChainAsIs, 0);
    w.tick();
    fault();
}

// A handler with SA_NODEFER that puts itself in again and answers a fault by putting back what it
// replaced and sending the signal again.
template <bool TickAfter>
void noDeferReporterPutInAgain(World& w) {
    w.load();
    putIn(0, RestoreReraise, SA_SIGINFO | SA_NODEFER);
    w.tick();
    putIn(0, RestoreReraise, SA_SIGINFO | SA_NODEFER);
    if (TickAfter) w.tick();
    fault();
}

// A repairing handler behind a chaining one that, at every check, puts itself back in front when it
// finds another there; ticks and checks alternate between faults.
void repairerBehindAChainerThatChecks(World& w) {
    w.load();
    putIn(0, Repair);
    w.tick();
    putIn(1, ChainAsIs);
    for (int round = 0; round < 6; ++round) {
        w.tick();
        fault();
        if (!inFront(1)) putIn(1, ChainAsIs);
        fault();
    }
}

// A one-shot handler that calls the action it replaced and puts itself in again at its checks.
void oneShotChainerPutInAgain(World& w) {
    putIn(0, Repair);
    w.load();
    putIn(1, ChainAsIs, SA_SIGINFO | SA_RESETHAND);
    w.tick();
    if (!inFront(1)) putIn(1, ChainAsIs, SA_SIGINFO | SA_RESETHAND);
    w.tick();
    fault();
    fault();
}

// A one-shot handler that calls the action it replaced (the default action) and puts itself in
// again at its checks: with a tick after it went back in front, or without one before the fault.
template <bool TickAfter>
void oneShotChainerToTheDefaultPutInAgain(World& w) {
    w.load();
    putIn(1, ChainAsIs, SA_SIGINFO | SA_RESETHAND);
    w.tick();
    if (!inFront(1)) putIn(1, ChainAsIs, SA_SIGINFO | SA_RESETHAND);
    if (TickAfter) w.tick();
    fault();
}

// The host puts a handler in at the moment a delivery of the guard's has read what is in front and
// not yet put anything in: every read of SIGBUS's action on the main thread (through the C library)
// is trapped (seccomp) and answered by the host, which puts slot 1 in right after the first read it
// answers once armed. Without the editions the host's own read right after the signal is that
// read. Slot 1 takes the next signal: nothing put back over it by the delivery that read before.
struct KernelAction {
    uintptr_t handler;
    unsigned long flags;
    uintptr_t restorer;
    uint64_t mask;
};
#ifndef SA_RESTORER
#define SA_RESTORER 0x04000000
#endif
KernelAction gRawRead;  // the host's own reads land here: the only ones the trap lets through
std::atomic<bool> gPutInAtNextRead{false};
long gMainThread = 0;

void answerRead(int, siginfo_t*, void* context) {
    greg_t* regs = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
    const long result = syscall(SYS_rt_sigaction, SIGBUS, nullptr, &gRawRead, sizeof(uint64_t));
    if (auto* out = reinterpret_cast<KernelAction*>(regs[REG_RDX])) *out = gRawRead;
    if (threadId() == gMainThread && gPutInAtNextRead.exchange(false)) {
        gSlots[1].does = Repair;
        const KernelAction slot1 = {reinterpret_cast<uintptr_t>(kInfo[1]), (unsigned long)SA_SIGINFO | (gRawRead.flags & SA_RESTORER),
                                    gRawRead.restorer, 0};
        syscall(SYS_rt_sigaction, SIGBUS, &slot1, nullptr, sizeof(uint64_t));
    }
    regs[REG_RAX] = result;
}

void trapReadsOfSigbus() {
    struct sigaction sys = {};
    sys.sa_sigaction = answerRead;
    sys.sa_flags = SA_SIGINFO;
    sigemptyset(&sys.sa_mask);
    sigaction(SIGSYS, &sys, nullptr);
    const auto own = reinterpret_cast<uint64_t>(&gRawRead);
    const sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_rt_sigaction, 0, 9),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SIGBUS, 0, 7),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 5),  // a read (no new action)
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1]) + 4),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, uint32_t(own), 1, 0),  // the host's own read
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program = {static_cast<unsigned short>(std::size(filter)), const_cast<sock_filter*>(filter)};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0)
        _exit(15);
}

[[maybe_unused]] void hostPutsInAHandlerWhileADeliveryHandsOn(World& w) {
    gMainThread = threadId();
    putIn(0, Repair);
    w.load();
    w.tick();
    trapReadsOfSigbus();
    gPutInAtNextRead.store(true);
    sendToSelf();
    struct sigaction now = {};
    sigaction(SIGBUS, nullptr, &now);
    sendToSelf();
}

// A JVM-style handler in front of a one-shot handler that returns.
void jvmChainerInFrontOfAOneShotThatReturns(World& w) {
    putIn(0, Returns, SA_SIGINFO | SA_RESETHAND);
    w.load();
    putIn(1, ChainJvm);
    w.tick();
    fault();
}

// A machine check the kernel reports ahead of any access (BUS_MCEERR_AO), as its early kill sends
// it: to the default action, to an ignored SIGBUS, or to a handler that notes it. Nothing repeats it.
template <int What>
void machineCheckAhead(World& w) {
    if (What == 1) signal(SIGBUS, SIG_IGN);
    if (What == 2) putIn(0, Repair);
    w.load();
    siginfo_t si = {};
    si.si_signo = SIGBUS;
    si.si_code = BUS_MCEERR_AO;
    // A page of the host's own: a handler may put a page of zeros there.
    si.si_addr = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    syscall(SYS_rt_sigqueueinfo, getpid(), SIGBUS, &si);
    gSeen->stage.store(1);
    // Then a signal sent while SIGBUS is ignored, or a fault the handler repairs.
    What == 1 ? sendToSelf() : fault();
    gSeen->stage.store(2);
}

// A handler on a small alternate stack of the thread's (a page that faults below it) behind
// `Chainers` handlers on that stack that call what they replaced, a tick after each goes in.
template <int Chainers, int StackKiB>
void handlerOnASmallAlternateStack(World& w) {
    const std::size_t size = std::size_t(StackKiB) * 1024, page = 4096;
    auto* base = static_cast<char*>(mmap(nullptr, size + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (base == MAP_FAILED || mprotect(base, page, PROT_NONE) != 0) _exit(13);
    stack_t ss = {};
    ss.ss_sp = base + page;
    ss.ss_size = size;
    if (sigaltstack(&ss, nullptr) != 0) _exit(14);
    gStackTop = base + page + size;
    gSlots[0].recordsFrame = true;
    putIn(0, Repair, SA_SIGINFO | SA_ONSTACK);
    w.load();
    for (int slot = 1; slot <= Chainers; ++slot) {
        putIn(slot, ChainAsIs, SA_SIGINFO | SA_ONSTACK);
        w.tick();
    }
    fault();
}

// The guard's own use of a stack, below the kernel's frame and for each pass of a chain through it.
constexpr int kFirstPassBytes = 1024;
constexpr int kPassBytes = 448;

const Program kPrograms[] = {
    {"one-shot reporter put in before, returns, fault", oneShotReporterPutInAgain<true, false, false, true>},
    {"one-shot reporter put in before, sends again, fault", oneShotReporterPutInAgain<true, true, false, true>},
    {"one-shot reporter put in before, returns, sent", oneShotReporterPutInAgain<true, false, true, true>},
    {"one-shot reporter put in before, sends again, sent", oneShotReporterPutInAgain<true, true, true, true>},
    {"one-shot reporter put in after, returns, fault", oneShotReporterPutInAgain<false, false, false, true>},
    {"one-shot reporter put in after, sends again, fault", oneShotReporterPutInAgain<false, true, false, true>},
    {"one-shot reporter put in after, returns, sent", oneShotReporterPutInAgain<false, false, true, true>},
    {"one-shot reporter put in after, sends again, sent", oneShotReporterPutInAgain<false, true, true, true>},
    {"one-shot reporter put in before, returns, fault before a tick", oneShotReporterPutInAgain<true, false, false, false>,
     Stated::OnceMoreBeforeATick, 0},
    {"one-shot reporter put in before, sends again, fault before a tick", oneShotReporterPutInAgain<true, true, false, false>,
     Stated::OnceMoreBeforeATick, 0},
    {"one-shot reporter put in before, returns, sent before a tick", oneShotReporterPutInAgain<true, false, true, false>},
    {"one-shot reporter put in before, sends again, sent before a tick", oneShotReporterPutInAgain<true, true, true, false>,
     Stated::OnceMoreBeforeATick, 0},
    {"one-shot reporter put in after, returns, fault before a tick", oneShotReporterPutInAgain<false, false, false, false>,
     Stated::OnceMoreBeforeATick, 0},
    {"one-shot reporter put in after, sends again, fault before a tick", oneShotReporterPutInAgain<false, true, false, false>,
     Stated::OnceMoreBeforeATick, 0},
    {"one-shot reporter put in after, returns, sent before a tick", oneShotReporterPutInAgain<false, false, true, false>},
    {"one-shot reporter put in after, sends again, sent before a tick", oneShotReporterPutInAgain<false, true, true, false>,
     Stated::OnceMoreBeforeATick, 0},
    {"forty chaining handlers in front of a repairing one", fortyChainersInFrontOfARepairer},
    {"a plain chaining handler in front of a chaining handler put in again", plainChainerInFrontOfAnInfoChainer},
    {"an SA_NODEFER reporter put in again that sends the signal again", noDeferReporterPutInAgain<true>},
    {"an SA_NODEFER reporter put in again that sends the signal again, before a tick", noDeferReporterPutInAgain<false>,
     Stated::OnceMoreBeforeATick, 0},
    {"a repairing handler behind a chaining one that puts itself back in front", repairerBehindAChainerThatChecks},
    {"a one-shot chaining handler put in again", oneShotChainerPutInAgain},
    {"a one-shot chaining handler put in again, the default behind", oneShotChainerToTheDefaultPutInAgain<true>},
    {"a one-shot chaining handler put in again, the default behind, before a tick",
     oneShotChainerToTheDefaultPutInAgain<false>, Stated::OnceMoreBeforeATick, 1},
    {"a JVM-style handler in front of a one-shot handler that returns", jvmChainerInFrontOfAOneShotThatReturns},
#if !defined(__SANITIZE_THREAD__)
    // ThreadSanitizer answers reads of an action from a table of its own: nothing is trapped.
    {"the host puts a handler in while a delivery hands a signal on", hostPutsInAHandlerWhileADeliveryHandsOn},
#endif
    {"a machine check ahead of any access, the default action behind", machineCheckAhead<0>},
    {"a machine check ahead of any access, SIGBUS ignored", machineCheckAhead<1>},
    {"a machine check ahead of any access, a handler behind", machineCheckAhead<2>},
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // A sanitizer's frames are its own (larger, and on stacks of its own): small stacks are judged in
    // a plain build.
    {"a handler on an 8 KiB alternate stack right behind the guard", handlerOnASmallAlternateStack<0, 8>,
     Stated::Nothing, 0, kFirstPassBytes},
    {"a handler on an 8 KiB alternate stack behind two chaining handlers", handlerOnASmallAlternateStack<2, 8>,
     Stated::Nothing, 0, kFirstPassBytes + 2 * kPassBytes},
    {"a handler on a 16 KiB alternate stack behind eight chaining handlers", handlerOnASmallAlternateStack<8, 16>,
     Stated::Nothing, 0, kFirstPassBytes + 8 * kPassBytes},
#endif
};

// How a run ended and what its handlers saw, as one line.
std::string outcome(int status, const Seen& seen) {
    std::string out = describe(status) + " after stage " + std::to_string(seen.stage.load());
    for (int s = 0; s < kSlots; ++s)
        if (const int n = seen.calls[s].load()) out += ", handler " + std::to_string(s) + " " + std::to_string(n);
    return out;
}

Seen* seenRows(std::size_t n) {
    static auto* all = static_cast<Seen*>(
        mmap(nullptr, 128 * sizeof(Seen), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    if (n > 128) return nullptr;
    for (std::size_t i = 0; i < 128; ++i) new (&all[i]) Seen{};
    return all;
}

TEST(BusFaultAgainstTheBareHost, HostProgramsEndAndCallTheirHandlersAsWithoutTheEditions) {
    constexpr std::size_t n = std::size(kPrograms);
    Seen* rows = seenRows(2 * n);
    ASSERT_NE(rows, nullptr);
    const std::string tag = std::to_string(getpid());
    std::vector<Child> children;
    for (std::size_t i = 0; i < 2 * n; ++i) {
        const bool loaded = i % 2 == 1;
        const std::string bus = "TvBusBare_" + tag + "_" + std::to_string(i);
        children.push_back({bus, [&, i, loaded, bus] {
                                gSeen = &rows[i];
                                signal(SIGBUS, SIG_DFL);  // a sanitizer's own handler would end every chain
                                World w;
                                w.loaded = loaded;
                                w.segment = segmentFile(bus);
                                kPrograms[i / 2].run(w);
                                return 0;
                            }});
    }
    const std::vector<int> status = runChildren(children, 120.0);
    for (std::size_t p = 0; p < n; ++p) {
        const Program& program = kPrograms[p];
        Seen& bareSeen = rows[2 * p];
        Seen& loadedSeen = rows[2 * p + 1];
        const std::string bare = outcome(status[2 * p], bareSeen);
        if (program.stated == Stated::OnceMoreBeforeATick) {
            // Alike but for one more call of the handler that went back in front.
            loadedSeen.calls[program.slot].fetch_sub(1);
        }
        const std::string loaded = outcome(status[2 * p + 1], loadedSeen);
        EXPECT_EQ(loaded, bare) << program.name;
        if (program.frameBudget >= 0) {
            const intptr_t added = loadedSeen.frame.load() - bareSeen.frame.load();
            EXPECT_TRUE(bareSeen.frame.load() > 0 && added <= program.frameBudget)
                << program.name << ": the guard added " << added << " bytes below the handler's frame (at most "
                << program.frameBudget << ")";
            std::printf("%s: frame %ld bytes below the stack's top without the editions, %ld with\n", program.name,
                        long(bareSeen.frame.load()), long(loadedSeen.frame.load()));
        }
    }
}

} // namespace
