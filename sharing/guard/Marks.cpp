#include "sharing/guard/Marks.h"

#include "sharing/guard/ThreadTable.h"

#include <atomic>
#include <cstring>

namespace busguard {

namespace {

constexpr std::size_t kMarkOffset = 48;
constexpr uint16_t kMarkMagic = 0x5447;  // "TG"
static_assert(kMarkOffset + sizeof(ChainMark) <= sizeof(siginfo_t), "the marks fit past the kernel's part");
static_assert(kMaxDepth < 65536, "the depth fits its field");

__attribute__((noinline)) ChainMark readMark(const siginfo_t* info) {
    ChainMark m = {};
    if (info) std::memcpy(&m, reinterpret_cast<const char*>(info) + kMarkOffset, sizeof(m));
    if (m.magic != kMarkMagic || m.depth == 0 || m.depth > kMaxDepth) m = ChainMark{};
    return m;
}

void writeMark(siginfo_t* info, const ChainMark& m) {
    if (info) std::memcpy(reinterpret_cast<char*>(info) + kMarkOffset, &m, sizeof(m));
}

} // namespace

// A call made without signal information (to a handler installed without SA_SIGINFO, or by a pass
// that was itself called without it) leaves the callee nothing to hand the marks back in: they wait
// in the thread's entry, under the frame of our call, for the callee to call ours. Our frame lies
// above the callee's while the call runs; an entry left behind by a handler that jumped out lies
// above any later chain's frames, or was replaced by that thread's next such call.
struct BareCall {
    std::atomic<long> tid{0};
    std::atomic<uintptr_t> frame{0};
    Chain chain;  // written and read by the thread that owns the entry only
};

namespace {
constexpr int kBareCalls = 256;
BareCall gBareCalls[kBareCalls];
} // namespace

uint32_t ownerId() { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&gBareCalls) >> 4); }

Chain chainOf(const siginfo_t* info, const void* context, uintptr_t here, uint32_t owner) {
    Chain c{readMark(info), info, context};
    if (!info) {
        const BareCall* b = entryOf(gBareCalls, threadId());
        if (b && b->frame.load() > here) c = b->chain;
    }
    if (c.mark.owner != owner) {
        // Marks of another copy: only their depth carries over.
        const uint16_t depth = c.mark.depth;
        c.mark = ChainMark{};
        c.mark.depth = depth;
    }
    c.mark.magic = kMarkMagic;
    c.mark.owner = owner;
    return c;
}

int passesOf(const ChainMark& m, int k) {
    const uint64_t b = uint64_t(1) << (k % 64);
    return (m.passedTwice[k / 64] & b) ? 2 : (m.passedOnce[k / 64] & b) ? 1 : 0;
}

void countPass(ChainMark& m, int k) {
    const uint64_t b = uint64_t(1) << (k % 64);
    if (m.passedOnce[k / 64] & b)
        m.passedTwice[k / 64] |= b;
    else
        m.passedOnce[k / 64] |= b;
}

__attribute__((noinline)) MarkScope::MarkScope(siginfo_t* info, const Chain& chain) : info_(info) {
    if (info) {
        outer_.mark = readMark(info);
        writeMark(info, chain.mark);
        return;
    }
    const long tid = threadId();
    entry_ = entryOf(gBareCalls, tid);
    if (!entry_) entry_ = takeEntry(gBareCalls, tid);
    if (!entry_) return;  // none to be had: the callee's call of ours starts a chain afresh
    outer_ = entry_->chain;
    outerFrame_ = entry_->frame.load();
    entry_->chain = chain;
    entry_->frame.store(reinterpret_cast<uintptr_t>(this));
}

__attribute__((noinline)) MarkScope::~MarkScope() {
    if (info_) {
        writeMark(info_, outer_.mark);
        return;
    }
    if (!entry_) return;
    entry_->chain = outer_;
    entry_->frame.store(outerFrame_);
    if (outerFrame_ == 0) entry_->tid.store(0);
}

} // namespace busguard
