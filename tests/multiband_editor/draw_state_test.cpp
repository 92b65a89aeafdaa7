// Draw-state snapshots of the multiband editor: defaults without a plug-in, parameters, meters,
// analyser and preset list of a plug-in, the editor's undo flags, the bus fields of the sharing
// edition (on a private segment) and the meter smoothing of the frame step.
#include "multiband/editor/BuildDrawState.h"
#include "multiband/editor/PopupState.h"

#include "multiband/core/ZavJoxQelPlugin.h"
#include "tests/sharing/BusTestSupport.h"
#include "tests/singleband/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <string>
#include <unistd.h>

namespace {

using namespace zavcore;
using zavui::buildDrawState;
using zavui::EditorViewState;
using zavui::ZavDrawState;

// Sets a parameter the way a host change arrives: the value first, then OnParamChange with the
// same index, so every later read sees a plug-in that has been notified rather than one holding
// only a stored value.
void Set(ZavJoxPlugin& p, int idx, double v)
{
    p.GetParam(idx)->Set(v);
    p.OnParamChange(idx);
}

TEST(DrawState, WithoutAPluginHoldsTheDefaults)
{
    // With no plug-in, buildDrawState falls back to fixed defaults: one band, the crossover list
    // below, Type 1 on all six band slots, and no analyser buffers, so the three pointers stay
    // null and specBins is zero.
    const ZavDrawState ds = buildDrawState(nullptr, EditorViewState{});
    EXPECT_EQ(ds.numBands, 1);
    const float xo[5] = {80, 250, 1000, 4000, 10000};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(ds.crossoverHz[i], xo[i]);
    for (int b = 0; b < 6; ++b) {
        EXPECT_EQ(ds.bandType[b], 1);
        EXPECT_TRUE(ds.bandCompOn[b]);
        EXPECT_EQ(ds.bandThresholdDb[b], -20.0f);
        EXPECT_EQ(ds.bandHpFreqHz[b], 20.0f);
        EXPECT_EQ(ds.bandCharacter[b], 50.0f);
    }
    EXPECT_EQ(ds.outputDb, 0.0f);
    EXPECT_EQ(ds.outputNorm, 0.5f);
    EXPECT_TRUE(ds.analyserOn);
    EXPECT_EQ(ds.specBins, 0);
    EXPECT_EQ(ds.specIn, nullptr);
    EXPECT_EQ(ds.specOut, nullptr);
    EXPECT_EQ(ds.specDiff, nullptr);
    EXPECT_EQ(ds.presetName, "Init");
    EXPECT_TRUE(ds.presetIsFactory);
}

TEST(DrawState, UndoFlagsFollowTheHistory)
{
    struct Case {
        int index, count;
        bool canUndo, canRedo;
    };
    // canUndo needs undoIndex above 0 and canRedo needs 0 <= undoIndex < undoCount - 1: {1, 4}
    // gives both, {3, 4} only undo, {0, 4} only redo, and index -1 gives neither even with five
    // entries.
    for (const Case& c : {Case{0, 1, false, false}, Case{3, 4, true, false}, Case{1, 4, true, true},
                          Case{0, 4, false, true}, Case{-1, 0, false, false}, Case{-1, 5, false, false}}) {
        EditorViewState e;
        e.undoIndex = c.index;
        e.undoCount = c.count;
        const ZavDrawState ds = buildDrawState(nullptr, e);
        EXPECT_EQ(ds.canUndo, c.canUndo) << c.index << "/" << c.count;
        EXPECT_EQ(ds.canRedo, c.canRedo) << c.index << "/" << c.count;
    }
}

TEST(DrawState, EditorFieldsAndBrowserRowsAreCopied)
{
    // The popup state lives on the stack and must outlive every draw state built from it, because
    // ds.browserRows points at its vector instead of holding rows of its own.
    zavui::PopupState popups;
    popups.browserRows.resize(3);
    EditorViewState e;
    e.hoverId = 9;
    e.hoverBandButton = 21;
    e.dragCrossover = 2;
    e.hoverCrossover = 3;
    e.tooMuchOn = true;
    e.abSlot = 1;
    e.timeSec = 12.5;
    e.popups = &popups;
    // The hover, drag, A/B slot and time fields pass through as given; a null plug-in does not
    // stop them being copied.
    ZavDrawState ds = buildDrawState(nullptr, e);
    EXPECT_EQ(ds.hoverId, 9);
    EXPECT_EQ(ds.hoverBandButton, 21);
    EXPECT_EQ(ds.dragCrossover, 2);
    EXPECT_EQ(ds.hoverCrossover, 3);
    EXPECT_TRUE(ds.tooMuchOn);
    EXPECT_EQ(ds.abSlot, 1);
    EXPECT_EQ(ds.timeSec, 12.5);
    EXPECT_EQ(ds.browserRows, &popups.browserRows);
    EXPECT_EQ(ds.popupCount, 3);
    // An empty row list is reported as a null pointer and a popup count of 0, not as a pointer to
    // an empty vector.
    popups.browserRows.clear();
    ds = buildDrawState(nullptr, e);
    EXPECT_EQ(ds.browserRows, nullptr);
    EXPECT_EQ(ds.popupCount, 0);
}

class PluginDrawState : public ::testing::Test {
protected:
    // As a fixture member it is constructed before and destroyed after each plug-in test body,
    // around the plug-in the test creates.
    sbtest::TempDataHome home;
};

TEST_F(PluginDrawState, TakesParametersSwitchesAnalyserAndPresetFromThePlugin)
{
    auto p = std::make_unique<ZavJoxPlugin>(iplug::InstanceInfo{});
    Set(*p, kBandCount, 4);
    Set(*p, kCrossover1 + 1, 333);
    Set(*p, BandParamIndex(5, kBandCompType), 7);  // beyond the band count: still carried
    Set(*p, BandParamIndex(1, kBandMute), 1);
    Set(*p, BandParamIndex(2, kBandSolo), 1);
    Set(*p, BandParamIndex(3, kBandBypass), 1);
    Set(*p, BandParamIndex(0, kBandSCType), 1);
    Set(*p, BandParamIndex(0, kBandThreshold), -31);
    Set(*p, kGlobalMidSide, 1);
    Set(*p, kGlobalBypass, 1);
    Set(*p, kGlobalOutputGain, 12);
    // Turning the feed off must show only in analyserOn; the bin count and buffer pointers checked
    // below are still expected.
    p->SetAnalyserFeedEnabled(false);

    const ZavDrawState ds = buildDrawState(p.get(), EditorViewState{});
    EXPECT_FALSE(ds.sharing);
    EXPECT_EQ(ds.numBands, 4);
    EXPECT_FLOAT_EQ(ds.crossoverHz[1], 333.0f);
    EXPECT_EQ(ds.bandType[5], 7);
    EXPECT_TRUE(ds.bandMute[1]);
    EXPECT_TRUE(ds.bandSolo[2]);
    EXPECT_TRUE(ds.bandBypass[3]);
    EXPECT_EQ(ds.bandScMode[0], 1);
    EXPECT_FLOAT_EQ(ds.bandThresholdDb[0], -31.0f);
    EXPECT_TRUE(ds.globalMidSide);
    EXPECT_TRUE(ds.bypassAll);
    EXPECT_FLOAT_EQ(ds.outputDb, 12.0f);
    EXPECT_NEAR(ds.outputNorm, 0.75f, 1e-6);  // -24..24 dB, linear
    EXPECT_FALSE(ds.analyserOn);
    // 256 display bins, and the three pointers point straight into the plug-in's analyser.
    EXPECT_EQ(ds.specBins, 256);
    EXPECT_EQ(ds.specIn, p->GetAnalyser().displayIn);
    EXPECT_EQ(ds.specOut, p->GetAnalyser().displayOut);
    EXPECT_EQ(ds.specDiff, p->GetAnalyser().displayDiff);
    EXPECT_EQ(ds.presetName, "Init");
    EXPECT_EQ(ds.presetIndex, 0);
    EXPECT_GT(ds.presetCount, 1);
    EXPECT_TRUE(ds.presetIsFactory);
    // The plain edition has no peers and no instance name.
    EXPECT_EQ(ds.connectedPlugins.size(), 0u);
    EXPECT_TRUE(ds.instanceName.empty());
}

TEST_F(PluginDrawState, APresetIndexOutsideTheListReadsAsInit)
{
    auto p = std::make_unique<ZavJoxPlugin>(iplug::InstanceInfo{});
    {
        // currentIndex is written under the preset manager's own lock, released by the closing
        // brace before buildDrawState reads the presets.
        std::lock_guard<std::recursive_mutex> lock(p->GetPresetManager()->presetMutex);
        p->GetPresetManager()->currentIndex = 999;
    }
    const ZavDrawState ds = buildDrawState(p.get(), EditorViewState{});
    // An index past the list falls back to the Init name, an empty category and the factory flag,
    // while presetIndex still carries the raw 999.
    EXPECT_EQ(ds.presetName, "Init");
    EXPECT_EQ(ds.presetCategory, "");
    EXPECT_TRUE(ds.presetIsFactory);
    EXPECT_EQ(ds.presetIndex, 999);
}

TEST_F(PluginDrawState, ReadsTheMetersOfTheLastBlocks)
{
    auto p = std::make_unique<ZavJoxPlugin>(iplug::InstanceInfo{});
    // Rate and block size are set before OnReset so the reset prepares the plug-in for 48 kHz
    // blocks of 512.
    p->SetSampleRate(48000);
    p->SetBlockSize(512);
    p->OnReset();
    // A -40 dB threshold at ratio 10 under a 0.8 peak sine, about -2 dBFS, forces several dB of
    // reduction on band 0.
    Set(*p, BandParamIndex(0, kBandThreshold), -40);
    Set(*p, BandParamIndex(0, kBandRatio), 10);
    // Four input pointers, of which only l and r get the signal, and two outputs.
    std::vector<double> l(512), r(512), dl(512), dr(512), ol(512), orr(512);
    double* in[4] = {l.data(), r.data(), dl.data(), dr.data()};
    double* out[2] = {ol.data(), orr.data()};
    // 40 blocks of 512 samples, about 0.43 s at 48 kHz; the phase uses block * 512 + i, so the
    // sine stays continuous across block edges.
    for (int block = 0; block < 40; ++block) {
        for (int i = 0; i < 512; ++i)
            l[size_t(i)] = r[size_t(i)] = 0.8 * std::sin(0.05 * (block * 512 + i));
        p->ProcessBlock(in, out, 512);
    }
    const ZavDrawState ds = buildDrawState(p.get(), EditorViewState{});
    EXPECT_NEAR(ds.inPeak[0], 0.8f, 0.01f);
    EXPECT_GT(ds.outPeak[1], 0.0f);
    EXPECT_GT(ds.bandGrDb[0], 1.0f);
    // maxGrDb must equal band 0's reduction exactly, the only band driven into compression here.
    EXPECT_EQ(ds.maxGrDb, ds.bandGrDb[0]);
}

TEST_F(PluginDrawState, SharingEditionAddsItsBusFields)
{
    BusClientConfig bus = ZavJoxQelPlugin::DefaultBusConfig();
    const std::string segment = bustest::uniqueBaseName();
    // segmentName keeps segment's c_str(), so segment is declared before p and outlives the
    // plug-in.
    bus.segmentName = segment.c_str();
    auto p = std::make_unique<ZavJoxQelPlugin>(iplug::InstanceInfo{}, bus);
    p->SetInstanceName("Kick bus");
    p->sendOn.store(true);
    const ZavDrawState ds = buildDrawState(p.get(), EditorViewState{});
    EXPECT_TRUE(ds.sharing);
    EXPECT_EQ(ds.instanceName, "Kick bus");
    EXPECT_TRUE(ds.sendOn);
    EXPECT_EQ(ds.shmStatus, p->shmStatus.load());
    EXPECT_TRUE(ds.connectedPlugins.empty());  // alone on its own segment
    for (int b = 0; b < 6; ++b)
        EXPECT_TRUE(ds.bandShmSource[b].empty());
    // The plug-in is destroyed before its segment is removed.
    p.reset();
    bustest::removeBus(segment);
}

TEST(DrawState, MetersMoveFifteenPercentTowardsEachNewValue)
{
    // Each meter moves by s += 0.15 * (v - s) and the result is written both to the slot and to
    // the draw state: slot 4 goes 10 -> 10 + 0.15 * (0 - 10) = 8.5 for maxGrDb, slot 0 goes 0 ->
    // 0.15 for inPeak[0].
    float smoothed[11] = {};
    smoothed[4] = 10.0f;
    ZavDrawState ds;
    ds.inPeak[0] = 1.0f;
    ds.maxGrDb = 0.0f;
    ds.bandGrDb[5] = 3.0f;
    zavui::smoothMeters(ds, smoothed);
    EXPECT_FLOAT_EQ(ds.inPeak[0], 0.15f);
    EXPECT_FLOAT_EQ(smoothed[0], 0.15f);
    EXPECT_FLOAT_EQ(ds.maxGrDb, 8.5f);
    EXPECT_FLOAT_EQ(ds.bandGrDb[5], 0.45f);  // a jump to 3 dB rises by 0.45 dB in the first frame
    ZavDrawState next;
    next.inPeak[0] = 1.0f;
    zavui::smoothMeters(next, smoothed);
    // The second frame starts from the stored 0.15: 0.15 + 0.15 * (1 - 0.15) = 0.2775.
    EXPECT_FLOAT_EQ(next.inPeak[0], 0.15f + 0.15f * 0.85f);
}

} // namespace

