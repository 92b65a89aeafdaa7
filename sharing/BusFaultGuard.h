#pragma once
// Keeps the process alive when another process shrinks a bus segment under our mappings.
//
// A shared file mapping whose file is cut short raises SIGBUS on the next access past the new end,
// on whatever thread touches it (the audio thread in the ring write). Nothing can stop a peer of
// the same user from cutting a file in /dev/shm (tmpfs files cannot be sealed), so every bus
// mapping is registered here: a SIGBUS inside a registered mapping maps anonymous zero pages over
// the lost part (the access then completes on those private pages), marks the mapping lost and
// returns; the bus owner's housekeeping sees the mark and maps the segment again. Every other
// SIGBUS goes on to the action that was installed when ours went in (the host's handler, another
// library's, or the default action) as the kernel would have delivered it: with the interrupted mask
// plus its own, its one-shot reset and its calling form, so a handler that jumps out leaves the
// thread as it would have without us.
//
// Hosts change SIGBUS behind our back: they set the default, put a saved handler back after loading
// plug-ins, or put in crash reporters of their own. The housekeeping of every instance calls ensure
// each second, which puts ours in front again; a handler that still keeps ours as the action it
// replaced reaches the chain it saw, and a chain that comes round to where it passed before ends at
// the default action.
//
// Each module carries a copy (symbols are hidden), but all the modules of one process use one: the
// copy of the module loaded first, found through the one symbol each sharing edition exports beside
// the VST3 entry points. One table and one handler, so the two editions' guards never take turns
// in front of each other and a chain never holds both.
#include <cstddef>

namespace busguard {

// Registers the read-write mapping [base, base + size) of file descriptor fd and makes sure the
// handler receives its faults (as ensure does); returns the mapping's ticket, -1 when no ticket is
// free or the handler cannot be installed. Thread that maps the bus (never the audio thread).
int protect(void* base, std::size_t size, int fd);
// Puts the handler back in front when what is installed now does not hand SIGBUS on to it (a host
// set the default, put its own handler back, or put in one after ours); true when it is in place or
// nothing is registered. Any thread but audio.
bool ensure();
// Forgets the mapping of `ticket` (before it is unmapped) and returns once no fault handler can still
// map pages into it; the last one puts back what the installed handler hands signals on to when it
// is ours, otherwise keeps ours in place for the chain. Same threads as protect.
void release(int ticket);
// True when a fault replaced part of the mapping of `ticket` by zero pages since the last clearLost.
// Any thread; no lock.
bool lost(int ticket);
// Clears the mark of `ticket` (before the mapping is made again). Any thread but audio.
void clearLost(int ticket);

} // namespace busguard
