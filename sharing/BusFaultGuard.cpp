/*
 * Forwards each busguard call to its fwd counterpart and turns their int results into bool; an
 * Access takes a cookie from fwdEnter when built and hands it to fwdLeave when destroyed.
 */
#include "sharing/BusFaultGuard.h"

#include "sharing/guard/Copies.h"

namespace busguard {

int protect(void* base, std::size_t size, int fd) { return fwdProtect(base, size, fd); }

void release(int ticket) { fwdRelease(ticket); }

bool ensure() { return fwdEnsure() != 0; }

bool lost(int ticket) { return fwdLost(ticket) != 0; }

void clearLost(int ticket) { fwdClearLost(ticket); }

Access::Access() : cookie_(fwdEnter()) {}

Access::~Access() { fwdLeave(cookie_); }

} // namespace busguard
