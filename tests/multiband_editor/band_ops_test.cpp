// The multiband editor's edit operations on plain parameter values: adding a band (settings stay
// with their frequency ranges), crossover drag limits, the character press with its compression
// switch, the Wet/Dry link partner, double clicks, the BACK/BYPASS guard and what Escape closes.
#include "multiband/editor/BandOps.h"

#include "OverviewScenes.h"
#include "multiband/editor/OverviewLayout.h"
#include "platform/TvCanvas.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace {

using namespace zavui;
using namespace zavcore;

// Parameter values as a fresh plug-in has them.
ParamValues Defaults()
{
    // Value-initialised first, so any entry the loop does not reach reads as zero.
    ParamValues v{};
    for (int i = 0; i < kNumMultiBandParams; ++i)
        v[static_cast<std::size_t>(i)] = kParamTable[static_cast<std::size_t>(i)].defaultValue;
    return v;
}

double& At(ParamValues& v, int index)
{
    // Returns a reference so the helpers below can assign through it, as in At(v, kBandCount) = n.
    return v[static_cast<std::size_t>(index)];
}

// n bands with the given crossovers, every band's block and link marked so that band b can be told apart.
ParamValues MarkedBands(int n, const std::array<double, kNumCrossovers>& crossovers)
{
    ParamValues v = Defaults();
    // The count is stored as a double. Only crossovers 0 to n-2 are written; the rest keep their
    // defaults.
    At(v, kBandCount) = n;
    for (int i = 0; i < n - 1; ++i)
        At(v, kCrossover1 + i) = crossovers[static_cast<std::size_t>(i)];
    // All kNumBands blocks are marked, not only the n in use, so the insert test can check that
    // bands beyond the new count keep their marks.
    for (int b = 0; b < kNumBands; ++b) {
        // Each band gets its own marks, for example band 2 has type 3, threshold -15, ratio 4 and
        // wet/dry 62/38. Wet plus Dry is 100 for every band.
        At(v, BandParamIndex(b, kBandCompType)) = 1 + b;
        At(v, BandParamIndex(b, kBandSCType)) = b % 2;
        At(v, BandParamIndex(b, kBandSolo)) = b == 1 ? 1 : 0;
        At(v, BandParamIndex(b, kBandThreshold)) = -5.0 * (b + 1);
        At(v, BandParamIndex(b, kBandRatio)) = 2 + b;
        At(v, BandParamIndex(b, kBandWet)) = 60 + b;
        At(v, BandParamIndex(b, kBandDry)) = 40 - b;
        At(v, BandParamIndex(b, kBandHPFreq)) = 100 + 10 * b;
        At(v, BandParamIndex(b, kBandCharacter)) = 10 * b;
        At(v, BandParamIndex(b, kBandCompEnabled)) = 1;
        // Even bands (0, 2, 4) are linked and odd bands are not; the Wet/Dry tests rely on band 2
        // linked and band 1 unlinked.
        At(v, kWetDryLinkBand1 + b) = b % 2 == 0 ? 1 : 0;
    }
    return v;
}

// The values after the host took the edits (each settled as the parameter settles it).
ParamValues Applied(ParamValues v, const ParamEdits& edits)
{
    // Edits are applied in order, so a later edit to the same index wins. Each value passes
    // through SettledValue, so a request such as 632.45 Hz lands as 632.
    for (const ParamEdit& e : edits)
        At(v, e.index) = SettledValue(e.index, e.value);
    return v;
}

double Crossover(const ParamValues& v, int i)
{
    return v[static_cast<std::size_t>(kCrossover1 + i)];
}

// Lower and upper edge (Hz) of band b.
void Range(const ParamValues& v, int b, double& lo, double& hi)
{
    // The band count is held as a double and truncated here.
    const int n = static_cast<int>(v[kBandCount]);
    // The lowest band starts at 20 Hz and the top band ends at 20000 Hz; for example, with three
    // bands at {80, 1000}, band 1 spans 80..1000.
    lo = b == 0 ? 20.0 : Crossover(v, b - 1);
    hi = b == n - 1 ? 20000.0 : Crossover(v, b);
}

