#pragma once
// The calls of this module's own copy of the guard, as every copy exports them (Copies.h).
#include "sharing/guard/Actions.h"

#include <cstddef>

namespace busguard {

int ownProtect(void* base, std::size_t size, int fd);
void ownRelease(int ticket);
int ownEnsure();
int ownLost(int ticket);
void ownClearLost(int ticket);
int ownEnter();
void ownLeave(int cookie);

} // namespace busguard
