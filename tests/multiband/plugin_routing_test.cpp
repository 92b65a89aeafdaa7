/*
 * Checks how parameter changes reach the plug-in's per-band compressor engines, its two splitters,
 * its output trim and the preset list's modified flag. Each test builds an instance with Make,
 * changes values through Set or SetBand, and reads the results back through getters. Band count
 * and crossovers are only stored when set; they reach the splitters once Process runs a block, so
 * these tests must set, then process, then read. The per-band test snapshots every engine before
 * each change, so a change that leaks into another band or field shows as a mismatch.
 */
#include "tests/multiband/PluginFixture.h"

#include <chrono>
#include <thread>

using namespace zavtest;

namespace {

// Every engine setting as numbers, in Settings order.
std::vector<double> Fields(const Compressors& c) {
    // One snapshot per call keeps all fields from the same moment. The Field enum below indexes
    // this vector, so both must list the settings in the same order.
    const Compressors::Settings s = c.snapshot();
    return {double(static_cast<int>(s.compressorType)), s.inputGainDb, s.thresholdDb, s.ratio, s.attackMs,
            s.releaseMs, s.makeupGainDb, s.wetPercent, s.dryPercent, s.outputGainDb, double(s.useSidechain),
            s.highPassFrequency, double(s.highPassEnabled), s.saturationPercent, s.harmonicsPercent,
            s.characterPercent, s.kneePercent, double(s.autoMakeup), double(s.masterMode), s.stereoUnlinkPercent,
            double(s.midSideMode)};
}
// Positions in the vector from Fields: fType is 0 and fMs is 20. fNone is past the end and marks a
// case whose engine fields are all expected to stay unchanged.
enum Field { fType, fInput, fThresh, fRatio, fAttack, fRelease, fMakeup, fWet, fDry, fOut, fSc, fHpFreq, fHpOn,
             fSat, fHarm, fChar, fKnee, fAuto, fMaster, fUnlink, fMs, fNone };

// Plain switches of the plug-in for band b.
std::vector<bool> Switches(const ZavJoxPlugin& p, int b) {
    // The order matters because Case::sw indexes it: 0 sidechain, 1 bypass, 2 solo, 3 mute, 4
    // compressor on.
    return {p.GetBandScOn(b), p.GetBandBypass(b), p.GetBandSolo(b), p.GetBandMute(b), p.GetBandCompOn(b)};
}

} // namespace

class Routing : public PluginTest {};

