// A plug-in instance's side of the bus, driven directly: naming, housekeeping, source choice,
// re-binding by name, block exchange, latency compensation and the audio-thread rules.
#include "BusTestSupport.h"
#include "sharing/BusClient.h"
#include "sharing/Logger.h"
#include "tests/support/AllocHook.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <future>
#include <thread>

using namespace bustest;

// Holds a client's source lock, as an editor or state thread does while it changes the sources.
struct BusClientProbe {
    static std::mutex& sourceLock(BusClient& c) { return c.sourceMutex_; }
};

namespace {

constexpr int kFrames = 512;

class BusClientTest : public ::testing::Test {
protected:
    std::string base = uniqueBaseName();
    std::atomic<int> counter{0};
    void TearDown() override { removeBus(base); }

    std::unique_ptr<BusClient> make(const char* edition = "ZavJoxQel", int sources = 6,
                                    RingLayout layout = RingLayout::Multiband, long long size = kSegmentSize) {
        BusClientConfig c;
        c.edition = edition;
        c.layout = layout;
        c.numSources = sources;
        c.segmentSize = size;
        c.segmentName = base.c_str();
        c.clock = fakeNow;
        auto client = std::make_unique<BusClient>(c);
        client->Start(counter);
        return client;
    }
    // Started, prepared for stereo blocks of up to `maxBlock` frames, ring placed.
    std::unique_ptr<BusClient> ready(const char* edition = "ZavJoxQel", int maxBlock = kFrames,
                                     RingLayout layout = RingLayout::Multiband) {
        auto c = make(edition, layout == RingLayout::SingleBand ? 1 : 6, layout);
        c->Prepare(2, maxBlock);
        c->SetUpRing();
        return c;
    }
    static void tickAll(std::initializer_list<BusClient*> clients) {
        for (BusClient* c : clients) c->Tick();
    }
    static std::string pidText() { return std::to_string(static_cast<long>(getpid())); }
};

struct Keys {
    const TvAudioBuffer* k[BusClient::kMaxSources] = {};
    void read(BusClient& c, int frames = kFrames, int active = 6, double pos = -1.0) {
        c.ReadBlocks(frames, 2, active, pos, k);
    }
};

TEST_F(BusClientTest, InstancesAreNumberedPerEditionAndNamedOnTheBus) {
    struct Case {
        const char* edition;
        RingLayout layout;
    };
    for (const Case& c : {Case{"JoxQel", RingLayout::SingleBand}, Case{"ZavJoxQel", RingLayout::Multiband}}) {
        counter = 0;
        std::vector<std::unique_ptr<BusClient>> clients;
        for (int n = 0; n < 3; ++n) {
            clients.push_back(make(c.edition, 1, c.layout));
            BusClient& b = *clients.back();
            const std::string id = std::string(c.edition) + "_" + pidText() + "_" + std::to_string(n);
            const std::string name = std::string(c.edition) + " #" + std::to_string(n + 1);
            EXPECT_EQ(b.GetPluginId(), id);
            EXPECT_EQ(b.GetInstanceName(), name);
            EXPECT_EQ(b.shmStatus.load(), BusClient::kAlone);
            EXPECT_EQ(clients.front()->GetPluginDisplayName(id), name);
            EXPECT_EQ(b.Manager()->ringLayout(), c.layout);
        }
    }
    auto a = make();
    a->SetInstanceName(std::string(70, 'k'));
    EXPECT_EQ(a->GetInstanceName(), std::string(63, 'k'));
    EXPECT_EQ(a->GetPluginDisplayName(a->GetPluginId()), std::string(63, 'k'));
    EXPECT_EQ(a->GetPluginDisplayName("nobody"), "nobody");
}

TEST_F(BusClientTest, AnotherInstanceWithABlankNameGoesByItsId) {
    auto a = make();
    auto b = make();
    const std::string id = b->GetPluginId();
    struct Case {
        std::string written, shown;
    };
    for (const Case& c : {Case{"", id}, Case{" ", id}, Case{"      ", id}, Case{" Bass ", " Bass "}}) {
        // The slot holds what the other instance wrote, as a rename or another process leaves it.
        b->Manager()->setDisplayName(c.written);
        EXPECT_EQ(a->GetPluginDisplayName(id), c.shown) << "written: \"" << c.written << '"';
    }
}

TEST_F(BusClientTest, FailedStartLeavesAnInstanceWithoutBus) {
    Logger::clear();
    auto a = make("JoxQel", 1, RingLayout::SingleBand, 100);  // too small to be a bus
    EXPECT_EQ(a->shmStatus.load(), BusClient::kFailed);
    EXPECT_EQ(a->Manager(), nullptr);
    EXPECT_EQ(a->GetPluginId(), "");
    EXPECT_EQ(a->GetInstanceName(), "JoxQel #1");
    bool logged = false;
    for (const auto& e : Logger::snapshot())
        logged |= e.level == Logger::Error && e.category == "Plugin" &&
                  e.message.rfind("[JoxQel] SharedMemory init failed: ", 0) == 0;
    EXPECT_TRUE(logged);
    a->Tick();
    a->Prepare(2, kFrames);
    a->SetUpRing();
    a->SetSource(0, "x");
    a->sendOn = true;
    TvAudioBuffer block;
    fillRamp(block, 2, kFrames, 0);
    a->WriteBlock(block, 0);
    Keys keys;
    keys.read(*a);
    EXPECT_EQ(keys.k[0], nullptr);
    EXPECT_EQ(a->shmStatus.load(), BusClient::kFailed);
    EXPECT_EQ(a->GetSourceName(0), "");
    EXPECT_EQ(a->GetPluginDisplayName("x"), "x");
}

TEST_F(BusClientTest, ChoosingASourceAsksItToSendAndBlocksFlowWhileOthersAreListed) {
    auto a = ready(), b = ready();
    a->sendOn = true;
    TvAudioBuffer block;
    fillRamp(block, 2, kFrames, 0);
    a->WriteBlock(block, 0);
    EXPECT_EQ(a->WriteFailCount(), 0);
    EXPECT_EQ(a->Manager()->getWriterBlockSize(a->GetPluginId()), 0) << "alone on the bus: nothing written";

    a->sendOn = false;
    tickAll({a.get(), b.get()});
    EXPECT_EQ(a->shmStatus.load(), BusClient::kWithOthers);
    EXPECT_EQ(b->GetConnectedPlugins(), std::vector<std::string>{a->GetPluginId()});

    a->SetInstanceName("Drums");
    b->SetSource(2, a->GetPluginId());
    EXPECT_EQ(b->GetSource(2), a->GetPluginId());
    EXPECT_EQ(b->GetSourceName(2), "Drums");
    EXPECT_FALSE(a->sendOn.load());
    a->Tick();
    EXPECT_TRUE(a->sendOn.load()) << "the request turns sending on at the next tick";

    Keys keys;
    keys.read(*b);  // the cursor starts at the tail
    for (int blk = 0; blk < 3; ++blk) {
        fillRamp(block, 2, kFrames, long(blk) * kFrames);
        a->WriteBlock(block, double(blk) * kFrames);
        keys.read(*b);
        ASSERT_NE(keys.k[2], nullptr);
        EXPECT_TRUE(isRamp(*keys.k[2], long(blk) * kFrames));
        EXPECT_EQ(keys.k[0], nullptr);
    }
    keys.read(*b, kFrames, 2);
    EXPECT_EQ(keys.k[2], nullptr) << "band 3 is not active with two bands";

    b->SetSource(2, "");
    EXPECT_EQ(b->GetSourceName(2), "");
    RawSegment raw(base);
    EXPECT_EQ(raw.ring(a->Manager()->getSlotIndex()).activeReaderCount(), 0) << "a source no band reads is released";
    a->sendOn = false;
    a->Tick();
    EXPECT_FALSE(a->sendOn.load()) << "choosing none never asks the source to stop, nor to start";
}

TEST_F(BusClientTest, SendRequestRefusedByABusyBusIsSentAgainByTheNextTick) {
    auto a = ready(), b = ready();
    tickAll({a.get(), b.get()});
    {
        // Another process holds the bus lock while the source is chosen: the request is not written.
        LockHolder holder;
        ASSERT_TRUE(holder.start(a->Manager()->busLockPath()));
        b->SetSource(0, a->GetPluginId());
        EXPECT_EQ(holder.finish(), 0);
    }
    a->Tick();
    EXPECT_FALSE(a->sendOn.load());
    b->Tick();  // the asker's housekeeping sends the request again
    a->Tick();
    EXPECT_TRUE(a->sendOn.load()) << "a choice made while the bus was busy still asks the source to send";

    // Once delivered, the request is not repeated: a source switched off by its user stays off.
    a->sendOn = false;
    tickAll({b.get(), a.get()});
    EXPECT_FALSE(a->sendOn.load());
}

TEST_F(BusClientTest, BandsKeyedByOneSourceGetTheSameBlockEveryBlock) {
    auto a = ready(), c = ready(), b = ready();
    tickAll({a.get(), b.get(), c.get()});
    a->sendOn = true;
    c->sendOn = true;
    b->SetSource(0, a->GetPluginId());
    b->SetSource(1, c->GetPluginId());
    b->SetSource(2, a->GetPluginId());
    b->SetSource(5, a->GetPluginId());
    Keys keys;
    keys.read(*b);
    TvAudioBuffer block;
    for (int blk = 0; blk < 4; ++blk) {
        fillRamp(block, 2, kFrames, long(blk) * kFrames);
        a->WriteBlock(block, -1);
        fillRamp(block, 2, kFrames, 100000 + long(blk) * kFrames);
        c->WriteBlock(block, -1);
        keys.read(*b, kFrames, 4);
        ASSERT_NE(keys.k[0], nullptr);
        EXPECT_TRUE(isRamp(*keys.k[0], long(blk) * kFrames));
        EXPECT_EQ(keys.k[2], keys.k[0]);
        ASSERT_NE(keys.k[1], nullptr);
        EXPECT_TRUE(isRamp(*keys.k[1], 100000 + long(blk) * kFrames));
        EXPECT_EQ(keys.k[5], nullptr) << "inactive band";
    }
    // Deselecting one band keeps the cursor the other bands still read through.
    b->SetSource(0, "");
    RawSegment raw(base);
    EXPECT_EQ(raw.ring(a->Manager()->getSlotIndex()).activeReaderCount(), 1);
}

TEST_F(BusClientTest, VanishedSourceIsFoundAgainByDisplayName) {
    auto a = ready(), b = ready(), c = ready();
    a->SetInstanceName("Kick");
    c->SetInstanceName("Kick");
    const std::string ids[6] = {"ZavJoxQel_1_7", "ZavJoxQel_1_8", "", "", "", ""};
    const std::string names[6] = {"Kick", "", "", "", "", ""};
    const bool all[6] = {true, true, true, true, true, true};
    b->RestoreSources(ids, all, names, all);
    b->Tick();
    EXPECT_EQ(b->GetSource(0), a->GetPluginId()) << "first listed instance with the name, in slot order";
    EXPECT_EQ(b->GetSourceName(0), "Kick");
    EXPECT_EQ(b->GetSource(1), "ZavJoxQel_1_8") << "no name: kept as it is";
    a->Tick();
    EXPECT_TRUE(a->sendOn.load());
    c->Tick();
    EXPECT_FALSE(c->sendOn.load());

    // Restoring only some entries keeps the others.
    const bool first[6] = {true, false, false, false, false, false};
    const std::string other[6] = {c->GetPluginId(), "zz", "", "", "", ""};
    b->RestoreSources(other, first, nullptr, nullptr);
    EXPECT_EQ(b->GetSource(0), c->GetPluginId());
    EXPECT_EQ(b->GetSource(1), "ZavJoxQel_1_8");
    EXPECT_EQ(b->GetSourceName(0), "Kick");
}

TEST_F(BusClientTest, PrepareLeavesTheRingToTheNextTickOrSetUp) {
    auto a = make(), b = make();
    a->Prepare(2, 256);  // as on the audio thread before the first set-up
    RawSegment raw(base);
    PluginInfo* slot = raw.slot(a->Manager()->getSlotIndex());
    EXPECT_EQ(slot->ringCapacity, 0u);
    a->Tick();
    EXPECT_EQ(slot->ringCapacity, 1024u);
    EXPECT_EQ(slot->ringChannels, 2);

    // Declared dead while silent: another instance takes the slot; the next tick takes a new slot,
    // names it and places the ring there, leaving the other's slot alone.
    const int old = a->Manager()->getSlotIndex();
    slot->active = 0;
    auto intruder = joinBus(base, "Intruder");
    ASSERT_EQ(intruder->getSlotIndex(), old);
    a->SetInstanceName("Bass");
    a->Tick();
    const int now = a->Manager()->getSlotIndex();
    ASSERT_NE(now, old);
    EXPECT_STREQ(raw.slot(now)->displayName, "Bass");
    EXPECT_EQ(raw.slot(now)->ringCapacity, 1024u);
    EXPECT_STREQ(raw.slot(old)->pluginId, "Intruder");
    EXPECT_EQ(raw.slot(old)->ringCapacity, 0u);
}

// The plug-ins' segment gives every block size the framework hands over a ring: four blocks up to
// 16384 frames, at least one above. A bus whose regions cannot hold one block refuses the ring with
// its log line and says so in the ring state, once, not at every tick.
TEST_F(BusClientTest, RingHoldsEveryBlockSizeOrSaysItCannot) {
    const struct {
        long long segment;
        int maxBlock;
        long long frames;  // 0: refused
    } cases[] = {{static_cast<long long>(busfmt::kSegmentSize), 8192, 4 * 8192},
                 {static_cast<long long>(busfmt::kSegmentSize), 16384, 4 * 16384},
                 {static_cast<long long>(busfmt::kSegmentSize), 65536, 65536 + 8192},
                 {kSegmentSize, 8192, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maxBlock);
        Logger::clear();
        auto a = make("ZavJoxQel", 6, RingLayout::Multiband, c.segment);
        a->Prepare(2, c.maxBlock);
        a->SetUpRing();
        if (c.frames > 0) {
            EXPECT_EQ(a->ringState.load(), BusClient::kRingPlaced);
            EXPECT_GE(a->ringFrames.load(), c.frames);
            EXPECT_GT(a->Manager()->getPluginInfo(a->GetPluginId())->ringCapacity, uint64_t(c.maxBlock));
        } else {
            EXPECT_EQ(a->ringState.load(), BusClient::kRingTooSmall);
            EXPECT_EQ(a->ringFrames.load(), 0);
            a->Tick();
            int lines = 0;
            for (const auto& e : Logger::snapshot())
                lines += e.message == "[SharedMem] Espace insuffisant pour RingBuffer de " + a->GetPluginId();
            EXPECT_EQ(lines, 1);
        }
        a.reset();
        removeBus(base);
    }
}

TEST_F(BusClientTest, ZeroFrameBlocksDoNoBusWork) {
    auto a = ready(), b = ready();
    tickAll({a.get(), b.get()});
    a->sendOn = true;
    b->SetSource(0, a->GetPluginId());
    TvAudioBuffer block, empty;
    fillRamp(block, 2, kFrames, 0);
    empty.setSize(2, 0, false, true, false);
    Keys keys;
    keys.read(*b);
    a->WriteBlock(block, 0);
    for (int i = 0; i < 40; ++i) {
        a->WriteBlock(empty, 0);
        keys.read(*b, 0);
        EXPECT_EQ(keys.k[0], nullptr);
    }
    EXPECT_EQ(a->WriteFailCount(), 0);
    keys.read(*b);
    ASSERT_NE(keys.k[0], nullptr) << "the written block is still there";
    EXPECT_TRUE(isRamp(*keys.k[0], 0));
}

TEST_F(BusClientTest, WritesThatKeepFailingEmptyTheRingOnce) {
    auto a = ready(), b = ready();
    tickAll({a.get(), b.get()});
    a->sendOn = true;
    b->SetSource(0, a->GetPluginId());
    Keys keys;
    keys.read(*b);  // a cursor that never reads again holds the tail
    TvAudioBuffer block;
    fillRamp(block, 2, kFrames, 0);
    int fails = 0;
    while (a->WriteFailCount() == 0 && fails < 10) a->WriteBlock(block, 0), ++fails;
    ASSERT_EQ(a->WriteFailCount(), 1) << "the ring fills up";
    for (int i = 2; i <= BusClient::kMaxWriteFails; ++i) {
        a->WriteBlock(block, 0);
        EXPECT_EQ(a->WriteFailCount(), i);
    }
    EXPECT_GT(b->Manager()->getAvailableSamples(a->GetPluginId()), 0u);
    a->WriteBlock(block, 0);
    EXPECT_EQ(a->WriteFailCount(), 0);
    EXPECT_EQ(b->Manager()->getAvailableSamples(a->GetPluginId()), 0u) << "the ring was emptied";
}

// The writer writes four 512-frame blocks whose samples equal their host positions (0..2047),
// then the reader reads one block at host position `pos`: the first sample says where it starts.
TEST_F(BusClientTest, LatencyCompensationAlignsByHostPositions) {
    struct Case {
        const char* what;
        bool latencyComp;
        bool writerHasPositions;
        double pos;
        float expectFirst;
    };
    const Case cases[] = {
        {"off: oldest block", false, true, 1536, 0},
        {"block written for the same position", true, true, 1536, 1536},
        {"an older position", true, true, 1024, 1024},
        {"not on a block boundary", true, true, 100, 100},
        {"ahead of the writer: newest whole block", true, true, 9000, 1536},
        {"behind the cursor: nothing to drop", true, true, 0, 0},
        {"host gives no position", true, true, -1, 0},
        {"position not finite", true, true, std::numeric_limits<double>::quiet_NaN(), 0},
        {"writer gives no position", true, false, 1536, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto a = ready("ZavJoxQel", 1024), b = ready("ZavJoxQel", 1024);
        tickAll({a.get(), b.get()});
        a->sendOn = true;
        b->SetSource(0, a->GetPluginId());
        b->latencyCompOn = c.latencyComp;
        Keys keys;
        keys.read(*b);
        TvAudioBuffer block;
        for (int blk = 0; blk < 4; ++blk) {
            fillRamp(block, 2, kFrames, long(blk) * kFrames);
            a->WriteBlock(block, c.writerHasPositions ? double(blk) * kFrames : -1.0);
        }
        keys.read(*b, kFrames, 1, c.pos);
        ASSERT_NE(keys.k[0], nullptr);
        EXPECT_TRUE(isRamp(*keys.k[0], long(c.expectFirst)));
        a.reset();
        b.reset();
        removeBus(base);
    }
}

// Less than a block there: nothing is dropped, and the frames there are end the key block (the
// writer of the same host cycle may simply not have run yet); the receiver never keys itself.
TEST_F(BusClientTest, LatencyCompensationNeverDropsLessThanABlockAndAShortBlockEndsTheKey) {
    auto a = ready("ZavJoxQel", 1024), b = ready("ZavJoxQel", 1024);
    tickAll({a.get(), b.get()});
    a->sendOn = true;
    b->SetSource(0, a->GetPluginId());
    b->latencyCompOn = true;
    Keys keys;
    keys.read(*b);
    ASSERT_NE(keys.k[0], nullptr) << "an empty ring of a chosen source keys silence";
    TvAudioBuffer block;
    fillRamp(block, 2, 256, 5000);
    a->WriteBlock(block, 5000);  // less than one of the reader's blocks
    keys.read(*b, kFrames, 1, 90000);
    auto endsWithRamp = [](const TvAudioBuffer& k, int n, long start) {
        for (int c = 0; c < k.numChannels; ++c)
            for (int i = 0; i < k.numSamples; ++i) {
                const int j = i - (k.numSamples - n);
                const float want = j < 0 ? 0.0f : float((c ? -1 : 1) * (start + j));
                if (k.channelPtrs[c][i] != want) return false;
            }
        return true;
    };
    ASSERT_NE(keys.k[0], nullptr);
    EXPECT_TRUE(endsWithRamp(*keys.k[0], 256, 5000));
    fillRamp(block, 2, 256, 5256);
    a->WriteBlock(block, 5256);
    keys.read(*b, kFrames, 1, 90000);
    ASSERT_NE(keys.k[0], nullptr);
    EXPECT_TRUE(endsWithRamp(*keys.k[0], 256, 5256));
}

TEST_F(BusClientTest, AudioThreadNeitherAllocatesNorWaitsOnABusyBus) {
    auto a = ready(), b = ready();
    tickAll({a.get(), b.get()});
    a->sendOn = true;
    b->latencyCompOn = true;
    TvAudioBuffer block;
    fillRamp(block, 2, kFrames, 0);
    Keys keys;
    keys.read(*b);
    for (int round = 0; round < 2; ++round) {
        // A new choice is picked up by the next block without allocating (ids longer than any
        // short-string buffer).
        b->SetSource(round, a->GetPluginId());
        b->SetSource(4, std::string(60, 'q'));
        tvtest::AllocationCounter count;
        for (int blk = 0; blk < 8; ++blk) {
            a->WriteBlock(block, double(blk) * kFrames);
            keys.read(*b, 0);
            keys.read(*b, kFrames, 6, double(blk) * kFrames);
        }
        EXPECT_EQ(count.count(), 0u);
        EXPECT_NE(keys.k[round], nullptr);
    }

    // Another process holds the bus lock: every block returns at once; a source already heard
    // keys silence meanwhile, a source never heard (the long id) hands the band its own key.
    LockHolder holder;
    ASSERT_TRUE(holder.start(a->Manager()->busLockPath()));
    for (int blk = 0; blk < 50; ++blk) {
        a->WriteBlock(block, 0);
        keys.read(*b, kFrames, 6, 0);
        ASSERT_NE(keys.k[1], nullptr);
        for (int c = 0; c < keys.k[1]->numChannels; ++c)
            for (int i = 0; i < kFrames; ++i) ASSERT_EQ(keys.k[1]->channelPtrs[c][i], 0.0f);
        EXPECT_EQ(keys.k[4], nullptr);
    }
    EXPECT_EQ(a->WriteFailCount(), 50 % (BusClient::kMaxWriteFails + 1));
    EXPECT_EQ(holder.finish(), 0);
}

TEST_F(BusClientTest, BusySourceLockKeepsTheLastGoodChoiceForTheBlock) {
    auto a = ready(), c = ready(), b = ready();
    tickAll({a.get(), b.get(), c.get()});
    a->sendOn = true;
    c->sendOn = true;
    b->SetSource(0, a->GetPluginId());
    b->SetSource(5, a->GetPluginId());  // keeps our cursor in a's ring when band 1 changes
    Keys keys;
    keys.read(*b);
    TvAudioBuffer block;
    auto writeBoth = [&](long blk) {
        fillRamp(block, 2, kFrames, long(blk) * kFrames);
        a->WriteBlock(block, -1);
        fillRamp(block, 2, kFrames, 100000 + long(blk) * kFrames);
        c->WriteBlock(block, -1);
    };
    writeBoth(0);
    keys.read(*b, kFrames, 1);
    ASSERT_NE(keys.k[0], nullptr);
    EXPECT_TRUE(isRamp(*keys.k[0], 0));

    ASSERT_EQ(b->Manager()->getAvailableSamples(c->GetPluginId()), 0u);  // a cursor in c's ring too
    b->SetSource(0, c->GetPluginId());  // chosen, not yet seen by the audio thread
    std::mutex& lock = BusClientProbe::sourceLock(*b);
    std::promise<void> held, done;
    std::thread holder([&] {
        std::lock_guard<std::mutex> guard(lock);
        held.set_value();
        done.get_future().wait();
    });
    held.get_future().wait();
    writeBoth(1);
    keys.read(*b, kFrames, 1);  // must not wait for the lock
    done.set_value();
    holder.join();
    ASSERT_NE(keys.k[0], nullptr);
    EXPECT_TRUE(isRamp(*keys.k[0], kFrames)) << "the copy taken before the lock was busy";
    keys.read(*b, kFrames, 1);
    ASSERT_NE(keys.k[0], nullptr);
    EXPECT_TRUE(isRamp(*keys.k[0], 100000 + kFrames)) << "the next block sees the new choice";
}

// Housekeeping, editor and audio threads on one instance at once; under ThreadSanitizer this
// shows any field they share without synchronisation.
TEST_F(BusClientTest, HousekeepingEditorAndAudioThreadsMeet) {
    auto a = ready(), b = ready();
    tickAll({a.get(), b.get()});
    a->sendOn = true;
    std::atomic<bool> done{false};
    std::thread audio([&] {
        TvAudioBuffer block;
        fillRamp(block, 2, kFrames, 0);
        Keys keys;
        for (int blk = 0; blk < 3000; ++blk) {
            a->WriteBlock(block, double(blk) * kFrames);
            keys.read(*b, kFrames, 6, double(blk) * kFrames);
        }
        done = true;
    });
    std::thread timer([&] {
        while (!done) {
            a->Tick();
            b->Tick();
        }
    });
    for (int i = 0; !done; ++i) {
        b->SetSource(i % 6, i % 3 ? a->GetPluginId() : "");
        b->SetInstanceName("Name " + std::to_string(i % 10));
        b->SetLatencyCompEnabled(i % 2 == 0);
        b->sendOn = i % 2 == 1;
        (void)b->GetConnectedPlugins();
        (void)b->GetInstanceName();
        (void)b->GetPluginDisplayName(a->GetPluginId());
    }
    audio.join();
    timer.join();
    EXPECT_EQ(b->shmStatus.load(), BusClient::kWithOthers);
}

TEST_F(BusClientTest, LatencySwitchReachesEveryInstanceAndRestoreStaysLocal) {
    auto a = ready(), b = ready(), c = ready("JoxQel", kFrames, RingLayout::SingleBand);
    tickAll({a.get(), b.get(), c.get()});
    a->SetLatencyCompEnabled(true);
    EXPECT_TRUE(a->latencyCompOn.load());
    tickAll({a.get(), b.get(), c.get()});
    EXPECT_TRUE(b->latencyCompOn.load());
    EXPECT_TRUE(c->latencyCompOn.load()) << "shared by both sharing editions";
    b->RestoreLatencyCompEnabled(false);
    tickAll({a.get(), b.get(), c.get()});
    EXPECT_FALSE(b->latencyCompOn.load());
    EXPECT_TRUE(a->latencyCompOn.load());
}

} // namespace
