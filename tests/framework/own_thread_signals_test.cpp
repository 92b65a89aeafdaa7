// Threads the instances start (the housekeeping timer here) under OwnThreadSignals: whatever the
// creating thread blocks, they run with every signal blocked but the fault signals, so a fault in
// one of them outside our own code (a library's mapped file cut short by another process) reaches
// the host's handler as on any host thread; and the creating thread lets nothing through meanwhile.
#include "framework/OwnThreadSignals.h"
#include "framework/Timer.h"

#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace {

std::atomic<int> gFaults{0}, gSent{0};

// The host's crash handler for SIGBUS: counts, and maps a zero page over a page that faulted.
void hostHandler(int, siginfo_t* info, void*) {
    if (info->si_code <= 0) {
        gSent.fetch_add(1);
        return;
    }
    gFaults.fetch_add(1);
    const uintptr_t page = reinterpret_cast<uintptr_t>(info->si_addr) & ~uintptr_t(4095);
    mmap(reinterpret_cast<void*>(page), 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
}

// Every signal blocked but the fault signals (and the two the kernel never blocks).
bool isOwnThreadMask(const sigset_t& mask) {
    sigset_t want;
    sigfillset(&want);
    for (int open : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS, SIGKILL, SIGSTOP}) sigdelset(&want, open);
    for (int s = 1; s < NSIG; ++s)
        if (sigismember(&want, s) != sigismember(&mask, s)) return false;
    return true;
}

// Exit codes: 0 as meant; 10 set-up; 11 the fault did not reach the host's handler once; 12 the
// timer's thread runs with another mask; 13 a signal the creating thread blocks reached it.
enum Outcome { kLived = 0, kSetUpFailed = 10, kFaultNotOnce = 11, kWrongMask = 12, kCreatorLetThrough = 13 };

// In a child process: the creating thread blocks every signal (with a SIGBUS sent to it pending)
// or none, the host's handler is installed, and the housekeeping timer's thread touches a page of a
// file cut short.
int timerThreadMeetsACut(bool creatorBlocksEverything) {
    struct sigaction host = {};
    host.sa_sigaction = hostHandler;
    host.sa_flags = SA_SIGINFO;
    sigemptyset(&host.sa_mask);
    if (sigaction(SIGBUS, &host, nullptr) != 0) return kSetUpFailed;
    sigset_t creator;
    if (creatorBlocksEverything)
        sigfillset(&creator);
    else
        sigemptyset(&creator);
    pthread_sigmask(SIG_SETMASK, &creator, nullptr);
    if (creatorBlocksEverything) syscall(SYS_tgkill, getpid(), syscall(SYS_gettid), SIGBUS);
    const int fd = memfd_create("cut", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, 4096) != 0) return kSetUpFailed;
    void* m = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (m == MAP_FAILED || ftruncate(fd, 0) != 0) return kSetUpFailed;
    volatile char* page = static_cast<volatile char*>(m);
    sigset_t ran;
    std::atomic<bool> done{false};
    std::unique_ptr<iplug::Timer> timer(iplug::Timer::Create(
        [&](iplug::Timer&) {
            if (done.load()) return;
            pthread_sigmask(SIG_BLOCK, nullptr, &ran);
            page[0] = 1;
            done.store(true);
        },
        1));
    if (!timer) return kSetUpFailed;
    for (int i = 0; i < 10000 && !done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    timer.reset();
    if (gFaults.load() != 1) return kFaultNotOnce;
    if (!isOwnThreadMask(ran)) return kWrongMask;
    if (gSent.load() != 0) return kCreatorLetThrough;
    return kLived;
}

TEST(OwnThreadSignals, AThreadOfOursTakesAFaultToTheHostsHandlerWhateverItsCreatorBlocks) {
    struct Row {
        const char* name;
        bool creatorBlocksEverything;
    };
    const Row rows[] = {
        {"the creating thread blocks every signal", true},
        {"the creating thread blocks none", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(testsupport::runInChild([&] { return timerThreadMeetsACut(row.creatorBlocksEverything); }), "exit 0");
    }
}

} // namespace
