/*
 * Builds one mask that blocks every signal except the six fault signals, and applies it either
 * added to the caller's mask for a scope or as a new thread's entire mask.
 */
#include "framework/OwnThreadSignals.h"

#include <pthread.h>

#include <initializer_list>

namespace iplug {
namespace {

// Every signal but the fault signals.
sigset_t hostSignals() {
    sigset_t quiet;
    sigfillset(&quiet);
    for (int fault : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS}) sigdelset(&quiet, fault);
    return quiet;
}

} // namespace

OwnThreadSignals::OwnThreadSignals() {
    const sigset_t quiet = hostSignals();
    // SIG_BLOCK only adds to the mask, and the previous mask is kept in saved_ for the destructor.
    pthread_sigmask(SIG_BLOCK, &quiet, &saved_);
}

OwnThreadSignals::~OwnThreadSignals() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

void OwnThreadSignals::setForThisThread() {
    const sigset_t quiet = hostSignals();
    pthread_sigmask(SIG_SETMASK, &quiet, nullptr);
}

} // namespace iplug