// Compares every per-band parameter and also the Wet/Dry link flag, which lives outside the band
// block at kWetDryLinkBand1 + band.
bool SameBlock(const ParamValues& after, int newBand, const ParamValues& before, int oldBand)
{
    for (int k = 0; k < kNumBandParams; ++k)
        if (after[static_cast<std::size_t>(BandParamIndex(newBand, k))] !=
            before[static_cast<std::size_t>(BandParamIndex(oldBand, k))])
            return false;
    return after[static_cast<std::size_t>(kWetDryLinkBand1 + newBand)] ==
           before[static_cast<std::size_t>(kWetDryLinkBand1 + oldBand)];
}

// ---------------------------------------------------------------------------------------------
// Adding a band

// Band count and crossovers a case starts from.
struct Split {
    int bands;
    std::array<double, kNumCrossovers> crossovers;  // the first bands - 1 are used
};

struct InsertCase {
    const char* what;
    Split start;
    double hz;
    // Refused cases also expect newBand -1 and unchanged crossovers.
    InsertRefusal refusal;
    int newBand;
    std::vector<double> after;  // crossovers after the insert
};

TEST(BandOps, AddingABandKeepsEverySettingWithItsFrequencyRange)
{
    // The worked limits use the 1.1 spacing. Inserting at 1000 on a crossover gives 1000/1.1 =
    // 909. At 20 Hz it gives 20*1.1 = 22, and at 20 kHz it gives 20000/1.1 = 18181. 100..115 has
    // no room because 1.15 is under the 1.21 that two 1.1 gaps need; 20..23 fails the same way.
    const InsertCase cases[] = {
        {"one band", {1, {}}, 632, InsertRefusal::kNone, 1, {632}},
        {"below the lowest crossover", {3, {80, 1000}}, 40, InsertRefusal::kNone, 1, {40, 80, 1000}},
        {"between crossovers", {3, {80, 1000}}, 300, InsertRefusal::kNone, 2, {80, 300, 1000}},
        {"in the top band", {3, {80, 1000}}, 5000, InsertRefusal::kNone, 3, {80, 1000, 5000}},
        {"on a crossover: just below it", {3, {80, 1000}}, 1000, InsertRefusal::kNone, 2, {80, 909, 1000}},
        {"just above a crossover", {3, {80, 1000}}, 1010, InsertRefusal::kNone, 3, {80, 1000, 1100}},
        {"at 20 Hz", {2, {1000}}, 20, InsertRefusal::kNone, 1, {22, 1000}},
        {"at 20 kHz", {2, {1000}}, 20000, InsertRefusal::kNone, 2, {1000, 18181}},
        {"settled on whole Hz", {2, {80}}, 632.45, InsertRefusal::kNone, 2, {80, 632}},
        {"five bands", {5, {80, 250, 1000, 4000}}, 2000, InsertRefusal::kNone, 4, {80, 250, 1000, 2000, 4000}},
        {"no room between close crossovers", {3, {100, 115}}, 105, InsertRefusal::kNoRoom, -1, {100, 115}},
        {"no room at the bottom", {2, {23}}, 21, InsertRefusal::kNoRoom, -1, {23}},
        {"six bands", {6, {80, 250, 1000, 4000, 10000}}, 2000, InsertRefusal::kBandLimit, -1,
         {80, 250, 1000, 4000, 10000}},
    };
    for (const InsertCase& c : cases) {
        SCOPED_TRACE(c.what);
        const ParamValues before = MarkedBands(c.start.bands, c.start.crossovers);
        const BandInsert ins = InsertBand(before, c.hz);
        // A failing ASSERT leaves the whole test function, so the remaining cases do not run.
        ASSERT_EQ(ins.refusal, c.refusal);
        EXPECT_EQ(ins.newBand, c.newBand);
        // A refused insert must send no edits at all.
        if (!ins.ok()) {
            EXPECT_TRUE(ins.edits.empty());
            continue;
        }
        const ParamValues after = Applied(before, ins.edits);
        ASSERT_EQ(after[kBandCount], c.start.bands + 1);
        EXPECT_EQ(ins.edits.back().index, kBandCount);  // the new count goes last
        for (std::size_t i = 0; i < c.after.size(); ++i)
            EXPECT_EQ(Crossover(after, static_cast<int>(i)), c.after[i]) << "crossover " << i;
        // crossoverHz is the new band's lower edge; for "between crossovers" that is crossover 1
        // after the insert, 300.
        EXPECT_EQ(ins.crossoverHz, c.after[static_cast<std::size_t>(c.newBand - 1)]);

        // Every old band's settings sit on the band that covers its range now; the split band keeps
        // its lower part, the new band takes the upper part.
        for (int b = 0; b <= c.start.bands; ++b) {
            double lo = 0, hi = 0;
            Range(after, b, lo, hi);
            // The bound sits just under 1.1, so a band exactly 1.1 wide, such as 20..22, passes
            // despite floating-point rounding.
            EXPECT_GT(hi / lo, 1.0999) << "band " << b << " has no width";
            if (b == ins.newBand)
                continue;
            // Bands above the new one moved up by one; with newBand 2, band 3 now holds old band
            // 2.
            const int old = b < ins.newBand ? b : b - 1;
            double oldLo = 0, oldHi = 0;
            Range(before, old, oldLo, oldHi);
            EXPECT_TRUE(SameBlock(after, b, before, old)) << "band " << b << " should hold old band " << old;
            EXPECT_EQ(lo, oldLo) << "band " << b;
            // The band just below the new one is the split band: its upper edge is now the new
            // crossover, so only its lower edge must match.
            if (b != ins.newBand - 1) {
                EXPECT_EQ(hi, oldHi) << "band " << b;
            }
            // sourceFrom maps each band after the insert to the old band whose settings it holds.
            EXPECT_EQ(ins.sourceFrom[static_cast<std::size_t>(b)], old) << "source of band " << b;
        }
        EXPECT_EQ(ins.sourceFrom[static_cast<std::size_t>(ins.newBand)], -1);
        // Bands beyond the new count keep what they had.
        for (int b = c.start.bands + 1; b < kNumBands; ++b)
            EXPECT_TRUE(SameBlock(after, b, before, b)) << "unused band " << b;

        // The new band starts as a fresh band, OFF and not compressing, unlinked...
        for (int k = 0; k < kNumBandParams; ++k)
            EXPECT_EQ(after[static_cast<std::size_t>(BandParamIndex(ins.newBand, k))], NewBandValue(k)) << k;
        // The loop above already covers the type and switch through NewBandValue; these pin the
        // values to OFF. The link flag sits outside the block and is checked separately.
        EXPECT_EQ(after[static_cast<std::size_t>(BandParamIndex(ins.newBand, kBandCompType))], 0);
        EXPECT_EQ(after[static_cast<std::size_t>(BandParamIndex(ins.newBand, kBandCompEnabled))], 0);
        EXPECT_EQ(after[static_cast<std::size_t>(kWetDryLinkBand1 + ins.newBand)], 0);
        // ...and compresses once a character is picked.
        const ParamValues picked = Applied(after, CharacterPress(ins.newBand, 3));
        EXPECT_EQ(picked[static_cast<std::size_t>(BandParamIndex(ins.newBand, kBandCompType))], 3);
        EXPECT_EQ(picked[static_cast<std::size_t>(BandParamIndex(ins.newBand, kBandCompEnabled))], 1);
    }
}