namespace {

TEST(DrawStateSignal, ChangesOnlyWithWhatTheDisplayResolves)
{
    float in[256] = {}, out[256] = {};
    ZavDrawState ds;
    ds.specIn = in;
    ds.specOut = out;
    ds.specBins = 256;
    ds.inPeak[0] = 0.5f;
    ds.bandGrDb[2] = 4.0f;
    // The signal is repeatable: the same state gives the same value twice.
    const std::uint64_t base = zavui::drawStateSignal(ds, 1.0f);
    EXPECT_EQ(zavui::drawStateSignal(ds, 1.0f), base);

    struct Change {
        const char* what;
        void (*apply)(ZavDrawState&, float*);
        bool visible;
    };
    // A 1e-6 meter step, a 0.01 dB curve step and the clock must not change the signal; a 1.41x
    // peak step (about 3 dB), a 3 dB curve step, 0.5 dB of gain reduction, hover, flags and
    // strings must.
    const Change changes[] = {
        {"meter by 1e-6", [](ZavDrawState& d, float*) { d.inPeak[0] += 1e-6f; }, false},
        {"meter by 3 dB", [](ZavDrawState& d, float*) { d.inPeak[0] *= 1.41f; }, true},
        {"curve by 0.01 dB", [](ZavDrawState&, float* c) { c[10] += 0.01f; }, false},
        {"curve by 3 dB", [](ZavDrawState&, float* c) { c[10] += 3.0f; }, true},
        {"gain reduction by 0.5 dB", [](ZavDrawState& d, float*) { d.bandGrDb[2] += 0.5f; }, true},
        {"hover", [](ZavDrawState& d, float*) { d.hoverId = 3; }, true},
        {"a band's mute", [](ZavDrawState& d, float*) { d.bandMute[1] = true; }, true},
        {"the preset's name", [](ZavDrawState& d, float*) { d.presetName = "Glue"; }, true},
        {"the analyser switch", [](ZavDrawState& d, float*) { d.analyserOn = false; }, true},
        {"the time", [](ZavDrawState& d, float*) { d.timeSec += 1.0; }, false},
    };
    for (const Change& c : changes) {
        ZavDrawState changed = ds;
        // Each case gets a fresh zeroed curve with the same contents as in but a new address, so
        // an unchanged case also shows that the signal reads the bins and not the pointer.
        float curve[256] = {};
        changed.specIn = curve;
        c.apply(changed, curve);
        EXPECT_EQ(zavui::drawStateSignal(changed, 1.0f) != base, c.visible) << c.what;
    }
}

} // namespace

