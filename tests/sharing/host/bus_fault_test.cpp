// Both sharing editions' bundles in one host process next to SIGBUS handlers of the host's own, as
// hosts and their crash reporters install them: another process cuts the bus segment short while the
// instances run. Each bundle guards its own bus mappings with a handler of its own; every other fault
// reaches the host's handler as the kernel would have delivered it, also after the bundles are
// unloaded. Every case runs in a child process.
#include "sharing/BusLayout.h"
#include "tests/sharing/host/HostFaultSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace hostbus;

std::atomic<int> gHostFaults{0};

// The host's handler: counts the fault and puts a zero page where it hit.
void hostHandler(int, siginfo_t* info, void*) {
    gHostFaults.fetch_add(1);
    const uintptr_t page = reinterpret_cast<uintptr_t>(info->si_addr) & ~uintptr_t(4095);
    mmap(reinterpret_cast<void*>(page), 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
}

TEST(BusFault, BothEditionsInOneHostSurviveACutSegmentAndPassOtherFaultsOn) {
    const std::string tag = std::to_string(getpid());
    const std::string segment = "/dev/shm/TvBusFault_" + tag + "_" + std::to_string(geteuid());
    const std::string own = "/dev/shm/TvBusFaultOwn_" + tag;
    const int status = runChild("TvBusFault_" + tag, [&] {
        installHostHandler(hostHandler, 0);
        // Faults on a file of the host's own, cut short: its handler must see every one.
        auto ownFault = [&] {
            const int before = gHostFaults.load();
            return touchCutFile(own) && gHostFaults.load() == before + 1;
        };
        Host host;
        if (!startBothEditions(host)) return 10;
        host.play(2.5);
        if (!ownFault()) return 20;
        for (long long to : {4096LL, 0LL}) {
            if (::truncate(segment.c_str(), to) != 0) return 21;
            host.play(2.5);
            struct stat st = {};
            if (::stat(segment.c_str(), &st) != 0 || uint64_t(st.st_size) < busfmt::kSegmentSize) return 22;
        }
        if (!ownFault()) return 23;
        // The edition whose handler went in first leaves first: the other's handler still passes
        // faults on to it, so its code must stay.
        host.runs[0].plugin.reset();
        host.modules[1].reset();
        host.play(0.2);
        if (!ownFault()) return 24;
        host.runs[1].plugin.reset();
        host.modules[0].reset();
        if (!ownFault()) return 25;
        return gHostFaults.load() == 4 ? 0 : 26;
    });
    EXPECT_EQ(status, 0) << describe(status);
    ::unlink(own.c_str());
}

// Calls of the host's handlers, counted across the fork.
std::atomic<int>* sharedCounter() {
    static auto* counter = new (mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE,
                                     MAP_SHARED | MAP_ANONYMOUS, -1, 0)) std::atomic<int>(0);
    return counter;
}

// A one-shot crash reporter (reset to the default action as it runs) notes the crash and returns:
// the access runs again and ends the process by SIGBUS.
void oneShotReporter(int, siginfo_t*, void*) {
    if (sharedCounter()->fetch_add(1) + 1 >= 5) _exit(30);  // would never end
}

TEST(BusFault, AOneShotCrashReporterRunsOnceAndTheFaultEndsTheProcess) {
    const std::string tag = std::to_string(getpid());
    const std::string own = "/dev/shm/TvBusFaultOneShot_" + tag;
    sharedCounter()->store(0);
    const int status = runChild("TvBusFaultOneShot_" + tag, [&] {
        installHostHandler(oneShotReporter, SA_RESETHAND);
        Host host;
        if (!startBothEditions(host)) return 10;
        host.play(0.5);
        if (!touchCutFile(own)) return 20;
        return 31;  // survived a fault nobody recovered from
    });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGBUS) << describe(status);
    EXPECT_EQ(sharedCounter()->load(), 1);
    ::unlink(own.c_str());
}

// A host's guard around its calls: its handler (not deferring the signal) jumps back out of the
// fault, with or without restoring the signal mask, as setjmp/longjmp or sigsetjmp/siglongjmp do.
sigjmp_buf gGuard;
void jumpingGuard(int, siginfo_t*, void*) {
    sharedCounter()->fetch_add(1);
    siglongjmp(gGuard, 1);
}

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer runs every handler with all signals blocked: a jump that keeps the mask leaves
// SIGBUS blocked whatever the handlers do.
constexpr int kSaveMask[] = {1};
#else
constexpr int kSaveMask[] = {0, 1};
#endif