TEST(BandOps, AddingABandAtThePointersFrequencyOfTheGraph)
{
    // Two bands split at 80 Hz; a secondary press in the middle of the graph adds a third band at
    // about 632 Hz.
    ParamValues v = MarkedBands(2, {80});
    const BandInsert ins = InsertBand(v, xToFreq(525.0f));
    ASSERT_TRUE(ins.ok());
    EXPECT_EQ(ins.newBand, 2);
    // The pointer's frequency is not a whole number; the insert settles it, hence the 1 Hz
    // tolerance.
    EXPECT_NEAR(ins.crossoverHz, 632, 1);
    EXPECT_EQ(Applied(v, ins.edits)[kBandCount], 3);
}

TEST(BandOps, AZoomedViewKeepsTheBandItShowedAcrossAnInsert)
{
    // 300 Hz lies inside band 1 (80..1000), so the new band is 2.
    const BandInsert ins = InsertBand(MarkedBands(4, {80, 1000, 5000}), 300);  // splits band 1
    ASSERT_EQ(ins.newBand, 2);
    // Zoom on band 0 or 1 stays put (band 1 keeps its lower part); bands 2 and 3 shift to 3 and 4.
    const int expected[] = {0, 1, 3, 4};
    for (int z = 0; z < 4; ++z)
        EXPECT_EQ(BandAfterInsert(z, ins), expected[z]) << z;
    const BandInsert refused = InsertBand(MarkedBands(6, {80, 250, 1000, 4000, 10000}), 300);
    // A refused insert leaves the zoomed band unchanged.
    EXPECT_EQ(BandAfterInsert(4, refused), 4);
}

