/*
 * Exercises ShmMultiReaderRingBuffer on plain memory in both record layouts. It checks where
 * header fields, reader cursors and channel data land, and which sizes and geometries placement
 * and attachment accept. It also checks how head, tail and reader cursors move as blocks are
 * written and read. Writers and readers pass ramps, so a lost, repeated or torn block shows as a
 * break in the ramp; `fakeNow` and `advance` drive reader idleness without real waiting. Fields
 * are read and overwritten by byte offset to check the layout and to plant a stale lock and
 * out-of-range positions.
 */
#include "BusTestSupport.h"
#include "sharing/ShmRingBuffer.h"
#include "tests/support/AllocHook.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using bustest::advance;
using bustest::fakeNow;
using bustest::fillRamp;
using bustest::isRamp;

namespace {

// One ring in local memory, seen through a view of its layout.
struct LocalRing {
    // Held as uint64_t words so the ring starts 8-byte aligned. size / 8 + 8 words always cover
    // `size` bytes, since size / 8 drops less than one word.
    std::vector<uint64_t> storage;
    uint8_t* mem = nullptr;
    uint64_t size = 0;
    ShmMultiReaderRingBuffer ring;
    LocalRing(RingLayout layout, uint64_t capacity, int channels)
        : ring(layout, fakeNow) {
        size = ShmRingBuffer::getRequiredSize(layout, capacity, channels);
        storage.assign(size / 8 + 8, 0);
        mem = reinterpret_cast<uint8_t*>(storage.data());
        EXPECT_TRUE(ring.initialize(mem, size, capacity, channels));
    }
    template <class T>
    T& field(uint64_t off) {
        return *reinterpret_cast<T*>(mem + off);
    }
};

// Writes one ramp block; `next` counts frames written.
bool writeRamp(ShmMultiReaderRingBuffer& r, int channels, int frames, long& next) {
    TvAudioBuffer b;
    fillRamp(b, channels, frames, next);
    // `next` advances only on a successful write, so a refused block leaves the next write
    // starting from the same frame.
    if (!r.write(b)) return false;
    next += frames;
    return true;
}

// Reads one block and checks it continues the reader's ramp at `expect` (-1: anything).
bool readRamp(ShmMultiReaderRingBuffer& r, const std::string& id, int channels, int frames, long& expect) {
    TvAudioBuffer b;
    b.setSize(channels, frames, false, true, false);
    if (!r.readForPlugin(id, b)) return false;
    // A ramp sample holds its frame number, so channel 0's first sample tells where the block
    // starts.
    const long start = static_cast<long>(b.channelPtrs[0][0]);
    EXPECT_TRUE(expect < 0 || start == expect) << "expected " << expect << " got " << start;
    EXPECT_TRUE(isRamp(b, start)) << "torn block at " << start;
    expect = start + frames;
    return true;
}

class RingLayoutTest : public ::testing::TestWithParam<RingLayout> {};

TEST_P(RingLayoutTest, RecordLayoutAndValidation) {
    const RingLayout layout = GetParam();
    const bool mb = layout == RingLayout::Multiband;
    // Required bytes are 4 × (capacity × channels + 2 × channels + fixed words). For 2048 × 2
    // multiband that is 4 × (4096 + 4 + 678) = 19112. 678 × 4 = 2712 is where the channel table
    // starts, and 666 × 4 = 2664 in the single-band layout.
    EXPECT_EQ(ShmRingBuffer::getRequiredSize(layout, 2048, 2), 4u * (2048 * 2 + 2 * 2 + (mb ? 678 : 666)));

    LocalRing r(layout, 2048, 2);
    const uint64_t header = mb ? 2688 : 2640;
    const uint8_t magic[4] = {0x34, 0x12, 0xCD, 0xAB};
    EXPECT_EQ(std::memcmp(r.mem + header, magic, 4), 0);
    EXPECT_EQ(r.field<uint64_t>(header + 8), 2048u);
    EXPECT_EQ(r.field<uint64_t>(mb ? 96 : 56), 2048u);
    EXPECT_EQ(r.field<int32_t>(mb ? 104 : 64), 2);
    // The creator's address fields and the channel table hold no process address.
    for (uint64_t off : {uint64_t(mb ? 72 : 32), uint64_t(mb ? 80 : 40), uint64_t(mb ? 2712 : 2664)})
        EXPECT_EQ(r.field<uint64_t>(off), 0u) << off;
    // A reader's cursor lands in the cursor table of this layout.
    EXPECT_EQ(r.ring.availableToReadForPlugin("reader-A"), 0u);
    // The id sits 12 bytes into the first cursor entry, which starts at 112 or 72 depending on
    // layout.
    EXPECT_STREQ(reinterpret_cast<const char*>(r.mem + (mb ? 112 : 72) + 12), "reader-A");
    // Channel data follows the table.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(r.ring.getChannelData(1)), r.mem + (mb ? 2712 : 2664) + 16 + 2048 * 4);

    // The other edition's view never accepts this ring.
    ShmMultiReaderRingBuffer other(mb ? RingLayout::SingleBand : RingLayout::Multiband, fakeNow);
    EXPECT_FALSE(other.attach(r.mem, r.size));
    ShmMultiReaderRingBuffer same(layout, fakeNow);
    EXPECT_TRUE(same.attach(r.mem, r.size));
    // One byte short of the required size is refused even in the matching layout.
    EXPECT_FALSE(same.attach(r.mem, r.size - 1));
}

TEST_P(RingLayoutTest, PlacementRefusesBadGeometry) {
    const RingLayout layout = GetParam();
    // 1 << 16 words are 1 << 19 bytes, so every size in the table fits the storage and only the
    // geometry is at fault.
    std::vector<uint64_t> storage(1 << 16, 0);
    const struct {
        uint64_t capacity;
        int channels;
        uint64_t size;
    } cases[] = {{63, 2, 1 << 19}, {2048, 33, 1 << 19}, {2048, 0, 1 << 19}, {1000001, 1, 1 << 19},
                 {2048, 2, ShmRingBuffer::getRequiredSize(layout, 2048, 2) - 1}};
    for (const auto& c : cases) {
        ShmMultiReaderRingBuffer ring(layout, fakeNow);
        EXPECT_FALSE(ring.initialize(storage.data(), c.size, c.capacity, c.channels)) << c.capacity << "x" << c.channels;
        EXPECT_FALSE(ring.attached());
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, RingLayoutTest, ::testing::Values(RingLayout::Multiband, RingLayout::SingleBand));

// A registered reader holds the tail at 0, so at most 2047 of the 2048 frames can wait unread.
// After 3 × 512 = 1536, a fourth 512 is refused and 511 fills the ring.
TEST(RingTest, BacklogIsCapacityMinusOne) {
    LocalRing r(RingLayout::Multiband, 2048, 2);
    EXPECT_EQ(r.ring.availableToReadForPlugin("A"), 0u);  // a recent reader holds the tail
    long next = 0;
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(writeRamp(r.ring, 2, 512, next));
    EXPECT_FALSE(writeRamp(r.ring, 2, 512, next)) << "1536 unread leaves 511 free";
    EXPECT_TRUE(writeRamp(r.ring, 2, 511, next));
    EXPECT_EQ(r.ring.availableToWrite(), 0u);
}

TEST(RingTest, RampSurvivesManyWrapsAndNewReadersStartAtTheTail) {
    LocalRing r(RingLayout::SingleBand, 2048, 2);
    long next = 0, a = -1;
    EXPECT_EQ(r.ring.availableToReadForPlugin("A"), 0u);
    // 100 rounds of 600 frames push 60000 frames through the 2048-frame ring, about 29 wraps, and
    // `a` checks that the ramp continues across each one.
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(writeRamp(r.ring, 2, 300, next));
        ASSERT_TRUE(writeRamp(r.ring, 2, 300, next));
        ASSERT_TRUE(readRamp(r.ring, "A", 2, 300, a));
        ASSERT_TRUE(readRamp(r.ring, "A", 2, 300, a));
    }
    ASSERT_TRUE(writeRamp(r.ring, 2, 300, next));
    ASSERT_TRUE(writeRamp(r.ring, 2, 300, next));
    // B joins at the tail (A's position): its first block is the oldest one still held.
    long b = -1;
    ASSERT_TRUE(readRamp(r.ring, "B", 2, 300, b));
    // `b` ends one block past B's first block start, so b - 300 is that start, and it must equal
    // `a`, where A stopped.
    EXPECT_EQ(b - 300, a);
}

TEST(RingTest, LaggingReaderIsNotOverrunAfterTheHeadWraps) {
    LocalRing r(RingLayout::Multiband, 2048, 1);
    long next = 0, a = -1;
    EXPECT_EQ(r.ring.availableToReadForPlugin("A"), 0u);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(writeRamp(r.ring, 1, 500, next));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(readRamp(r.ring, "A", 1, 500, a));  // A at 1500
    ASSERT_TRUE(writeRamp(r.ring, 1, 500, next));
    ASSERT_TRUE(writeRamp(r.ring, 1, 500, next));  // head wrapped to 452, A still at 1500
    // The head is at 5 × 500 = 2500, which wraps to 2500 - 2048 = 452. Free space is 2047 minus
    // A's 1000 unread frames = 1047, and 500 more leaves 547.
    EXPECT_EQ(r.ring.getHeadPosition(), 452u);
    EXPECT_EQ(r.ring.availableToWrite(), 1047u) << "A's 1000 unread frames stay held";
    ASSERT_TRUE(writeRamp(r.ring, 1, 500, next));
    EXPECT_EQ(r.ring.availableToWrite(), 547u);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(readRamp(r.ring, "A", 1, 500, a));
    // `a` ends where writing ended, at 3000 frames, so nothing was overwritten while A lagged.
    EXPECT_EQ(a, next);
}

TEST(RingTest, AbandonedReaderNeitherHoldsTheTailNorRevivesOnReset) {
    LocalRing r(RingLayout::Multiband, 2048, 2);
    long next = 0, a = -1, b = -1;
    EXPECT_EQ(r.ring.availableToReadForPlugin("A"), 0u);
    EXPECT_EQ(r.ring.availableToReadForPlugin("B"), 0u);
    ASSERT_TRUE(writeRamp(r.ring, 2, 512, next));
    ASSERT_TRUE(readRamp(r.ring, "A", 2, 512, a));
    ASSERT_TRUE(readRamp(r.ring, "B", 2, 512, b));
    advance(10);  // A is gone from now on; B keeps reading
    // 40 blocks of 512 are ten times the capacity; they keep fitting only because idle A no longer
    // holds the tail.
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(writeRamp(r.ring, 2, 512, next)) << "block " << i;
        ASSERT_TRUE(readRamp(r.ring, "B", 2, 512, b));
        if (i == 10) {
            r.ring.reset();  // a reset must not make A recent again
            // After the reset, B's next start is not checked against the old ramp position.
            b = -1;
        }
    }
    advance(21);
    ASSERT_TRUE(writeRamp(r.ring, 2, 512, next));
    ASSERT_TRUE(readRamp(r.ring, "B", 2, 512, b));
    EXPECT_EQ(r.ring.cleanupInactiveReaders(30), 1u);  // A, idle 31 s
    EXPECT_EQ(r.ring.activeReaderCount(), 1);

