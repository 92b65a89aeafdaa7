// The bus between real processes: every child is a fork that opens the bus on its own.
#include "BusTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>

#include <cstring>
#include <random>
#include <vector>

using namespace bustest;

namespace {

// Timeout in milliseconds that Children::waitAll passes to waitChild for each child. The
// children's own loops give up sooner, after 20 to 60 s.
constexpr int kChildTimeoutMs = 60000;

// Gives each test a bus base name of its own and removes that bus afterwards, so a segment or lock
// file left by one test, even by a killed child, never reaches the next test.
class BusProcessTest : public ::testing::Test {
protected:
    std::string base = uniqueBaseName();
    // Children objects are locals of the test body, so their children are reaped or killed before
    // this removes the bus.
    void TearDown() override { removeBus(base); }
};

// Children never outlive a failed assertion of the parent.
struct Children {
    std::vector<pid_t> pids;
    // Kills and reaps every pid still listed. SIGKILL also ends children blocked in pause() or
    // waiting on a pipe, which a failed ASSERT in the parent would otherwise leave behind. Pids
    // reaped by waitAll are no longer in the list.
    ~Children() {
        for (pid_t p : pids) {
            kill(p, SIGKILL);
            waitpid(p, nullptr, 0);
        }
    }
    void add(pid_t p) { pids.push_back(p); }
    // Exit codes of all children, in spawn order; they are reaped.
    std::vector<int> waitAll() {
        std::vector<int> codes;
        // Each child gets its own timeout, in spawn order, so one call can wait up to the child
        // count times kChildTimeoutMs.
        for (pid_t p : pids) codes.push_back(waitChild(p, kChildTimeoutMs));
        // Without this, the destructor would signal and wait on pids that are already reaped and
        // may have been reused.
        pids.clear();
        return codes;
    }
};

// Tests cond every 200 µs and returns true the first time it holds. It returns false only when
// cond still fails after more than seconds have passed; with 20 s that is about 100000 polls at
// most.
bool waitUntil(const std::function<bool()>& cond, double seconds) {
    const auto start = std::chrono::steady_clock::now();
    while (!cond()) {
        if (secondsSince(start) > seconds) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// The parameter is the number of reader processes. The suite is instantiated below with 1 and 8.
class RampExchangeTest : public BusProcessTest, public ::testing::WithParamInterface<int> {};

// One writer process pushes a continuous ramp through its ring, and every reader process checks
// each block it gets. Three pipes order the steps: placed (the ring exists), go (every reader
// holds a cursor) and done (every reader has finished).
TEST_P(RampExchangeTest, ReadersReceiveAnExactUntornRamp) {
    const int readers = GetParam();
    // 300 blocks of 512 frames is 153600 frames, and the ring holds only 4 × 512 = 2048. The
    // writer must therefore wait on the slowest reader over and over.
    constexpr int kBlocks = 300, kFrames = 512;
    Pipe placed, go, done;
    Children writer, kids;
    writer.add(spawn([&] {
        auto w = joinBus(base, "W", RingLayout::Multiband, busNowSeconds);
        // Exit codes 10 to 13 tell which step of the writer failed.
        if (!w->createRingBufferForPlugin("W", 4 * kFrames, 2)) return 10;
        placed.send();
        if (!go.receive(20000)) return 11;
        TvAudioBuffer block;
        const auto start = std::chrono::steady_clock::now();
        for (int b = 0; b < kBlocks; ++b) {
            // Block b carries ramp values b·512 to b·512+511, and the same start is passed as the
            // host position; for example, block 2 starts at 1024.
            fillRamp(block, 2, kFrames, long(b) * kFrames);
            // A false return means the ring has no room (a reader is behind) or the lock is busy,
            // so the writer retries every 50 µs for up to 40 s.
            while (!w->writeToRingBuffer(block, long(b) * kFrames)) {
                if (secondsSince(start) > 40) return 12;
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        }
        // Leaving empties the own ring: stay until every reader has everything.
        return done.receive(60000) ? 0 : 13;
    }));
    // Readers are spawned only after the ring exists, so their first calls can find it and take a
    // cursor.
    ASSERT_TRUE(placed.receive(20000));
    for (int i = 0; i < readers; ++i) {
        kids.add(spawn([&, i] {
            auto r = joinBus(base, "R" + std::to_string(i), RingLayout::Multiband, busNowSeconds);
            TvAudioBuffer out;
            // The buffer is sized to exactly one block, so each successful read moves expect on by
            // kFrames.
            out.setSize(2, kFrames, false, true, false);
            long expect = 0;
            const auto start = std::chrono::steady_clock::now();
            // expect is the ramp value the next block must start with. The loop ends after 300
            // blocks, at expect = 153600.
            while (expect < long(kBlocks) * kFrames) {
                if (r->readFromRingBuffer("W", out)) {
                    if (out.channelPtrs[0][0] != float(expect)) return 20;  // lost or repeated frames
                    if (!isRamp(out, expect)) return 21;                  // torn block
                    expect += kFrames;
                } else {
                    if (secondsSince(start) > 40) return 22;
                    std::this_thread::sleep_for(std::chrono::microseconds(20));
                }
            }
            return 0;
        }));
    }
    // Every reader holds a cursor before the first block is written.
    RawSegment raw(base);
    // Reads the reader count straight from ring 0. The writer joined the fresh bus before any
    // reader, so its ring is in slot 0.
    ASSERT_TRUE(waitUntil([&] { return raw.ring(0).activeReaderCount() == readers; }, 20));
    // The writer starts only now. A reader whose cursor appeared later would start past block 0
    // and fail with code 20.
    go.send();
    // The readers are reaped first. Sending done earlier would let the writer leave and empty its
    // ring while readers still need it.
    for (int code : kids.waitAll()) EXPECT_EQ(code, 0);
    done.send();
    for (int code : writer.waitAll()) EXPECT_EQ(code, 0);
}

INSTANTIATE_TEST_SUITE_P(Readers, RampExchangeTest, ::testing::Values(1, 8));

// Eight processes, half SingleBand and half Multiband, join a segment full of junk at the same
// moment. Within 20 s each must list exactly the seven others.
TEST_F(BusProcessTest, EightProcessesStartingTogetherShareOneBus) {
    // A leftover segment full of junk, as after a crash of every instance.
    {
        namespace bip = boost::interprocess;
        // create_only fails if the name already exists; the fresh base name guarantees a new
        // segment. The mapping is dropped at the closing brace, before any child runs.
        bip::shared_memory_object shm(bip::create_only, SharedMemoryManager::userSegmentName(base).c_str(),
                                      bip::read_write);
        shm.truncate(kSegmentSize);
        bip::mapped_region region(shm, bip::read_write);
        // The fixed seed gives the same junk on every run.
        std::mt19937 rng(7);
        auto* p = static_cast<uint32_t*>(region.get_address());
        // Every 32-bit word is overwritten, the header included, so start-up must cope with a
        // segment it did not lay out.
        for (std::size_t i = 0; i < region.get_size() / 4; ++i) p[i] = rng();
    }
    constexpr int kProcs = 8;
    Pipe start, seen, release;
    Children kids;
    for (int i = 0; i < kProcs; ++i) {
        kids.add(spawn([&, i] {
            // Each child closes its copies of both write ends. The parent's copies are then the
            // last ones, so its single closeWrite below releases all children at once.
            start.closeWrite();
            release.closeWrite();
            start.waitForClose();
            auto m = joinBus(base, "P" + std::to_string(i), i % 2 ? RingLayout::SingleBand : RingLayout::Multiband,
                             busNowSeconds);
            const auto t0 = std::chrono::steady_clock::now();
            // Registers again on each pass, because a slot claimed by one start-up can be lost to
            // another start-up that reinitialises the table. A later registration claims a slot
            // again.
            while (m->scanForOtherPlugins().size() != kProcs - 1) {
                if (secondsSince(t0) > 20) return 30;
                m->registerPluginPresence();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            // After reporting, the child stays on the bus until release closes, so it is still
            // listed while the others count.
            seen.send();
            release.waitForClose();
            return 0;
        }));
    }
    // Closing the parent's last write end of start releases all eight children together.
    start.closeWrite();
    int count = 0;
    while (count < kProcs && seen.receive(30000)) ++count;
    EXPECT_EQ(count, kProcs) << "not every process saw all the others";
    // Closing release lets every child return 0. They were all kept alive until every count was
    // in.
    release.closeWrite();
    for (int code : kids.waitAll()) EXPECT_EQ(code, 0);
}

// A child takes the bus flock, writes its pid as lock owner and sets its ring's lock word, then
// blocks forever. The parent checks that a busy lock fails at once. After SIGKILL it checks that
// both locks are recovered and the child's block can be read.
TEST_F(BusProcessTest, AHolderKilledInsideTheBusLockBlocksNobody) {
    auto a = joinBus(base, "A", RingLayout::Multiband, busNowSeconds);
    // A needs a ring of its own, so that its write can probe the bus lock.
    ASSERT_TRUE(a->createRingBufferForPlugin("A", 2048, 2));
    Pipe placed, go, holding;
    Children kids;
    const pid_t holder = spawn([&] {
        auto h = joinBus(base, "H", RingLayout::Multiband, busNowSeconds);
        if (!h->createRingBufferForPlugin("H", 2048, 2)) return 40;
        placed.send();
        if (!go.receive(20000)) return 41;
        TvAudioBuffer block;
        fillRamp(block, 2, 512, 0);
        // This block is written before the locks are taken; A reads it after recovery.
        if (!h->writeToRingBuffer(block, 0)) return 42;
        // Take the bus lock and the ring's lock word, as in the middle of a ring operation, and die there.
        const int fd = ::open(h->busLockPath().c_str(), O_RDWR);
        // The kernel drops a flock lock when its holder dies. The pid and the lock word in shared
        // memory stay set, and the survivors must clear them.
        if (fd < 0 || flock(fd, LOCK_EX) != 0) return 43;
        RawSegment raw(base);
        const uint32_t pid = static_cast<uint32_t>(getpid());
        // The child's pid goes into the lock-owner field in the segment header.
        std::memcpy(raw.bytes() + busfmt::kLockOwnerOffset, &pid, 4);
        const uint32_t taken = 1;
        // Sets the lock word of the child's own ring, found through its slot index, to 1, as if a
        // ring operation were under way.
        std::memcpy(raw.ringRegion(h->getSlotIndex()) + ringOffsets(RingLayout::Multiband).lockWord, &taken, 4);
        holding.send();
        while (true) pause();
    });
    // The holder is listed only after spawn returns, so Children kills it if an assertion below
    // ends the test early.
    kids.add(holder);
    ASSERT_TRUE(placed.receive(20000));
    // Called before go, so A's cursor comes before the block. A cursor taken later would start
    // after the block, and the 512 check below would fail.
    EXPECT_EQ(a->getAvailableSamples("H"), 0u);  // A's cursor, before the block
    go.send();
    ASSERT_TRUE(holding.receive(20000));

    TvAudioBuffer block, out;
    fillRamp(block, 2, 512, 0);
    EXPECT_FALSE(a->writeToRingBuffer(block, 0)) << "busy: one try, no waiting";
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    // The holder is already reaped, so Children's destructor must not signal or wait on that pid
    // again.
    kids.pids.clear();

    EXPECT_TRUE(a->writeToRingBuffer(block, 0)) << "the lock died with its holder";
    EXPECT_TRUE(a->registerPluginPresence());
    EXPECT_EQ(a->getAvailableSamples("H"), 512u) << "the dead holder's ring lock was cleared";
    out.setSize(2, 512, false, true, false);
    EXPECT_TRUE(a->readFromRingBuffer("H", out));
    EXPECT_TRUE(isRamp(out, 0));
    RawSegment raw(base);
    // Starts at 1 so that a 0 can only come from the segment.
    uint32_t owner = 1;
    std::memcpy(&owner, raw.bytes() + busfmt::kLockOwnerOffset, 4);
    EXPECT_EQ(owner, 0u);
}

// Three managers call every public bus method for 1.5 s while a child process writes random 8-byte
// words into the segment. The parent ignores all return values: the test passes if the parent
// survives and the child exits with 0.
TEST_F(BusProcessTest, ScribblerNeverCrashesTheBus) {
    auto a = joinBus(base, "A", RingLayout::Multiband, busNowSeconds);
    auto b = joinBus(base, "B", RingLayout::Multiband, busNowSeconds);
    auto c = joinBus(base, "C", RingLayout::SingleBand, busNowSeconds);
    Pipe stop;
    Children kids;
    kids.add(spawn([&] {
        // If the parent dies, its write end closes and poll reports the read end ready, so the
        // scribbler stops instead of running on.
        stop.closeWrite();
        RawSegment raw(base);
        std::mt19937_64 rng(getpid());
        // The distance between ring regions for this segment size. Cases 1 and 2 use it to aim at
        // the first four regions.
        const uint64_t stride = busfmt::ringRegionStride(kSegmentSize);
        const uint64_t plausible[] = {0, 1, 2, 63, 64, 512, 2047, 2048, 65088, ~0ull, 1ull << 63};
        for (uint64_t n = 0;; ++n) {
            // Checks for stop every 256 writes; a timeout of 0 keeps poll from blocking.
            if (n % 256 == 0) {
                pollfd p{stop.fd[0], POLLIN, 0};
                if (::poll(&p, 1, 0) != 0) return 0;
            }
            uint64_t off;
            switch (rng() % 4) {
            case 0: off = rng() % busfmt::kRingAreaOffset; break;                     // header, slots, lock owner
            case 1: off = busfmt::kRingAreaOffset + (rng() % 4) * stride + rng() % 2800; break;  // ring control
            case 2: off = busfmt::kRingAreaOffset + (rng() % 4) * stride + rng() % stride; break;
            default: off = rng() % raw.size(); break;
            }
            // Rounds down to a multiple of 8 and caps at size − 8, so each 8-byte write stays
            // inside the mapping; an offset of 13 becomes 8.
            off = std::min<uint64_t>(off & ~uint64_t(7), raw.size() - 8);
            // Half the writes store a raw random word and half store one of the fixed values
            // listed above.
            const uint64_t v = rng() % 2 ? rng() : plausible[rng() % (sizeof plausible / sizeof plausible[0])];
            std::memcpy(raw.bytes() + off, &v, 8);
            // Every 64 writes the child yields the CPU, so the parent's process gets to run
            // between bursts.
            if (n % 64 == 0) sched_yield();
        }
    }));
    // The parent keeps only the write end, for the stop message.
    stop.closeRead();

    TvAudioBuffer block, out;
    fillRamp(block, 2, 256, 0);
    std::string asker;
    const auto t0 = std::chrono::steady_clock::now();
    // i counts passes. The modulo steps below run on pass 0 and then every 20, 30, 40, 50 and 100
    // passes.
    for (int i = 0; secondsSince(t0) < 1.5; ++i) {
        SharedMemoryManager* all[] = {a.get(), b.get(), c.get()};
        for (SharedMemoryManager* m : all) {
            m->registerPluginPresence();
            m->cleanDeadPlugins(15);
            // Rings are placed on pass 0 and again every 50 passes, so writes also meet a freshly
            // placed ring over scribbled fields.
            if (i % 50 == 0) m->createRingBufferForPlugin(m->getPluginId(), 1024, 2);
            m->writeToRingBuffer(block, i);
            for (const std::string& id : m->scanForOtherPlugins()) {
                out.setSize(2, 256, false, true, true);
                m->readFromRingBuffer(id, out);
                m->getAvailableSamples(id);
                m->getDisplayName(id);
                m->getWriterSamplePos(id);
                m->getWriterBlockSize(id);
                m->signalSetTarget(id, m->getPluginId());
            }
            m->checkForTargetRequest(asker);
            m->broadcastLatCompEnabled(i % 2);
            m->readLatCompEnabled();
            if (i % 20 == 0) m->cleanupInactiveReaders(30);
            if (i % 30 == 0) m->resetRingBuffers();
            // All three managers release "A", A itself included.
            if (i % 40 == 0) m->releaseSource("A");
        }
        if (i % 100 == 0) {
            // Every 100 passes a new manager joins, places a ring and leaves within the same pass.
            auto late = joinBus(base, "Late", RingLayout::Multiband, busNowSeconds);  // start-up over junk
            late->createRingBufferForPlugin("Late", 512, 2);
        }
    }
    // The child leaves its loop at its next check, every 256 writes, and must have returned 0.
    stop.send();
    for (int code : kids.waitAll()) EXPECT_EQ(code, 0);
}

} // namespace
