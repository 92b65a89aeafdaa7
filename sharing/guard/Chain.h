#pragma once
// The handler our levels install, and the chain it hands every SIGBUS that is not ours on to.
#include <signal.h>

#include <cstdint>

namespace busguard {

// What every level's handler calls: repairs a fault in a bus mapping, holds a SIGBUS sent to a
// thread inside an access, and hands anything else on from `level` as the kernel would have
// delivered it to the action that level stands for. Signal handler.
void onSignal(int level, int sig, siginfo_t* info, void* context);

} // namespace busguard
