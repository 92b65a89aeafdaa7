// Accesses of threads that block SIGBUS, when a host's handler jumps out of them. A SIGBUS sent to
// such a thread inside an access is held by the guard and sent again once the access ends; a thread
// jumped out of an access before its end gets what was held at its next access, and a thread that
// ended so gives its window up to the next thread that needs one, with nothing of what it held.
// An access costs the mask query, and on a thread that blocks SIGBUS the two mask changes, and no
// other system call. Each case runs in a child process of its own (it installs handlers and ends
// threads that leave state behind).
#include "sharing/BusFaultGuard.h"

#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<int> gHostCalls{0};
// The host's own SIGBUS handler, behind the guard: nothing sent here may reach it.
void hostBusHandler(int, siginfo_t*, void*) { gHostCalls.fetch_add(1); }

// The host's handler of another signal: jumps back out of the thread's armed stretch.
thread_local sigjmp_buf tJump;
void jumpOut(int) { siglongjmp(tJump, 1); }

long threadId() { return syscall(SYS_gettid); }

void blockBus() {
    sigset_t bus;
    sigemptyset(&bus);
    sigaddset(&bus, SIGBUS);
    pthread_sigmask(SIG_BLOCK, &bus, nullptr);
}

// The SIGBUS pending on the calling thread (which blocks it), taken with the kernel's own wait (the C
// library's calls SI_TKILL SI_USER): 1 sent to it by this process, 0 none, -1 another.
int takePendingBus() {
    sigset_t bus;
    sigemptyset(&bus);
    sigaddset(&bus, SIGBUS);
    siginfo_t info = {};
    const timespec none = {0, 0};
    if (syscall(SYS_rt_sigtimedwait, &bus, &info, &none, 8) != SIGBUS) return 0;
    return info.si_code == SI_TKILL && info.si_pid == getpid() ? 1 : -1;
}

// On a thread that blocks SIGBUS: an access in which a SIGBUS is sent to the thread, then the
// host's other handler jumps out of it (the mask saved outside, SIGBUS blocked, comes back).
void jumpOutOfAnAccessHoldingASignal() {
    if (sigsetjmp(tJump, 1) == 0) {
        const busguard::Access access;
        syscall(SYS_tgkill, getpid(), threadId(), SIGBUS);
        syscall(SYS_tgkill, getpid(), threadId(), SIGUSR1);
    }
}

enum class After { SameThreadAccessesAgain, ThreadsEndedThenAnotherAccesses };

// Exit codes: 0 as meant; 10 set-up; 11 a sent signal reached the host's handler (not held: no
// window, or none found); 12 a signal an ended thread held reached another thread; 13 a held signal
// was lost, or sent again before the thread's next access.
int jumpedOutOfAnAccess(After after) {
    struct sigaction host = {};
    host.sa_sigaction = hostBusHandler;
    host.sa_flags = SA_SIGINFO;
    sigemptyset(&host.sa_mask);
    sigaction(SIGBUS, &host, nullptr);
    signal(SIGUSR1, jumpOut);
    const int fd = memfd_create("guarded", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, 4096) != 0) return 10;
    void* m = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (m == MAP_FAILED || busguard::protect(m, 4096, fd) < 0) return 10;
    blockBus();
    if (after == After::SameThreadAccessesAgain) {
        jumpOutOfAnAccessHoldingASignal();
        if (gHostCalls.load() != 0) return 11;
        if (takePendingBus() != 0) return 13;
        { const busguard::Access again; }
        if (gHostCalls.load() != 0) return 11;
        return takePendingBus() == 1 ? 0 : 13;
    }
    // More threads than the guard has windows, each jumped out holding a signal sent to it, and ended.
    for (int i = 0; i < 1100; ++i) {
        std::thread t([] {
            blockBus();
            jumpOutOfAnAccessHoldingASignal();
        });
        t.join();
    }
    if (gHostCalls.load() != 0) return 11;
    { const busguard::Access fresh; }
    if (takePendingBus() != 0) return 12;
    {
        const busguard::Access fresh;
        syscall(SYS_tgkill, getpid(), threadId(), SIGBUS);
    }
    if (gHostCalls.load() != 0) return 11;
    return takePendingBus() == 1 ? 0 : 13;
}

