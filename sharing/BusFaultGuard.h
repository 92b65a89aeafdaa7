#pragma once
// Keeps the process alive when another process shrinks a bus segment under our mappings.
//
// A shared file mapping whose file is cut short raises SIGBUS on the next access past the new end,
// on whatever thread touches it (the audio thread in the ring write). Nothing can stop a peer of
// the same user from cutting a file in /dev/shm (tmpfs files cannot be sealed), so every bus
// mapping is registered here: a SIGBUS inside a registered mapping maps anonymous zero pages over
// the lost part (the access then completes on those private pages), marks the mapping lost and
// returns; the bus owner's housekeeping sees the mark and maps the segment again.
//
// Every other SIGBUS goes on to the action that was installed when ours went in, and the host's
// handlers see what they would see without us: ours goes in with the mask and the flags of the
// action it goes in over, so the kernel gives it the mask, the stack and the restart rule that action
// would have had; a one-shot action used up by a delivery leaves ours in front of the default action,
// as the kernel leaves the default; a handler that chains back to ours, or puts back the action it
// holds, reaches the chain it saw. What a chain has passed through is written into the signal's own
// information, so nothing outlives a delivery, whatever jumps out of it.
//
// Hosts change SIGBUS behind our back: they set the default, put a saved handler back after loading
// plug-ins, or put in handlers of their own. The housekeeping of every instance calls ensure each
// second, which puts ours in front again.
//
// A thread that has SIGBUS blocked would be killed by a fault whatever handler is installed, so every
// access to a bus mapping runs inside an Access, which lets SIGBUS through on such a thread for that
// while; a SIGBUS another process or thread sends meanwhile is held and sent again when the Access
// ends, so it waits for the host's thread as it would have.
//
// Each module carries a copy (symbols are hidden), but all the modules of one process use one: the
// copy whose handler is installed, else the copy of the module loaded first, found through the
// tables each sharing edition exports beside the VST3 entry points.
#include <cstddef>

namespace busguard {

// Registers the read-write mapping [base, base + size) of file descriptor fd and makes sure the
// handler receives its faults (as ensure does); returns the mapping's ticket, -1 when no ticket is
// free or the handler cannot be installed. Thread that maps the bus (never the audio thread).
int protect(void* base, std::size_t size, int fd);
// Puts the handler back in front when what is installed now is not ours (a host set the default, put
// its own handler back, or put in one after ours); true when it is in place or nothing is registered.
// Any thread but audio.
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

// Lets a fault in a bus mapping reach the guard while it lives, also on a thread that has SIGBUS
// blocked; every access to a bus mapping runs inside one. Any thread (audio included): no allocation,
// no lock, one system call when the thread does not block SIGBUS.
class Access {
public:
    Access();
    ~Access();
    Access(const Access&) = delete;
    Access& operator=(const Access&) = delete;

private:
    int cookie_;
};

} // namespace busguard
