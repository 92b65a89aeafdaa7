#include "sharing/guard/Chain.h"

#include "sharing/guard/Accesses.h"
#include "sharing/guard/Actions.h"
#include "sharing/guard/Levels.h"
#include "sharing/guard/Mappings.h"
#include "sharing/guard/ThreadTable.h"

#include <ucontext.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace busguard {
namespace {

// ---------------------------------------------------------------------------------------------
// What a chain has passed through, kept in the signal's own information
//
// The kernel hands every delivery a fresh siginfo_t whose bytes past the first 48 are zero, and a
// handler that calls the action it replaced hands on the same one. So a chain's marks live there:
// a delivery starts clean, whatever an earlier one left when a handler jumped out of it, and
// nothing needs a table that could run out. The marks name the copy of the guard that wrote them;
// a chain through another copy keeps its depth, which bounds every chain.

constexpr std::size_t kMarkOffset = 48;
constexpr uint64_t kMarkMagic = 0x54564247434841ULL;  // "TVBGCHA"
constexpr uint32_t kMaxDepth = 32;                   // our hand-ons within one delivery

struct ChainMark {
    uint64_t magic;
    uint32_t depth;
    uint32_t owner;
    uint64_t handedTo;  // the handler we last handed the signal to
    uint64_t visited[kLevels / 64];
};
static_assert(kMarkOffset + sizeof(ChainMark) <= sizeof(siginfo_t), "the marks fit past the kernel's part");

ChainMark readMark(const siginfo_t* info) {
    ChainMark m = {};
    if (info) std::memcpy(&m, reinterpret_cast<const char*>(info) + kMarkOffset, sizeof(m));
    if (m.magic != kMarkMagic || m.depth == 0 || m.depth > kMaxDepth) m = ChainMark{};
    return m;
}

void writeMark(siginfo_t* info, const ChainMark& m) {
    if (info) std::memcpy(reinterpret_cast<char*>(info) + kMarkOffset, &m, sizeof(m));
}

bool visited(const ChainMark& m, int k) { return (m.visited[k / 64] >> (k % 64)) & 1u; }

// A handler installed without SA_SIGINFO that chains to ours has no signal information to hand on:
// while we call such a handler, the chain's marks wait here for it to call back, under the thread
// and the frame of our call. Our frame lies below that frame while the call runs; an entry left
// behind by a handler that jumped out lies above any later chain's frames, or was replaced by the
// next call of that thread.
struct PlainCall {
    std::atomic<long> tid{0};
    std::atomic<uintptr_t> frame{0};
    ChainMark mark;  // written and read by the thread that owns the entry only
};
constexpr int kPlainCalls = 256;
PlainCall gPlainCalls[kPlainCalls];

PlainCall* plainCallOf(long tid) { return entryOf(gPlainCalls, tid); }

// The entry of this thread, taken when it has none; null when none can be had (the chain then
// goes unmarked through the plain handler).
PlainCall* takePlainCall(long tid) {
    if (PlainCall* p = plainCallOf(tid)) return p;
    return takeEntry(gPlainCalls, tid);
}

// ---------------------------------------------------------------------------------------------
// The handler

bool sentSignal(const siginfo_t* info) { return !info || info->si_code <= 0; }

// Ends a chain at the default action: a fault repeats and ends the process as it would have without
// us, a sent signal is raised again (it arrives once the handlers return).
void endAtDefault(int sig, const siginfo_t* info) {
    installAction(defaultAction());
    if (sentSignal(info)) syscall(SYS_tgkill, getpid(), threadId(), sig);
}

void passOn(int level, int sig, siginfo_t* info, void* context, ChainMark mark);

// Passes through our handler so far (every thread): a call of another action that sees none
// pass meanwhile ran no other action through us.
std::atomic<uint64_t> gPasses{0};

// The mask the kernel gives `a` when it delivers to it what interrupted the thread with `context`.
uint64_t deliveryMask(const Action& a, int sig, const void* context) {
    uint64_t mask = maskOf(static_cast<const ucontext_t*>(context)->uc_sigmask) | a.mask;
    if (!(a.flags & SA_NODEFER)) mask |= bit(sig);
    return mask;
}

// Goes on to what the level's action replaced when it came in (our level in front then), as that
// action would have without us; the default action when there was none.
void handOnBelow(const LevelView& v, int sig, siginfo_t* info, void* context, const ChainMark& mark) {
    if (v.below >= 0 && !visited(mark, v.below)) return passOn(v.below, sig, info, context, mark);
    endAtDefault(sig, info);
}

// Hands a signal that is not ours on from `level`, as the kernel would have delivered it to the
// level's action: the mask is the one we were entered with (the kernel gave ours that action's
// mask), a one-shot action used up by a delivery leaves ours in front of the default action, an
// ignored signal does nothing (the kernel forces the default for an ignored fault).
void passOn(int level, int sig, siginfo_t* info, void* context, ChainMark mark) {
    LevelView v;
    gPasses.fetch_add(1);
    if (mark.depth >= kMaxDepth || !readLevel(level, v)) return endAtDefault(sig, info);
    if (visited(mark, level)) return handOnBelow(v, sig, info, context, mark);  // came round
    mark.visited[level / 64] |= uint64_t(1) << (level % 64);
    const Action& a = v.action;
    // Before the installed action is read: no other install may land from here until the action
    // has run (see below).
    const uint64_t installsBefore = quietInstalls();
    const Action now = installedAction();
    const bool front = levelOf(now) == level;  // the kernel delivered to this level
    if (front && (variantOf(now) == v.heldVariant)) {
        // The level's own action put back the copy it holds: without us it would have put back
        // what it replaced, which is then in front. A fault repeats into it as the kernel delivers
        // to it (its own stack among the rest); a sent signal goes on from here.
        if (!(v.below >= 0 && install(v.below))) install(kDefaultLevel);
        if (!sentSignal(info)) return;
        return handOnBelow(v, sig, info, context, mark);
    }
    // Called by the level's own action: the one we just handed the signal to, or the one in front
    // right now (it ran first). It calls what it replaced.
    if (!front && isHandler(a) && (mark.handedTo == a.handler || sameAction(a, now)))
        return handOnBelow(v, sig, info, context, mark);
    ++mark.depth;
    if (isIgnored(a)) {
        if (front && !sentSignal(info)) endAtDefault(sig, info);
        return;
    }
    if (isDefault(a)) return endAtDefault(sig, info);
    const bool oneShot = (a.flags & SA_RESETHAND) != 0;
    // Delivered by the kernel, the action may put back the copy of ours it holds while it runs (as
    // crash reporters do before they return): ours goes back in front as its next variant first, so
    // finding the variant it was delivered as afterwards means the action put that back. Only when
    // nothing else installed the level meanwhile.
    const int delivered = variantOf(now);
    // Taken before our own install: a delivery nested in ours (or one on another thread) passes
    // through here, or another install lands meanwhile (one another thread had under way may even
    // land after ours), and then nothing can be told.
    const uint64_t passes = gPasses.load();
    uint32_t installs = 0;
    if (front && oneShot) {
        install(kDefaultLevel);
    } else if (front && !install(level, nullptr, &installs)) {
        installs = 0;
    }
    // Delivered by the kernel, possibly through another level (a copy put back in front that stands
    // for this one): the mask is the one the kernel would have given this action.
    if (front && context) changeMask(SIG_SETMASK, deliveryMask(a, sig, context));
    const ChainMark before = readMark(info);
    mark.handedTo = a.handler;
    writeMark(info, mark);
    PlainCall* plain = !(a.flags & SA_SIGINFO) ? takePlainCall(threadId()) : nullptr;
    ChainMark outerMark = {};
    uintptr_t outerFrame = 0;
    if (plain) {
        outerMark = plain->mark;
        outerFrame = plain->frame.load();
        plain->mark = mark;
        plain->frame.store(reinterpret_cast<uintptr_t>(__builtin_frame_address(0)));
    }
    callAction(a, sig, info, context);
    if (plain) {
        plain->mark = outerMark;
        plain->frame.store(outerFrame);
        if (outerFrame == 0) plain->tid.store(0);
    }
    writeMark(info, before);
    const Action after = installedAction();
    if (sameAction(after, a)) {
        // The action put itself in again while it ran (re-armed), over whatever was in front:
        // ours goes back in front of it at once.
        install(level);
    } else if (levelOf(after) == level && variantOf(after) == heldVariant(level)) {
        // The copy the action holds was put back: what it stands for goes in front (with its own
        // flags for the delivery that follows).
        if (!(v.below >= 0 && install(v.below))) install(kDefaultLevel);
    } else if (isHandler(after) && levelOf(after) < 0 && after.handler != a.handler) {
        // It put another handler in its own place (a crash reporter putting back what it replaced):
        // that one came in where the action had come in, over what the level stands on.
        setFront(v.below);
    } else if (front && !oneShot && levelOf(after) == level && variantOf(after) == delivered && installs != 0 &&
               gPasses.load() == passes && installsBefore != ~uint64_t(0) && quietInstalls() == installsBefore + 1) {
        setHeldVariant(level, delivered);
        if (!(v.below >= 0 && install(v.below))) install(kDefaultLevel);
    }
}

} // namespace

