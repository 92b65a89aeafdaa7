#pragma once
// One copy of the guard for the whole process.
//
// Each module carries a copy (its symbols are hidden), but all the modules of one process use one:
// the copy whose handler is installed, else the copy of the module loaded first, found through the
// tables each sharing edition exports beside the VST3 entry points. A copy that finds another copy's
// handler in front that it did not see when it chose (one loaded into another namespace) registers
// its mappings with that copy rather than take turns in front with it.
#include "sharing/guard/Actions.h"

#include <cstddef>

namespace busguard {

// The calls of one copy, with the accesses when it has them.
struct Copy {
    int (*protect)(void*, std::size_t, int);
    void (*release)(int);
    int (*ensure)();
    int (*lost)(int);
    void (*clearLost)(int);
    int (*enter)();  // null: an earlier build's copy, which does not know accesses
    void (*leave)(int);
    const void* table;  // what the module exports (tells copies apart)
};

// The copy this module uses, chosen at its first call. Any thread.
const Copy& copy();
// The copy whose handler `a` is, when it is another module's copy; false otherwise. Not in a
// signal handler.
bool otherCopyOf(const Action& a, Copy& c);

// What the exported tables call: the copy this module uses.
int fwdProtect(void* base, std::size_t size, int fd);
void fwdRelease(int ticket);
int fwdEnsure();
int fwdLost(int ticket);
void fwdClearLost(int ticket);
int fwdEnter();
void fwdLeave(int cookie);

} // namespace busguard
