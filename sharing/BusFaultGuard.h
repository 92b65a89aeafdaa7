#pragma once
// Keeps the process alive when another process shrinks a bus segment under our mappings.
//
// A shared file mapping whose file is cut short raises SIGBUS on the next access past the new end,
// on whatever thread touches it (the audio thread in the ring write). Nothing can stop a peer of
// the same user from cutting a file in /dev/shm (tmpfs files cannot be sealed), so every bus
// mapping is registered here: a SIGBUS inside a registered mapping maps anonymous zero pages over
// the lost part (the access then completes on those private pages), marks the mapping lost and
// returns; the bus owner's housekeeping sees the mark and maps the segment again. Every other
// SIGBUS goes on to the action that was installed before ours (the host's handler, another module's,
// or the default action) as the kernel would have delivered it: with its mask, its one-shot reset
// and its calling form, and with nothing of ours left blocked should it jump out.
//
// Each module carries its own copy (symbols are hidden): two editions loaded into one process
// install two handlers, the later one passing on to the earlier.
#include <cstddef>

namespace busguard {

// Registers the read-write mapping [base, base + size) of file descriptor fd and puts the handler in
// when it never went in or a default or ignoring action replaced it since (a handler installed after
// ours stays in front of it); returns the mapping's ticket, -1 when no ticket is free or the handler
// cannot be installed. Thread that maps the bus (never the audio thread).
int protect(void* base, std::size_t size, int fd);
// Forgets the mapping of `ticket` (before it is unmapped) and returns once no fault handler can still
// map pages into it; the last one removes the handler when it is still the installed one, otherwise
// keeps it in place for the chain. Same threads as protect.
void release(int ticket);
// True when a fault replaced part of the mapping of `ticket` by zero pages since the last clearLost.
// Any thread; no lock.
bool lost(int ticket);
// Clears the mark of `ticket` (before the mapping is made again). Any thread but audio.
void clearLost(int ticket);

} // namespace busguard