namespace {

constexpr float kSample = 0.25f;

class AnalyserHandOver : public ::testing::Test {
protected:
    sbtest::TempDataHome home;
};

// The host thread rebuilds the analyser's display-bin table on each reset while the editor thread
// runs the analyser and snapshots it: the table is handed over under its lock (a thread checker
// sees no race) and every snapshot names an upper edge of one of the rates in use.
TEST_F(AnalyserHandOver, ResetsWhileTheEditorReadsTheAnalyser)
{
    auto p = std::make_unique<ZavJoxPlugin>(iplug::InstanceInfo{});
    // Only the sample rate varies while the threads run; the block size is fixed before the host
    // thread starts.
    p->SetBlockSize(256);
    std::atomic<bool> stop{false};
    std::thread host([&] {
        // The editor side accepts only 16000 or 20000 as the top edge, so each of these three
        // rates must resolve to one of those two values.
        const double rates[] = {32000, 44100, 96000};
        for (int i = 0; i < 200; ++i) {
            p->SetSampleRate(rates[i % 3]);
            p->OnReset();
        }
        stop.store(true);
    });
    int snapshots = 0;
    while (!stop.load()) {
        // 4096 samples go into each ring one at a time, then process() runs the analyser on them
        // while the host thread may be resetting.
        for (int i = 0; i < 4096; ++i) {
            p->GetAnalyser().inputRing.push(&kSample, 1);
            p->GetAnalyser().outputRing.push(&kSample, 1);
        }
        p->GetAnalyser().process();
        const ZavDrawState ds = buildDrawState(p.get(), EditorViewState{});
        // A top edge outside the two allowed values would show a snapshot of a half-rebuilt table.
        EXPECT_TRUE(ds.specTopHz == 16000.0f || ds.specTopHz == 20000.0f) << ds.specTopHz;
        ++snapshots;
    }
    host.join();
    // The loop must have built at least one snapshot before the host thread finished its 200
    // resets.
    EXPECT_GT(snapshots, 0);
}

} // namespace
