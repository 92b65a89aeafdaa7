#include "sharing/guard/Chain.h"

#include "sharing/guard/Accesses.h"
#include "sharing/guard/Actions.h"
#include "sharing/guard/Levels.h"
#include "sharing/guard/Mappings.h"
#include "sharing/guard/Marks.h"
#include "sharing/guard/ThreadTable.h"

#include <sys/uio.h>
#include <ucontext.h>

#include <atomic>
#include <cerrno>

namespace busguard {
namespace {

// Helpers that are not on the stack while a host's handler runs: their locals stay out of the
// frames a chain keeps between the kernel's frame and the host's handler.
#define TV_OFF_THE_CHAIN __attribute__((noinline))

// ---------------------------------------------------------------------------------------------
// What a signal is

// A signal nothing will repeat: sent (kill, tgkill, sigqueue, raise), or a machine check the kernel
// reports ahead of any access (BUS_MCEERR_AO). A handler that returns from any other SIGBUS returns
// to the access that faulted, which faults again.
bool asynchronous(const siginfo_t* info) {
    return !info || info->si_code <= 0 || info->si_code == BUS_MCEERR_AO;
}

// The instruction a delivery interrupted, 0 when unknown.
uintptr_t interruptedAt(const void* context) {
#if defined(__x86_64__)
    return context ? static_cast<uintptr_t>(static_cast<const ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]) : 0;
#else
    (void)context;
    return 0;
#endif
}

// Whether reading `addr` faults now (the kernel's own copy from this process reports it).
TV_OFF_THE_CHAIN bool stillFaults(uintptr_t addr) {
    char byte;
    struct iovec local = {&byte, 1}, remote = {reinterpret_cast<void*>(addr), 1};
    return syscall(SYS_process_vm_readv, getpid(), &local, 1UL, &remote, 1UL, 0UL) != 1;
}

// ---------------------------------------------------------------------------------------------
// Faults that repeat where the guard chose the route
//
// Where the guard, not the host, decides which action takes a fault, an action that returns from the
// fault without mending it gets no second call for it: the repeat (the same thread, instruction and
// address) goes on to the default action. The guard decides where it calls a one-shot action a chain
// reached (the kernel resets a one-shot action only when it delivers to it; a handler that calls it
// as the JVM does uses its own copy up first, one that calls it as it is would call it for ever), and
// where it put an action in front because a held copy stands for it. Without the editions such a
// fault ends the process, or, where the guard's choice was right and the action never mends it,
// repeats for ever: a loaded host never loops where the bare one ends.

// A fault: the thread, the address and the instruction that faulted; tid 0: none (a signal nothing
// repeats, or an instruction not known).
struct FaultKey {
    long tid = 0;
    uintptr_t addr = 0, at = 0;
};

FaultKey keyOf(const Chain& chain) {
    FaultKey k;
    if (asynchronous(chain.info)) return k;
    k.at = interruptedAt(chain.context);
    if (k.at != 0) k.tid = threadId(), k.addr = reinterpret_cast<uintptr_t>(chain.info->si_addr);
    return k;
}

// A fault noted for a level; any thread, signal handlers included.
struct FaultCell {
    std::atomic<long> tid{0};
    std::atomic<uintptr_t> addr{0}, at{0};
    void note(const FaultKey& k) {
        tid.store(0);
        addr.store(k.addr);
        at.store(k.at);
        tid.store(k.tid);
    }
    bool holds(const FaultKey& k) const { return k.tid != 0 && tid.load() == k.tid && addr.load() == k.addr && at.load() == k.at; }
};
FaultCell gChosen[kLevels];  // the fault for which the guard put the level's action in front
FaultCell gStuck[kLevels];   // the fault the level's action returned from without mending it

// After the action of `level`, where the guard chose the route, returned from the fault `k` with
// the instruction at `at` now: stuck when the same instruction is to run again at an address that
// still faults.
TV_OFF_THE_CHAIN void noteIfStuck(int level, const FaultKey& k, uintptr_t at) {
    if (k.tid != 0 && at == k.at && stillFaults(k.addr))
        gStuck[level].note(k);
    else if (gStuck[level].tid.load() == threadId())
        gStuck[level].note(FaultKey{});
}

// ---------------------------------------------------------------------------------------------
// Handing a signal on

// Passes of our handler so far, all threads (each trip of a chain through it is one): a call of an
// action that no other pass interrupted or followed ran no handler through ours.
std::atomic<uint64_t> gPasses{0};

// Ends a chain at the default action: a fault repeats and ends the process as it would have without
// us, a signal nothing repeats is raised again (it arrives once the handlers return).
TV_OFF_THE_CHAIN void endAtDefault(int sig, const siginfo_t* info) {
    installAction(defaultAction());
    if (asynchronous(info)) syscall(SYS_tgkill, getpid(), threadId(), sig);
}

// Puts ours in front for what level `v`'s action replaced (its below; the default level when none),
// in place of `expected`, the held copy of that action: the fault `k` repeats into it by the guard's
// choice.
TV_OFF_THE_CHAIN void frontBelow(const LevelView& v, const Action& expected, const FaultKey& k) {
    const int below = v.below >= 0 ? v.below : kDefaultLevel;
    gChosen[below].note(k);
    if (!(v.below >= 0 && install(v.below, &expected))) install(kDefaultLevel, &expected);
}

// The copy of ours in front at the level is the one the level's own action holds (a handler put
// back the copy it held during its call by pass `callingPass`, or a tick saw it holding it): without
// us it would have put back what it replaced.
TV_OFF_THE_CHAIN bool heldCopyInFront(int level, const LevelView& v, const Action& now, uint64_t quiet, uint64_t callingPass) {
    if (variantOf(now) == v.heldVariant) return true;
    if (!putBackSinceCall(level, now, quiet, callingPass)) return false;
    setHeldVariant(level, variantOf(now));
    return true;
}

// Called by the level's own action, which calls what it replaced: the handler we handed the signal
// to last, or the one in front right now (it ran first).
bool calledByOwnAction(const LevelView& v, const ChainMark& mark, const Action& now) {
    return isHandler(v.action) && (handedTo(mark) == (v.action.handler & kAddressBits) || sameAction(v.action, now));
}

// What the kernel does as it delivers to an action, done for the level's action that ours was
// delivered in front of: a one-shot action is used up (ours at the default level goes in front, as
// the kernel leaves the default), any other stays (ours goes in again as a fresh variant, so that a
// copy the action holds and puts back shows), and the action runs with its own mask. Returns what
// is in front for the call.
TV_OFF_THE_CHAIN Action applyDeliveryRules(int level, const Action& a, const Action& now, uint64_t quiet, uint64_t pass,
                                            int sig, const void* context) {
    Action put = now;
    // The kernel resets a one-shot action to the default as it delivers to it.
    const bool oneShot = (a.flags & SA_RESETHAND) != 0;
    if (install(oneShot ? kDefaultLevel : level, &now, &put) && quiet != ~uint64_t(0) &&
        quietInstalls() == quiet + 1) {
        // Ours was the only install since what was in front was read.
        noteCall(level, levelOf(put) == level ? variantOf(put) : -1, quiet + 1, pass);
    } else {
        // Something else went in meanwhile (another thread's delivery or tick, or the host): what
        // is in front no longer tells what this action did.
        forgetCall(level);
    }
    if (context) {
        uint64_t mask = maskOf(static_cast<const ucontext_t*>(context)->uc_sigmask) | a.mask;
        if (!(a.flags & SA_NODEFER)) mask |= bit(sig);
        changeMask(SIG_SETMASK, mask);
    }
    return put;
}

// What the level's action did to SIGBUS while it ran, judged from what is in front after the call
// against what was in front for it.
enum class AfterCall {
    Nothing,               // what was in front for the call is still there, or nothing of ours to do
    PutItselfInAgain,      // re-armed: it is in front as it was installed
    PutBackItsHeldCopy,    // a handler put back the copy it held: ours at this level as that copy
    PutAnotherInItsPlace,  // a crash reporter putting back what it replaced: another handler in front
};

TV_OFF_THE_CHAIN void followUp(int level, const Action& left, uint64_t pass, const FaultKey& k) {
    Action after;
    const uint64_t quiet = readFront(after);
    LevelView v;
    if (sameAction(after, left) || !readLevel(level, v)) return;
    AfterCall outcome = AfterCall::Nothing;
    if (sameAction(after, v.action))
        outcome = AfterCall::PutItselfInAgain;
    else if (levelOf(after) == level && heldCopyInFront(level, v, after, quiet, pass))
        outcome = AfterCall::PutBackItsHeldCopy;
    else if (isHandler(after) && levelOf(after) < 0 && after.handler != v.action.handler)
        outcome = AfterCall::PutAnotherInItsPlace;
    switch (outcome) {
    case AfterCall::Nothing: break;
    case AfterCall::PutItselfInAgain:
        // Ours goes back in front of it.
        install(level, &after);
        break;
    case AfterCall::PutBackItsHeldCopy:
        // Without us it would have put back what it replaced: what that copy stands for goes in
        // front (with its own flags for the delivery that follows).
        frontBelow(v, after, k);
        break;
    case AfterCall::PutAnotherInItsPlace:
        // That one came in where the action had come in.
        setFront(v.below);
        break;
    }
}

// Runs the level's action as the kernel would have delivered the signal to it (`front`: the kernel
// delivered to ours at this level, `now` in front), or as a handler calling ours would have called it;
// with the signal information and context ours was called with.
void deliver(int level, const LevelView& v, Action now, uint64_t quiet, uint64_t pass, bool front, int sig,
             siginfo_t* info, void* context, Chain& chain) {
    const Action& a = v.action;
    if (isIgnored(a)) {
        // The kernel sets the default for a fault it finds ignored.
        if (front && !asynchronous(chain.info)) endAtDefault(sig, chain.info);
        return;
    }
    if (isDefault(a)) return endAtDefault(sig, chain.info);
    // Where the guard chose the route, a fault the action returned from without mending it goes on
    // to the default action.
    const FaultKey fault = keyOf(chain);
    const bool chosen = (!front && (a.flags & SA_RESETHAND)) || (front && gChosen[level].holds(fault));
    if (chosen && gStuck[level].holds(fault)) return endAtDefault(sig, chain.info);
    ++chain.mark.depth;
    setHandedTo(chain.mark, a.handler);
    if (front) setFrontLevel(chain.mark, level);
    if (front)
        now = applyDeliveryRules(level, a, now, quiet, pass, sig, context);
    else
        noteCall(level, -1, quiet, pass);
    {
        const MarkScope scope((a.flags & SA_SIGINFO) ? info : nullptr, chain);
        callAction(a, sig, info, context);
    }
    followUp(level, now, gPasses.load() == pass ? pass : 0, fault);
    if (chosen) noteIfStuck(level, fault, interruptedAt(chain.context));
}

// Hands a signal that is not ours on from `level`, as the kernel would have delivered it to the
// action the level stands for, going below while the level stands for what its action replaced.
void passOn(int level, uint64_t pass, int sig, siginfo_t* info, void* context, Chain& chain) {
    ChainMark& mark = chain.mark;
    for (;;) {
        LevelView v;
        if (mark.depth >= kMaxDepth || !readLevel(level, v)) return endAtDefault(sig, chain.info);
        const int passed = passesOf(mark, level);
        if (passed < 2) {
            countPass(mark, level);
            Action now;
            const uint64_t quiet = readFront(now);
            // The kernel delivered to ours at this level: the chain has handed nothing on yet (a
            // handler's call of ours may come back while ours at the level is in front again).
            const bool front = mark.depth == 0 && levelOf(now) == level;
            // Put back by the action of a call of the pass just before, which this one interrupted
            // (an action that sent the signal again without deferring it).
            if (front && heldCopyInFront(level, v, now, quiet, pass - 1)) {
                frontBelow(v, now, keyOf(chain));
                // A fault repeats into what it stands for, as the kernel delivers to it (its own
                // stack among the rest); a signal nothing repeats goes on from here.
                if (!asynchronous(chain.info)) return;
            } else if (!front && calledByOwnAction(v, mark, now)) {
                // It calls what it replaced: go on below.
            } else if (passed == 1 && (v.action.flags & SA_RESETHAND) && frontLevel(mark) != level) {
                // Come round to a one-shot action the chain called already: used up (one the kernel
                // delivered to first is used up in the kernel, not in the copy a handler holds).
                return endAtDefault(sig, chain.info);
            } else {
                return deliver(level, v, now, quiet, pass, front, sig, info, context, chain);
            }
        }
        // The level stands for what its action replaced: go on below (its own action called it, its
        // held copy is in front, or the chain came round to it twice).
        if (v.below < 0 || passesOf(mark, v.below) > 0) return endAtDefault(sig, chain.info);
        level = v.below;
    }
}

} // namespace

void onSignal(int level, int sig, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    // Nothing may land in the part that reads the mappings and jump out of it: every signal is
    // blocked there. `entry` is the mask the kernel (or a handler calling ours) gave us: the mask of
    // the action behind.
    const uint64_t entry = changeMask(SIG_BLOCK, everySignal());
    bool handled = false;
    if (!asynchronous(info))
        handled = repair(reinterpret_cast<uintptr_t>(info->si_addr));
    else if (info)
        handled = holdForAccess(info);
    changeMask(SIG_SETMASK, entry);
    if (!handled) {
        Chain chain = chainOf(info, context, reinterpret_cast<uintptr_t>(__builtin_frame_address(0)), ownerId());
        passOn(level, gPasses.fetch_add(1) + 1, sig, info, context, chain);
    }
    errno = savedErrno;
}

} // namespace busguard