TEST(BandOps, NoRoomTextFitsTheStatusLine)
{
    // The overview's tooltip line runs from x 16 to the first bottom switch at 281; measured at the
    // zoomed view's larger size 10 with the editor font.
    auto vg = tvui::createCairoCanvas();
    // The text is measured inside a frame at the canvas size with scale 1.
    vg->beginFrame(kCanvasWidth, kCanvasHeight, 1.0f);
    const int font = zavtest::loadFont(*vg);
    // loadFont returns -1 when no font file is found, and the measurement is meaningless without
    // one.
    if (font < 0)
        GTEST_SKIP() << "no font";
    vg->fontFace(font);
    vg->fontSize(10.0f);
    vg->textAlign(tvui::AlignLeft | tvui::AlignBottom);
    float bounds[4] = {};
    vg->textBounds(16.0f, 636.0f, kNoRoomForBandText, nullptr, bounds);
    vg->endFrame();
    // bounds[2] is the right edge; it must stay 8 px clear of the switch, so below 273.
    EXPECT_LT(bounds[2], 281.0f - 8.0f);
}

// ---------------------------------------------------------------------------------------------
// Crossover drag

struct DragCase {
    const char* what;
    Split start;
    int k;
    double hz;
    double expected;
};

TEST(BandOps, CrossoverDragStaysApartAndInsideTheAudioRange)
{
    // Limits come from the neighbours times or over 1.1 and settle downward: 80*1.1 = 88, 5000/1.1
    // = 4545, 1000/1.1 = 909, 1000*1.1 = 1100. In the squeezed case the lower limit is 110 but the
    // upper is 120/1.1 = 109, and the upper wins.
    const DragCase cases[] = {
        {"second of four down to 1.1x the first", {4, {80, 1000, 5000}}, 1, 10, 88},
        {"second of four up to the third / 1.1", {4, {80, 1000, 5000}}, 1, 10000, 4545},
        {"first down to 20 Hz", {4, {80, 1000, 5000}}, 0, 5, 20},
        {"first up to the second / 1.1", {4, {80, 1000, 5000}}, 0, 2000, 909},
        {"last up to 20 kHz", {4, {80, 1000, 5000}}, 2, 30000, 20000},
        {"last down to 1.1x its lower neighbour", {4, {80, 1000, 5000}}, 2, 100, 1100},
        {"inside the limits, settled on whole Hz", {4, {80, 1000, 5000}}, 1, 777.4, 777},
        {"two bands: 20 Hz..20 kHz", {2, {80}}, 0, 30000, 20000},
        {"two bands, low", {2, {80}}, 0, 1, 20},
        {"squeezed middle: the upper limit wins", {4, {100, 110, 120}}, 1, 50, 109},
    };
    for (const DragCase& c : cases) {
        SCOPED_TRACE(c.what);
        ParamValues v = MarkedBands(c.start.bands, c.start.crossovers);
        // Exact equality holds because the drag result is already settled on whole Hz.
        EXPECT_EQ(DragCrossoverHz(v, c.k, c.hz), c.expected);
    }
}

