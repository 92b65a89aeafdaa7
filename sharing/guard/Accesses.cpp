#include "sharing/guard/Accesses.h"

#include "sharing/guard/Actions.h"
#include "sharing/guard/Levels.h"
#include "sharing/guard/Mappings.h"
#include "sharing/guard/ThreadTable.h"

#include <atomic>
#include <cstring>

namespace busguard {
namespace {

// As the kernel keeps one pending signal per target, a window holds one of each.
constexpr int kWindows = 1024;
struct Window {
    std::atomic<long> tid{0};
    std::atomic<int> held{0};  // bit 0: a signal sent to the thread, bit 1: one sent to the process
    siginfo_t info[2];         // written by the thread's own handler, read by the thread itself
};
Window gWindows[kWindows];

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

} // namespace

bool holdForAccess(const siginfo_t* info) {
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

int enterAccess() {
    if (!(currentMask() & bit(SIGBUS))) return kNoCookie;
    // Nothing to guard, or ours is not in front (a host changed SIGBUS since the last tick): letting
    // SIGBUS through would hand a signal the host keeps waiting to its handler, here.
    if (mappingsInUse() == 0 || levelOf(installedAction()) < 0) return kNoCookie;
    const long tid = threadId();
    int slot = -1;
    // The thread's own window first: one left behind when something jumped out of an access gives
    // back what it held (SIGBUS is blocked again now) and serves again.
    if (Window* w = windowOf(tid)) {
        sendHeldAgain(*w);
        slot = static_cast<int>(w - gWindows);
    } else if (Window* w = takeEntry(gWindows, tid)) {
        w->held.store(0);
        slot = static_cast<int>(w - gWindows);
    }
    changeMask(SIG_UNBLOCK, bit(SIGBUS));
    return slot >= 0 ? slot : kOpenedBare;
}

void leaveAccess(int cookie) {
    if (cookie == kNoCookie) return;
    changeMask(SIG_BLOCK, bit(SIGBUS));
    if (cookie < 0 || cookie >= kWindows) return;
    Window& w = gWindows[cookie];
    sendHeldAgain(w);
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
