#include "sharing/guard/Accesses.h"

#include "sharing/guard/Actions.h"
#include "sharing/guard/Mappings.h"
#include "sharing/guard/ThreadTable.h"

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace busguard {
namespace {

// ---------------------------------------------------------------------------------------------
// Windows
//
// A thread inside an access owns a window: one of the kReach windows from the one its id hashes
// to, taken at the access's start with one compare-exchange (the next one when that is taken) and
// given back at its end. A window is small (owner and held bits), so an access touches a cache line
// or two; the signals a window holds lie in a table of their own, touched only when one is held.
//
// A thread that jumped out of an access (a handler's siglongjmp) leaves its window taken: its next
// access finds it among the same kReach windows, sends again what it held (SIGBUS is blocked again
// by then) and uses it again. The window of a thread that ended so is taken over by a thread that
// finds every window in its reach taken.

constexpr int kWindows = 1024;
constexpr int kReach = 8;
struct Window {
    std::atomic<long> tid{0};  // the owner's kernel thread id, 0: free
    std::atomic<int> held{0};  // bit 0: a signal sent to the thread, bit 1: one sent to the process
};
Window gWindows[kWindows];
// As the kernel keeps one pending signal per target, a window holds one of each: written by the
// owner's own handler, read by the owner itself.
siginfo_t gHeld[kWindows][2];

// The calling thread's kernel id without a system call: the C library makes the id of the thread's
// CPU-time clock from the id it keeps for the thread, in the kernel's encoding ((~tid << 3) | 6).
// Signal handlers included (no lock, nothing but arithmetic).
long ownThreadId() {
    clockid_t clock;
    if (pthread_getcpuclockid(pthread_self(), &clock) != 0 || (clock & 7) != 6) return threadId();
    return ~(static_cast<long>(clock) >> 3);
}

// The window the thread's id hashes to (Fibonacci hashing: threads started one after another
// land apart, not on one cache line).
int homeOf(long tid) { return static_cast<int>((static_cast<uint32_t>(tid) * 2654435769u) >> 22); }
static_assert(kWindows == 1 << 10, "homeOf gives ten bits");

Window& windowAt(int home, int step) { return gWindows[(home + step) % kWindows]; }
int indexOf(const Window& w) { return static_cast<int>(&w - gWindows); }

// The window `tid` owns, null when it owns none.
Window* windowOf(long tid) {
    const int home = homeOf(tid);
    for (int i = 0; i < kReach; ++i)
        if (windowAt(home, i).tid.load() == tid) return &windowAt(home, i);
    return nullptr;
}

// Sends the signals `w` holds again and empties it, with the information they came with: the one
// sent to the thread to `toThread` (which blocks SIGBUS now; 0: the thread ended, and the signal with
// it, as the kernel drops a pending signal of a thread that ends), the one sent to the process to the
// process. The kernel lets only the thread whose id is the process's id queue a kill()'s information
// to the process: another thread sends it with kill(), which names this process as the sender. System
// calls only when something is held.
void sendHeldAgain(Window& w, long toThread) {
    const int held = w.held.load();
    if (held == 0) return;
    std::atomic_signal_fence(std::memory_order_acquire);
    const siginfo_t* info = gHeld[indexOf(w)];
    if ((held & 1) && toThread != 0) syscall(SYS_rt_tgsigqueueinfo, getpid(), toThread, SIGBUS, &info[0]);
    if ((held & 2) && syscall(SYS_rt_sigqueueinfo, getpid(), SIGBUS, &info[1]) != 0) kill(getpid(), SIGBUS);
    w.held.store(0);
}

// A window taken for `tid`: a free one in its reach, else one whose owner ended; null when none can
// be had.
Window* takeWindow(long tid) {
    const int home = homeOf(tid);
    for (int i = 0; i < kReach; ++i) {
        long owner = 0;
        if (windowAt(home, i).tid.compare_exchange_strong(owner, tid)) return &windowAt(home, i);
    }
    for (int i = 0; i < kReach; ++i) {
        Window& w = windowAt(home, i);
        long owner = w.tid.load();
        const int savedErrno = errno;
        const bool ended = owner != 0 && syscall(SYS_tgkill, getpid(), owner, 0) == -1 && errno == ESRCH;
        errno = savedErrno;
        if (ended && w.tid.compare_exchange_strong(owner, tid)) {
            sendHeldAgain(w, 0);
            return &w;
        }
    }
    return nullptr;
}

} // namespace

bool holdForAccess(const siginfo_t* info) {
    Window* w = windowOf(ownThreadId());
    if (!w) return false;
    const int kind = info->si_code == SI_TKILL ? 0 : 1;
    if (!(w->held.load() & (1 << kind))) {
        std::memcpy(&gHeld[indexOf(*w)][kind], info, sizeof(siginfo_t));
        std::atomic_signal_fence(std::memory_order_release);
        w->held.fetch_or(1 << kind);
    }
    return true;  // a second one of a kind merges with the first, as a pending signal would
}

int enterAccess() {
    // 1. Nothing to guard, or the thread leaves SIGBUS open: nothing to do.
    if (mappingsInUse() == 0 || !(currentMask() & bit(SIGBUS))) return kNoCookie;
    // 2. Its window: the one a jump-out left behind gives back what it held first.
    const long tid = ownThreadId();
    Window* w = windowOf(tid);
    if (w)
        sendHeldAgain(*w, tid);
    else
        w = takeWindow(tid);
    // 3. SIGBUS through.
    changeMask(SIG_UNBLOCK, bit(SIGBUS));
    return w ? indexOf(*w) : kOpenedBare;
}

void leaveAccess(int cookie) {
    if (cookie == kNoCookie) return;
    changeMask(SIG_BLOCK, bit(SIGBUS));
    if (cookie < 0 || cookie >= kWindows) return;
    Window& w = gWindows[cookie];
    sendHeldAgain(w, w.tid.load());
    w.tid.store(0);
}

int enterAccessBare() {
    if (!(currentMask() & bit(SIGBUS))) return kNoCookie;
    changeMask(SIG_UNBLOCK, bit(SIGBUS));
    return kOpenedBare;
}

void leaveAccessBare(int cookie) {
    if (cookie != kNoCookie) changeMask(SIG_BLOCK, bit(SIGBUS));
}

} // namespace busguard