TEST(BandOps, DraggedCrossoversKeepTheirSpacingAfterSettling)
{
    // Neighbours whose 1.1x limits fall between whole Hz: the value sent still keeps the spacing.
    ParamValues v = MarkedBands(5, {83, 997, 4001, 12007});
    for (int k = 0; k < 4; ++k)
        for (double hz = 15; hz < 25000; hz *= 1.013) {
            const double f = DragCrossoverHz(v, k, hz);
            // The sent value must already equal its settled value, so the host does not move it
            // afterwards.
            ASSERT_EQ(f, SettledValue(kCrossover1 + k, f));
            ASSERT_GE(f, 20.0);
            ASSERT_LE(f, 20000.0);
            // With five bands there are four crossovers, so k 0 has no lower neighbour and k 3 has
            // no upper one.
            if (k > 0) {
                ASSERT_GE(f / Crossover(v, k - 1), kCrossoverSpacing) << k << " " << hz;
            }
            if (k < 3) {
                ASSERT_GE(Crossover(v, k + 1) / f, kCrossoverSpacing) << k << " " << hz;
            }
        }
}

// ---------------------------------------------------------------------------------------------
// Character press

TEST(BandOps, CharacterPressSetsTypeAndCompressionTogether)
{
    struct Case {
        int position;
        int type;
        int comp;
    };
    // Positions 0..4 map to the same type numbers, while positions 5, 6 and 7 map to types 7, 5
    // and 6. Position 0 is OFF with compression off; every other position switches compression on.
    const Case cases[] = {{0, 0, 0}, {1, 1, 1}, {2, 2, 1}, {3, 3, 1}, {4, 4, 1}, {5, 7, 1}, {6, 5, 1}, {7, 6, 1}};
    // The first and the last band are tried.
    for (int band : {0, 5}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.position);
            // From a compressing band and from an OFF band alike.
            ParamValues on = MarkedBands(6, {80, 250, 1000, 4000, 10000});
            ParamValues off = on;
            At(off, BandParamIndex(band, kBandCompType)) = 0;
            At(off, BandParamIndex(band, kBandCompEnabled)) = 0;
            for (const ParamValues& start : {on, off}) {
                const ParamValues v = Applied(start, CharacterPress(band, c.position));
                EXPECT_EQ(v[static_cast<std::size_t>(BandParamIndex(band, kBandCompType))], c.type);
                EXPECT_EQ(v[static_cast<std::size_t>(BandParamIndex(band, kBandCompEnabled))], c.comp);
            }
            // kParamToUi must invert the table, taking each type back to its position.
            EXPECT_EQ(kParamToUi[c.type], c.position);
        }
    }
    // Position 8 is past the eight positions and band 6 is past bands 0..5; both yield no edits.
    EXPECT_TRUE(CharacterPress(0, 8).empty());
    EXPECT_TRUE(CharacterPress(6, 1).empty());
}

// ---------------------------------------------------------------------------------------------
// Wet/Dry link