TEST_F(Routing, EveryBandParameterReachesOnlyItsOwnBand) {
    // expect can differ from value: setting the type to 3 gives engine type 1. With field fNone
    // and sw -1, as for auto makeup, master mode and mid-side, no checked value may change at all.
    struct Case { int offset; double value; Field field; double expect; int sw; };
    // sw: index into Switches() that the offset flips, -1 for none.
    const Case cases[] = {
        {kBandCompType, 3, fType, 1, -1},  {kBandSCType, 1, fSc, 1, 0},         {kBandBypass, 1, fNone, 0, 1},
        {kBandSolo, 1, fNone, 0, 2},       {kBandMute, 1, fNone, 0, 3},         {kBandInputGain, -6.5, fInput, -6.5, -1},
        {kBandThreshold, -33, fThresh, -33, -1}, {kBandRatio, 7.5, fRatio, 7.5, -1}, {kBandAttack, 2.5, fAttack, 2.5, -1},
        {kBandRelease, 250, fRelease, 250, -1}, {kBandMakeupGain, 4.5, fMakeup, 4.5, -1}, {kBandWet, 40, fWet, 40, -1},
        {kBandDry, 60, fDry, 60, -1},      {kBandHPEnabled, 1, fHpOn, 1, -1},   {kBandHPFreq, 345, fHpFreq, 345, -1},
        {kBandSaturation, 12, fSat, 12, -1}, {kBandHarmonics, 13, fHarm, 13, -1}, {kBandCharacter, 14, fChar, 14, -1},
        {kBandKnee, 15, fKnee, 15, -1},    {kBandAutoMakeup, 1, fNone, 0, -1},  {kBandMasterMode, 1, fNone, 0, -1},
        {kBandStereoUnlink, 16, fUnlink, 16, -1}, {kBandMidSide, 1, fNone, 0, -1}, {kBandCompEnabled, 0, fNone, 0, 4},
    };
    // Adding a band parameter without a case here fails the build, so no offset goes untested.
    static_assert(sizeof(cases) / sizeof(cases[0]) == kNumBandParams, "one case per band offset");
    // One instance serves every band and case, so earlier changes stay in place. Expectations are
    // therefore built from the snapshot taken just before each change, not from fresh defaults.
    auto p = Make();
    for (int b = 0; b < kNumBands; ++b)
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "band " << b << " offset " << c.offset);
            std::vector<std::vector<double>> before;
            std::vector<std::vector<bool>> swBefore;
            for (int e = 0; e < kNumBands; ++e) {
                before.push_back(Fields(p->GetCompressor(e)));
                swBefore.push_back(Switches(*p, e));
            }
            SetBand(*p, b, c.offset, c.value);
            for (int e = 0; e < kNumBands; ++e) {
                std::vector<double> want = before[static_cast<std::size_t>(e)];
                std::vector<bool> wantSw = swBefore[static_cast<std::size_t>(e)];
                // Only band b's engine may change, and only in the named field. Every other engine
                // and field must match its snapshot.
                if (e == b && c.field != fNone) want[c.field] = c.expect;
                // A switch reads as on when value >= 0.5: Bypass set to 1 expects true, and
                // CompEnabled set to 0 expects false.
                if (e == b && c.sw >= 0) wantSw[static_cast<std::size_t>(c.sw)] = c.value >= 0.5;
                const std::vector<double> got = Fields(p->GetCompressor(e));
                // The 1e-4 tolerance leaves room for the engine storing settings with less
                // precision than double.
                for (std::size_t f = 0; f < want.size(); ++f) EXPECT_NEAR(got[f], want[f], 1e-4) << "engine " << e << " field " << f;
                EXPECT_EQ(Switches(*p, e), wantSw) << "engine " << e;
            }
        }
}

TEST_F(Routing, TypeMappingAndDisabled) {
    auto p = Make();
    // expected[t] is the engine type for parameter value t. For example, 1 gives 3, 2 gives 0 and
    // 7 gives 6. Index 0 is never read, because value 0 disables the band instead of choosing a
    // type.
    const int expected[8] = {-1, 3, 0, 1, 2, 4, 5, 6};
    for (int t = 1; t <= 7; ++t) {
        SetBand(*p, 4, kBandCompType, t);
        EXPECT_EQ(static_cast<int>(p->GetCompressor(4).snapshot().compressorType), expected[t]) << t;
    }
    SetBand(*p, 4, kBandCompType, 0);  // Disabled leaves the engine's type as it was
    // The last type set in the loop was 7, engine type 6, and value 0 keeps it.
    EXPECT_EQ(static_cast<int>(p->GetCompressor(4).snapshot().compressorType), 6);
}

TEST_F(Routing, GlobalParameters) {
    auto p = Make();
    // The three global switches are copied into every band's engine, so each snapshot below must
    // show all three on.
    Set(*p, kGlobalAutoMakeup, 1);
    Set(*p, kGlobalMasterMode, 1);
    Set(*p, kGlobalMidSide, 1);
    for (int b = 0; b < kNumBands; ++b) {
        const auto s = p->GetCompressor(b).snapshot();
        EXPECT_TRUE(s.autoMakeup && s.masterMode && s.midSideMode) << b;
    }
    Set(*p, kCrossover3, 30000);  // clamped by the parameter
    EXPECT_EQ(p->GetParam(kCrossover3)->Value(), 20000);
    Set(*p, kCrossover2, 600);
    // No block has run yet, so the splitter still holds the 250 Hz it started with.
    EXPECT_FLOAT_EQ(p->GetSplitter().crossovers[1].frequency, 250.0f);  // redesigned by the audio thread
    Block block(16);
    Process(*p, block);
    // One 16-sample block carries both crossovers into the main splitter and the sidechain
    // splitter alike.
    for (const MultiBandProcessor* s : {&p->GetSplitter(), &p->GetScSplitter()}) {
        EXPECT_FLOAT_EQ(s->crossovers[1].frequency, 600.0f);
        EXPECT_FLOAT_EQ(s->crossovers[2].frequency, 20000.0f);
    }
    Set(*p, kGlobalOutputGain, 24);
    EXPECT_FLOAT_EQ(p->GetOutputTrimTargetDb(), 24.0f);
    EXPECT_FLOAT_EQ(p->GetOutputTrimDb(), 0.0f);  // applied by the next block
}

