// ZavJoxQel instances on a private bus, driven through the plug-in class: bands keyed by different
// sources, a source of the other sharing edition, and the 'KWDH' chunk with its sharing section.
#include "tests/sharing/plugins/PluginBusSupport.h"

#include "multiband/core/ZavJoxQelPlugin.h"
#include "sharing/BusStateSection.h"
#include "tests/support/AllocHook.h"
#include "singleband/core/JoxQelPlugin.h"

#include <cstring>

using namespace plugtest;
using namespace zavcore;

namespace {

// Byte offset of the tag checked below: 4 bytes, then 8 per multiband parameter. The sharing
// section's marker sits at kTagPos + 8 and the instance name's length at kTagPos + 16.
constexpr int kTagPos = 4 + 8 * kNumMultiBandParams;  // 1308

class ZavJoxQelBus : public ::testing::Test {
protected:
    sbtest::TempDataHome home;
    std::string base = bustest::uniqueBaseName();
    void TearDown() override { bustest::removeBus(base); }

    // Every instance joins the test's bus `base`; make<JoxQelPlugin>() puts the single-band
    // edition on that same bus.
    template <class Plugin = ZavJoxQelPlugin>
    std::unique_ptr<Plugin> make() { return makeOnBus<Plugin>(base); }
    static void set(iplug::IPlugVST3& p, int index, double value) { setParam(p, index, value); }
    // `bands` bands, each a hard VCA compressor (threshold -40 dB, ratio 20, fast).
    static void hardBands(ZavJoxQelPlugin& p, int bands) {
        set(p, kBandCount, bands);
        for (int b = 0; b < bands; ++b) {
            set(p, BandParamIndex(b, kBandCompType), 3);
            set(p, BandParamIndex(b, kBandThreshold), -40);
            set(p, BandParamIndex(b, kBandRatio), 20);
            set(p, BandParamIndex(b, kBandAttack), 0.1);
            set(p, BandParamIndex(b, kBandRelease), 10);
        }
    }
    // Runs the timer of each plug-in given, choosing the ZavJoxQel or the JoxQel one by class. The
    // tests call it where a host's timer would fire, and bus work such as turning Send on or
    // placing a ring waits for it.
    static void tick(std::initializer_list<iplug::IPlugVST3*> plugins) {
        for (iplug::IPlugVST3* p : plugins) {
            if (auto* z = dynamic_cast<ZavJoxQelPlugin*>(p)) z->OnShmTimer();
            if (auto* j = dynamic_cast<JoxQelPlugin*>(p)) j->OnShmTimer();
        }
    }
};

// Bands 0 and 2 of `r` are keyed by `a`, and band 1 by `b`. The first tick runs before any source
// is chosen; the second lets `a` and `b` see their reader, after which both have Send on.
TEST_F(ZavJoxQelBus, BandsFollowTheirOwnSources) {
    auto a = make(), b = make(), r = make();
    hardBands(*r, 3);
    tick({a.get(), b.get(), r.get()});
    r->SetBandShmSource(0, a->GetPluginId());
    r->SetBandShmSource(1, b->GetPluginId());
    r->SetBandShmSource(2, a->GetPluginId());
    r->SetBandShmSource(6, b->GetPluginId());  // no such band
    EXPECT_EQ(r->GetBandShmSource(6), "");
    tick({a.get(), b.get()});
    ASSERT_TRUE(a->sendOn.load() && b->sendOn.load());

    Io sa, sb, rx;
    // Phase 0 makes `a` loud and `b` silent, and phase 1 the reverse; the meters are read only
    // after all 40 blocks of a phase.
    for (int phase = 0; phase < 2; ++phase) {
        const bool aLoud = phase == 0;
        float gr[3] = {};
        for (long blk = 0; blk < 40; ++blk) {
            sa.sine(aLoud ? 0.9 : 0.0, blk, 90.0);
            sb.sine(aLoud ? 0.0 : 0.9, blk, 90.0);
            a->ProcessBlock(sa.inPtr, sa.outPtr, kBlock);
            b->ProcessBlock(sb.inPtr, sb.outPtr, kBlock);
            r->ProcessBlock(rx.inPtr, rx.outPtr, kBlock);  // silent input: only the keys compress
        }
        for (int band = 0; band < 3; ++band) gr[band] = r->GetBandGrDb(band);
        SCOPED_TRACE(phase);
        EXPECT_GT(aLoud ? gr[0] : gr[1], 20.0f);
        EXPECT_LT(aLoud ? gr[1] : gr[0], 1.0f);
        EXPECT_FLOAT_EQ(gr[2], gr[0]) << "two bands of one source get the same block";
    }
}

// `j` lists `z` and selects it, and `z` turns Send on because it is asked. Yet block by block,
// `j`'s gain reduction must match that of `reference`, which has the same input and no source.
TEST_F(ZavJoxQelBus, SourceOfTheOtherEditionIsListedAndAskedButNeverRead) {
    auto z = make();
    auto j = make<JoxQelPlugin>(), reference = make<JoxQelPlugin>();
    // Both single-band instances get the same hard setting, so keying by their own 0.1 input
    // already shows as gain reduction.
    for (JoxQelPlugin* p : {j.get(), reference.get()}) {
        set(*p, joxcore::kCompressorType, 3);
        set(*p, joxcore::kThreshold, -40);
        set(*p, joxcore::kRatio, 20);
    }
    tick({z.get(), j.get(), reference.get()});
    const auto listed = j->GetConnectedPlugins();
    ASSERT_NE(std::find(listed.begin(), listed.end(), z->GetPluginId()), listed.end());
    j->SetShmSource(z->GetPluginId());
    tick({z.get()});
    EXPECT_TRUE(z->sendOn.load());
    Io sz, in, out2;
    for (long blk = 0; blk < 30; ++blk) {
        sz.sine(0.9, blk, 90.0);
        in.sine(0.1, blk);
        z->ProcessBlock(sz.inPtr, sz.outPtr, kBlock);
        j->ProcessBlock(in.inPtr, in.outPtr, kBlock);
        reference->ProcessBlock(in.inPtr, out2.outPtr, kBlock);
        ASSERT_EQ(j->GetMeters().grDb, reference->GetMeters().grDb) << blk << ": keyed by itself";
    }
}

// Two bands of `r` keyed by `a`, with latency compensation on, put the bus read path inside the
// counted blocks.
TEST_F(ZavJoxQelBus, ProcessBlockNeitherAllocatesNorWaitsWithTheBusOn) {
    auto a = make(), r = make();
    hardBands(*r, 3);
    tick({a.get(), r.get()});
    r->SetBandShmSource(0, a->GetPluginId());
    r->SetBandShmSource(2, a->GetPluginId());
    r->SetLatencyCompEnabled(true);
    tick({a.get()});
    Io sa, rx;
    // Both inputs are filled once, before the counter starts, so only ProcessBlock runs inside the
    // counted scope.
    sa.sine(0.5, 0);
    rx.sine(0.1, 0);
    {
        tvtest::AllocationCounter count;
        for (int blk = 0; blk < 20; ++blk) {
            a->ProcessBlock(sa.inPtr, sa.outPtr, kBlock);
            r->ProcessBlock(rx.inPtr, rx.outPtr, kBlock);
        }
        EXPECT_EQ(count.count(), 0u);
    }
    // Another process holds the bus lock while audio runs: every block still returns.
    bustest::LockHolder holder;
    // The lock path comes from `a`'s bus manager. The holder keeps it taken while the 50 blocks
    // run, so a block that waited for it would stall this loop.
    ASSERT_TRUE(holder.start(a->GetBus().Manager()->busLockPath()));
    for (int blk = 0; blk < 50; ++blk) {
        a->ProcessBlock(sa.inPtr, sa.outPtr, kBlock);
        r->ProcessBlock(rx.inPtr, rx.outPtr, kBlock);
    }
    EXPECT_EQ(holder.finish(), 0);
}

TEST_F(ZavJoxQelBus, FirstBlockBeforeSetUpPassesThroughAndLeavesTheBusToTheTimer) {
    // Built directly rather than through make(), and given no SetBlockSize or OnReset until after
    // the first checks.
    auto p = std::make_unique<ZavJoxQelPlugin>(iplug::InstanceInfo{}, onBus(ZavJoxQelPlugin::DefaultBusConfig(), base));
    Io io;
    io.sine(0.3, 0);
    p->ProcessBlock(io.inPtr, io.outPtr, kBlock);  // not set up: passes through, prepares nothing
    for (int i = 0; i < kBlock; ++i) ASSERT_EQ(io.out[0][i], io.in[0][i]) << i;
    bustest::RawSegment raw(base);
    const PluginInfo* slot = raw.slot(p->GetBus().Manager()->getSlotIndex());
    EXPECT_EQ(slot->ringCapacity, 0u) << "no ring placed from the audio thread";
    p->OnShmTimer();
    EXPECT_EQ(slot->ringCapacity, 0u) << "no ring before the host's set-up";
    p->SetBlockSize(kBlock);
    p->OnReset();
    p->OnShmTimer();
    // After SetBlockSize and OnReset, the next timer run places a ring of 2048 frames (4 × 512)
    // for 2 channels.
    EXPECT_EQ(slot->ringCapacity, 4u * 512u);
    EXPECT_EQ(slot->ringChannels, 2);
}

TEST_F(ZavJoxQelBus, HostCallsNeverWaitForABusyBus) {
    auto p = make();
    expectHostCallsLeaveABusyBusToTheTimer(*p, base);
}

// ---- state chunk ----

class ZavJoxQelState : public ZavJoxQelBus {
protected:
    static iplug::IByteChunk save(const ZavJoxQelPlugin& p) { return saveState(p); }
    static iplug::IByteChunk prefix(const iplug::IByteChunk& c, int n) { return chunkPrefix(c, n); }
    // Odd bands get an empty id and even bands a non-empty one, so the section holds strings of
    // both kinds: id(0) is "ZavJoxQel_88_0" and id(1) is "".
    static std::string id(int band) { return band % 2 ? "" : "ZavJoxQel_88_" + std::to_string(band); }
    static std::string name(int band) { return "Source " + std::to_string(band); }
    // Builds an instance whose every saved field differs from a fresh one. Each parameter goes to
    // its max, or to its min when the default is the max. Preset index, name, Send, six sources
    // with names, Lat.Comp and editor size are all set as well.
    std::unique_ptr<ZavJoxQelPlugin> filled() {
        auto a = make();
        for (int i = 0; i < kNumMultiBandParams; ++i) {
            iplug::IParam& p = *a->GetParam(i);
            set(*a, i, p.GetDefault() == p.GetMax() ? p.GetMin() : p.GetMax());
        }
        a->GetPresetManager()->currentIndex = 3;
        a->SetInstanceName("Drum Bus");
        a->sendOn = true;
        std::string ids[6], names[6];
        const bool all[6] = {true, true, true, true, true, true};
        for (int b = 0; b < 6; ++b) ids[b] = id(b), names[b] = name(b);
        a->GetBus().RestoreSources(ids, all, names, all);
        a->SetLatencyCompEnabled(true);
        a->SetEditorSize(1200, 731);
        return a;
    }
};

TEST_F(ZavJoxQelState, RoundTripsEveryFieldIntoANewInstance) {
    auto a = filled();
    const iplug::IByteChunk chunk = save(*a);
    // The 4 bytes at kTagPos + 8 are the sharing section's marker.
    EXPECT_EQ(std::memcmp(chunk.GetData() + kTagPos, "HDWK", 4), 0);
    EXPECT_EQ(std::memcmp(chunk.GetData() + kTagPos + 8, "1MHS", 4), 0);
    auto b = make();
    // The return is the position reached in the chunk, so the whole chunk must be consumed.
    EXPECT_EQ(b->UnserializeState(chunk, 0), chunk.Size()) << "the framework finds its flag right after";
    for (int i = 0; i < kNumMultiBandParams; ++i) EXPECT_EQ(b->GetParam(i)->Value(), a->GetParam(i)->Value()) << i;
    EXPECT_EQ(b->GetPresetManager()->currentIndex, 3);
    EXPECT_EQ(b->GetInstanceName(), "Drum Bus");
    EXPECT_TRUE(b->sendOn.load());
    EXPECT_TRUE(b->latencyCompOn.load());
    for (int band = 0; band < 6; ++band) {
        EXPECT_EQ(b->GetBandShmSource(band), id(band));
        EXPECT_EQ(b->GetBandShmSourceName(band), name(band));
    }
    EXPECT_EQ(b->GetEditorWidth(), 1200);
    EXPECT_EQ(b->GetEditorHeight(), 731);
    // Saving the loaded instance again must give the same bytes, so nothing is lost or moved on
    // the way through.
    EXPECT_TRUE(save(*b).IsEqual(chunk));
}

TEST_F(ZavJoxQelState, ReadsEverySectionVersionAndTheSizeAfterIt) {
    auto a = filled();
    const iplug::IByteChunk full = save(*a);
    for (int version = 1; version <= 3; ++version) {
        SCOPED_TRACE(version);
        // Keeps everything up to the section and writes the section by hand. It writes marker and
        // version, name, Send and six ids; then the six names from version 3, the Lat.Comp switch
        // from version 2, and last the width and height.
        iplug::IByteChunk c = prefix(full, kTagPos + 8);
        const int32_t words[2] = {int32_t(busstate::kSectionMarker), version};
        c.PutBytes(words, 8);
        c.PutStr("Drum Bus");
        const int32_t on = 1;
        c.Put(&on);
        for (int band = 0; band < 6; ++band) c.PutStr(id(band));
        if (version >= 3)
            for (int band = 0; band < 6; ++band) c.PutStr(name(band));
        if (version >= 2) c.Put(&on);
        const int32_t size[2] = {1000, 700};
        c.PutBytes(size, 8);
        auto b = make();
        b->GetBus().SetSource(4, "");  // keeps whatever name there was: none
        EXPECT_EQ(b->UnserializeState(c, 0), c.Size());
        EXPECT_EQ(b->GetEditorWidth(), 1000);
        EXPECT_EQ(b->GetEditorHeight(), 700);
        // Version 1 has no switch, so Lat.Comp stays off; versions 1 and 2 have no names, so the
        // names read back empty.
        EXPECT_EQ(b->latencyCompOn.load(), version >= 2);
        for (int band = 0; band < 6; ++band) {
            EXPECT_EQ(b->GetBandShmSource(band), id(band));
            EXPECT_EQ(b->GetBandShmSourceName(band), version >= 3 ? name(band) : "");
        }
    }
}

// Cut at every length, a chunk is refused and changes nothing, or loads and changes only what it
// holds in full.
TEST_F(ZavJoxQelState, EveryTruncationLoadsWholeOrChangesNothing) {
    auto a = filled();
    const iplug::IByteChunk full = save(*a);
    // A cut inside the 8 bytes of marker and version loads like a chunk without a section. From
    // sectionPos + 8 up to sectionWhole the chunk is refused.
    const int sectionPos = kTagPos + 8;
    const int sizeEnd = full.Size() - 8 - 18;  // then the marker and the preset's name "Transparent Master"
    ASSERT_TRUE(full.HasTagAt(sizeEnd, editions::kPresetNameMarker));
    // The 12 bytes before sizeEnd are the 4-byte Lat.Comp switch and the 8-byte editor size.
    const int sectionWhole = sizeEnd - 12;  // every string there; the latency switch and the size may be missing
    for (int len = 0; len <= full.Size(); ++len) {
        SCOPED_TRACE(len);
        auto b = make();
        // `b` starts from values the chunk does not hold (1050×640, preset 7, modified), so both a
        // refused load and a partial one show.
        b->SetEditorSize(1050, 640);
        b->GetPresetManager()->currentIndex = 7;
        b->GetPresetManager()->modified = true;
        const iplug::IByteChunk before = save(*b);
        const int r = b->UnserializeState(prefix(full, len), 0);
        EXPECT_LE(r, len);
        // Take a cut between sectionWhole and sizeEnd - 8: it loads the strings but leaves
        // Lat.Comp off and the width at 1050. From sizeEnd - 8 Lat.Comp is on, and the width
        // becomes 1200 only at sizeEnd.
        const bool refused = len < 4 || (len >= sectionPos + 8 && len < sectionWhole);
        EXPECT_EQ(r < 0, refused);
        if (refused) {
            EXPECT_TRUE(save(*b).IsEqual(before)) << "a refused chunk changes nothing";
            EXPECT_TRUE(b->GetPresetManager()->modified);
            continue;
        }
        EXPECT_EQ(b->GetPresetManager()->currentIndex, 3);
        EXPECT_EQ(b->GetInstanceName() == "Drum Bus", len >= sectionWhole);
        EXPECT_EQ(b->sendOn.load(), len >= sectionWhole);
        EXPECT_EQ(b->latencyCompOn.load(), len >= sizeEnd - 8);
        EXPECT_EQ(b->GetEditorWidth(), len >= sizeEnd ? 1200 : 1050);
    }
}

// A string length past the data anywhere in the section (name, any band's id or name) refuses the
// whole chunk: nothing before it is taken either.
TEST_F(ZavJoxQelState, HostileStringLengthsRefuseTheWholeChunk) {
    auto a = filled();
    const iplug::IByteChunk full = save(*a);
    // These are the offsets of every length field in the section. Each id and name takes 4 bytes
    // plus its text, so id(0) takes 18 bytes and id(1) only 4.
    std::vector<int> stringPos{kTagPos + 16};  // the instance name
    int pos = kTagPos + 16 + 4 + 8 + 4;       // "Drum Bus", the send switch
    for (int band = 0; band < 6; ++band) stringPos.push_back(pos), pos += 4 + int(id(band).size());
    for (int band = 0; band < 6; ++band) stringPos.push_back(pos), pos += 4 + int(name(band).size());
    ASSERT_EQ(pos, full.Size() - 8 - 18 - 12);  // then the switches, the size, the marker and the preset's name
    for (int at : stringPos) {
        // The lengths are negative, huge, near INT32_MAX so that adding an offset overflows 32
        // bits, 16 MiB, and exactly the bytes left from `at`. That last one counts the length
        // field itself, so it runs 4 bytes past the end.
        for (int32_t length : {-1, 0x7FFFFFFF, 0x7FFFFFF8, 1 << 24, full.Size() - at}) {
            SCOPED_TRACE(testing::Message() << "string at " << at << ", length " << length);
            iplug::IByteChunk c = prefix(full, full.Size());
            std::memcpy(c.GetData() + at, &length, 4);
            auto b = make();
            b->GetPresetManager()->currentIndex = 7;
            const iplug::IByteChunk before = save(*b);
            const std::string oldName = b->GetInstanceName();
            // Each case returns -1, whether the bad length is the first string or the last band's
            // name. The checks below find no field taken from the bytes before it.
            EXPECT_EQ(b->UnserializeState(c, 0), -1);
            EXPECT_TRUE(save(*b).IsEqual(before));
            EXPECT_EQ(b->GetInstanceName(), oldName);
            EXPECT_FALSE(b->sendOn.load());
            for (int band = 0; band < 6; ++band) EXPECT_EQ(b->GetBandShmSource(band), "");
            EXPECT_FALSE(b->latencyCompOn.load());
            EXPECT_EQ(b->GetPresetManager()->currentIndex, 7);
        }
    }
}

} // namespace