    // A reader left alone and idle: the tail stays, and small blocks push the lag into a reset.
    LocalRing s(RingLayout::Multiband, 2048, 1);
    EXPECT_EQ(s.ring.availableToReadForPlugin("C"), 0u);
    advance(10);
    long n2 = 0;
    for (int i = 0; i < 18; ++i) ASSERT_TRUE(writeRamp(s.ring, 1, 100, n2));
    // C never reads, so 18 blocks of 100 bring the head to 1800 with the tail still at 0.
    EXPECT_EQ(s.ring.getHeadPosition(), 1800u);
    ASSERT_TRUE(writeRamp(s.ring, 1, 100, n2));  // lag 1900 > 1843: the next synchronisation resets
    ASSERT_TRUE(writeRamp(s.ring, 1, 100, n2));
    // The head is at 100 rather than 2000: positions were reset to zero before the twentieth block
    // was written.
    EXPECT_EQ(s.ring.getHeadPosition(), 100u);
    // C has been idle only 10 s and is kept. After 21 s more it is 31 s idle and removed, and with
    // no reader left the tail stands at the head.
    EXPECT_EQ(s.ring.cleanupInactiveReaders(30), 0u);
    advance(21);
    EXPECT_EQ(s.ring.cleanupInactiveReaders(30), 1u);
    EXPECT_EQ(s.ring.getTailPosition(), s.ring.getHeadPosition());
}