TEST(BusFault, AHostGuardThatJumpsOutOfTheHandlerRecoversFromFaultAfterFault) {
    for (const int saveMask : kSaveMask) {
        SCOPED_TRACE(saveMask ? "sigsetjmp saving the mask" : "setjmp keeping the mask");
        const std::string tag = std::to_string(getpid()) + "_" + std::to_string(saveMask);
        const std::string own = "/dev/shm/TvBusFaultGuard_" + tag;
        sharedCounter()->store(0);
        const int status = runChild("TvBusFaultGuard_" + tag, [&] {
            installHostHandler(jumpingGuard, SA_NODEFER);
            Host host;
            if (!startBothEditions(host)) return 10;
            host.play(0.5);
            for (volatile int i = 0; i < 3; i = i + 1) {
                if (sigsetjmp(gGuard, saveMask) == 0) {
                    touchCutFile(own);
                    return 40;  // the guard never jumped
                }
                ::unlink(own.c_str());
            }
            host.play(0.2);
            return sharedCounter()->load() == 3 ? 0 : 41;
        });
        EXPECT_EQ(status, 0) << describe(status);
        EXPECT_EQ(sharedCounter()->load(), 3);
    }
}

// A host sets SIGBUS back to the default action after the bundle put its handler in: the next
// instance puts the handler back, and a cut segment leaves the host running.
TEST(BusFault, AnInstanceStartedAfterTheHostResetTheHandlerGuardsTheBusAgain) {
    const std::string tag = std::to_string(getpid());
    const std::string segment = "/dev/shm/TvBusFaultReset_" + tag + "_" + std::to_string(geteuid());
    const int status = runChild("TvBusFaultReset_" + tag, [&] {
        Host host;
        if (!host.add(1, instanceId(1, 1))) return 10;
        signal(SIGBUS, SIG_DFL);
        if (!host.add(1, instanceId(1, 0))) return 11;
        host.play(2.5);
        if (::truncate(segment.c_str(), 0) != 0) return 21;
        host.play(2.5);
        struct stat st = {};
        if (::stat(segment.c_str(), &st) != 0 || uint64_t(st.st_size) < busfmt::kSegmentSize) return 22;
        return 0;
    });
    EXPECT_EQ(status, 0) << describe(status);
}

// ---------------------------------------------------------------------------------------------
// Hosts that do things of their own with SIGBUS while both editions run

// Calls of the host's handlers and how far a child got, one row per child, seen across the fork.
struct Tally {
    std::atomic<int> reporter, later, scope, stage;
};
Tally* gTally = nullptr;  // the child's own row