TEST_F(Routing, BandCountReachesBothSplittersAtTheNextBlock) {
    auto p = Make();
    Set(*p, kBandCount, 6);
    EXPECT_EQ(p->GetBandCount(), 6);
    EXPECT_EQ(p->GetSplitter().numBands, 1);  // only stored; the audio thread takes it per block
    Block b(64);
    Process(*p, b);
    EXPECT_EQ(p->GetSplitter().numBands, 6);
    EXPECT_EQ(p->GetScSplitter().numBands, 6);
    // Shrinking the band count takes the same path: it is stored, then applied to both splitters
    // by the next block.
    Set(*p, kBandCount, 2);
    Process(*p, b);
    EXPECT_EQ(p->GetSplitter().numBands, 2);
    EXPECT_EQ(p->GetScSplitter().numBands, 2);
}

TEST_F(Routing, PresetModifiedRule) {
    auto p = Make();
    auto* list = p->GetPresetManager();
    // Global switches, output gain, band count and crossovers never mark the preset modified, even
    // when each is moved to its maximum.
    const int neverMarks[] = {kGlobalMasterMode, kGlobalAutoMakeup, kGlobalMidSide, kGlobalOutputGain, kBandCount,
                              kCrossover1, kCrossover5};
    list->modified = false;
    for (int idx : neverMarks) Set(*p, idx, p->GetParam(idx)->GetMax());
    EXPECT_FALSE(list->modified);
    // Each of these marks the preset modified, but only when the value actually changes.
    const int marks[] = {kGlobalBypass, kGlobalDisplayMode, kGlobalBalanceAvg, 9, 152, kWetDryLinkBand1 + 5,
                         BandParamIndex(2, kBandAutoMakeup)};
    for (int idx : marks) {
        const iplug::IParam& param = *p->GetParam(idx);
        // Choosing the minimum when the value is already at its maximum guarantees the next Set is
        // a real change.
        const double other = param.Value() == param.GetMax() ? param.GetMin() : param.GetMax();
        list->modified = false;
        Set(*p, idx, param.Value());  // the value it holds: no change
        EXPECT_FALSE(list->modified) << idx;
        Set(*p, idx, other);
        EXPECT_TRUE(list->modified) << idx;
    }
    // A recall bracketed by SetApplyingPreset and its echo within 100 ms leave it unmodified.
    p->SetApplyingPreset(true);
    // Everything set while the applying flag is raised, including this extra ratio change, counts
    // as part of the recall.
    list->ApplyPreset(2, p.get());
    Set(*p, BandParamIndex(0, kBandRatio), 3);
    p->SetApplyingPreset(false);
    // Coming after the flag is cleared but within 100 ms, this echo of the same value does not
    // mark the preset.
    Set(*p, BandParamIndex(0, kBandRatio), 3);
    EXPECT_FALSE(list->modified);
    // Waiting 150 ms puts later sets past the 100 ms window, so from here they are judged like any
    // other change.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    Set(*p, BandParamIndex(0, kBandRatio), 3);  // the value it holds
    EXPECT_FALSE(list->modified);
    // A different value after the window marks the preset modified.
    Set(*p, BandParamIndex(0, kBandRatio), 4);
    EXPECT_TRUE(list->modified);
}