TEST(BandOps, LinkedWetAndDryAlwaysSumToExactlyOneHundred)
{
    ParamValues v = MarkedBands(3, {80, 1000});  // bands 0 and 2 linked, band 1 not
    for (int side : {kBandWet, kBandDry}) {
        const int index = BandParamIndex(2, side);
        // Drags, wheel steps and typed values land between steps, on halves and outside the range;
        // a reset asks for the default.
        std::vector<double> requests = {50.5, 49.5, 0.5, 99.5, -3, 120, kParamTable[index].defaultValue};
        // About 2001 requests in 0.05 steps. The sum accumulates floating-point error, so many
        // values fall just off the step.
        for (double r = 0; r <= 100; r += 0.05)
            requests.push_back(r);
        for (double r : requests) {
            ParamEdit partner{};
            ASSERT_TRUE(WetDryPartner(v, index, r, partner)) << r;
            EXPECT_EQ(partner.index, BandParamIndex(2, side == kBandWet ? kBandDry : kBandWet));
            // The sum is checked on settled values, so the partner must complement what the host
            // stores for the request, not the raw request.
            const ParamValues after = Applied(v, {{index, r}, partner});
            EXPECT_EQ(after[static_cast<std::size_t>(BandParamIndex(2, kBandWet))] +
                          after[static_cast<std::size_t>(BandParamIndex(2, kBandDry))],
                      100.0)
                << r;
        }
    }
    ParamEdit none{};
    EXPECT_FALSE(WetDryPartner(v, BandParamIndex(1, kBandWet), 30, none));       // link off
    EXPECT_FALSE(WetDryPartner(v, BandParamIndex(2, kBandThreshold), -30, none));  // not Wet or Dry
    EXPECT_FALSE(WetDryPartner(v, kGlobalOutputGain, 3, none));
}

TEST(BandOps, TurningTheLinkOnMakesDryTheRestOfWet)
{
    ParamValues v = MarkedBands(3, {80, 1000});
    // The unlinked band 1 has wet 73, so linking must set dry to 27.
    At(v, BandParamIndex(1, kBandWet)) = 73;
    const ParamValues on = Applied(v, ToggleWetDryLink(v, 1));
    EXPECT_EQ(on[kWetDryLinkBand1 + 1], 1);
    EXPECT_EQ(on[static_cast<std::size_t>(BandParamIndex(1, kBandDry))], 27);
    const ParamEdits offEdits = ToggleWetDryLink(on, 1);
    ASSERT_EQ(offEdits.size(), 1u);  // turning it off leaves both values
    // The only edit is the link flag going back to 0.
    EXPECT_EQ(Applied(on, offEdits)[kWetDryLinkBand1 + 1], 0);
}

// ---------------------------------------------------------------------------------------------
// Double clicks

struct Press {
    double time;
    float x;
    ClickKind kind;
    int id;
    bool doubleClick;
};

