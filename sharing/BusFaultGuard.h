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
// ends, so it waits for the host's thread as it would have. An Access does not ask whether ours is in
// front: until the next tick after a host changed SIGBUS, such a signal reaches the host's handler.
//
// Each module carries a copy (symbols are hidden), but all the modules of one process use one: the
// copy whose handler is installed, else the copy of the module loaded first, found through the
// tables each sharing edition exports beside the VST3 entry points.
//
// The guard's parts (sharing/guard/): Mappings (the registered mappings and their repair), Actions
// (SIGBUS actions and the thread's mask, as the kernel keeps them), Levels (our handler once for every
// action it went in over, and putting it in front), Chain (the handler, and handing a signal on as
// the kernel would have delivered it), Marks (what a chain passed through), Accesses (threads that
// block SIGBUS), Copies and OwnCopy (one copy for the process, and the calls every copy exports).
//
// Words the guard uses, in the kernel's terms:
//   action     what sigaction() installs for SIGBUS: a handler with its flags and mask, the default
//              action or the ignoring one.
//   in front   installed: the action the kernel delivers SIGBUS to.
//   level      one of our handler functions (256 of them); level k hands every SIGBUS that is not
//              ours on to one action, the one it went in over. A handler that saved our action at
//              level k as "the action I replaced" thus calls what it would have saved without us.
//              Level 0 hands on to the default action.
//   below      the level that was in front when a level's action was last seen going in: what that
//              action replaced, as it saw it (kept per handler function, whatever flags it went in
//              with).
//   variant    which of four installs of one level is in front: two flags the kernel keeps but
//              ignores for SIGBUS (SA_NOCLDSTOP, SA_NOCLDWAIT); every install takes a fresh one.
//   held copy  the variant a level's own action saved when it went back in front of ours (the
//              oldact of its sigaction); put back or called, it stands for what that action replaced.
//   stands for the action a copy of ours hands signals on to: its level's, or below's for a held copy.
//   chain      the handler calls of one delivery: the kernel calls the action in front, each handler
//              may call the action it replaced.
//   pass       one trip of a chain through our handler (a chain passes a level at most twice).
//   front      (of a pass) the kernel delivered to ours at that level: the first pass of a delivery.
//   call record what a level's last call left in front, so that a copy of the level its action puts
//              back meanwhile shows as its held copy.
//   mark       what a chain has passed through, kept in the unused tail of the delivery's siginfo_t.
//   access     code that touches a bus mapping; on a thread that blocks SIGBUS it lets SIGBUS through
//              (a fault with SIGBUS blocked kills the process).
//   window     where a thread inside an access keeps a SIGBUS sent to it meanwhile.
//   tick       the housekeeping's call of ensure, once a second per instance.
//   copy       the guard one module carries; joined: registered with another copy that is in front.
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
// no lock; one system call (the mask query) on a thread that leaves SIGBUS open, three on one that
// blocks it (the query, letting SIGBUS through and blocking it again), more only when a SIGBUS sent
// meanwhile is sent again at the end.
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