TEST(RingTest, ThirtyThirdReaderEvictsRoundRobin) {
    LocalRing r(RingLayout::Multiband, 2048, 1);
    // 32 readers fill every cursor entry.
    for (int i = 0; i < 32; ++i) r.ring.availableToReadForPlugin("R" + std::to_string(i));
    long next = 0;
    ASSERT_TRUE(writeRamp(r.ring, 1, 100, next));
    EXPECT_EQ(r.ring.availableToReadForPlugin("R32"), 100u) << "takes cursor 0 at the tail";
    EXPECT_EQ(r.ring.activeReaderCount(), 32);
    long r32 = -1;
    ASSERT_TRUE(readRamp(r.ring, "R32", 1, 100, r32));
    // Each eviction takes the next entry in turn, so returning R0 evicts R1's entry and R1 then
    // evicts the following one, never R32's.
    EXPECT_EQ(r.ring.availableToReadForPlugin("R0"), 100u) << "R0 comes back in cursor 1";
    EXPECT_EQ(r.ring.availableToReadForPlugin("R1"), 100u) << "R1 comes back in cursor 2";
    EXPECT_EQ(r.ring.availableToReadForPlugin("R32"), 0u) << "R32 kept its cursor";
}

// A 1-channel ring keeps only channel 0 of a 2-channel write. A read leaves the reader's extra
// channel as it was, here 7.0, rather than zeroing it.
TEST(RingTest, ChannelCountsMayDiffer) {
    LocalRing r(RingLayout::SingleBand, 256, 1);
    EXPECT_EQ(r.ring.availableToReadForPlugin("A"), 0u);
    TvAudioBuffer in;
    fillRamp(in, 2, 64, 0);  // the second channel has nowhere to go
    ASSERT_TRUE(r.ring.write(in));
    TvAudioBuffer out;
    out.setSize(2, 64, false, false, false);
    std::fill(out.channelPtrs[1], out.channelPtrs[1] + 64, 7.0f);
    ASSERT_TRUE(r.ring.readForPlugin("A", out));
    for (int k = 0; k < 64; ++k) {
        EXPECT_EQ(out.channelPtrs[0][k], float(k));
        EXPECT_EQ(out.channelPtrs[1][k], 7.0f);
    }
}