// The cases pin the limits. A second press 0.2 s later counts but 0.35 s does not. A 3 px move
// counts but 10 px does not. Equal ids of different kinds never pair, a kNone press breaks a pair,
// and a press after a double click starts afresh.
TEST(BandOps, DoubleClicksNeedTheSameResettableTargetOrBand)
{
    using K = ClickKind;
    const struct {
        const char* what;
        std::vector<Press> presses;
    } cases[] = {
        {"same column twice", {{1.0, 100, K::kReset, 11, false}, {1.2, 103, K::kReset, 11, true}}},
        {"too slow", {{1.0, 100, K::kReset, 11, false}, {1.35, 100, K::kReset, 11, false}}},
        {"moved too far", {{1.0, 100, K::kReset, 11, false}, {1.1, 110, K::kReset, 11, false}}},
        {"two columns", {{1.0, 140, K::kReset, 10, false}, {1.1, 146, K::kReset, 11, false}}},
        {"a switch twice", {{1.0, 920, K::kNone, 40, false}, {1.1, 920, K::kNone, 40, false}}},
        {"a switch between", {{1.0, 100, K::kReset, 11, false}, {1.1, 100, K::kNone, -1, false},
                              {1.2, 100, K::kReset, 11, false}}},
        {"a third press", {{1.0, 100, K::kReset, 11, false}, {1.1, 100, K::kReset, 11, true},
                           {1.2, 100, K::kReset, 11, false}}},
        {"same band twice", {{1.0, 500, K::kBand, 2, false}, {1.2, 505, K::kBand, 2, true}}},
        {"two bands across a crossover", {{1.0, 500, K::kBand, 1, false}, {1.2, 504, K::kBand, 2, false}}},
        {"a control then a band with its number", {{1.0, 500, K::kReset, 2, false}, {1.2, 500, K::kBand, 2, false}}},
        {"clock going back", {{2.0, 100, K::kReset, 11, false}, {1.9, 100, K::kReset, 11, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DoubleClickTracker t;
        for (std::size_t i = 0; i < c.presses.size(); ++i) {
            const Press& p = c.presses[i];
            EXPECT_EQ(t.Press(p.time, p.x, p.kind, p.id), p.doubleClick) << "press " << i;
        }
    }
    DoubleClickTracker t;
    // Reset drops the remembered press, so the next press cannot complete a double click.
    t.Press(1.0, 100, ClickKind::kReset, 11);
    t.Reset();
    EXPECT_FALSE(t.Press(1.1, 100, ClickKind::kReset, 11));
}

// ---------------------------------------------------------------------------------------------
// BACK and BYPASS

TEST(BandOps, PressesOnBypassRightAfterLeavingTheZoomedViewDoNothing)
{
    BackBypassGuard g;
    // Before any LeftZoom call nothing is swallowed.
    EXPECT_FALSE(g.Swallows(0.1));  // never zoomed
    g.LeftZoom(5.0);
    const struct {
        double time;
        bool swallowed;
    } cases[] = {{5.0, true}, {5.1, true}, {5.34, true}, {5.36, false}, {6.0, false}, {4.9, false}};
    for (const auto& c : cases)
        EXPECT_EQ(g.Swallows(c.time), c.swallowed) << c.time;
}

// ---------------------------------------------------------------------------------------------
// Escape

TEST(BandOps, EscapeClosesTheTopmostOpenThingFirst)
{
    using E = EscapeCloses;
    OpenThings all;
    // The chained assignment sets all six flags.
    all.sourceMenu = all.saveEntry = all.nameEntry = all.deleteConfirm = all.browser = all.zoomed = true;
    // Closing what Escape names, one press after another, walks the order down to nothing.
    const E order[] = {E::kSourceMenu, E::kSaveEntry, E::kNameEntry, E::kDeleteConfirm, E::kBrowser, E::kZoom,
                       E::kNothing};
    OpenThings open = all;
    // Each step clears the flag just named, so the next call must name the next lower one; with
    // all cleared the answer is kNothing.
    for (E expected : order) {
        const E got = EscapeTarget(open);
        ASSERT_EQ(got, expected);
        switch (got) {
        case E::kSourceMenu: open.sourceMenu = false; break;
        case E::kSaveEntry: open.saveEntry = false; break;
        case E::kNameEntry: open.nameEntry = false; break;
        case E::kDeleteConfirm: open.deleteConfirm = false; break;
        case E::kBrowser: open.browser = false; break;
        case E::kZoom: open.zoomed = false; break;
        case E::kNothing: break;
        }
    }
    // With only the browser over a zoomed view, the browser still goes first, without the entries
    // ranked above it open.
    OpenThings browserOverZoom;
    browserOverZoom.browser = browserOverZoom.zoomed = true;
    EXPECT_EQ(EscapeTarget(browserOverZoom), E::kBrowser);
    OpenThings zoomOnly;
    zoomOnly.zoomed = true;
    EXPECT_EQ(EscapeTarget(zoomOnly), E::kZoom);
}

} // namespace
