#pragma once
// Levels: our handler once for every action it went in over, and how ours is put in front.
//
// Each time our handler goes in over an action, it goes in as the handler of a level that hands
// every SIGBUS that is not ours on to that action only (a level that already does is used again).
// A handler put in after ours keeps the level it replaced, to call it or to put it back as crash
// reporters do, so it reaches what it would have reached without us, also after ours went back in
// front of it at another level. Level 0 hands signals on to the default action; it is what a
// one-shot action used up by a delivery leaves in front.
//
// A handler that finds itself replaced and puts itself back in front of ours keeps our level as the
// action it replaced, though without us nothing would have replaced it: in its hands the level
// stands for what the handler replaced when it came in (the level's `below`), while in anyone
// else's it stands for the handler itself. Each install of a level is one of four variants (two
// flags the kernel keeps and ignores for SIGBUS): a level remembers the variant its own action
// holds (its held copy), and that variant, put back in front, stands for `below`, while a copy
// another handler saved at another time keeps its plain meaning.
#include "sharing/guard/Actions.h"

#include <cstdint>

namespace busguard {

constexpr int kLevels = 256;
constexpr int kDefaultLevel = 0;

// A consistent copy of a level.
struct LevelView {
    Action action;    // what the level hands signals on to
    int below;        // our level in front when that action came in; -1: none
    int heldVariant;  // the variant of this level that its own action holds; -1: none
};

// A consistent copy of level `k`; false when it is not written. Any thread, signal handlers included.
bool readLevel(int k, LevelView& v);
// The level `a` is ours at, -1 when it is not one of ours. Any thread, signal handlers included.
int levelOf(const Action& a);
// The variant of a copy of ours (0 to 3).
int variantOf(const Action& a);
// The level whose action a copy of ours at level `k` as `variant` stands for: `k` itself, or its
// below when that is the copy the level's own action holds (-1: the default action).
int standsFor(int k, int variant);
// Notes that the action of level `k` holds the copy of ours installed as `variant`.
void setHeldVariant(int k, int variant);
int heldVariant(int k);

// Our level last put in front (or seen there), -1 when none.
int front();
void setFront(int k);

// Puts ours at level `k` in front as the level's next variant; true when it is there, with what
// went in in `put` when given. With `expected`, only in place of that action (read before the
// decision): whatever went in meanwhile stays, and the result is false. Any thread, signal handlers
// included.
bool install(int k, const Action* expected = nullptr, Action* put = nullptr);
// Installs of ours begun so far when none is under way, else ~0: only while none is under way
// does the installed action tell whose install came last. Any thread, signal handlers included.
uint64_t quietInstalls();
// The action in front now, in `now`, with the count of our installs it stands after: quietInstalls()
// when no install of ours began or ended while it was read, else ~0. Signal handlers included.
uint64_t readFront(Action& now);

// Notes that level `k`'s action is about to be called, with ours at that level in front as
// `variant` (-1: not in front), after `quiet` installs of ours (readFront's count, plus our own
// install when we made one; ~0: nothing is noted), by the pass of our handler numbered `pass`.
// Signal handlers.
void noteCall(int k, int variant, uint64_t quiet, uint64_t pass);
// Forgets the last call of level `k`'s action: nothing is told from it. Signal handlers.
void forgetCall(int k);
// Whether `now`, a copy of ours at level `k` read in front after `quiet` installs of ours
// (readFront), is one that the level's action put back during its last call, by pass `pass`: no
// install of ours since, no other pass of our handler since (a handler the action called through
// ours may hold a copy of the level too), and not the copy that was in front for the call. Only the
// level's own action then holds such a copy (it saved it going back in front of ours). Signal
// handlers.
bool putBackSinceCall(int k, const Action& now, uint64_t quiet, uint64_t pass);

// Makes sure ours receives every SIGBUS: puts it back in front of whatever a host installed, at
// the level that hands signals on to that. Guard mutex held.
bool ensureInstalled();
// Puts back the action our installed handler stands for; a handler in front of ours stays, and so
// does ours behind it. Guard mutex held.
void uninstall();
// True once after a level was taken over for another action (every level was in use): the caller
// logs it. Guard mutex held.
bool takeReuseNotice();

} // namespace busguard
