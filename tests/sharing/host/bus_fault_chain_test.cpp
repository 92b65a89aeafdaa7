// Host handlers of SIGBUS next to both sharing editions, each case as a host and its crash handlers
// would act, each in a child process of its own: whatever the host does, its handlers run as they
// would without the editions (which run, how often, with which mask, on which stack, how the process
// ends), nothing a jump-out leaves behind changes a later delivery, nothing runs out over the life
// of a process, and a cut of the bus segment is survived by every thread, also one that has SIGBUS
// blocked. Between the host's steps the guard's own check runs through its exported table, as the
// housekeeping tick runs it.
#include "sharing/BusLayout.h"
#include "tests/sharing/host/HostFaultSupport.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace hostbus;

// What the host's handlers saw, one row per child, read across the fork.
enum HandlerIndex { kJumper, kChainer, kRestorer, kReporter, kRecorder, kKeeper, kHandlers };
struct Row {
    std::atomic<int> calls[kHandlers];
    std::atomic<int> maskUsr1;   // SIGUSR1 was blocked when the recorder was entered (last call)
    std::atomic<int> onAltStack; // the recorder ran on the alternate stack (last call)
    std::atomic<int> stage;
};
Row* gRow = nullptr;

Row* rows(std::size_t n) {
    static auto* all = static_cast<Row*>(mmap(nullptr, 64 * sizeof(Row), PROT_READ | PROT_WRITE,
                                              MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    for (std::size_t i = 0; i < 64; ++i) new (&all[i]) Row{};
    return n <= 64 ? all : nullptr;
}

constexpr int kLooped = 30;
// Counts a call; a handler called this often in one child never stops: the child ends.
void count(HandlerIndex h) {
    if (gRow->calls[h].fetch_add(1) + 1 > 400) _exit(kLooped);
}

long threadId() { return syscall(SYS_gettid); }
bool sent(const siginfo_t* info) { return info->si_code <= 0; }

// The action each handler replaced when it went in (what it chains to or puts back).
struct sigaction gReplaced[kHandlers];

// The host's guard around its own accesses: jumps back out of an armed thread's access.
thread_local sigjmp_buf tJump;
thread_local volatile bool tArmed = false;
void jumper(int, siginfo_t* info, void*) {
    count(kJumper);
    if (tArmed) {
        tArmed = false;
        siglongjmp(tJump, 1);
    }
    if (!sent(info)) mapZeroPageAt(info);
}

// Touches a cut page of the host's own under the host's guard; true when the guard jumped out.
// One call site for every guarded access, as a host's guard macro gives.
bool guardedTouch(const std::string& path, int saveMask = 1) {
    CutPage page(path);
    if (!page.p) return false;
    if (sigsetjmp(tJump, saveMask) == 0) {
        tArmed = true;
        page.p[0] = 1;
        tArmed = false;
        return false;
    }
    return true;
}

// Calls the action it replaced as it is; the default action as crash reporters end in it (a fault
// repeats, a sent signal is sent again); an ignored action does nothing.
void callAsIs(const struct sigaction& old, int sig, siginfo_t* info, void* context) {
    if (old.sa_handler == SIG_IGN) return;
    if (old.sa_handler == SIG_DFL) {
        signal(sig, SIG_DFL);
        if (sent(info)) syscall(SYS_tgkill, getpid(), threadId(), sig);
        return;
    }
    if (old.sa_flags & SA_SIGINFO)
        old.sa_sigaction(sig, info, context);
    else
        old.sa_handler(sig);
    asm volatile("" ::: "memory");  // a chaining handler has work after the call: its frame stays
}
void chainer(int sig, siginfo_t* info, void* context) {
    count(kChainer);
    callAsIs(gReplaced[kChainer], sig, info, context);
}
// Chains, then recovers the fault itself (the action behind had its say).
void chainThenRecover(int sig, siginfo_t* info, void* context) {
    chainer(sig, info, context);
    if (!sent(info)) mapZeroPageAt(info);
}
// Chains as the JVM does: with the replaced action's own mask, using up a one-shot action.
void jvmChainer(int sig, siginfo_t* info, void* context) {
    count(kChainer);
    struct sigaction& old = gReplaced[kChainer];
    const struct sigaction call = old;
    if (call.sa_handler == SIG_IGN || call.sa_handler == SIG_DFL) return callAsIs(call, sig, info, context);
    sigset_t mask = call.sa_mask, before;
    if (!(call.sa_flags & SA_NODEFER)) sigaddset(&mask, sig);
    if (call.sa_flags & SA_RESETHAND) old.sa_handler = SIG_DFL;
    pthread_sigmask(SIG_SETMASK, &mask, &before);
    callAsIs(call, sig, info, context);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}
// Puts back the action it replaced and returns, sending a sent signal again (Breakpad, Crashpad).
void restorer(int sig, siginfo_t* info, void*) {
    count(kRestorer);
    sigaction(sig, &gReplaced[kRestorer], nullptr);
    if (sent(info)) syscall(SYS_tgkill, getpid(), threadId(), sig);
}
// A crash reporter: notes the crash; recovers a fault of the host's own.
void reporter(int, siginfo_t* info, void*) {
    count(kReporter);
    if (!sent(info)) mapZeroPageAt(info);
}
// Notes the mask and the stack it runs with; jumps out of an armed access, recovers any other.
void recorder(int, siginfo_t* info, void*) {
    count(kRecorder);
    sigset_t now;
    pthread_sigmask(SIG_BLOCK, nullptr, &now);
    gRow->maskUsr1.store(sigismember(&now, SIGUSR1));
    stack_t ss = {};
    sigaltstack(nullptr, &ss);
    gRow->onAltStack.store((ss.ss_flags & SS_ONSTACK) ? 1 : 0);
    if (tArmed) {
        tArmed = false;
        siglongjmp(tJump, 1);
    }
    if (!sent(info)) mapZeroPageAt(info);
}
// Recovers every fault itself and passes nothing on.
void keeper(int, siginfo_t* info, void*) {
    count(kKeeper);
    if (!sent(info)) mapZeroPageAt(info);
}

// Puts handler `h` in front (as it was first put in, or again when it finds itself replaced),
// keeping what it replaces.
void putIn(void (*handler)(int, siginfo_t*, void*), HandlerIndex h, int flags = 0, const sigset_t* mask = nullptr) {
    installHostHandler(handler, flags, &gReplaced[h], SIGBUS, mask);
}

sigset_t only(int sig) {
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, sig);
    return s;
}

// Plays until the instances send to each other, cuts the bus segment to nothing and plays on until it
// has grown back; false when it did not.
bool cutAndHeal(Host& host, const std::string& segment) {
    host.play(1.5);
    if (::truncate(segment.c_str(), 0) != 0) return false;
    for (int i = 0; i < 40; ++i) {
        host.play(0.1);
        struct stat st = {};
        if (::stat(segment.c_str(), &st) == 0 && uint64_t(st.st_size) >= busfmt::kSegmentSize && i >= 10) return true;
    }
    return false;
}

struct Ctx {
    std::string segment, own;
};

// ---------------------------------------------------------------------------------------------
// The cases

// A guarded access jumps out through the guard; the host then puts in a handler that chains to the
// guard and the same access, from the same place, faults again: the host's guard takes it again.
int jumpOutThenChain(const Ctx& c) {
    putIn(jumper, kJumper, SA_NODEFER);
    Host host;
    if (!startBothEditions(host)) return 10;
    host.play(0.2);
    for (volatile int i = 0; i < 2; i = i + 1) {
        if (i == 1) putIn(chainer, kChainer);
        if (!guardedTouch(c.own)) return 12;
    }
    return 0;
}

// Hundreds of live threads were each jumped out of once; then a chain comes round between the guard
// and a host handler that put itself back in front: the handler runs once, the guard behind it next.
int manyJumpedThreadsThenAChainComesRound(const Ctx& c) {
    putIn(jumper, kJumper, SA_NODEFER);
    Host host;
    if (!startBothEditions(host)) return 10;
    std::atomic<int> jumped{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 300; ++t) {
        threads.emplace_back([&, t] {
            if (guardedTouch(c.own + "_" + std::to_string(t))) jumped.fetch_add(1);
            while (!done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
        if (t % 50 == 49)
            while (jumped.load() < t + 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    while (jumped.load() < 300) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    putIn(chainer, kChainer);
    if (!host.ensureGuard()) return 11;
    putIn(chainer, kChainer);  // finds itself replaced, goes back in front keeping the guard
    const int jumpsBefore = gRow->calls[kJumper].load();
    const bool ok = guardedTouch(c.own);
    done.store(true);
    for (std::thread& t : threads) t.join();
    if (!ok) return 12;
    return gRow->calls[kJumper].load() == jumpsBefore + 1 ? 0 : 13;
}

// A one-shot crash reporter put back each time a sent signal used it up, again and again: the guard
// goes back in front each time, a cut never reaches the reporter, and new instances still join.
int oneShotReporterReinstalledAgainAndAgain(const Ctx& c) {
    Host host;
    if (!startBothEditions(host)) return 10;
    for (int i = 0; i < 80; ++i) {
        putIn(reporter, kReporter, SA_RESETHAND);
        if (!host.ensureGuard()) return 11;
        kill(getpid(), SIGBUS);
        if (gRow->calls[kReporter].load() != i + 1) return 12;
    }
    putIn(reporter, kReporter, SA_RESETHAND);
    if (!host.ensureGuard()) return 13;
    if (!cutAndHeal(host, c.segment)) return 14;
    if (gRow->calls[kReporter].load() != 80) return 15;
    return host.add(1, instanceId(0, 0)) && host.add(0, instanceId(1, 0)) ? 0 : 16;
}

// Many different host handlers put in one after another (one function, each time with another
// mask), none passing anything on: the guard goes back in front of each, a cut never reaches them,
// and new instances still join.
int manyDistinctHandlersOneAfterAnother(const Ctx& c) {
    Host host;
    if (!startBothEditions(host)) return 10;
    for (int i = 0; i < 80; ++i) {
        sigset_t mask;
        sigemptyset(&mask);
        for (int b = 0; b < 7; ++b)
            if (i & (1 << b)) sigaddset(&mask, SIGRTMIN + b);
        putIn(keeper, kKeeper, 0, &mask);
        if (!host.ensureGuard()) return 11;
    }
    if (!cutAndHeal(host, c.segment)) return 12;
    if (gRow->calls[kKeeper].load() != 0) return 13;
    return host.add(1, instanceId(0, 0)) && host.add(0, instanceId(1, 0)) ? 0 : 14;
}

// A chaining crash reporter that finds itself replaced and goes back in front, keeping the guard's
// handler: one fault of the host's own runs it once, then the default action ends the process.
int chainingReporterPutsItselfBack(const Ctx& c) {
    Host host;
    if (!startBothEditions(host)) return 10;
    putIn(chainer, kChainer);
    if (!host.ensureGuard()) return 11;
    putIn(chainer, kChainer);
    touchCutFile(c.own);
    return 0;
}

// The same with a reporter that puts back what it replaced and returns.
int restoringReporterPutsItselfBack(const Ctx& c) {
    Host host;
    if (!startBothEditions(host)) return 10;
    putIn(restorer, kRestorer);
    if (!host.ensureGuard()) return 11;
    putIn(restorer, kRestorer);
    if (!host.ensureGuard()) return 12;
    touchCutFile(c.own);
    return 0;
}

// The same reporter goes back in front and a fault comes before the next tick: the guard cannot tell
// it from a handler that waits for another thread to make the page whole until it has run once
// more, so it runs twice, three times when an instance's tick falls inside a run (never more), then
// the default action ends the process.
int restoringReporterBackInFrontBeforeATick(const Ctx& c) {
    Host host;
    if (!startBothEditions(host)) return 10;
    putIn(restorer, kRestorer);
    if (!host.ensureGuard()) return 11;
    putIn(restorer, kRestorer);
    touchCutFile(c.own);
    return 0;
}

// A handler put in after the guard, blocking SIGUSR1 while it runs, calls the action it replaced:
// the handler behind the guard runs with SIGUSR1 blocked, as that call would have run it.
int chainedHandlerRunsWithTheCallersMask(const Ctx& c) {
    putIn(recorder, kRecorder);
    Host host;
    if (!startBothEditions(host)) return 10;
    const sigset_t usr1 = only(SIGUSR1);
    putIn(chainer, kChainer, 0, &usr1);
    if (!touchCutFile(c.own)) return 12;
    return gRow->maskUsr1.load() == 1 ? 0 : 13;
}

// A handler that chains with the replaced action's own mask (as the JVM chains) reaches a handler
// behind the guard that jumps out without restoring the mask: the thread keeps that handler's mask
// (nothing blocked), so a later sent SIGBUS is delivered.
int jvmChainThenJumpOutKeepingTheMask(const Ctx& c) {
    putIn(recorder, kRecorder, SA_NODEFER);
    Host host;
    if (!startBothEditions(host)) return 10;
    putIn(jvmChainer, kChainer);
    if (!host.ensureGuard()) return 11;
    if (!guardedTouch(c.own, 0)) return 12;
    if (gRow->maskUsr1.load() != 0) return 13;
    sigset_t now;
    pthread_sigmask(SIG_BLOCK, nullptr, &now);
    if (sigismember(&now, SIGBUS) || sigismember(&now, SIGUSR1)) return 14;
    kill(getpid(), SIGBUS);
    return gRow->calls[kRecorder].load() == 2 ? 0 : 15;
}

// A handler installed without SA_ONSTACK runs on the thread's own stack, also when the thread has
// an alternate stack and the guard is in front.
int handlerWithoutOnStackStaysOnTheThreadsStack(const Ctx& c) {
    putIn(recorder, kRecorder);
    Host host;
    if (!startBothEditions(host)) return 10;
    static char alt[64 * 1024];
    stack_t ss = {};
    ss.ss_sp = alt;
    ss.ss_size = sizeof(alt);
    if (sigaltstack(&ss, nullptr) != 0) return 11;
    if (!touchCutFile(c.own)) return 12;
    return gRow->onAltStack.load() == 0 && gRow->calls[kRecorder].load() == 1 ? 0 : 13;
}

// True when thread `tid` of this process waits in read() on `fd`.
bool waitsInRead(long tid, int fd) {
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
    char text[256] = {};
    const int f = ::open(path.c_str(), O_RDONLY);
    if (f < 0) return false;
    const ssize_t n = ::read(f, text, sizeof(text) - 1);
    ::close(f);
    long number = -1;
    unsigned long first = 0;
    return n > 0 && std::sscanf(text, "%ld %lx", &number, &first) == 2 && number == SYS_read &&
           first == static_cast<unsigned long>(fd);
}

// A handler installed without SA_RESTART: a sent SIGBUS interrupts a blocking read, which fails
// with EINTR, also with the guard in front. The signal goes once the read waits; the data comes
// once the handler ran, and a read the signal did not end takes it.
int handlerWithoutRestartInterruptsARead(const Ctx&) {
    putIn(recorder, kRecorder);
    Host host;
    if (!startBothEditions(host)) return 10;
    int fds[2];
    if (pipe(fds) != 0) return 11;
    const long reader = threadId();
    std::thread other([&] {
        waitUntil([&] { return waitsInRead(reader, fds[0]); }, 30.0, std::chrono::milliseconds(1));
        syscall(SYS_tgkill, getpid(), reader, SIGBUS);
        waitUntil([&] { return gRow->calls[kRecorder].load() > 0; }, 30.0, std::chrono::milliseconds(1));
        (void)!write(fds[1], "x", 1);
    });
    char b = 0;
    const ssize_t got = read(fds[0], &b, 1);
    const int error = errno;
    other.join();
    if (gRow->calls[kRecorder].load() != 1) return 12;
    return got == -1 && error == EINTR ? 0 : 13;
}

// A one-shot reporter behind the guard ran once through a chaining handler; the host then puts back
// the guard's handler it saved: the restored one-shot action runs again for the next fault.
int restoredOneShotRunsAgain(const Ctx& c) {
    putIn(reporter, kReporter, SA_RESETHAND);
    Host host;
    if (!startBothEditions(host)) return 10;
    putIn(chainer, kChainer);
    if (!host.ensureGuard()) return 11;
    if (!touchCutFile(c.own)) return 12;
    sigaction(SIGBUS, &gReplaced[kChainer], nullptr);
    if (!host.ensureGuard()) return 13;
    if (!touchCutFile(c.own)) return 14;
    return gRow->calls[kReporter].load() == 2 ? 0 : 15;
}

// SIGBUS ignored, then a handler that chains to what it replaced and recovers: its call of the
// ignored action does nothing, and the handler stays for the next fault.
int ignoredActionBehindAChain(const Ctx& c) {
    signal(SIGBUS, SIG_IGN);
    Host host;
    if (!startBothEditions(host)) return 10;
    putIn(chainThenRecover, kChainer);
    if (!host.ensureGuard()) return 11;
    if (!touchCutFile(c.own)) return 12;
    kill(getpid(), SIGBUS);
    return touchCutFile(c.own) ? 0 : 13;
}

// A host that blocks every signal before creating the instances (to take them in one thread with
// sigwait) and lets them through again afterwards: the instances' housekeeping threads start with
// every signal blocked. Nothing plays; the segment is cut while a start-up of another process seems
// to run (its lock is held), so the housekeeping cannot heal it and touches the cut bus in its next
// steps: that thread meets the cut, and lives. Then the heal, and a cut while the host plays.
int hostBlockedEverySignalWhileCreating(const Ctx& c) {
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    Host host;
    const bool made = startBothEditions(host);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (!made) return 10;
    host.play(1.5);
    StartUpHeld startUp(c.segment);
    if (!startUp.held() || host.busMappingLost()) return 11;
    if (::truncate(c.segment.c_str(), 0) != 0) return 12;
    // Only a housekeeping thread touches the bus now: the guard's mark of a repaired fault says one
    // met the cut.
    const auto poll = std::chrono::milliseconds(5);
    if (!waitUntil([&] { return host.busMappingLost(); }, 30.0, poll)) return 13;
    startUp.release();
    struct stat st = {};
    auto healed = [&] { return ::stat(c.segment.c_str(), &st) == 0 && uint64_t(st.st_size) >= busfmt::kSegmentSize; };
    if (!waitUntil(healed, 30.0, poll)) return 14;
    return cutAndHeal(host, c.segment) ? 0 : 15;
}

// A host thread with every signal blocked processes the instances through a cut.
int hostThreadWithEverySignalBlockedProcesses(const Ctx& c) {
    Host host;
    if (!startBothEditions(host)) return 10;
    int result = 0;
    std::thread audio([&] {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        result = cutAndHeal(host, c.segment) ? 0 : 11;
    });
    audio.join();
    return result;
}

// Every host thread blocks SIGBUS and one sent to the thread that processes waits for it: while the
// instances run through a cut, the host's handler does not run; once the host lets SIGBUS through,
// it runs, once. (One sent to the process may be taken by the editions' threads, which leave the
// fault signals open, as the README states.)
int sentSignalWaitsWhileTheHostBlocksIt(const Ctx& c) {
    putIn(recorder, kRecorder);
    const sigset_t bus = only(SIGBUS);
    pthread_sigmask(SIG_BLOCK, &bus, nullptr);
    Host host;
    if (!startBothEditions(host)) return 10;
    syscall(SYS_tgkill, getpid(), threadId(), SIGBUS);
    if (!cutAndHeal(host, c.segment)) return 11;
    if (gRow->calls[kRecorder].load() != 0) return 12;
    pthread_sigmask(SIG_UNBLOCK, &bus, nullptr);
    return gRow->calls[kRecorder].load() == 1 ? 0 : 13;
}

// The one-shot reporter put back after every sent signal, while another thread runs the tick's
// check without pause: a check that reads the installed action before a delivery used the reporter
// up, and installs after it, never undoes what the delivery left.
int oneShotReporterReinstalledWhileTicking(const Ctx&) {
    Host host;
    if (!startBothEditions(host)) return 10;
    std::atomic<bool> stop{false};
    std::thread ticks([&] {
        while (!stop.load()) host.ensureGuard();
    });
    int result = 0;
    for (int i = 0; i < 300 && result == 0; ++i) {
        putIn(reporter, kReporter, SA_RESETHAND);
        if (!host.ensureGuard()) result = 12;
        kill(getpid(), SIGBUS);
        if (gRow->calls[kReporter].load() != i + 1) result = 11;
    }
    stop.store(true);
    ticks.join();
    return result;
}

#if !defined(__SANITIZE_THREAD__)
// Sent signals flood many threads, more than there are processors, whose handler returns, while
// another thread runs the tick's check again and again: installs of the guard from the deliveries
// and from the check cross each other. A timer sends the checking thread SIGBUS as well, so that
// deliveries land inside its own checks too (between its look at the installed action and its
// install), also with a single processor. The sides keep pace (neither gets more than a step ahead
// of the other) until every thread took its signals and the check ran its count, however few
// processors there are. Afterwards the host's handler still takes its own faults.
constexpr int kFloodSignals = 100;  // for each receiving thread, one at a time
constexpr int kFloodChecks = 1000;
constexpr int kCheckerSignals = 500;  // taken by the checking thread during its checks
thread_local std::atomic<int>* tFloodTaken = nullptr;  // the receiving thread's count
void floodKeeper(int, siginfo_t* info, void*) {
    if (tFloodTaken) tFloodTaken->fetch_add(1);
    if (!sent(info)) mapZeroPageAt(info);
}
// Sends SIGBUS to the calling thread every 20 microseconds while it lives.
class SignalEvery20us {
public:
    SignalEvery20us() {
        sigevent ev = {};
        ev.sigev_notify = SIGEV_THREAD_ID;
        ev.sigev_signo = SIGBUS;
        ev._sigev_un._tid = static_cast<pid_t>(threadId());
        made_ = timer_create(CLOCK_MONOTONIC, &ev, &timer_) == 0;
        const itimerspec every = {{0, 20000}, {0, 20000}};
        if (made_) timer_settime(timer_, 0, &every, nullptr);
    }
    ~SignalEvery20us() {
        if (made_) timer_delete(timer_);
    }
    bool made() const { return made_; }

private:
    timer_t timer_ = {};
    bool made_ = false;
};
int floodWhileTicking(const Ctx& c) {
    installHostHandler(floodKeeper, 0);
    Host host;
    if (!startBothEditions(host)) return 10;
    const int receivers = 2 * static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
    std::vector<std::atomic<int>> taken(receivers);
    std::vector<std::atomic<long>> tids(receivers);
    std::atomic<int> checks{0}, checkerTaken{0};
    std::atomic<bool> stop{false}, failed{false};
    // Waits for the other side; a side that makes no progress for a long while stops the case.
    auto await = [&](auto ready) {
        if (waitUntil([&] { return stop.load() || ready(); }, 60.0) && !stop.load()) return true;
        failed.store(true);
        stop.store(true);
        return false;
    };
    auto fewestTaken = [&] {
        int fewest = kFloodSignals;
        for (const std::atomic<int>& t : taken) fewest = std::min(fewest, t.load());
        return fewest;
    };
    std::vector<std::thread> receiving, sending;
    for (int r = 0; r < receivers; ++r) {
        receiving.emplace_back([&, r] {
            tFloodTaken = &taken[r];
            tids[r].store(threadId());
            while (!stop.load()) std::this_thread::yield();
        });
        sending.emplace_back([&, r] {
            if (!await([&] { return tids[r].load() != 0; })) return;
            for (int i = 0; i < kFloodSignals; ++i) {
                if (!await([&] { return checks.load() >= i * (kFloodChecks / kFloodSignals); })) return;
                syscall(SYS_tgkill, getpid(), tids[r].load(), SIGBUS);
                if (!await([&] { return taken[r].load() > i; })) return;
            }
        });
    }
    std::thread checking([&] {
        tFloodTaken = &checkerTaken;
        const SignalEvery20us timer;
        if (!timer.made()) {
            failed.store(true);
            stop.store(true);
        }
        for (int j = 0; !stop.load() && (j < kFloodChecks || checkerTaken.load() < kCheckerSignals); ++j) {
            if (!await([&] { return fewestTaken() >= std::min(j, kFloodChecks) / (kFloodChecks / kFloodSignals); }))
                return;
            host.ensureGuard();
            checks.fetch_add(1);
        }
    });
    checking.join();
    for (std::thread& t : sending) t.join();
    stop.store(true);
    for (std::thread& t : receiving) t.join();
    if (failed.load() || fewestTaken() != kFloodSignals) return 11;
    for (int i = 0; i < 20; ++i) {
        CutPage page(c.own + "_" + std::to_string(i));
        if (!page.p) return 12;
        page.p[0] = 1;  // the host's handler maps a page in
    }
    return 0;
}
#endif

struct Expect {
    int exitCode;   // -1: ended by SIGBUS
    int calls[kHandlers];  // or kAny, kTwiceOrThrice
};
constexpr int kAny = -1;
constexpr int kTwiceOrThrice = -2;

struct Case {
    const char* name;
    int (*run)(const Ctx&);
    Expect expect;
};

const Case kCases[] = {
    {"a jump-out leaves nothing that a later chained delivery trips over", jumpOutThenChain,
     {0, {2, 1, 0, 0, 0, 0}}},
    {"hundreds of threads jumped out of, then a chain comes round", manyJumpedThreadsThenAChainComesRound,
     {0, {301, 1, 0, 0, 0, 0}}},
    {"a one-shot reporter put back after each sent signal used it up", oneShotReporterReinstalledAgainAndAgain,
     {0, {0, 0, 0, 80, 0, 0}}},
    {"many distinct handlers that pass nothing on, one after another", manyDistinctHandlersOneAfterAnother,
     {0, {0, 0, 0, 0, 0, 0}}},
    {"a chaining reporter goes back in front keeping the guard", chainingReporterPutsItselfBack,
     {-1, {0, 1, 0, 0, 0, 0}}},
    {"a restoring reporter goes back in front keeping the guard", restoringReporterPutsItselfBack,
     {-1, {0, 0, 1, 0, 0, 0}}},
    {"a restoring reporter goes back in front, a fault before the next tick",
     restoringReporterBackInFrontBeforeATick, {-1, {0, 0, kTwiceOrThrice, 0, 0, 0}}},
    {"a chained call runs the handler behind with the caller's mask", chainedHandlerRunsWithTheCallersMask,
     {0, {0, 1, 0, 0, 1, 0}}},
    {"a chain with the replaced action's mask, then a jump keeping the mask", jvmChainThenJumpOutKeepingTheMask,
     {0, {0, 2, 0, 0, 2, 0}}},
    {"a handler without SA_ONSTACK stays on the thread's stack", handlerWithoutOnStackStaysOnTheThreadsStack,
     {0, {0, 0, 0, 0, 1, 0}}},
    {"a handler without SA_RESTART interrupts a read", handlerWithoutRestartInterruptsARead,
     {0, {0, 0, 0, 0, 1, 0}}},
    {"a restored one-shot action runs again", restoredOneShotRunsAgain, {0, {0, 1, 0, 2, 0, 0}}},
    {"an ignored action behind a chaining handler", ignoredActionBehindAChain, {0, {0, 3, 0, 0, 0, 0}}},
    {"the host blocked every signal while creating the instances", hostBlockedEverySignalWhileCreating,
     {0, {0, 0, 0, 0, 0, 0}}},
    {"a host thread with every signal blocked processes", hostThreadWithEverySignalBlockedProcesses,
     {0, {0, 0, 0, 0, 0, 0}}},
    {"a SIGBUS sent to a host thread waits while it blocks it", sentSignalWaitsWhileTheHostBlocksIt,
     {0, {0, 0, 0, 0, 1, 0}}},
    {"a one-shot reporter put back after each sent signal while ticks run", oneShotReporterReinstalledWhileTicking,
     {0, {0, 0, 0, 300, 0, 0}}},
#if !defined(__SANITIZE_THREAD__)
    // ThreadSanitizer runs a SIGBUS handler at once, also one sent while the thread was inside the
    // sanitizer's own locks: the handler's first atomic waits for them for good.
    {"sent signals flood many threads while the tick's check runs without pause", floodWhileTicking,
     {0, {0, 0, 0, 0, 0, 0}}},
#endif
};

TEST(BusFaultChain, HostHandlersRunAsWithoutTheEditionsAndEveryThreadSurvivesACut) {
    Row* all = rows(std::size(kCases));
    ASSERT_NE(all, nullptr);
    const std::string tag = std::to_string(getpid());
    std::vector<Child> children;
    for (std::size_t i = 0; i < std::size(kCases); ++i) {
        const std::string bus = "TvBusChain_" + tag + "_" + std::to_string(i);
        const Ctx ctx{segmentFile(bus), "/dev/shm/TvBusChainOwn_" + tag + "_" + std::to_string(i)};
        children.push_back({bus, [&, i, ctx] {
                                gRow = &all[i];
                                signal(SIGBUS, SIG_DFL);  // a sanitizer's own handler would end every chain
                                return kCases[i].run(ctx);
                            }});
    }
    const std::vector<int> status = runChildren(children, 120.0);
    static const char* const kNames[kHandlers] = {"jumper", "chainer", "restorer", "reporter", "recorder", "keeper"};
    for (std::size_t i = 0; i < std::size(kCases); ++i) {
        const Case& c = kCases[i];
        // One line per case, the process's end and the calls of every handler the case counts.
        std::string want = c.expect.exitCode < 0 ? "killed by " + std::string(strsignal(SIGBUS))
                                                 : "exit " + std::to_string(c.expect.exitCode);
        std::string got = describe(status[i]);
        for (int h = 0; h < kHandlers; ++h) {
            if (c.expect.calls[h] == kAny) continue;
            const int calls = all[i].calls[h].load();
            if (c.expect.calls[h] == kTwiceOrThrice) {
                want += std::string(", ") + kNames[h] + " 2 or 3";
                got += std::string(", ") + kNames[h] + (calls == 2 || calls == 3 ? " 2 or 3" : " " + std::to_string(calls));
                continue;
            }
            want += std::string(", ") + kNames[h] + " " + std::to_string(c.expect.calls[h]);
            got += std::string(", ") + kNames[h] + " " + std::to_string(calls);
        }
        EXPECT_EQ(got, want) << c.name;
    }
}

// ---------------------------------------------------------------------------------------------
// Copies of the guard that the module list does not show each other

// A mapping of a file of our own, registered with one copy of the guard.
struct Guarded {
    int fd = -1;
    volatile char* p = nullptr;
    int ticket = -1;
    bool make(const GuardTable& g) {
        fd = memfd_create("guarded", MFD_CLOEXEC);
        if (fd < 0 || ftruncate(fd, 4 * 4096) != 0) return false;
        void* m = mmap(nullptr, 4 * 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (m == MAP_FAILED) return false;
        p = static_cast<volatile char*>(m);
        ticket = g.protect(m, 4 * 4096, fd);
        return ticket >= 0;
    }
};

enum class Apart { OtherNamespace, RelativePathThenChdir };

// Two copies of the guard each guard a mapping; each copy's check runs again and again as two
// editions' ticks would: they never take turns in front, every check succeeds, and a cut of either
// mapping is recovered.
int twoCopiesApart(Apart how) {
    const std::string zav = Host::binaryPath(1), jox = Host::binaryPath(0);
    void* first = nullptr;
    void* second = nullptr;
    if (how == Apart::OtherNamespace) {
        first = dlopen(zav.c_str(), RTLD_NOW | RTLD_LOCAL);
        second = dlmopen(LM_ID_NEWLM, jox.c_str(), RTLD_NOW | RTLD_LOCAL);
    } else {
        const std::string dir = zav.substr(0, zav.rfind('/'));
        if (chdir(dir.c_str()) != 0) return 9;
        first = dlopen(("./" + zav.substr(zav.rfind('/') + 1)).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (chdir("/") != 0) return 9;
        second = dlopen(jox.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    const GuardTable* a = guardTableOf(first);
    const GuardTable* b = guardTableOf(second);
    if (!a || !b) return 10;
    Guarded ga, gb;
    if (!ga.make(*a) || !gb.make(*b)) return 11;
    void* front = nullptr;
    for (int i = 0; i < 200; ++i) {
        if (!a->ensure() || !b->ensure()) return 12;
        struct sigaction now = {};
        sigaction(SIGBUS, nullptr, &now);
        void* handler = reinterpret_cast<void*>(now.sa_sigaction);
        if (i > 0 && handler != front) return 13;  // the copies took turns in front
        front = handler;
    }
    if (ftruncate(ga.fd, 0) != 0 || ftruncate(gb.fd, 0) != 0) return 14;
    ga.p[4096] = 1;
    gb.p[4096] = 1;
    return a->lost(ga.ticket) && b->lost(gb.ticket) ? 0 : 15;
}

TEST(BusFaultChain, CopiesOfTheGuardThatCannotSeeEachOtherNeverTakeTurnsInFront) {
    struct Row {
        Apart how;
        const char* name;
    };
    const Row rows[] = {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // A new namespace loads the sanitizer's runtime a second time, which refuses to start.
        {Apart::OtherNamespace, "a copy loaded into another namespace"},
#endif
        {Apart::RelativePathThenChdir, "a copy loaded by a relative path, then chdir"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int status = runChild("TvBusCopies_" + std::to_string(getpid()), [&] {
            signal(SIGBUS, SIG_DFL);
            return twoCopiesApart(row.how);
        });
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describe(status);
    }
}

// ---------------------------------------------------------------------------------------------
// The access of a copy that joined another copy

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// (A new namespace loads the sanitizer's runtime a second time, which refuses to start.)

// The guard table's second layout: the first one's calls, then the accesses of threads that block
// SIGBUS (a later build's table may be larger).
struct GuardTable2 {
    uint32_t magic;
    uint32_t version;
    uint32_t size;
    int (*protect)(void*, size_t, int);
    void (*release)(int);
    int (*ensure)();
    int (*lost)(int);
    void (*clearLost)(int);
    int (*enter)();
    void (*leave)(int);
};

const GuardTable2* guardTable2Of(void* module) {
    const auto* t = module ? static_cast<const GuardTable2*>(dlsym(module, "TvBusGuardV2")) : nullptr;
    return t && t->magic == 0x54564247 && t->version >= 2 && t->size >= sizeof(GuardTable2) ? t : nullptr;
}

// A host handler that nothing of ours may reach here: neither the cut nor the sent signal.
constexpr int kReachedHost = 16;
void hostBetweenLoads(int, siginfo_t*, void*) { _exit(kReachedHost); }

// The edition whose handler is in front now: 0 JoxQel, 1 ZavJoxQel, -1 another.
int editionInFront() {
    struct sigaction now = {};
    sigaction(SIGBUS, nullptr, &now);
    Dl_info info = {};
    if (!dladdr(reinterpret_cast<void*>(now.sa_sigaction), &info) || !info.dli_fname) return -1;
    for (int e = 0; e < 2; ++e)
        if (std::string(info.dli_fname).find(std::string("/") + kEditions[e].name + ".so") != std::string::npos) return e;
    return -1;
}

enum class Joins { FirstTheSecond, SecondTheFirst };

// ZavJoxQel's copy guards a mapping, a host handler goes in, then JoxQel is loaded into a new
// namespace and its copy guards a mapping of its own. The ticks make one copy join the other: the
// first, when they run in turn; the second, when the host put its handler back in front and the
// first's tick went in front of it. A thread that blocks SIGBUS then touches the joined copy's
// mapping, cut short, inside that copy's access: the copy it joined repairs the fault. A SIGBUS
// sent to the thread inside that access waits for it as it would without us: the handler in front
// holds it, and it is pending on the thread once the access ends.
int joinedCopyCutInsideItsAccess(Joins joins) {
    void* first = dlopen(Host::binaryPath(1).c_str(), RTLD_NOW | RTLD_LOCAL);
    const GuardTable* a = guardTableOf(first);
    Guarded ga;
    if (!a || !ga.make(*a)) return 10;
    installHostHandler(hostBetweenLoads, 0);
    void* second = dlmopen(LM_ID_NEWLM, Host::binaryPath(0).c_str(), RTLD_NOW | RTLD_LOCAL);
    const GuardTable* b = guardTableOf(second);
    Guarded gb;
    if (!b || !gb.make(*b)) return 11;
    if (joins == Joins::SecondTheFirst) {
        installHostHandler(hostBetweenLoads, 0);
        if (!a->ensure()) return 12;
    }
    for (int i = 0; i < 3; ++i)
        if (!a->ensure() || !b->ensure()) return 12;
    const bool firstJoined = joins == Joins::FirstTheSecond;
    if (editionInFront() != (firstJoined ? 0 : 1)) return 13;  // not the copies meant
    const GuardTable2* joined = guardTable2Of(firstJoined ? first : second);
    Guarded& mine = firstJoined ? ga : gb;
    if (!joined) return 10;
    sigset_t bus, before;
    sigemptyset(&bus);
    sigaddset(&bus, SIGBUS);
    pthread_sigmask(SIG_BLOCK, &bus, &before);
    const int cookie = joined->enter();
    syscall(SYS_tgkill, getpid(), threadId(), SIGBUS);
    if (ftruncate(mine.fd, 0) != 0) return 14;
    mine.p[4096] = 1;
    joined->leave(cookie);
    if (!joined->lost(mine.ticket)) return 15;
    // The kernel's own wait (the C library's calls SI_TKILL SI_USER): sent again to the thread.
    siginfo_t waiting = {};
    const timespec none = {0, 0};
    if (syscall(SYS_rt_sigtimedwait, &bus, &waiting, &none, 8) != SIGBUS) return 17;  // the sent one was lost
    if (waiting.si_code != SI_TKILL || waiting.si_pid != getpid()) return 18;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return 0;
}

TEST(BusFaultChain, AThreadThatBlocksSIGBUSSurvivesACutInsideTheAccessOfACopyThatJoinedAnother) {
    struct Row {
        Joins joins;
        const char* name;
    };
    const Row rows[] = {
        {Joins::FirstTheSecond, "the first copy joined the second"},
        {Joins::SecondTheFirst, "the second copy joined the first"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int status = runChild("TvBusJoined_" + std::to_string(getpid()), [&] {
            signal(SIGBUS, SIG_DFL);
            return joinedCopyCutInsideItsAccess(row.joins);
        });
        EXPECT_EQ(describe(status), "exit 0");
    }
}
#endif

} // namespace