uint32_t ownerId() { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&gPlainCalls) >> 4); }

void onSignal(int level, int sig, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    // Nothing may land in the part that counts as in flight and jump out of it: every signal is
    // blocked there. `entry` is the mask the kernel (or a handler calling ours) gave us: the mask of
    // the action behind.
    const uint64_t entry = changeMask(SIG_BLOCK, everySignal());
    bool handled = false;
    if (info && info->si_code > 0)
        handled = repair(reinterpret_cast<uintptr_t>(info->si_addr));
    else if (info)
        handled = holdForAccess(info);
    changeMask(SIG_SETMASK, entry);
    if (!handled) {
        ChainMark mark = readMark(info);
        if (!info) {
            // Called without signal information (by a handler installed without SA_SIGINFO): the
            // marks of the chain that called that handler, when one of ours did.
            const PlainCall* p = plainCallOf(threadId());
            const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
            if (p && p->frame.load() > here) mark = p->mark;
        }
        if (mark.owner != ownerId()) {
            // Marks of another copy: only their depth carries over.
            const uint32_t depth = mark.depth;
            mark = ChainMark{};
            mark.depth = depth;
        }
        mark.magic = kMarkMagic;
        mark.owner = ownerId();
        passOn(level, sig, info, context, mark);
    }
    errno = savedErrno;
}

} // namespace busguard
