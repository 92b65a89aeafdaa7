/*
 * Tests the shared-memory bus inside one process: several SharedMemoryManager instances join a
 * per-test segment through joinBus and share the fake clock that advance() moves on. RawSegment
 * maps the same segment directly, so a test can read or overwrite headers, slots, lock fields and
 * ring regions behind the managers' backs. Tests check what the managers then do: segment
 * ownership and header, start-up over live, stale or corrupt tables, heartbeats and slot reuse,
 * target requests, busy locks, healing a cut segment, ring placement and geometry, reader cursors,
 * and block transfer without allocation.
 */
#include "BusTestSupport.h"
#include "sharing/Logger.h"
#include "tests/support/AllocHook.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

using namespace bustest;

namespace {

class BusTest : public ::testing::Test {
protected:
    std::string base = uniqueBaseName();
    void TearDown() override { removeBus(base); }
    // Joins the fixture's bus under id, with Multiband unless another layout is given.
    std::unique_ptr<SharedMemoryManager> join(const std::string& id, RingLayout layout = RingLayout::Multiband) {
        return joinBus(base, id, layout);
    }
    // Returns the inode of the segment file under /dev/shm, or 0 when stat fails. Comparing inodes
    // before and after a join shows whether the segment was reused in place.
    ino_t segmentInode() const {
        struct stat st{};
        stat(("/dev/shm/" + SharedMemoryManager::userSegmentName(base)).c_str(), &st);
        return st.st_ino;
    }
};

// Looks through the Logger snapshot for an Error entry from the SharedMemoryManager category whose
// message matches text exactly.
bool loggedError(const std::string& text) {
    for (const auto& e : Logger::snapshot())
        if (e.level == Logger::Error && e.message == text && e.category == "SharedMemoryManager") return true;
    return false;
}

TEST_F(BusTest, SegmentIsPrivateToTheUserAndCarriesTheHeader) {
    auto a = join("A");
    // The effective uid in the name gives each user a segment of their own.
    EXPECT_EQ(a->segmentName(), base + "_" + std::to_string(geteuid()));
    EXPECT_EQ(a->mutexName(), a->segmentName() + "_mutex");
    // The segment, the bus lock and the start-up lock must all be mode 0600 and owned by the
    // effective user.
    for (const std::string& path : {"/dev/shm/" + a->segmentName(), a->busLockPath(), a->initLockPath()}) {
        struct stat st{};
        ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
        EXPECT_EQ(st.st_uid, geteuid()) << path;
    }
    RawSegment raw(base);
    ASSERT_EQ(raw.size(), uint64_t(kSegmentSize));
    // Magic, version 1, 16 slots, and the size the regions are laid out for (1 MiB here).
    const uint8_t header[16] = {0x4F, 0x56, 0x55, 0x54, 1, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0x10, 0};
    EXPECT_EQ(std::memcmp(raw.bytes(), header, 16), 0);
    const PluginInfo* s = raw.slot(0);
    EXPECT_STREQ(s->pluginId, "A");
    EXPECT_STREQ(s->displayName, "A");
    EXPECT_STREQ(s->hostId, "iplug2_host");
    EXPECT_EQ(s->active, 1);
    EXPECT_EQ(s->lastHeartbeat, fakeNow());
}

TEST_F(BusTest, StartUpKeepsALiveBusAndReinitialisesAnyOtherInPlace) {
    const struct {
        const char* what;
        uint32_t ageSec;
        uint32_t maxPlugins;
        bool kept;
    } cases[] = {{"fresh slot", 10, 16, true}, {"stale slots", 11, 16, false}, {"foreign table", 0, 17, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto a = join("A");
        const ino_t inode = segmentInode();
        RawSegment raw(base);
        // Only maxPlugins is changed; 16 is the value this build lays out.
        reinterpret_cast<SharedMemoryHeader*>(raw.bytes())->maxPlugins = c.maxPlugins;
        advance(c.ageSec);
        auto b = join("B");
        EXPECT_EQ(segmentInode(), inode) << "the segment is never replaced";
        // A kept table gives B slot 1. A reinitialised one is back at 16 slots, and B takes slot
        // 0.
        EXPECT_EQ(reinterpret_cast<SharedMemoryHeader*>(raw.bytes())->maxPlugins, c.kept ? c.maxPlugins : 16u);
        EXPECT_EQ(b->getSlotIndex(), c.kept ? 1 : 0);
        // A's next refresh never writes into a slot someone else now holds.
        EXPECT_TRUE(a->registerPluginPresence());
        // After a reinitialisation, A's refresh finds its old slot 0 held by B and moves to slot
        // 1.
        EXPECT_EQ(a->getSlotIndex(), c.kept ? 0 : 1);
        EXPECT_STREQ(raw.slot(b->getSlotIndex())->pluginId, "B");
        b.reset();
        a.reset();
        // The bus is removed so the next case starts from a new segment.
        removeBus(base);
    }
}

TEST_F(BusTest, RefusesASegmentOrLockOfAnotherUser) {
    // Only root can give the pre-created files another owner with fchown.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to create objects of another user";
    const std::string seg = SharedMemoryManager::userSegmentName(base);
    for (const std::string& path : {"/dev/shm/" + seg, "/dev/shm/" + seg + "_mutex"}) {
        SCOPED_TRACE(path);
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(fchown(fd, 12345, 12345), 0);
        ::close(fd);
        SharedMemoryManager m(kSegmentSize, base.c_str());
        // initialize must throw, and the manager must stay uninitialised, whether the foreign file
        // is the segment or the mutex.
        EXPECT_THROW(m.initialize(), std::exception);
        EXPECT_FALSE(m.isInitialized());
        removeBus(base);
    }
}

TEST_F(BusTest, HeartbeatsListingAndDeadSlots) {
    auto a = join("A"), b = join("B"), c = join("C");
    // D is built by hand so it can carry another host id. It shares the fake clock.
    auto d = std::make_unique<SharedMemoryManager>(kSegmentSize, base.c_str());
    d->setClock(fakeNow);
    d->setPluginId("D");
    d->setHostId("another_host");
    d->initialize();
    d->registerPluginPresence();
    // D is live but has another host id, so A does not list it.
    EXPECT_EQ(a->scanForOtherPlugins(), (std::vector<std::string>{"B", "C"}));

    // After 6 s, B and C are no longer listed, yet cleanDeadPlugins(15) still keeps their slots.
    advance(6);  // only A and D refresh
    a->registerPluginPresence();
    d->registerPluginPresence();
    EXPECT_TRUE(a->scanForOtherPlugins().empty());
    a->broadcastLatCompEnabled(true);
    EXPECT_TRUE(d->readLatCompEnabled()) << "live slots follow, whatever their host";
    EXPECT_FALSE(b->readLatCompEnabled()) << "a silent slot is left out";
    a->cleanDeadPlugins(15);
    EXPECT_NE(a->getPluginInfo("B"), nullptr);

    // At 16 s, which is past the 15 s limit, both slots are cleared.
    advance(10);  // B and C silent for 16 s
    a->registerPluginPresence();
    a->cleanDeadPlugins(15);
    EXPECT_EQ(a->getPluginInfo("B"), nullptr);
    EXPECT_EQ(a->getPluginInfo("C"), nullptr);
    // B's slot 1 is still free, so B gets the same index back.
    EXPECT_TRUE(b->registerPluginPresence()) << "B was only slow: its slot comes back";
    EXPECT_EQ(b->getSlotIndex(), 1);
    // E claims C's former slot 2, and the display name C left there stays until E sets its own.
    auto e = join("E");  // takes C's slot with what C left there
    EXPECT_EQ(e->getSlotIndex(), 2);
    EXPECT_EQ(e->getDisplayName("E"), "C");
    EXPECT_TRUE(c->registerPluginPresence());
    // C, having lost slot 2, has to take another one.
    EXPECT_NE(c->getSlotIndex(), 2);
    EXPECT_EQ(a->getDisplayName("E"), "C");
    EXPECT_EQ(a->scanForOtherPlugins(), (std::vector<std::string>{"B", "E", "C"}));

    EXPECT_TRUE(b->unregisterPluginPresence());
    EXPECT_EQ(a->getPluginInfo("B"), nullptr);
    // B's slot is already gone, so a second unregister finds nothing to clear.
    EXPECT_FALSE(b->unregisterPluginPresence());
}

TEST_F(BusTest, SeventeenthInstanceGetsNoSlot) {
    std::vector<std::unique_ptr<SharedMemoryManager>> all;
    // The 16 instances take slots 0 to 15 in joining order.
    for (int i = 0; i < 16; ++i) {
        all.push_back(join("I" + std::to_string(i)));
        EXPECT_EQ(all.back()->getSlotIndex(), i);
    }
    auto extra = join("X");
    EXPECT_EQ(extra->getSlotIndex(), -1);
    EXPECT_FALSE(extra->registerPluginPresence());
    // Listing needs no slot of its own, so X still sees all 16.
    EXPECT_EQ(extra->scanForOtherPlugins().size(), 16u);
    EXPECT_FALSE(extra->createRingBufferForPlugin("X", 2048, 2));
    EXPECT_TRUE(loggedError("[SharedMem] Slot non trouve pour X"));
    // I0 lists neither itself nor the slotless X, hence 15.
    EXPECT_EQ(all[0]->scanForOtherPlugins().size(), 15u);
}

TEST_F(BusTest, TargetRequestsReadinessAndNames) {
    auto a = join("A"), b = join("B");
    std::string asker;
    EXPECT_FALSE(b->checkForTargetRequest(asker));
    // A marks itself ready and asks B to target A; B's check reads the request and clears it.
    a->signalReadyToReceive("A", true);
    a->signalSetTarget("B", "A");
    EXPECT_TRUE(b->checkForTargetRequest(asker));
    EXPECT_EQ(asker, "A");
    EXPECT_FALSE(b->checkForTargetRequest(asker)) << "a request is consumed once";
    RawSegment raw(base);
    EXPECT_EQ(raw.slot(0)->readyToReceive, 1);
    EXPECT_EQ(raw.slot(0)->readySince, fakeNow());

    // Names longer than 63 characters are stored cut to 63.
    a->setDisplayName(std::string(80, 'n'));
    EXPECT_EQ(b->getDisplayName("A"), std::string(63, 'n'));
    EXPECT_EQ(b->getDisplayName("nobody"), "");
    EXPECT_EQ(b->getPluginInfo("nobody"), nullptr);

    // Strings scribbled without terminator are read with their bound.
    std::memset(raw.slot(0)->displayName, 'x', 64);
    std::memset(raw.slot(0)->targetId, 'y', 64);
    // Raising the request flag in A's slot by hand makes A read the scribbled target id, bounded
    // to 63 bytes.
    raw.slot(0)->targetRequested = 1;
    EXPECT_EQ(b->getDisplayName("A").size(), 63u);
    EXPECT_TRUE(a->checkForTargetRequest(asker));
    EXPECT_EQ(asker, std::string(63, 'y'));
}

TEST_F(BusTest, ClaimedSlotForgetsThePreviousOwnersRequestAndRing) {
    auto a = join("A"), b = join("B");
    ASSERT_TRUE(a->createRingBufferForPlugin("A", 2048, 2));
    TvAudioBuffer block;
    fillRamp(block, 2, 512, 0);
    // The block is written with host position 4096, so the claimed slot must drop that position
    // too.
    ASSERT_TRUE(a->writeToRingBuffer(block, 4096));
    b->signalSetTarget("A", "B");
    const int slot = a->getSlotIndex();
    ASSERT_TRUE(a->unregisterPluginPresence());

    auto c = join("C");
    // C takes the slot A freed. The request from B, the ring geometry and the writer position must
    // all be reset on the claim.
    ASSERT_EQ(c->getSlotIndex(), slot);
    std::string asker;
    EXPECT_FALSE(c->checkForTargetRequest(asker)) << "nobody asked the new owner to send";
    const PluginInfo* s = c->getPluginInfo("C");
    EXPECT_EQ(s->ringCapacity, 0u);
    EXPECT_EQ(s->ringChannels, 0);
    EXPECT_EQ(s->ringRequiredSize, 0u);
    EXPECT_EQ(c->getWriterSamplePos("C"), -1);
    EXPECT_EQ(c->getWriterBlockSize("C"), 0);
    TvAudioBuffer out;
    out.setSize(2, 512, false, true, false);
    EXPECT_FALSE(b->readFromRingBuffer("C", out)) << "no ring until the new owner places one";
}

TEST_F(BusTest, BusyLockIsNeverWaitedOnAndLatencySwitchKeepsItsValue) {
    auto a = join("A"), b = join("B");
    a->createRingBufferForPlugin("A", 2048, 2);
    a->setLatCompEnabled(true);
    EXPECT_TRUE(a->readLatCompEnabled());

    const int fd = ::open(a->busLockPath().c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // flock locks belong to an open file description, so this second open in the same process
    // contends with the managers' own opens.
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);  // another holder
    EXPECT_TRUE(a->readLatCompEnabled()) << "a busy lock keeps the last value";
    a->setLatCompEnabled(false);  // skipped
    TvAudioBuffer block;
    fillRamp(block, 2, 512, 0);
    EXPECT_FALSE(a->writeToRingBuffer(block, 0));
    // The busy lock also makes B's query report 0 and its unregister fail.
    EXPECT_EQ(b->getAvailableSamples("A"), 0u);
    EXPECT_FALSE(b->unregisterPluginPresence());
    flock(fd, LOCK_UN);
    ::close(fd);

    // The skipped set never reached the segment, so the value is still true once the lock is free.
    EXPECT_TRUE(a->readLatCompEnabled());
    b->broadcastLatCompEnabled(false);
    EXPECT_FALSE(a->readLatCompEnabled());
    EXPECT_TRUE(a->writeToRingBuffer(block, 0));
}

// Healing a cut segment only tries the locks: with the bus lock held by another process, or the
// start-up lock held by another instance of this process that is starting, it returns at once having
// changed nothing (so it never holds up that start-up either), and a later call heals.
TEST_F(BusTest, HealingACutSegmentNeverWaitsForALock) {
    auto a = join("A");
    const std::string path = "/dev/shm/" + SharedMemoryManager::userSegmentName(base);
    // Returns −1 when stat fails.
    auto segmentSize = [&] {
        struct stat st{};
        return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1LL;
    };
    // Each heal must return within 50 ms, whatever it finds.
    auto healAtOnce = [&] {
        const auto start = std::chrono::steady_clock::now();
        const bool healed = a->healSegment();
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 50) << "ms";
        return healed;
    };
    // Cuts the segment file down to 4096 bytes.
    ASSERT_EQ(::truncate(path.c_str(), 4096), 0);
    {
        const int fd = ::open(a->busLockPath().c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);  // another holder
        EXPECT_FALSE(healAtOnce());
        flock(fd, LOCK_UN);
        ::close(fd);
        // Still 4096 bytes: the failed heal changed nothing.
        EXPECT_EQ(segmentSize(), 4096);
    }
    {
        const int fd = ::open(a->initLockPath().c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);  // another process starting
        auto b = std::make_unique<SharedMemoryManager>(kSegmentSize, base.c_str());
        b->setClock(fakeNow);
        b->setPluginId("B");
        // initialize blocks on the start-up lock held above. The 50 ms sleep gives the thread time
        // to reach that wait before heal runs.
        std::thread starting([&] {
            try {
                b->initialize();  // waits for the start-up lock
            } catch (const std::exception&) {
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(healAtOnce());
        flock(fd, LOCK_UN);
        ::close(fd);
        // Once the lock is released, B's start-up finishes over the cut segment.
        starting.join();
        EXPECT_TRUE(b->isInitialized());
    }
    // No lock is held now, so the heal restores the full size.
    EXPECT_TRUE(healAtOnce());
    EXPECT_EQ(segmentSize(), kSegmentSize);
    EXPECT_TRUE(a->registerPluginPresence(false));
    EXPECT_GE(a->getSlotIndex(), 0);
}

TEST_F(BusTest, WriterPositionIsPublishedOnlyWithAHostPosition) {
    auto w = join("W"), r = join("R");
    ASSERT_TRUE(w->createRingBufferForPlugin("W", 4 * 512, 2));
    EXPECT_EQ(r->getAvailableSamples("W"), 0u);
    TvAudioBuffer block;
    fillRamp(block, 2, 512, 0);
    // Host position 96000 is published together with the block size 512.
    ASSERT_TRUE(w->writeToRingBuffer(block, 96000));
    EXPECT_EQ(r->getWriterSamplePos("W"), 96000);
    EXPECT_EQ(r->getWriterBlockSize("W"), 512);
    fillRamp(block, 2, 256, 512);
    // −1 as host position still writes the data (768 frames available), but leaves the published
    // position and block size unchanged.
    ASSERT_TRUE(w->writeToRingBuffer(block, -1));
    EXPECT_EQ(r->getWriterSamplePos("W"), 96000);
    EXPECT_EQ(r->getWriterBlockSize("W"), 512);
    EXPECT_EQ(r->getAvailableSamples("W"), 768u);
    // A block of zero frames is refused.
    block.setSize(2, 0, false, false, true);
    EXPECT_FALSE(w->writeToRingBuffer(block, 100));
    EXPECT_EQ(r->getWriterSamplePos("nobody"), -1);
    EXPECT_EQ(r->getWriterBlockSize("nobody"), 0);
}

TEST_F(BusTest, ReaderFollowsARingPlacedAgainWithAnotherGeometry) {
    auto w = join("W"), r = join("R");
    ASSERT_TRUE(w->createRingBufferForPlugin("W", 4 * 512, 2));
    EXPECT_EQ(r->getAvailableSamples("W"), 0u);
    TvAudioBuffer block, out;
    fillRamp(block, 2, 512, 0);
    ASSERT_TRUE(w->writeToRingBuffer(block, 0));
    EXPECT_EQ(r->getAvailableSamples("W"), 512u);

    // Re-placing the ring with capacity 4096 drops the 512 frames still waiting in the old one.
    ASSERT_TRUE(w->createRingBufferForPlugin("W", 4 * 1024, 2));  // the host's block size changed
    EXPECT_EQ(r->getPluginInfo("W")->ringCapacity, 4096u);
    EXPECT_EQ(r->getAvailableSamples("W"), 0u) << "a fresh cursor in the new ring";
    fillRamp(block, 2, 1024, 5000);
    ASSERT_TRUE(w->writeToRingBuffer(block, 0));
    out.setSize(2, 1024, false, true, true);
    ASSERT_TRUE(r->readFromRingBuffer("W", out));
    EXPECT_TRUE(isRamp(out, 5000));
}

TEST_F(BusTest, RingRegionsAreFixedAndNeighboursOfDifferentSizesStayApart) {
    // Region 0 starts at byte 6208 and each region takes 65088 bytes. Region 15 then ends at 6208
    // + 16 × 65088 = 1047616, which is within a 1048576-byte segment.
    EXPECT_EQ(SharedMemoryManager::ringRegionOffset(kSegmentSize, 0), 6208u);
    EXPECT_EQ(SharedMemoryManager::ringRegionOffset(kSegmentSize, 1), 6208u + 65088u);
    EXPECT_LE(SharedMemoryManager::ringRegionOffset(kSegmentSize, 15) + 65088u, uint64_t(kSegmentSize));

    auto big = join("Big"), small = join("Small"), r = join("R");
    // The small ring in slot 1 is placed and filled first; then slot 0 places a ring sized to fill
    // its whole region and writes into both of its channels.
    ASSERT_TRUE(small->createRingBufferForPlugin("Small", 4 * 64, 1));
    EXPECT_EQ(r->getAvailableSamples("Small"), 0u);
    TvAudioBuffer block, out;
    long bigNext = 0, smallNext = 1000000;
    for (int i = 0; i < 3; ++i, smallNext += 64) {
        fillRamp(block, 1, 64, smallNext);
        ASSERT_TRUE(small->writeToRingBuffer(block, smallNext));
    }
    // The 32768 frames asked for are cut to what a 65088-byte region holds.
    ASSERT_TRUE(big->createRingBufferForPlugin("Big", 4 * 8192, 2));  // more than the region holds
    const uint64_t fits = ShmRingBuffer::capacityThatFits(RingLayout::Multiband, 65088, 2);
    EXPECT_EQ(r->getPluginInfo("Big")->ringCapacity, fits);
    EXPECT_EQ(r->getPluginInfo("Big")->ringRequiredSize,
              ShmRingBuffer::getRequiredSize(RingLayout::Multiband, fits, 2));
    EXPECT_EQ(r->getAvailableSamples("Big"), 0u);
    // Fills the big ring to about 85% of its capacity without reading, then reads it all back. Any
    // spill into slot 1's region would break Small's ramps, which are read after it.
    while (bigNext + 1000 < static_cast<long>(fits) * 85 / 100) {
        fillRamp(block, 2, 1000, bigNext);
        ASSERT_TRUE(big->writeToRingBuffer(block, bigNext));
        bigNext += 1000;
    }
    for (long start = 0; start + 1000 <= bigNext; start += 1000) {
        out.setSize(2, 1000, false, true, true);
        ASSERT_TRUE(r->readFromRingBuffer("Big", out));
        ASSERT_TRUE(isRamp(out, start)) << start;
    }
    for (long start = 1000000; start < smallNext; start += 64) {
        out.setSize(1, 64, false, true, true);
        ASSERT_TRUE(r->readFromRingBuffer("Small", out));
        ASSERT_TRUE(isRamp(out, start)) << start;
    }
}

// A live bus keeps the layout it was started with, whatever size the instance joining it uses: one
// left by an older build (no layout size in its header, 1 MiB) is used with 1 MiB regions, one laid
// out for more than the joining instance maps is refused; a bus nobody uses is laid out anew.
TEST_F(BusTest, LiveBusOfAnotherSizeKeepsItsLayout) {
    const long long large = static_cast<long long>(busfmt::kSegmentSize);
    auto sized = [&](long long size, const std::string& id) {
        auto m = std::make_unique<SharedMemoryManager>(size, base.c_str(), RingLayout::Multiband);
        m->setClock(fakeNow);
        m->setPluginId(id);
        m->setHostId("iplug2_host");
        m->initialize();
        m->registerPluginPresence();
        return m;
    };
    {
        auto old = sized(kSegmentSize, "Old");
        // Zeroing bytes 12 to 15 removes the layout size from the header.
        RawSegment(base).bytes()[12] = 0;  // as an older build writes the header
        for (int i = 13; i < 16; ++i) RawSegment(base).bytes()[i] = 0;
        auto fresh = sized(large, "New");
        ASSERT_EQ(fresh->getSlotIndex(), 1);
        const uint64_t legacyFits = ShmRingBuffer::capacityThatFits(RingLayout::Multiband, 65088, 2);
        // The joining instance maps the larger size, yet it keeps the 65088-byte regions of the
        // live bus.
        EXPECT_EQ(fresh->ringCapacityThatFits(2), legacyFits);
        ASSERT_FALSE(fresh->createRingBufferForPlugin("New", 4 * 8192, 2, 8192)) << "one block does not fit";
        EXPECT_TRUE(loggedError("[SharedMem] Espace insuffisant pour RingBuffer de New"));
        ASSERT_TRUE(fresh->createRingBufferForPlugin("New", 4 * 1024, 2, 1024));
        EXPECT_EQ(old->getAvailableSamples("New"), 0u);  // the older instance's cursor
        TvAudioBuffer block, out;
        fillRamp(block, 2, 1024, 77);
        ASSERT_TRUE(fresh->writeToRingBuffer(block, 77));
        out.setSize(2, 1024, false, true, true);
        ASSERT_TRUE(old->readFromRingBuffer("New", out)) << "the older instance finds the ring in its own layout";
        EXPECT_TRUE(isRamp(out, 77));
    }
    removeBus(base);
    {
        auto big = sized(large, "Big");
        RawSegment raw(base);
        EXPECT_EQ(reinterpret_cast<SharedMemoryHeader*>(raw.bytes())->layoutSize, uint32_t(large));
        EXPECT_GE(big->ringCapacityThatFits(2), busfmt::kRegionStereoFrames);
        // Small maps less than the layout of the live bus, so its start-up throws.
        EXPECT_THROW(sized(kSegmentSize, "Small"), std::exception);
        big.reset();
        // Big has left, and after 30 s no slot looks live.
        advance(30);  // nobody is live any more: the smaller instance lays the bus out for itself
        auto small = sized(kSegmentSize, "Small");
        EXPECT_EQ(reinterpret_cast<SharedMemoryHeader*>(raw.bytes())->layoutSize, uint32_t(kSegmentSize));
        EXPECT_EQ(small->getSlotIndex(), 0);
    }
}

// A header announcing a layout no bus has (one that reaches past the end of the segment, or whose
// regions hold no ring), kept alive by a slot that looks live, is corruption: the next start-up lays
// the bus out afresh, and instances place their rings and pass blocks.
TEST_F(BusTest, UnusableLayoutBehindALiveLookingSlotIsLaidOutAfresh) {
    // The four layouts are all ones, 4096 bytes past the segment end, the ring area plus 64 bytes
    // per slot, and 64 bytes under the minimum.
    const uint32_t layouts[] = {0xFFFFFFFFu, uint32_t(kSegmentSize + 4096),
                                uint32_t(busfmt::kRingAreaOffset + busfmt::kBusMaxPlugins * 64),
                                uint32_t(busfmt::kMinLayoutSize - 64)};
    for (uint32_t layout : layouts) {
        SCOPED_TRACE(layout);
        // Gone joins and leaves, so that a valid header is on the segment.
        join("Gone").reset();  // a segment with a valid header
        {
            RawSegment raw(base);
            reinterpret_cast<SharedMemoryHeader*>(raw.bytes())->layoutSize = layout;
            // Slot 3 gets a current heartbeat and the active flag, so the bad layout looks kept
            // alive.
            PluginInfo* fake = raw.slot(3);
            std::strcpy(fake->pluginId, "Fake");
            fake->lastHeartbeat = fakeNow();
            fake->active = 1;
        }
        std::unique_ptr<SharedMemoryManager> a, b;
        ASSERT_NO_THROW(a = join("A"));
        ASSERT_NO_THROW(b = join("B"));
        RawSegment raw(base);
        EXPECT_EQ(reinterpret_cast<SharedMemoryHeader*>(raw.bytes())->layoutSize, uint32_t(kSegmentSize));
        EXPECT_EQ(raw.slot(3)->active, 0) << "the table was started afresh";
        ASSERT_TRUE(a->createRingBufferForPlugin("A", 4 * 512, 2, 512));
        EXPECT_EQ(b->getAvailableSamples("A"), 0u);  // B's cursor
        TvAudioBuffer block, out;
        fillRamp(block, 2, 512, 5);
        ASSERT_TRUE(a->writeToRingBuffer(block, 5));
        out.setSize(2, 512, false, true, true);
        ASSERT_TRUE(b->readFromRingBuffer("A", out));
        EXPECT_TRUE(isRamp(out, 5));
        b.reset();
        a.reset();
        removeBus(base);
    }
}

TEST_F(BusTest, OtherEditionsRingIsListedButNeverRead) {
    auto mbWriter = join("MB"), sbWriter = join("SB", RingLayout::SingleBand);
    auto mbReader = join("MR"), sbReader = join("SR", RingLayout::SingleBand);
    ASSERT_TRUE(mbWriter->createRingBufferForPlugin("MB", 2048, 2));
    ASSERT_TRUE(sbWriter->createRingBufferForPlugin("SB", 2048, 2));
    // The single-band reader still lists the Multiband writer.
    const auto listed = sbReader->scanForOtherPlugins();
    EXPECT_NE(std::find(listed.begin(), listed.end(), "MB"), listed.end());

    // Both readers take their cursors before any block is written.
    EXPECT_EQ(mbReader->getAvailableSamples("MB"), 0u);
    EXPECT_EQ(sbReader->getAvailableSamples("SB"), 0u);
    TvAudioBuffer block, out;
    for (int i = 0; i < 2; ++i) {
        fillRamp(block, 2, 256, 256 * i);
        ASSERT_TRUE(mbWriter->writeToRingBuffer(block, 0));
        ASSERT_TRUE(sbWriter->writeToRingBuffer(block, 0));
    }
    out.setSize(2, 256, false, true, true);
    // The single-band reader refuses the Multiband ring and takes no cursor on it.
    EXPECT_FALSE(sbReader->readFromRingBuffer("MB", out));
    EXPECT_EQ(sbReader->getAvailableSamples("MB"), 0u);
    EXPECT_FALSE(mbReader->readFromRingBuffer("SB", out));
    EXPECT_TRUE(mbReader->readFromRingBuffer("MB", out));
    EXPECT_TRUE(isRamp(out, 0));
    EXPECT_TRUE(sbReader->readFromRingBuffer("SB", out));
    EXPECT_TRUE(isRamp(out, 0));
    RawSegment raw(base);
    // Ring 0 is MB's (slot 0), so the one cursor there is MR's.
    EXPECT_EQ(raw.ring(0).activeReaderCount(), 1) << "the single-band reader left no cursor";
}

TEST_F(BusTest, ReleasingTouchesOnlyTheOwnCursorOrTheOwnRing) {
    auto w = join("W"), r1 = join("R1"), r2 = join("R2");
    ASSERT_TRUE(w->createRingBufferForPlugin("W", 2048, 2));
    r1->getAvailableSamples("W");
    r2->getAvailableSamples("W");
    RawSegment raw(base);
    EXPECT_EQ(raw.ring(0).activeReaderCount(), 2);

    long next = 0, r2Expect = 0;
    TvAudioBuffer block, out;
    // Each step writes 256 frames, checks that R2 reads exactly those, and lets other read
    // whatever it finds.
    auto step = [&](SharedMemoryManager* other) {
        fillRamp(block, 2, 256, next);
        ASSERT_TRUE(w->writeToRingBuffer(block, next));
        next += 256;
        out.setSize(2, 256, false, true, true);
        ASSERT_TRUE(r2->readFromRingBuffer("W", out));
        ASSERT_TRUE(isRamp(out, r2Expect)) << "R2 lost its place";
        r2Expect += 256;
        if (other) other->readFromRingBuffer("W", out);
    };
    step(r1.get());
    r1->resetRingBuffers();  // R1's failed writes never empty someone else's ring
    step(r1.get());
    r1->releaseSource("W");  // R1 picks another source
    EXPECT_EQ(raw.ring(0).activeReaderCount(), 1);
    step(nullptr);
    // The 11 blocks since the release come to 2816 frames, more than the 2048 capacity. If R1's
    // old cursor still counted, a write would fail.
    for (int i = 0; i < 10; ++i) step(nullptr);  // R1's old cursor no longer holds the writer back
    // This read gives R1 a new cursor, so the count below shows that leaving removed it.
    r1->readFromRingBuffer("W", out);
    r1.reset();  // leaving drops only R1's cursor
    EXPECT_EQ(raw.ring(0).activeReaderCount(), 1);
    step(nullptr);
    w->resetRingBuffers();  // the writer empties its own ring
    EXPECT_EQ(r2->getAvailableSamples("W"), 0u);
    w.reset();  // leaving empties the own ring and clears its cursors
    EXPECT_EQ(raw.ring(0).activeReaderCount(), 0);
    EXPECT_EQ(raw.slot(0)->active, 0);
}

TEST_F(BusTest, TamperedGeometryIsNeverUsed) {
    auto w = join("W"), r = join("R");
    RawSegment raw(base);
    PluginInfo* s = raw.slot(0);
    uint8_t* ring = raw.ringRegion(0);
    const RingOffsets& o = ringOffsets(RingLayout::Multiband);
    const struct {
        const char* what;
        std::function<void()> tamper;
    } cases[] = {
        {"required size", [&] { s->ringRequiredSize += 64; }},
        {"huge capacity", [&] { s->ringCapacity = 1ull << 62; }},
        {"capacity and size agree but the ring differs",
         [&] {
             s->ringCapacity = 4096;
             s->ringRequiredSize = ShmRingBuffer::getRequiredSize(RingLayout::Multiband, 4096, 2);
         }},
        {"region overflow",
         [&] {
             s->ringCapacity = 1000000;
             s->ringRequiredSize = ShmRingBuffer::getRequiredSize(RingLayout::Multiband, 1000000, 2);
         }},
        {"channels", [&] { s->ringChannels = -3; }},
        {"ring magic", [&] { ring[o.header] ^= 0xFF; }},
        {"ring capacity", [&] { *reinterpret_cast<uint64_t*>(ring + o.capacity) = 100000; }},
        {"ring channels", [&] { *reinterpret_cast<int32_t*>(ring + o.numChannels) = 32; }},
    };
    TvAudioBuffer block, out;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Placing the ring again at the start of each case restores what the previous case
        // tampered with, so each tamper is tested alone.
        ASSERT_TRUE(w->createRingBufferForPlugin("W", 2048, 2));
        r->getAvailableSamples("W");
        fillRamp(block, 2, 256, 0);
        ASSERT_TRUE(w->writeToRingBuffer(block, 0));
        c.tamper();
        out.setSize(2, 256, false, true, true);
        // After any tamper, reads fail, no samples are reported and writes fail.
        EXPECT_FALSE(r->readFromRingBuffer("W", out));
        EXPECT_EQ(r->getAvailableSamples("W"), 0u);
        EXPECT_FALSE(w->writeToRingBuffer(block, 0));
    }
}

TEST_F(BusTest, ViewCacheMakesRoomWithoutTouchingTheOwnRing) {
    auto r = join("R"), q = join("Q");
    ASSERT_TRUE(r->createRingBufferForPlugin("R", 2048, 1));
    q->getAvailableSamples("R");
    TvAudioBuffer block, out;
    fillRamp(block, 1, 256, 0);
    ASSERT_TRUE(r->writeToRingBuffer(block, 0));
    // There are eight more sources than view slots, so R's cache must evict views, and R's own
    // ring must keep its block through this.
    for (int i = 0; i < SharedMemoryManager::kRingCacheSize + 8; ++i) {  // more sources than views
        const std::string id = "W" + std::to_string(i);
        auto w = join(id);
        ASSERT_TRUE(w->createRingBufferForPlugin(id, 1024, 1));
        // The cursor is taken before the write, so the 256 frames count as available afterwards.
        r->getAvailableSamples(id);
        ASSERT_TRUE(w->writeToRingBuffer(block, 0));
        EXPECT_EQ(r->getAvailableSamples(id), 256u) << id;
    }
    out.setSize(1, 256, false, true, true);
    ASSERT_TRUE(q->readFromRingBuffer("R", out)) << "R's own ring kept its block";
    EXPECT_TRUE(isRamp(out, 0));
}

TEST_F(BusTest, ManagerBlockPathDoesNotAllocate) {
    // These ids are longer than small-string storage, so any std::string copy of an id in the
    // block path would allocate and be counted.
    auto w = join("Writer-with-an-id-longer-than-small-string-storage");
    auto r = join("Reader-with-an-id-longer-than-small-string-storage");
    const std::string wid = w->getPluginId();
    ASSERT_TRUE(w->createRingBufferForPlugin(wid, 2048, 2));
    r->getAvailableSamples(wid);
    TvAudioBuffer in, out;
    fillRamp(in, 2, 512, 0);
    out.setSize(2, 512, false, true, false);
    // The counter starts only after setup, so only the eight write, read and position calls are
    // measured.
    tvtest::AllocationCounter counter;
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(w->writeToRingBuffer(in, 512 * i));
        ASSERT_TRUE(r->readFromRingBuffer(wid, out));
        ASSERT_GT(r->getWriterSamplePos(wid), -1);
    }
    EXPECT_EQ(counter.count(), 0u);
}

} // namespace
