#include "framework/OwnThreadSignals.h"

#include <pthread.h>

#include <initializer_list>

namespace iplug {

OwnThreadSignals::OwnThreadSignals() {
    sigset_t quiet;
    sigfillset(&quiet);
    for (int fault : {SIGSEGV, SIGILL, SIGFPE, SIGTRAP, SIGSYS}) sigdelset(&quiet, fault);
    pthread_sigmask(SIG_BLOCK, &quiet, &saved_);
}

OwnThreadSignals::~OwnThreadSignals() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

} // namespace iplug
