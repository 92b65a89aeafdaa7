#pragma once
// Accesses: stretches of code that touch a bus mapping.
//
// A fault on a thread that blocks SIGBUS kills the process whatever handler is installed, so every
// bus access lets SIGBUS through on such a thread for its while. A SIGBUS sent meanwhile (kill,
// tgkill) would then reach the host's handler where the host meant it to wait: the handler holds it
// in the thread's window and the access's end sends it again, once the thread blocks SIGBUS again,
// to the thread or the process it was sent to.
//
// What an access costs: the mask query; on a thread that blocks SIGBUS the two mask changes as well,
// a claim of a window near the one the thread's id hashes to and its release (no other system call).
// The access lets SIGBUS through whenever mappings are registered, without asking whether our
// handler is in front: within a second after a host changed SIGBUS (until the next tick puts ours
// back), a SIGBUS sent to such a thread during an access may reach the host's handler on that thread.
#include <signal.h>

namespace busguard {

// Cookies of an access that left the mask alone, or let SIGBUS through without a window.
constexpr int kNoCookie = -1;
constexpr int kOpenedBare = -2;

// Begins an access on the calling thread; the cookie goes to leaveAccess. Any thread (audio
// included): no allocation, no lock.
int enterAccess();
void leaveAccess(int cookie);
// The same without a window: for a copy whose handler holds nothing (an earlier build's).
int enterAccessBare();
void leaveAccessBare(int cookie);

// Keeps a SIGBUS sent to a thread that is inside an access; true when held. Signal handler.
bool holdForAccess(const siginfo_t* info);

} // namespace busguard