Tally* tallies(std::size_t n) {
    static auto* rows = static_cast<Tally*>(
        mmap(nullptr, 64 * sizeof(Tally), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    if (n > 64) return nullptr;
    for (std::size_t i = 0; i < 64; ++i) new (&rows[i]) Tally{{0}, {0}, {0}, {0}};
    return rows;
}

// A handler called this often for one fault would never end: the child stops.
void countOrStop(std::atomic<int>& calls) {
    if (calls.fetch_add(1) + 1 >= 5) _exit(30);
}

// A one-shot crash reporter installed before the plug-ins are loaded: notes the crash and returns.
void reporterHandler(int, siginfo_t*, void*) { countOrStop(gTally->reporter); }
// The host's scope guard around creating an instance: recovers any fault.
void scopeHandler(int, siginfo_t* info, void*) {
    countOrStop(gTally->scope);
    if (info->si_code > 0) mapZeroPageAt(info);
}

// Handlers a host puts in while the instances run, in place of `gReplaced`.
struct sigaction gReplaced;
// Recovers every fault itself and never passes anything on.
void neverPassesOn(int, siginfo_t* info, void*) {
    countOrStop(gTally->later);
    if (info->si_code > 0) mapZeroPageAt(info);
}
// Notes the crash and calls the action it replaced as the kernel would have (as JVMs chain).
void chainsBack(int sig, siginfo_t* info, void* context) {
    countOrStop(gTally->later);
    const struct sigaction old = gReplaced;
    if (old.sa_handler == SIG_DFL || old.sa_handler == SIG_IGN) {
        signal(sig, SIG_DFL);
        return;
    }
    sigset_t block = old.sa_mask, saved;
    if (!(old.sa_flags & SA_NODEFER)) sigaddset(&block, sig);
    pthread_sigmask(SIG_BLOCK, &block, &saved);
    if (old.sa_flags & SA_SIGINFO)
        old.sa_sigaction(sig, info, context);
    else
        old.sa_handler(sig);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}
// Notes the crash, puts the action it replaced back and returns, so that a fault repeats into it
// and a sent signal is sent again (as Breakpad and Crashpad do).
void restoresAndReturns(int sig, siginfo_t* info, void*) {
    countOrStop(gTally->later);
    sigaction(sig, &gReplaced, nullptr);
    if (info->si_code <= 0) syscall(SYS_tgkill, getpid(), syscall(SYS_gettid), sig);
}

enum class HostAct {
    ResetsToDefault,
    IgnoresIt,
    RestoresAfterScopedCreation,
    AddsOneThatNeverPassesOn,
    AddsOneThatChainsBack,
    PutsItsChainingOneInFrontAgain,
    AddsOneThatRestoresAndReturns,
    SendsToOneShotReporter,
};

struct HostCase {
    const char* name;
    HostAct act;
    bool reporterBefore;  // a one-shot reporter is installed before loading
    bool diesOnOwnFault;  // a fault of the host's own then ends the process; else a handler recovers it
    int reporterCalls, laterCalls;
};

const HostCase kHostCases[] = {
    {"the host sets the default action", HostAct::ResetsToDefault, false, true, 0, 0},
    {"the host ignores SIGBUS", HostAct::IgnoresIt, false, true, 0, 0},
    {"a scoped guard around each creation puts a one-shot reporter back", HostAct::RestoresAfterScopedCreation,
     true, true, 1, 0},
    {"a handler put in after ours never passes anything on", HostAct::AddsOneThatNeverPassesOn, true, false, 0, 1},
    {"a reporter put in after ours chains to the action it replaced", HostAct::AddsOneThatChainsBack, false, true,
     0, 1},
    {"a reporter put in after ours puts itself in front again, chaining to what it replaced each time",
     HostAct::PutsItsChainingOneInFrontAgain, false, true, 0, 1},
    {"a reporter put in after ours restores the action it replaced and returns",
     HostAct::AddsOneThatRestoresAndReturns, true, true, 1, 1},
    {"a sent SIGBUS consumes a one-shot reporter", HostAct::SendsToOneShotReporter, true, true, 1, 0},
};

// Plays until a housekeeping tick of an instance put the guard's handler in front again: the action
// in front changes (a tick puts ours in front of the host's, or ours again as a fresh copy). False
// when none did (a hang guard only).
bool playUntilATick(Host& host) {
    struct sigaction before = {};
    sigaction(SIGBUS, nullptr, &before);
    return host.playUntil([&] {
        struct sigaction now = {};
        sigaction(SIGBUS, nullptr, &now);
        return now.sa_sigaction != before.sa_sigaction || now.sa_flags != before.sa_flags;
    });
}

// Both editions loaded (`first` first, `global`: into the global scope), each instance taking the
// other as its source; the host does what `c` says; then another process cuts the bus segment, and
// at last the host faults on a file of its own.
int hostDoesItsOwnThing(const HostCase& c, int first, bool global, const std::string& segment,
                        const std::string& own) {
    signal(SIGBUS, SIG_DFL);  // a sanitizer's own handler would end every chain
    if (c.reporterBefore) installHostHandler(reporterHandler, SA_RESETHAND);
    Host host;
    auto create = [&](int edition) {
        const bool scoped = c.act == HostAct::RestoresAfterScopedCreation;
        struct sigaction saved = {};
        if (scoped) installHostHandler(scopeHandler, 0, &saved);
        const bool made = host.add(edition, instanceId(1 - edition, 0), global);
        if (scoped) sigaction(SIGBUS, &saved, nullptr);
        return made;
    };
    if (!create(first) || !create(1 - first)) return 10;
    host.play(0.5);
    auto putIn = [](void (*handler)(int, siginfo_t*, void*)) { installHostHandler(handler, 0, &gReplaced); };
    switch (c.act) {
    case HostAct::ResetsToDefault: signal(SIGBUS, SIG_DFL); break;
    case HostAct::RestoresAfterScopedCreation: break;
    case HostAct::AddsOneThatNeverPassesOn: putIn(neverPassesOn); break;
    case HostAct::IgnoresIt: signal(SIGBUS, SIG_IGN); break;
    case HostAct::AddsOneThatChainsBack: putIn(chainsBack); break;
    case HostAct::PutsItsChainingOneInFrontAgain:
        putIn(chainsBack);
        if (!playUntilATick(host)) return 12;
        putIn(chainsBack);  // now keeps the handler that went in front of it
        break;
    case HostAct::AddsOneThatRestoresAndReturns: putIn(restoresAndReturns); break;
    case HostAct::SendsToOneShotReporter: kill(getpid(), SIGBUS); break;
    }
    if (c.act == HostAct::SendsToOneShotReporter) {
        // The reporter takes the sent signal; the cut comes right after it.
        for (int i = 0; i < 200 && gTally->reporter.load() == 0; ++i) host.play(0.01);
        if (gTally->reporter.load() != 1) return 11;
    } else if (!playUntilATick(host)) {
        return 12;
    }
    const int reporter = gTally->reporter.load(), later = gTally->later.load();
    if (::truncate(segment.c_str(), 0) != 0) return 21;
    host.play(2.5);
    struct stat st = {};
    if (::stat(segment.c_str(), &st) != 0 || uint64_t(st.st_size) < busfmt::kSegmentSize) return 22;
    // The faults of the bus never reach a handler of the host's.
    if (gTally->reporter.load() != reporter || gTally->later.load() != later || gTally->scope.load() != 0) return 23;
    gTally->stage.store(1);
    if (!touchCutFile(own)) return 24;
    return 0;
}

TEST(BusFault, WhateverTheHostDoesWithSigbusBothEditionsAreGuardedAgainAndItsHandlersRunAsTheKernelWould) {
    struct Run {
        const HostCase* c;
        int first;
        bool global;
    };
    std::vector<Run> runs;
    for (const HostCase& c : kHostCases)
        for (const int first : {1, 0}) runs.push_back({&c, first, first == 0});
    Tally* rows = tallies(runs.size());
    ASSERT_NE(rows, nullptr);
    std::vector<Child> children;
    const std::string tag = std::to_string(getpid());
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const std::string bus = "TvBusFaultHost_" + tag + "_" + std::to_string(i);
        const std::string segment = "/dev/shm/" + bus + "_" + std::to_string(geteuid());
        const std::string own = "/dev/shm/TvBusFaultHostOwn_" + tag + "_" + std::to_string(i);
        children.push_back({bus, [&, i, segment, own] {
                                gTally = &rows[i];
                                return hostDoesItsOwnThing(*runs[i].c, runs[i].first, runs[i].global, segment, own);
                            }});
    }
    const std::vector<int> status = runChildren(children, 90.0);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const HostCase& c = *runs[i].c;
        SCOPED_TRACE(std::string(c.name) + (runs[i].first == 0 ? ", JoxQel loaded first into the global scope"
                                                                : ", ZavJoxQel loaded first"));
        if (c.diesOnOwnFault) {
            EXPECT_TRUE(WIFSIGNALED(status[i]) && WTERMSIG(status[i]) == SIGBUS && rows[i].stage.load() == 1)
                << describe(status[i]) << ", stage " << rows[i].stage.load();
        } else {
            EXPECT_EQ(status[i], 0) << describe(status[i]);
        }
        EXPECT_EQ(rows[i].reporter.load(), c.reporterCalls);
        EXPECT_EQ(rows[i].later.load(), c.laterCalls);
        EXPECT_EQ(rows[i].scope.load(), 0);
        ::unlink(("/dev/shm/TvBusFaultHostOwn_" + tag + "_" + std::to_string(i)).c_str());
    }
}

