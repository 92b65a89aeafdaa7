#pragma once
// Threads of ours take none of the host's signals: a signal sent to the process (kill, a terminal's
// SIGINT) goes to a thread of the host's or waits for one, as it would without us. The fault signals
// (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS) stay open, so a fault in one of our threads
// (ours, or a library's: a font or cache file mapped and cut short by another process) reaches the
// host's crash handlers, and the bus fault guard repairs a cut of the bus there; such a signal sent to
// the process may be taken by one of our threads, as by any thread that leaves it open.
#include <signal.h>

#include <thread>

namespace iplug {

// Blocks every signal but the fault signals in the calling thread while it lives, adding to what it
// blocks (nothing it blocks is let through, not even for a moment), so that a thread started
// meanwhile takes none of the host's signals before it sets its own mask; puts the caller's mask
// back at the end. Any thread.
class OwnThreadSignals {
public:
    OwnThreadSignals();
    ~OwnThreadSignals();
    OwnThreadSignals(const OwnThreadSignals&) = delete;
    OwnThreadSignals& operator=(const OwnThreadSignals&) = delete;

    // Starts a thread of ours that runs `body` with every signal blocked but the fault signals,
    // whatever the caller blocks; throws std::system_error as std::thread does. Any thread.
    template <typename Body>
    static std::thread start(Body body) {
        const OwnThreadSignals quiet;
        return std::thread([body = std::move(body)]() mutable {
            setForThisThread();
            body();
        });
    }

private:
    // Sets the calling thread's mask to every signal blocked but the fault signals, whatever it
    // inherited. That thread.
    static void setForThisThread();

    sigset_t saved_;
};

} // namespace iplug
