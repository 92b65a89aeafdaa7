#pragma once
// Threads of ours take none of the host's signals: a signal sent to the process (kill, a terminal's
// SIGINT, a SIGBUS the host sends itself) goes to a thread of the host's or waits for one, as it
// would without us. The fault signals (SIGSEGV, SIGILL, SIGFPE, SIGTRAP, SIGSYS) stay open, so a
// fault of ours still reaches the host's crash handlers; SIGBUS is let through only while a thread
// touches a bus mapping (busguard::Access).
#include <signal.h>

namespace iplug {

// Blocks those signals in the calling thread while it lives, so that a thread started meanwhile
// starts with them blocked; puts the caller's mask back at the end. Any thread.
class OwnThreadSignals {
public:
    OwnThreadSignals();
    ~OwnThreadSignals();
    OwnThreadSignals(const OwnThreadSignals&) = delete;
    OwnThreadSignals& operator=(const OwnThreadSignals&) = delete;

private:
    sigset_t saved_;
};

} // namespace iplug