// ---------------------------------------------------------------------------------------------
// Signals whose handlers jump out while ours runs

sigjmp_buf gJump;
std::atomic<long> gArmed{0};  // the thread whose guarded access the host's guard jumps out of
std::atomic<long> gGuardCalls{0}, gJumps{0};
std::atomic<long> gCutIns{0};  // calls for a signal that cut in (sent, or the watchdog's)

long threadId() { return syscall(SYS_gettid); }

// The host's guard (for SIGBUS, and for its watchdog's SIGALRM): jumps back out of the armed
// thread's guarded access; returns on any other thread.
void jumpOutOfGuardedAccess(int sig, siginfo_t* info, void*) {
    gGuardCalls.fetch_add(1);
    if (sig != SIGBUS || info->si_code <= 0) gCutIns.fetch_add(1);
    if (gArmed.load() != threadId()) return;
    gArmed.store(0);
    gJumps.fetch_add(1);
    siglongjmp(gJump, 1);
}

constexpr long kJumps = 1000;  // out of the faulting thread's guarded access
constexpr long kCutIns = 200;  // signals that cut in

struct JumpCase {
    const char* name;
    bool editions[2];  // JoxQel, ZavJoxQel
    bool watchdog;     // a 30-microsecond SIGALRM that jumps out; else another thread sends SIGBUS
};