TEST(BusAccess, AHeldSignalOutlivesAJumpOutAndNeverReachesAnotherThread) {
    struct Row {
        After after;
        const char* name;
    };
    const Row rows[] = {
        {After::SameThreadAccessesAgain, "the thread's next access sends again what it held"},
        {After::ThreadsEndedThenAnotherAccesses, "threads that ended so leave windows to another thread"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(testsupport::runInChild([&] { return jumpedOutOfAnAccess(row.after); }), "exit 0");
    }
}

// ---------------------------------------------------------------------------------------------
// What an access costs in system calls, counted by a tracer (the parent) between marks the child
// makes with a call it makes nowhere else.

void mark() { syscall(SYS_getppid); }

// The traced child: a guarded mapping, SIGBUS blocked or not, then a mark before and after each of
// two accesses in a row (the first finds the thread no window yet, the second after it gave one back).
[[noreturn]] void accessesBetweenMarks(bool blocksBus) {
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(10);
    const int fd = memfd_create("guarded", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, 4096) != 0) _exit(10);
    void* m = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (m == MAP_FAILED || busguard::protect(m, 4096, fd) < 0) _exit(10);
    if (blocksBus) blockBus();
    raise(SIGSTOP);  // the tracer starts counting from here
    mark();
    { const busguard::Access first; }
    mark();
    { const busguard::Access second; }
    mark();
    _exit(0);
}

std::string nameOf(uint64_t nr) {
    switch (nr) {
    case SYS_rt_sigprocmask: return "rt_sigprocmask";
    case SYS_rt_sigaction: return "rt_sigaction";
    case SYS_gettid: return "gettid";
    case SYS_getpid: return "getpid";
    case SYS_tgkill: return "tgkill";
    default: return "syscall " + std::to_string(nr);
    }
}

// Traces the child to its end; returns the calls between each two of its marks, one line per
// stretch ("" when the tracing failed).
std::string callsBetweenMarks(pid_t child) {
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) return "";
    ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    std::vector<std::string> stretches;
    int marks = 0;
    int deliver = 0;
    for (;;) {
        if (ptrace(PTRACE_SYSCALL, child, nullptr, deliver) != 0 || waitpid(child, &status, 0) != child) return "";
        deliver = 0;
        if (WIFEXITED(status) || WIFSIGNALED(status)) break;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            deliver = WSTOPSIG(status) == SIGSTOP ? 0 : WSTOPSIG(status);
            continue;
        }
        __ptrace_syscall_info info = {};
        if (ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info) <= 0) return "";
        if (info.op != PTRACE_SYSCALL_INFO_ENTRY) continue;
        if (info.entry.nr == SYS_getppid) {
            if (++marks <= 2) stretches.emplace_back();
            continue;
        }
        if (marks == 1 || marks == 2) stretches.back() += (stretches.back().empty() ? "" : " ") + nameOf(info.entry.nr);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || stretches.size() < 2) return "";
    return stretches[0] + " | " + stretches[1];
}

TEST(BusAccess, AnAccessMakesOnlyTheMaskCallsItNeeds) {
    struct Row {
        bool blocksBus;
        const char* calls;  // of the first access | of the second
    };
    const Row rows[] = {
        // The mask query; on a thread that blocks SIGBUS, letting it through and blocking it again.
        {true, "rt_sigprocmask rt_sigprocmask rt_sigprocmask | rt_sigprocmask rt_sigprocmask rt_sigprocmask"},
        {false, "rt_sigprocmask | rt_sigprocmask"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.blocksBus ? "a thread that blocks SIGBUS" : "a thread that lets SIGBUS through");
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) accessesBetweenMarks(row.blocksBus);
        EXPECT_EQ(callsBetweenMarks(pid), row.calls);
        kill(pid, SIGKILL);  // a child left stopped when the tracing failed
        waitpid(pid, nullptr, 0);
    }
}

} // namespace
