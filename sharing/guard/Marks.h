#pragma once
// What a chain has passed through (its marks), kept where the next pass of the same delivery finds
// them.
//
// The kernel hands every delivery a fresh siginfo_t whose bytes past the first 48 are zero, and a
// handler that calls the action it replaced hands on the same one. So a chain's marks live there:
// a delivery starts clean, whatever an earlier one left when a handler jumped out of it. The marks
// name the copy of the guard that wrote them; a chain through another copy keeps its depth.
//
// A host's own chain may come round: two handlers that call each other until one of them used up
// the one-shot handler between them, as the JVM does. So a chain passes a level twice, as the host's
// calls do, and goes on below it the third time (a chain that came round twice goes on for ever
// without us too, or it is ours that came round).
#include "sharing/guard/Levels.h"

#include <signal.h>

#include <cstdint>

namespace busguard {

// Hand-ons within one delivery: each passes another level (of one of the copies a chain may pass
// through) once or twice, so a host's chain, however long, never meets the bound.
constexpr uint32_t kMaxDepth = 4 * kLevels;

struct ChainMark {
    uint16_t magic;
    uint16_t depth;  // hand-ons so far
    uint32_t owner;  // the copy that wrote them (ownerId)
    // The handler we last handed the signal to (a user-space address: 48 bits), and in the 16 bits
    // above it the level the kernel delivered to, plus one (0: none).
    uint64_t handedAndFront;
    uint64_t passedOnce[kLevels / 64];
    uint64_t passedTwice[kLevels / 64];
};

constexpr uint64_t kAddressBits = 0x0000ffffffffffffULL;
inline uintptr_t handedTo(const ChainMark& m) { return m.handedAndFront & kAddressBits; }
inline void setHandedTo(ChainMark& m, uintptr_t handler) { m.handedAndFront = (m.handedAndFront & ~kAddressBits) | (handler & kAddressBits); }
// The level the kernel delivered this chain to (its first pass of ours), -1 when none.
inline int frontLevel(const ChainMark& m) { return static_cast<int>(m.handedAndFront >> 48) - 1; }
inline void setFrontLevel(ChainMark& m, int level) {
    m.handedAndFront = (m.handedAndFront & kAddressBits) | (static_cast<uint64_t>(level + 1) << 48);
}

// What a pass of ours knows of the delivery it is part of: the signal information and context the
// kernel gave the chain (those a call without signal information came with were left by the pass
// that made it; null when none did), and the marks so far.
struct Chain {
    ChainMark mark;
    const siginfo_t* info;
    const void* context;
};

// The chain a pass of ours is part of, called with `info` and `context` (null for a call without
// signal information, at our frame `here`): the marks of the pass that handed the signal to the
// handler now calling ours (in `info`, or in the thread's entry), else fresh ones; always ours
// (another copy's keep their depth only). Signal handlers.
Chain chainOf(const siginfo_t* info, const void* context, uintptr_t here, uint32_t owner);

// How often the chain passed level `k`: 0, 1 or 2.
int passesOf(const ChainMark& m, int k);
void countPass(ChainMark& m, int k);

// The marks of a chain for one call of an action, where that action's call of ours finds them (in
// `info`, the signal information the call passes on, or, with the chain's own information and
// context, in the thread's entry when it passes none); what they replaced comes back when the call
// returns. Signal handlers.
class MarkScope {
public:
    MarkScope(siginfo_t* info, const Chain& chain);
    ~MarkScope();
    MarkScope(const MarkScope&) = delete;
    MarkScope& operator=(const MarkScope&) = delete;

private:
    siginfo_t* info_;
    struct BareCall* entry_ = nullptr;
    uintptr_t outerFrame_ = 0;
    Chain outer_ = {};
};

// Tells the copies of the guard in one process apart (the marks a chain leaves name the copy).
uint32_t ownerId();

} // namespace busguard