TEST(RingTest, StaleLockAndWildPositionsFailSafely) {
    LocalRing r(RingLayout::Multiband, 2048, 2);
    const RingOffsets& o = ringOffsets(RingLayout::Multiband);
    long next = 0;
    r.field<uint32_t>(o.lockWord) = 1;  // left taken by a holder that died
    EXPECT_FALSE(writeRamp(r.ring, 2, 64, next)) << "the spin gives up";
    r.ring.clearStaleLock();
    EXPECT_TRUE(writeRamp(r.ring, 2, 64, next));

    // Each plants one value outside the ring: a head equal to the capacity, an all-ones tail, or a
    // reader count of 1 << 31. After one read, head and tail must be back below 2048 and writes
    // still accepted.
    const struct {
        uint64_t off;
        uint64_t value;
    } wild[] = {{o.head, 2048}, {o.tail, ~0ull}, {o.readers, 1u << 31}};
    for (const auto& w : wild) {
        r.ring.availableToReadForPlugin("A");
        r.field<uint64_t>(w.off) = w.value;
        TvAudioBuffer out;
        out.setSize(2, 64, false, true, false);
        r.ring.readForPlugin("A", out);
        EXPECT_LT(r.ring.getHeadPosition(), 2048u);
        EXPECT_LT(r.ring.getTailPosition(), 2048u);
        EXPECT_TRUE(writeRamp(r.ring, 2, 64, next));
        EXPECT_LE(r.ring.availableToReadForPlugin("A"), 2047u);
    }
}

// The long reader id passes any small-string buffer, so copying it into a std::string during a
// block would allocate and be counted. Registration happens before the counter starts, and 8
// blocks of 512 wrap the 2048-frame ring twice.
TEST(RingTest, BlockPathDoesNotAllocate) {
    LocalRing r(RingLayout::Multiband, 2048, 2);
    TvAudioBuffer in, out;
    fillRamp(in, 2, 512, 0);
    out.setSize(2, 512, false, true, false);
    const std::string reader = "reader-with-a-long-enough-id-to-defeat-small-string-storage";
    r.ring.availableToReadForPlugin(reader);
    tvtest::AllocationCounter counter;
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(r.ring.write(in));
        ASSERT_TRUE(r.ring.readForPlugin(reader, out));
    }
    EXPECT_EQ(counter.count(), 0u);
}

} // namespace
