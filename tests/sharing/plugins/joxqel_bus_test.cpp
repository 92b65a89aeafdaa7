// JoxQel instances on a private bus, driven through the plug-in class: keying by another
// instance's audio, the audio-thread rules with the bus on, and the 'KWDH' state chunk.
#include "tests/sharing/plugins/PluginBusSupport.h"
#include "tests/support/AllocHook.h"

#include "sharing/BusStateSection.h"
#include "singleband/core/JoxQelPlugin.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
#include <limits>
#include <thread>

using namespace plugtest;
using namespace joxcore;

namespace {

class JoxQelBus : public ::testing::Test {
protected:
    sbtest::TempDataHome home;
    std::string base = bustest::uniqueBaseName();
    void TearDown() override { bustest::removeBus(base); }

    std::unique_ptr<JoxQelPlugin> make() { return makeOnBus<JoxQelPlugin>(base); }
    static void set(JoxQelPlugin& p, int index, double value) { setParam(p, index, value); }
    // A hard VCA compressor: threshold -40 dB, ratio 20, fast attack and release.
    static void hardCompressor(JoxQelPlugin& p) {
        set(p, kCompressorType, 3);
        set(p, kThreshold, -40);
        set(p, kRatio, 20);
        set(p, kAttack, 0.1);
        set(p, kRelease, 10);
        set(p, kSidechainType, 0);
    }
};

TEST_F(JoxQelBus, GainReductionFollowsTheSourcesAudio) {
    auto sender = make(), receiver = make();
    hardCompressor(*receiver);
    set(*sender, kCompressorType, 3);
    sender->OnShmTimer();
    receiver->OnShmTimer();
    ASSERT_EQ(receiver->GetConnectedPlugins(), std::vector<std::string>{sender->GetPluginId()});
    receiver->SetShmSource(sender->GetPluginId());
    EXPECT_EQ(receiver->GetShmSourceName(), sender->GetInstanceName());
    sender->OnShmTimer();
    ASSERT_TRUE(sender->sendOn.load()) << "choosing a source asks it to send";

    Io s, r;
    float grLoud = 1000.0f, grQuiet = 0.0f;  // least reduction while loud, most while silent
    for (long blk = 0; blk < 200; ++blk) {
        const bool loud = (blk / 50) % 2 == 0;
        s.sine(loud ? 0.9 : 0.0, blk, 90.0);
        r.sine(0.1, blk);
        sender->ProcessBlock(s.inPtr, s.outPtr, kBlock);
        receiver->ProcessBlock(r.inPtr, r.outPtr, kBlock);
        if (blk % 50 < 30) continue;  // settled after each change
        const float gr = receiver->GetMeters().grDb;
        if (loud)
            grLoud = std::min(grLoud, gr);
        else
            grQuiet = std::max(grQuiet, gr);
    }
    EXPECT_GT(grLoud, 20.0f) << "a loud source compresses the receiver's quiet input";
    EXPECT_LT(grQuiet, 1.0f) << "a silent source leaves it uncompressed";

    // Without a source the receiver keys from its own input again.
    receiver->SetShmSource("");
    for (long blk = 0; blk < 20; ++blk) {
        r.sine(0.1, blk);
        receiver->ProcessBlock(r.inPtr, r.outPtr, kBlock);
    }
    EXPECT_GT(receiver->GetMeters().grDb, 5.0f);
    EXPECT_LT(receiver->GetMeters().grDb, grLoud);
}

TEST_F(JoxQelBus, ProcessBlockNeitherAllocatesNorWaitsWithTheBusOn) {
    auto sender = make(), receiver = make();
    hardCompressor(*receiver);
    set(*sender, kCompressorType, 3);
    sender->OnShmTimer();
    receiver->OnShmTimer();
    receiver->SetShmSource(sender->GetPluginId());
    receiver->SetLatencyCompEnabled(true);
    sender->OnShmTimer();
    Io s, r;
    s.sine(0.5, 0);
    r.sine(0.1, 0);
    {
        tvtest::AllocationCounter count;
        for (int blk = 0; blk < 20; ++blk) {
            sender->ProcessBlock(s.inPtr, s.outPtr, kBlock);
            receiver->ProcessBlock(r.inPtr, r.outPtr, kBlock);
        }
        EXPECT_EQ(count.count(), 0u);
    }
    // Another process holds the bus lock while audio runs: every block still returns.
    bustest::LockHolder holder;
    ASSERT_TRUE(holder.start(sender->GetBus().Manager()->busLockPath()));
    for (int blk = 0; blk < 50; ++blk) {
        sender->ProcessBlock(s.inPtr, s.outPtr, kBlock);
        receiver->ProcessBlock(r.inPtr, r.outPtr, kBlock);
    }
    EXPECT_EQ(holder.finish(), 0);
}

// Audio, editor, housekeeping and state on one instance at once; under ThreadSanitizer this shows
// any field they share without synchronisation.
TEST_F(JoxQelBus, AudioEditorHousekeepingAndStateMeet) {
    auto sender = make(), receiver = make();
    hardCompressor(*receiver);
    set(*sender, kCompressorType, 3);
    sender->OnShmTimer();
    receiver->OnShmTimer();
    sender->sendOn = true;
    iplug::IByteChunk saved;
    receiver->SerializeState(saved);
    std::atomic<bool> done{false};
    std::thread audio([&] {
        Io s, r;
        for (long blk = 0; blk < 1500; ++blk) {
            s.sine(0.9, blk);
            r.sine(0.1, blk);
            sender->ProcessBlock(s.inPtr, s.outPtr, kBlock);
            receiver->ProcessBlock(r.inPtr, r.outPtr, kBlock);
        }
        done = true;
    });
    std::thread editor([&] {
        for (int i = 0; !done; ++i) {
            receiver->SetShmSource(i % 2 ? sender->GetPluginId() : "");
            receiver->SetInstanceName("R" + std::to_string(i % 7));
            receiver->sendOn = i % 3 == 0;
            (void)receiver->GetConnectedPlugins();
            (void)receiver->GetPluginDisplayName(sender->GetPluginId());
        }
    });
    while (!done) {
        receiver->OnShmTimer();
        iplug::IByteChunk c;
        receiver->SerializeState(c);
        receiver->UnserializeState(saved, 0);
    }
    audio.join();
    editor.join();
    EXPECT_EQ(receiver->shmStatus.load(), BusClient::kWithOthers);
}

TEST_F(JoxQelBus, FirstBlockBeforeSetUpPassesThroughAndLeavesTheBusToTheTimer) {
    auto p = std::make_unique<JoxQelPlugin>(iplug::InstanceInfo{}, onBus(JoxQelPlugin::DefaultBusConfig(), base));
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
    EXPECT_EQ(slot->ringCapacity, 4u * 512u);
}

TEST_F(JoxQelBus, HostCallsNeverWaitForABusyBus) {
    auto p = make();
    expectHostCallsLeaveABusyBusToTheTimer(*p, base);
}

// ---- state chunk ----

constexpr int kTagPos = 4 + kNumParams * 8;  // 204

class JoxQelState : public JoxQelBus {
protected:
    static iplug::IByteChunk save(const JoxQelPlugin& p) { return saveState(p); }
    static iplug::IByteChunk prefix(const iplug::IByteChunk& c, int n) { return chunkPrefix(c, n); }
    // An instance whose every stored field differs from the defaults.
    std::unique_ptr<JoxQelPlugin> filled() {
        auto a = make();
        for (int i = 0; i < kNumParams; ++i) {
            iplug::IParam& p = *a->GetParam(i);
            set(*a, i, p.GetDefault() == p.GetMax() ? p.GetMin() : p.GetMax());
        }
        a->GetPresetManager().SelectPreset(2);
        a->SetInstanceName("Vocal Bus");
        a->sendOn = true;
        a->SetShmSource("JoxQel_77_3");
        const std::string name = "Lead Vox";
        const bool has = true;
        a->GetBus().RestoreSources(nullptr, nullptr, &name, &has);
        a->SetLatencyCompEnabled(true);
        a->SetEditorSize(1000, 630);
        return a;
    }
};

TEST_F(JoxQelState, RoundTripsEveryFieldIntoANewInstance) {
    auto a = filled();
    const iplug::IByteChunk chunk = save(*a);
    EXPECT_EQ(std::memcmp(chunk.GetData() + kTagPos, "HDWK", 4), 0);
    EXPECT_EQ(std::memcmp(chunk.GetData() + kTagPos + 8, "1MHS", 4), 0);
    auto b = make();
    EXPECT_EQ(b->UnserializeState(chunk, 0), chunk.Size());
    for (int i = 0; i < kNumParams; ++i) EXPECT_EQ(b->GetParam(i)->Value(), a->GetParam(i)->Value()) << i;
    EXPECT_EQ(b->GetPresetManager().GetCurrentIndex(), 2);
    EXPECT_TRUE(b->GetPresetManager().IsModified());  // the values are not the preset's
    EXPECT_EQ(b->GetInstanceName(), "Vocal Bus");
    EXPECT_EQ(b->GetPluginDisplayName(b->GetPluginId()), "Vocal Bus");
    EXPECT_TRUE(b->sendOn.load());
    EXPECT_EQ(b->GetShmSource(), "JoxQel_77_3");
    EXPECT_EQ(b->GetShmSourceName(), "Lead Vox");
    EXPECT_TRUE(b->latencyCompOn.load());
    EXPECT_EQ(b->GetEditorWidth(), 1000);
    EXPECT_EQ(b->GetEditorHeight(), 630);
    EXPECT_TRUE(save(*b).IsEqual(chunk));
}

// Section versions 1 to 3 (and none), each followed by the editor size.
TEST_F(JoxQelState, ReadsEverySectionVersionAndTheSizeAfterIt) {
    auto a = filled();
    const iplug::IByteChunk full = save(*a);
    for (int version = 0; version <= 3; ++version) {
        SCOPED_TRACE(version);
        iplug::IByteChunk c = prefix(full, kTagPos + 8);
        if (version > 0) {
            const int32_t words[2] = {int32_t(busstate::kSectionMarker), version};
            c.PutBytes(words, 8);
            c.PutStr("Vocal Bus");
            const int32_t send = 1;
            c.Put(&send);
            c.PutStr("JoxQel_77_3");
            if (version >= 3) c.PutStr("Lead Vox");
            if (version >= 2) c.Put(&send);
        }
        const int32_t size[2] = {1000, 700};
        c.PutBytes(size, 8);
        auto b = make();
        const std::string oldName = b->GetInstanceName();
        EXPECT_EQ(b->UnserializeState(c, 0), c.Size());
        EXPECT_EQ(b->GetEditorWidth(), 1000);
        EXPECT_EQ(b->GetEditorHeight(), 700);
        EXPECT_EQ(b->GetInstanceName(), version > 0 ? "Vocal Bus" : oldName);
        EXPECT_EQ(b->GetShmSource(), version > 0 ? "JoxQel_77_3" : "");
        EXPECT_EQ(b->GetShmSourceName(), version >= 3 ? "Lead Vox" : "");
        EXPECT_EQ(b->latencyCompOn.load(), version >= 2);
    }
}

TEST_F(JoxQelState, ShortAndOlderChunks) {
    auto a = filled();
    const iplug::IByteChunk full = save(*a);
    struct Case {
        const char* what;
        iplug::IByteChunk chunk;
        int expectEnd;
        int lastValueTaken;  // parameters after it keep their values
        bool outputReset;
        int width;
    };
    iplug::IByteChunk twenty = prefix(full, 4 + 20 * 8);
    twenty.PutBytes(full.GetData() + kTagPos, full.Size() - kTagPos);
    iplug::IByteChunk smallSize = prefix(full, kTagPos + 8);
    const int32_t bad[2] = {50, 700};
    smallSize.PutBytes(bad, 8);
    std::vector<Case> cases;
    cases.push_back({"20 values, then the tag", twenty, twenty.Size(), 19, false, 1000});
    cases.push_back({"values only, no tag", prefix(full, kTagPos), kTagPos, kNumParams - 1, true, 920});
    cases.push_back({"tag and version only", prefix(full, kTagPos + 8), kTagPos + 8, kNumParams - 1, false, 920});
    cases.push_back({"size out of range", smallSize, kTagPos + 8, kNumParams - 1, false, 920});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto b = make();
        b->SetEditorSize(920, 580);
        std::vector<double> before;
        for (int i = 0; i < kNumParams; ++i) before.push_back(b->GetParam(i)->Value());
        EXPECT_EQ(b->UnserializeState(c.chunk, 0), c.expectEnd);
        for (int i = 0; i < kNumParams; ++i) {
            if (i == kOutputGain && c.outputReset) continue;
            EXPECT_EQ(b->GetParam(i)->Value(), i <= c.lastValueTaken ? a->GetParam(i)->Value() : before[i]) << i;
        }
        if (c.outputReset) {
            EXPECT_EQ(b->GetParam(kOutputGain)->Value(), 0.0);
            EXPECT_EQ(b->GetCompressor().snapshot().outputGainDb, 0.0f) << "the engine follows";
        }
        EXPECT_EQ(b->GetEditorWidth(), c.width);
    }
}

