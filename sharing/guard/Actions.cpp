/*
 * Converts SIGBUS actions between the kernel's struct sigaction and the compact Action, whose mask
 * is the first 64-bit word of a sigset_t. installedAction and installAction read and replace the
 * action through fromKernel and its reverse. callAction invokes a stored handler in the form its
 * flags name. changeMask sets the thread's mask with the raw system call.
 */
#include "sharing/guard/Actions.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

namespace busguard {
namespace {

// The C library adds its own return path to every action it installs and reports it back.
#ifdef SA_RESTORER
constexpr int kLibraryFlags = SA_RESTORER;
#else
constexpr int kLibraryFlags = 0x04000000;
#endif

static_assert(sizeof(sigset_t) >= sizeof(uint64_t), "the first word of a signal set holds signals 1 to 64");

Action fromKernel(const struct sigaction& k) {
    Action a;
    // Which sigaction field holds the handler depends on SA_SIGINFO, so the flag picks the one
    // read here and written in installAction.
    a.handler = (k.sa_flags & SA_SIGINFO) ? reinterpret_cast<uintptr_t>(k.sa_sigaction)
                                           : reinterpret_cast<uintptr_t>(k.sa_handler);
    a.mask = maskOf(k.sa_mask);
    // The library's flag is stripped so that an action read back compares equal in sameAction with
    // the Action that was installed.
    a.flags = k.sa_flags & ~kLibraryFlags;
    return a;
}

} // namespace

uint64_t maskOf(const sigset_t& set) {
    uint64_t m;
    std::memcpy(&m, &set, sizeof(m));
    return m;
}

uint64_t everySignal() {
    sigset_t all;
    sigfillset(&all);
    return maskOf(all);
}

bool sameAction(const Action& a, const Action& b) {
    // For default or ignored actions, flags and mask are left out. A one-shot handler the kernel
    // reset keeps SA_RESETHAND yet still matches defaultAction().
    if (!isHandler(a) || !isHandler(b)) return isDefault(a) == isDefault(b) && isIgnored(a) == isIgnored(b);
    return a.handler == b.handler && a.flags == b.flags && a.mask == b.mask;
}

Action defaultAction() { return Action{}; }

__attribute__((noinline)) Action installedAction() {
    struct sigaction now = {};
    if (sigaction(SIGBUS, nullptr, &now) != 0) return defaultAction();
    return fromKernel(now);
}

__attribute__((noinline)) bool installAction(const Action& a, Action* old) {
    struct sigaction k = {}, before = {};
    if (a.flags & SA_SIGINFO)
        k.sa_sigaction = reinterpret_cast<Handler>(a.handler);
    else
        k.sa_handler = reinterpret_cast<void (*)(int)>(a.handler);
    k.sa_flags = a.flags;
    sigemptyset(&k.sa_mask);
    // Bit s-1 becomes signal s, so a mask of 0x80 adds signal 8.
    for (int s = 1; s <= 64; ++s)
        if (a.mask & bit(s)) sigaddset(&k.sa_mask, s);
    if (sigaction(SIGBUS, &k, old ? &before : nullptr) != 0) return false;
    if (old) *old = fromKernel(before);
    return true;
}

void callAction(const Action& a, int sig, siginfo_t* info, void* context) {
    if (a.flags & SA_SIGINFO)
        reinterpret_cast<Handler>(a.handler)(sig, info, context);
    else
        reinterpret_cast<void (*)(int)>(a.handler)(sig);
}

uint64_t changeMask(int how, uint64_t set) {
    uint64_t old = 0;
    // The raw system call with the kernel's 8-byte sets: no sanitizer or library bookkeeping in a
    // signal handler, and nothing large on its stack.
    syscall(SYS_rt_sigprocmask, how, &set, &old, sizeof(uint64_t));
    return old;
}

} // namespace busguard
