#include "sharing/guard/Levels.h"

#include "sharing/guard/Chain.h"

#include <array>
#include <atomic>
#include <utility>

namespace busguard {
namespace {

constexpr int kReadTries = 8;  // reads of a level that changes under a reader before it gives up

struct Level {
    std::atomic<uint32_t> sequence{0};  // odd while the level is rewritten
    std::atomic<uintptr_t> handler{0};  // the action it hands signals on to
    std::atomic<uint64_t> mask{0};
    std::atomic<int> flags{0};
    std::atomic<int> below{-1};
    std::atomic<int> heldVariant{-1};
    std::atomic<uint32_t> installs{0};  // installs so far; the last one's variant is installs % 4
    // The last call of the level's action: the quiet install count then (plus one; 0: none; 40
    // bits), the pass that called it (21 bits) and the variant of ours in front for it (plus one;
    // 0: none; 3 bits).
    std::atomic<uint64_t> call{0};
    uint64_t lastUsed = 0;              // guard mutex
};
Level gLevels[kLevels];
std::atomic<int> gLevelCount{0};  // levels written
std::atomic<int> gFront{-1};
uint64_t gUses = 0;          // guard mutex
bool gReuseLogged = false;   // guard mutex
bool gReusePending = false;  // guard mutex

// Installs of ours begun and ended (every thread). An install that another thread began earlier
// may reach the kernel after a later one.
std::atomic<uint64_t> gInstallsBegun{0};
std::atomic<uint64_t> gInstallsEnded{0};

// Writes level `k` (guard mutex held).
void writeLevel(int k, const Action& action, int below) {
    Level& l = gLevels[k];
    const uint32_t s = l.sequence.load();
    l.sequence.store(s + 1);
    l.handler.store(action.handler, std::memory_order_relaxed);
    l.mask.store(action.mask, std::memory_order_relaxed);
    l.flags.store(action.flags, std::memory_order_relaxed);
    l.below.store(below, std::memory_order_relaxed);
    l.heldVariant.store(-1, std::memory_order_relaxed);
    l.sequence.store(s + 2);
}

template <int K>
void onBusError(int sig, siginfo_t* info, void* context) {
    onSignal(K, sig, info, context);
}
template <std::size_t... K>
constexpr std::array<Handler, sizeof...(K)> makeHandlers(std::index_sequence<K...>) {
    return {&onBusError<static_cast<int>(K)>...};
}
constexpr std::array<Handler, kLevels> kHandlers = makeHandlers(std::make_index_sequence<kLevels>());

// Flags that mean nothing for SIGBUS (they concern SIGCHLD only) and that the kernel keeps: they
// tell four variants of one level's action apart.
int variantFlags(int variant) { return ((variant & 1) ? SA_NOCLDSTOP : 0) | ((variant & 2) ? SA_NOCLDWAIT : 0); }

// Our action at level `k`: in front of the level's action with that action's mask and the flags that
// decide how the kernel delivers it (stack, restart, deferral), so whoever it reaches runs as if the
// kernel had delivered to it directly.
Action ourAction(int k, const Action& over, int variant) {
    Action ours;
    ours.handler = reinterpret_cast<uintptr_t>(kHandlers[k]);
    if (isHandler(over)) {
        ours.mask = over.mask;
        ours.flags = SA_SIGINFO | (over.flags & (SA_ONSTACK | SA_RESTART | SA_NODEFER));
    } else {
        ours.flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    }
    ours.flags |= variantFlags(variant);
    return ours;
}

// Puts back `old`, which an install of ours (`wrote`) has just replaced; an action that went in
// meanwhile is put back in its turn.
void putBack(Action old, Action wrote) {
    for (int i = 0; i < 8; ++i) {
        Action displaced;
        if (!installAction(old, &displaced) || sameAction(displaced, wrote)) return;
        wrote = old;
        old = displaced;
    }
}

// The level that hands signals on to `current`: one that already does, else a new one, else the
// level used least recently (guard mutex held). `below` is our level in front where `current` came
// in, which the level keeps from now on.
int levelFor(const Action& current, int below) {
    if (gLevelCount.load() == 0) {
        writeLevel(kDefaultLevel, defaultAction(), -1);
        gLevelCount.store(1, std::memory_order_release);
    }
    const int count = gLevelCount.load();
    int found = -1;
    for (int k = 0; k < count; ++k) {
        LevelView v;
        if (!readLevel(k, v)) continue;
        if (sameAction(v.action, current)) found = k;
        // What a handler replaced is kept by the handler function, whatever flags and mask it went
        // in with: every level of that function hands on below to it.
        if (k != kDefaultLevel && below != k && isHandler(current) && v.action.handler == current.handler)
            gLevels[k].below.store(below, std::memory_order_relaxed);
    }
    if (found >= 0) {
        gLevels[found].lastUsed = ++gUses;
        return found;
    }
    int k = count;
    if (count < kLevels) {
        gLevelCount.store(count + 1, std::memory_order_release);
    } else {
        // Every level is taken: the one used least recently serves the new action. A handler that
        // still holds it reaches the new action's chain.
        const int there = levelOf(installedAction());
        k = -1;
        for (int i = 1; i < kLevels; ++i)
            if (i != there && i != below && (k < 0 || gLevels[i].lastUsed < gLevels[k].lastUsed)) k = i;
        if (!gReuseLogged) gReusePending = gReuseLogged = true;
    }
    writeLevel(k, current, below == k ? -1 : below);
    gLevels[k].lastUsed = ++gUses;
    return k;
}

} // namespace

bool readLevel(int k, LevelView& v) {
    if (k < 0 || k >= gLevelCount.load(std::memory_order_acquire)) return false;
    const Level& l = gLevels[k];
    for (int i = 0; i < kReadTries; ++i) {
        const uint32_t before = l.sequence.load();
        if (before & 1u) continue;
        v.action.handler = l.handler.load(std::memory_order_relaxed);
        v.action.mask = l.mask.load(std::memory_order_relaxed);
        v.action.flags = l.flags.load(std::memory_order_relaxed);
        v.below = l.below.load(std::memory_order_relaxed);
        v.heldVariant = l.heldVariant.load(std::memory_order_relaxed);
        if (l.sequence.load() == before) return true;
    }
    return false;
}

int levelOf(const Action& a) {
    if (!(a.flags & SA_SIGINFO)) return -1;
    const int n = gLevelCount.load(std::memory_order_acquire);
    for (int k = 0; k < n; ++k)
        if (reinterpret_cast<uintptr_t>(kHandlers[k]) == a.handler) return k;
    return -1;
}

int variantOf(const Action& a) { return ((a.flags & SA_NOCLDSTOP) ? 1 : 0) | ((a.flags & SA_NOCLDWAIT) ? 2 : 0); }

int standsFor(int k, int variant) {
    LevelView v;
    if (!readLevel(k, v)) return -1;
    return variant == v.heldVariant ? v.below : k;
}

void setHeldVariant(int k, int variant) {
    if (k >= 0 && k < kLevels) gLevels[k].heldVariant.store(variant, std::memory_order_relaxed);
}

int heldVariant(int k) { return k >= 0 && k < kLevels ? gLevels[k].heldVariant.load(std::memory_order_relaxed) : -1; }

int front() { return gFront.load(); }
void setFront(int k) { gFront.store(k); }

uint64_t quietInstalls() {
    const uint64_t ended = gInstallsEnded.load();  // first: an install ends after it begins
    return gInstallsBegun.load() == ended ? ended : ~uint64_t(0);
}

__attribute__((noinline)) bool install(int k, const Action* expected, Action* put) {
    LevelView v;
    if (!readLevel(k, v)) return false;
    const uint64_t endedBefore = gInstallsEnded.load();
    const uint64_t begunBefore = gInstallsBegun.fetch_add(1);
    // Never the variant the level's own action holds (that one stands for what it replaced), nor
    // the one in front now: an install always shows.
    const Action now = expected ? *expected : installedAction();
    const int shown = levelOf(now) == k ? variantOf(now) : -1;
    uint32_t count = gLevels[k].installs.fetch_add(1) + 1;
    while (static_cast<int>(count % 4) == v.heldVariant || static_cast<int>(count % 4) == shown)
        count = gLevels[k].installs.fetch_add(1) + 1;
    const Action ours = ourAction(k, v.action, static_cast<int>(count % 4));
    Action old;
    bool done = installAction(ours, expected ? &old : nullptr);
    if (done && expected && !sameAction(old, *expected)) {
        putBack(old, ours);
        done = false;
    }
    if (done && !expected) {
        gFront.store(k);
        // Another delivery's install may land between ours and the store above: the front is the
        // level that is there.
        const int there = levelOf(installedAction());
        if (there >= 0 && there != k) gFront.store(there);
    } else if (done && begunBefore == endedBefore && gInstallsBegun.load() == begunBefore + 1 &&
               gInstallsEnded.load() == endedBefore) {
        // In place of what was expected, and no delivery installed ours meanwhile (one that did
        // notes its own level, which is newer).
        gFront.store(k);
    }
    gInstallsEnded.fetch_add(1);
    if (done && put) *put = ours;
    return done;
}

uint64_t readFront(Action& now) {
    const uint64_t before = quietInstalls();
    now = installedAction();
    return quietInstalls() == before ? before : ~uint64_t(0);
}

namespace {
constexpr uint64_t kQuietBits = 40, kPassBits = 21;
uint64_t callStamp(uint64_t quiet, uint64_t pass) {
    return (((quiet + 1) & ((uint64_t(1) << kQuietBits) - 1)) << kPassBits) | (pass & ((uint64_t(1) << kPassBits) - 1));
}
} // namespace

void noteCall(int k, int variant, uint64_t quiet, uint64_t pass) {
    if (k < 0 || k >= kLevels) return;
    gLevels[k].call.store(quiet == ~uint64_t(0) ? 0 : (callStamp(quiet, pass) << 3) | uint64_t(variant + 1));
}

void forgetCall(int k) {
    if (k >= 0 && k < kLevels) gLevels[k].call.store(0);
}

bool putBackSinceCall(int k, const Action& now, uint64_t quiet, uint64_t pass) {
    if (k < 0 || k >= kLevels || levelOf(now) != k || quiet == ~uint64_t(0)) return false;
    const uint64_t call = gLevels[k].call.load();
    return call != 0 && (call >> 3) == callStamp(quiet, pass) && static_cast<int>(call & 7) - 1 != variantOf(now);
}

bool ensureInstalled() {
    // A delivery on another thread may install ours meanwhile, from what it just learnt: ours goes
    // in only over the action the decision was made on, else the decision is made again.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const Action current = installedAction();
        const int at = levelOf(current);
        int level;
        if (at >= 0) {
            // Ours goes in again as a fresh variant (copies saved in different seconds differ),
            // over what the installed copy stands for.
            level = standsFor(at, variantOf(current));
            if (level < 0) level = kDefaultLevel;
        } else {
            int below = gFront.load();
            LevelView f;
            if (below >= 0 && readLevel(below, f) && isHandler(current) && isHandler(f.action) &&
                f.action.handler == current.handler) {
                // It went back in front of the level we put in front of it (maybe with other
                // flags), keeping the copy installed then (it keeps what it replaced last). It came
                // in over what that level's below stands for.
                gLevels[below].heldVariant.store(static_cast<int>(gLevels[below].installs.load() % 4),
                                                 std::memory_order_relaxed);
                below = f.below;
            }
            level = levelFor(current, below);
        }
        if (install(level, &current)) {
            // Something may refuse a handler (an interposed sigaction): ours must really be in front.
            return levelOf(installedAction()) == level;
        }
        if (sameAction(installedAction(), current)) return false;  // refused
    }
    return levelOf(installedAction()) >= 0;
}

void uninstall() {
    const Action now = installedAction();
    const int at = levelOf(now);
    if (at < 0) return;
    const int level = standsFor(at, variantOf(now));
    LevelView v;
    const Action back = level >= 0 && readLevel(level, v) ? v.action : defaultAction();
    installAction(back);
    // What we put back came in over what its level's below stands for.
    gFront.store(level >= 0 && readLevel(level, v) ? v.below : -1);
}

bool takeReuseNotice() { return std::exchange(gReusePending, false); }

} // namespace busguard