// Cut at every length, a chunk is refused and changes nothing (no value, preset, modified mark,
// name, switch, source or size), or loads and changes only what it holds in full.
TEST_F(JoxQelState, EveryTruncationLoadsWholeOrChangesNothing) {
    auto a = filled();
    const iplug::IByteChunk full = save(*a);
    const int sectionPos = kTagPos + 8;
    const int sizeEnd = full.Size() - 8 - 13;  // then the marker and the preset's name "Backing Vocal"
    ASSERT_TRUE(full.HasTagAt(sizeEnd, editions::kPresetNameMarker));
    const int sectionWhole = sizeEnd - 12;  // every string there; the latency switch and the size may be missing
    for (int len = 0; len <= full.Size(); ++len) {
        SCOPED_TRACE(len);
        auto b = make();
        b->GetPresetManager().SelectPreset(1);
        b->GetPresetManager().SetModified(false);
        const iplug::IByteChunk before = save(*b);
        const int r = b->UnserializeState(prefix(full, len), 0);
        EXPECT_LE(r, len);
        const bool refused = len < 4 || (len >= sectionPos + 8 && len < sectionWhole);
        EXPECT_EQ(r < 0, refused);
        if (refused) {
            EXPECT_TRUE(save(*b).IsEqual(before)) << "a refused chunk changes nothing";
            EXPECT_FALSE(b->GetPresetManager().IsModified());
            continue;
        }
        EXPECT_EQ(b->GetPresetManager().GetCurrentIndex(), 2);
        EXPECT_EQ(b->GetInstanceName() == "Vocal Bus", len >= sectionWhole);
        EXPECT_EQ(b->sendOn.load(), len >= sectionWhole) << "an unreadable switch keeps its value";
        EXPECT_EQ(b->latencyCompOn.load(), len >= sizeEnd - 8);
        EXPECT_EQ(b->GetEditorWidth() == 1000, len >= sizeEnd);
    }
}

