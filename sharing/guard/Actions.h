#pragma once
// SIGBUS actions as the kernel keeps them, in a form small enough to keep on a signal handler's
// stack, and the thread's signal mask, changed through the kernel directly.
#include <signal.h>

#include <cstdint>

namespace busguard {

using Handler = void (*)(int, siginfo_t*, void*);

// One action: what sigaction() installs for a signal (a handler with its flags and mask, the
// default action, or the ignoring action).
struct Action {
    uintptr_t handler = 0;  // the handler (sa_handler or sa_sigaction), or SIG_DFL / SIG_IGN
    uint64_t mask = 0;      // signals blocked while it runs: signal s is bit s - 1
    int flags = 0;          // sa_flags, without the C library's own
};

// Masks: signal s is bit s - 1, as the kernel keeps them.
constexpr uint64_t bit(int sig) { return uint64_t(1) << (sig - 1); }
uint64_t maskOf(const sigset_t& set);
// Every signal the C library lets a program block (its own two internal signals left out).
uint64_t everySignal();

inline bool isDefault(const Action& a) { return a.handler == reinterpret_cast<uintptr_t>(SIG_DFL); }
inline bool isIgnored(const Action& a) { return a.handler == reinterpret_cast<uintptr_t>(SIG_IGN); }
inline bool isHandler(const Action& a) { return !isDefault(a) && !isIgnored(a); }
// Same action: same handler, flags and mask (the default and the ignoring action by themselves:
// the kernel keeps the flags of a one-shot action it reset to the default).
bool sameAction(const Action& a, const Action& b);
Action defaultAction();

// The action installed for SIGBUS now (the default when it cannot be read). Any thread.
Action installedAction();
// Installs `a` for SIGBUS, with what it replaced in `old` when given; false when refused. Any
// thread, signal handlers included.
bool installAction(const Action& a, Action* old = nullptr);
// Calls the handler of `a` as the kernel would (in its SA_SIGINFO form or not).
void callAction(const Action& a, int sig, siginfo_t* info, void* context);

// The calling thread's mask: sets it as `how` says (SIG_BLOCK, SIG_UNBLOCK, SIG_SETMASK) and
// returns the one before. Signal handlers included.
uint64_t changeMask(int how, uint64_t set);
inline uint64_t currentMask() { return changeMask(SIG_BLOCK, 0); }

} // namespace busguard