// A host guard installed before loading jumps out of faults on a cut file of the host's own, while
// signals whose handlers jump out too land in the middle of ours; then every instance is destroyed.
int jumpOutWhileGuarding(const JumpCase& c) {
    installHostHandler(jumpOutOfGuardedAccess, SA_NODEFER);
    // The watchdog's own signal waits while its handler runs.
    installHostHandler(jumpOutOfGuardedAccess, 0, nullptr, SIGALRM);
    // Only the faulting thread takes the watchdog's signal (the instances' threads inherit the block).
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
    Host host;
    for (int e = 0; e < 2; ++e)
        if (c.editions[e] && !host.add(e, instanceId(c.editions[1 - e] ? 1 - e : e, 0))) return 10;
    host.play(0.3);

    const std::string own = "/dev/shm/TvBusFaultJump_" + std::to_string(getpid());
    const int fd = ::open(own.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ftruncate(fd, 4096) != 0) return 11;
    auto* p = static_cast<volatile char*>(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    ::unlink(own.c_str());
    if (p == MAP_FAILED || ftruncate(fd, 0) != 0) return 12;

    std::atomic<bool> stop{false};
    std::atomic<long> faulter{0};
    std::thread faults([&] {
        pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
        faulter.store(threadId());
        while (!stop.load()) {
            if (sigsetjmp(gJump, 1) == 0) {
                gArmed.store(threadId());
                p[0] = 1;  // faults; the host's guard jumps back here
            }
            gArmed.store(0);
        }
        pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
    });
    while (faulter.load() == 0) std::this_thread::yield();
    std::thread sender;
    if (c.watchdog) {
        const itimerval every30us = {{0, 30}, {0, 30}};
        setitimer(ITIMER_REAL, &every30us, nullptr);
    } else {
        // One signal at a time: the next goes once the host's guard took a signal since the last was
        // sent (that one, or a fault's SIGBUS it merged with while that was pending).
        sender = std::thread([&] {
            while (!stop.load()) {
                const long seen = gGuardCalls.load();
                syscall(SYS_tgkill, getpid(), faulter.load(), SIGBUS);
                for (int i = 0; i < 1000 && gGuardCalls.load() == seen && !stop.load(); ++i) std::this_thread::yield();
            }
        });
    }
    // Until the host's guard jumped out of the faulting thread and took the signals that cut in, a
    // count of each, however long they take (the limit is a hang guard, well inside the one that
    // tells a child that hangs).
    const bool counted = waitUntil([] { return gJumps.load() >= kJumps && gCutIns.load() >= kCutIns; }, 30.0,
                                   std::chrono::milliseconds(1));
    stop.store(true);
    if (sender.joinable()) sender.join();
    faults.join();
    const itimerval off = {};
    setitimer(ITIMER_REAL, &off, nullptr);
    if (!counted) return 13;
    // Leaving the bus must not wait for a handler that was jumped out of.
    host.runs.clear();
    host.modules[0].reset();
    host.modules[1].reset();
    return 0;
}

TEST(BusFault, ASignalWhoseHandlerJumpsOutOfOursNeverHoldsUpLeavingTheBus) {
    const JumpCase cases[] = {
#if !defined(__SANITIZE_THREAD__)
        // ThreadSanitizer runs a SIGBUS handler at once, also when another thread sent the signal
        // while this one was inside the sanitizer's own locks: the handler's first atomic waits for
        // them for good.
        {"JoxQel, a thread sends SIGBUS", {true, false}, false},
        {"ZavJoxQel, a thread sends SIGBUS", {false, true}, false},
        {"both editions, a thread sends SIGBUS", {true, true}, false},
#endif
        {"JoxQel, a SIGALRM watchdog", {true, false}, true},
        {"ZavJoxQel, a SIGALRM watchdog", {false, true}, true},
        {"both editions, a SIGALRM watchdog", {true, true}, true},
    };
    std::vector<Child> children;
    const std::string tag = std::to_string(getpid());
    for (std::size_t i = 0; i < std::size(cases); ++i)
        children.push_back({"TvBusFaultJump_" + tag + "_" + std::to_string(i), [&, i] { return jumpOutWhileGuarding(cases[i]); }});
    const std::vector<int> status = runChildren(children, 60.0);
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(status[i], 0) << cases[i].name << ": " << describe(status[i]);
}

} // namespace