// A string length that runs past the data anywhere in the section refuses the whole chunk: the
// values, the preset and the name before it are not taken either.
TEST_F(JoxQelState, HostileStringLengthsRefuseTheWholeChunk) {
    auto a = filled();
    const iplug::IByteChunk full = save(*a);
    const int namePos = kTagPos + 16;
    const int idPos = namePos + 4 + 9 + 4;  // after "Vocal Bus" and the send switch
    const int sourceNamePos = idPos + 4 + 11;  // after "JoxQel_77_3"
    for (int at : {namePos, idPos, sourceNamePos}) {
        for (int32_t length : {-1, -0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFF0, 1 << 20, full.Size() - at}) {
            SCOPED_TRACE(testing::Message() << "string at " << at << ", length " << length);
            iplug::IByteChunk c = prefix(full, full.Size());
            std::memcpy(c.GetData() + at, &length, 4);
            auto b = make();
            b->GetPresetManager().SelectPreset(1);
            const iplug::IByteChunk before = save(*b);
            const std::string oldName = b->GetInstanceName();
            EXPECT_EQ(b->UnserializeState(c, 0), -1);
            EXPECT_TRUE(save(*b).IsEqual(before));
            EXPECT_EQ(b->GetInstanceName(), oldName);
            EXPECT_FALSE(b->sendOn.load());
            EXPECT_EQ(b->GetShmSource(), "");
            EXPECT_NE(b->GetParam(kThreshold)->Value(), a->GetParam(kThreshold)->Value());
            EXPECT_EQ(b->GetPresetManager().GetCurrentIndex(), 1);
        }
    }
    // A name longer than a bus slot holds is cut to 63 characters; the rest of the chunk still reads.
    iplug::IByteChunk c = prefix(full, kTagPos + 16);
    c.PutStr(std::string(300, 'n'));
    const int32_t send = 1;
    c.Put(&send);
    c.PutStr(std::string(200, 'i'));
    c.PutStr("x");
    auto b = make();
    EXPECT_EQ(b->UnserializeState(c, 0), c.Size());
    EXPECT_EQ(b->GetInstanceName(), std::string(63, 'n'));
    EXPECT_EQ(b->GetShmSource(), std::string(63, 'i'));
    EXPECT_TRUE(b->sendOn.load());
}

TEST_F(JoxQelState, EmptyNameKeepsTheInstancesNameAndLargeSizesAreNotWritten) {
    auto a = make();
    a->SetInstanceName("");
    a->SetEditorSize(9000, 580);
    const iplug::IByteChunk chunk = save(*a);
    int32_t width = 0;
    chunk.Get(&width, chunk.Size() - 8 - 12);  // before the marker and the preset's name "Init"
    EXPECT_EQ(width, 920);
    auto b = make();
    const std::string name = b->GetInstanceName();
    EXPECT_EQ(b->UnserializeState(chunk, 0), chunk.Size());
    EXPECT_EQ(b->GetInstanceName(), name);
}

// A project restored after the preset folder changed: the stored preset is found by its name, and
// another preset that now has its index is never made current; when it is gone, none is current,
// its name is kept (marked modified) and saving under it replaces no other preset's file.
TEST_F(JoxQelState, RestoreFindsThePresetByNameOrSaysItIsGone) {
    const std::string folder = home.presetFolder("JoxQel");
    struct Case {
        const char* what;
        bool edited;          // the settings were changed after choosing Foo
        bool olderChunk;      // written before chunks held the preset's name
        const char* change;   // "delete" Foo's file, "add" a file before it, or nothing
        const char* current;  // then current, nullptr: none
        bool modified;
    };
    const Case cases[] = {
        {"folder unchanged", false, false, "", "Foo", false},
        {"folder unchanged, settings edited", true, false, "", "Foo", true},
        {"a file added before it", false, false, "add", "Foo", false},
        {"its file deleted", false, false, "delete", nullptr, true},
        {"its file deleted, settings edited", true, false, "delete", nullptr, true},
        {"older chunk, folder unchanged", false, true, "", "Foo", false},
        {"older chunk, its file deleted", false, true, "delete", nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(folder);
        sbtest::writeFile(folder + "/f.joxqelpreset", "name=Foo\nRatio=2\n");
        sbtest::writeFile(folder + "/g.joxqelpreset", "name=Goo\nRatio=8\n");
        auto a = make();
        auto& from = a->GetPresetManager();
        from.SelectPreset(from.FindByName("Foo"));
        const Preset foo = from.GetPreset(from.GetCurrentIndex());
        for (int i = 1; i < kNumPresetValues; ++i) set(*a, i, foo.values[static_cast<std::size_t>(i)]);
        from.SetModified(false);
        if (c.edited) set(*a, kThreshold, -33);
        iplug::IByteChunk chunk = save(*a);
        const int nameSection = chunk.Size() - 8 - 3;  // the marker and "Foo"
        if (c.olderChunk && chunk.HasTagAt(nameSection, editions::kPresetNameMarker)) chunk = prefix(chunk, nameSection);
        if (std::string(c.change) == "delete") std::filesystem::remove(folder + "/f.joxqelpreset");
        if (std::string(c.change) == "add") sbtest::writeFile(folder + "/a.joxqelpreset", "name=Added\n");
        const std::string gooText = sbtest::readFile(folder + "/g.joxqelpreset");

        auto b = make();
        auto& list = b->GetPresetManager();
        ASSERT_GE(b->UnserializeState(chunk, 0), 0);
        EXPECT_EQ(list.IsModified(), c.modified);
        if (c.current) {
            ASSERT_GE(list.GetCurrentIndex(), 0);
            EXPECT_EQ(list.GetPreset(list.GetCurrentIndex()).name, c.current);
            continue;
        }
        EXPECT_EQ(list.GetCurrentIndex(), -1);  // never Goo, which now has Foo's index
        EXPECT_EQ(list.GetCurrentName(), c.olderChunk ? "Init" : "Foo");
        if (c.olderChunk) continue;
        EXPECT_FALSE(list.IsCurrentFactory());
        std::vector<double> values;
        for (int i = 0; i < kNumPresetValues; ++i) values.push_back(b->GetParam(i)->Value());
        ASSERT_TRUE(list.SaveUserPreset(list.GetCurrentName().c_str(), values.data(), kNumPresetValues));
        EXPECT_EQ(sbtest::readFile(folder + "/g.joxqelpreset"), gooText);
        EXPECT_NE(sbtest::readFile(folder + "/Foo.joxqelpreset").find("\nRatio=2\n"), std::string::npos);
    }
}

} // namespace
