// The single-band editor's layout table, hit testing, popup geometry and the frame snapshot built
// from plug-ins with known values (no canvas).
#include <gtest/gtest.h>

#include "singleband/core/JoxPlugin.h"
#include "singleband/core/JoxQelPlugin.h"
#include "singleband/editor/JoxDrawState.h"
#include "singleband/editor/JoxPanel.h"
#include "singleband/editor/JoxWidgets.h"
#include "tests/sharing/BusTestSupport.h"
#include "tests/singleband/TestSupport.h"

#include <cmath>
#include <memory>
#include <set>

namespace {

using namespace joxui;

// Builds a state with exactly one of the Spectro and balance views on, since spectroOn is always
// the opposite of balance.
DrawState stateFor(Edition e, int type, bool hpOn = true, bool balance = false)
{
    DrawState s;
    s.edition = e;
    s.compType = type;
    s.hpOn = hpOn;
    s.balanceOn = balance;
    s.spectroOn = !balance;
    return s;
}

TEST(PanelLayout, TablesHoldUniqueIdsInsideTheCanvasWithValidParameters)
{
    for (Edition e : {Edition::Jox, Edition::JoxQel}) {
        std::set<int> ids;
        for (const Cell& c : LayoutOf(e)) {
            EXPECT_TRUE(ids.insert(c.id).second) << "duplicate id " << c.id;
            EXPECT_GE(c.r.x, 0.0f) << c.id;
            EXPECT_GE(c.r.y, 0.0f) << c.id;
            EXPECT_LE(c.r.x + c.r.w, 920.0f) << c.id;
            // Bottom-row cells get 5 extra units because that row is drawn 5 lower while the
            // balance view is on, as the Mid/Side hit cases below show.
            EXPECT_LE(c.r.y + c.r.h + (c.when == When::BottomRow ? 5 : 0), 580.0f) << c.id;
            EXPECT_LT(c.param, joxcore::kNumParams) << c.id;
        }
    }
    // Controls of one edition only.
    EXPECT_NE(FindCell(Edition::JoxQel, id::kSourceBox), nullptr);
    EXPECT_EQ(FindCell(Edition::Jox, id::kSourceBox), nullptr);
    EXPECT_EQ(FindCell(Edition::JoxQel, id::kScOff), nullptr);
    // These three ids have a cell only in the sharing edition.
    for (int sharingOnly : {id::kSend, id::kLatComp, id::kInstanceName})
        EXPECT_EQ(FindCell(Edition::Jox, sharingOnly), nullptr) << sharingOnly;
}

TEST(PanelLayout, ColumnsFillTheDisplayAtTheirWidthFactors)
{
    // The 888 units from x 16 to 904, split by a total width factor of 8.5, give 104.47 per unit:
    // seven full columns (16, 120.47, ... 747.29), then three half columns 52.24 wide.
    const float x0[kNumSpecLines] = {16, 120.47f, 224.94f, 329.41f, 433.88f, 538.35f, 642.82f, 747.29f, 799.53f, 851.76f};
    float total = 0;
    for (int i = 0; i < kNumSpecLines; ++i) {
        EXPECT_NEAR(ColumnX(i), x0[i], 0.01f) << i;
        const Cell* c = FindCell(Edition::JoxQel, i);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->r.x, ColumnX(i));
        EXPECT_EQ(c->r.y, 128.0f);
        EXPECT_EQ(c->r.h, 310.0f);
        EXPECT_EQ(c->param, kSpecLines[i].paramIdx);
        total += kSpecLines[i].widthFactor;
    }
    EXPECT_FLOAT_EQ(total, 8.5f);
    EXPECT_NEAR(ColumnX(9) + ColumnWidth(9), 904.0f, 0.01f);
    // The link toggle straddles the edge between Wet and Dry.
    const Rect link = FindCell(Edition::Jox, id::kWetDryLink)->r;
    // The toggle's centre sits on the Dry column's left edge, at x 799.53, which the hit test
    // below reaches at 799.5.
    EXPECT_NEAR(link.x + link.w / 2, ColumnX(kDryColumn), 0.001f);
}

TEST(PanelLayout, ValueLineAndTextPlacement)
{
    bool above = false;
    // The value line runs from y 438 at 0 up to 128 at 1, over the 310-unit column height: 0.5
    // gives 438 - 155 = 283.
    EXPECT_FLOAT_EQ(columnLineY(1.0f), 128.0f);
    EXPECT_FLOAT_EQ(columnLineY(0.0f), 438.0f);
    EXPECT_FLOAT_EQ(columnLineY(0.5f), 283.0f);
    // Text sits 4 below the line (418 gives 422), no higher than 146, and moves to 4 above the
    // line (438 gives 434) once it is near the bottom.
    EXPECT_FLOAT_EQ(columnTextY(128.0f, above), 146.0f);  // never above y 146
    EXPECT_FALSE(above);
    EXPECT_FLOAT_EQ(columnTextY(438.0f, above), 434.0f);  // above the line near the bottom
    EXPECT_TRUE(above);
    EXPECT_FLOAT_EQ(columnTextY(418.0f, above), 422.0f);  // at 418 still below
    EXPECT_FALSE(above);
}

TEST(PanelLayout, KnobAnglesCoverTwoHundredSeventyDegrees)
{
    const KnobDef def{460, 535, 14, joxcore::kCharacter, id::kCharacter, "Char", " %", 0, 100, 0};
    // The sweep starts at 3π/4 (2.356194) and spans 3π/2 (4.712389): 50 of 0..100 lands halfway,
    // and 250 is clamped to the end of the sweep.
    EXPECT_NEAR(knobAngle(def, 0), 2.356194f, 1e-5f);
    EXPECT_NEAR(knobAngle(def, 100), 2.356194f + 4.712389f, 1e-5f);
    EXPECT_NEAR(knobAngle(def, 50), 2.356194f + 2.3561945f, 1e-5f);
    EXPECT_NEAR(knobAngle(def, 250), 2.356194f + 4.712389f, 1e-5f);
    KnobDef flat = def;
    flat.max = flat.min;
    EXPECT_NEAR(knobAngle(flat, 30), 2.356194f, 1e-5f);  // no range: pointer at 135 degrees
}

TEST(PanelLayout, SourceMenuStaysInsideNearTheEdges)
{
    const struct {
        float x, y;
        int entries;
        float wantX, wantY;
    } cases[] = {
        {82, 116, 0, 82, 116},          // 2 rows, 52 high
        {800, 116, 0, 760, 116},        // would pass x 908
        {4, 116, 0, 12, 116},           // left of 12
        {82, 500, 3, 82, 540 - 118},    // 5 rows would end below 540
    };
    for (const auto& c : cases) {
        // The height is 22 per row, for two fixed rows plus one per entry, plus 8 of margin: 3
        // entries give 22 x 5 + 8 = 118, so y 500 moves up to 540 - 118 = 422.
        const DropdownBox b = ScDropdownBox(c.x, c.y, c.entries);
        EXPECT_FLOAT_EQ(b.x, c.wantX) << c.x << "," << c.y;
        EXPECT_FLOAT_EQ(b.y, c.wantY) << c.x << "," << c.y;
        EXPECT_FLOAT_EQ(b.h, 22.0f * (2 + c.entries) + 8) << c.x << "," << c.y;
    }
    const DropdownBox b = ScDropdownBox(82, 116, 1);
    // With one entry the box is 22 x 3 + 8 = 74 high, with 4 units of margin above the rows and 4
    // below them; offset 53 is 49 units into the rows, which is row 2.
    EXPECT_EQ(ScDropdownRowAt(b, 100, 116 + 4 + 22 * 2 + 5), 2);
    EXPECT_EQ(ScDropdownRowAt(b, 100, 116 + 2), 0);   // the top margin counts as the first row
    EXPECT_EQ(ScDropdownRowAt(b, 100, 116 + b.h - 6), 2);
    // Offset 73 lies in the last 4 units, past the 4 + 66 that the top margin and the rows cover.
    EXPECT_EQ(ScDropdownRowAt(b, 100, 116 + b.h - 1), -1);  // the bottom margin holds no row
    // x 300 is right of the box, which was placed at x 82.
    EXPECT_EQ(ScDropdownRowAt(b, 300, 130), -1);
}

TEST(PanelLayout, BrowserIsCutAt370AndEntryBoxStaysInside)
{
    EXPECT_FLOAT_EQ(tvkit::BrowserShownHeight(kBrowserGeometry, tvkit::BrowserContentHeight(kBrowserGeometry, 2, 5)), 4 + 32 + 100);
    EXPECT_FLOAT_EQ(tvkit::BrowserShownHeight(kBrowserGeometry, tvkit::BrowserContentHeight(kBrowserGeometry, 5, 30)), 370.0f);
    // An anchor at each canvas corner must still give a box, and a text clip, inside 920 x 580;
    // the exact text origins after the loop pin where the box goes for left, right, middle, low
    // and high anchors.
    for (const auto& [x, y] : {std::pair{0.0f, 0.0f}, {920.0f, 0.0f}, {0.0f, 580.0f}, {920.0f, 580.0f}}) {
        const EntryBox e = EntryBoxAt(x, y);
        EXPECT_GE(e.box.x, 0.0f);
        EXPECT_GE(e.box.y, 0.0f);
        EXPECT_LE(e.box.x + e.box.w, 920.0f);
        EXPECT_LE(e.box.y + e.box.h, 580.0f);
        EXPECT_GE(e.clip.x, e.box.x);
        EXPECT_LE(e.clip.x + e.clip.w, e.box.x + e.box.w);
    }
    const EntryBox left = EntryBoxAt(0, 0), right = EntryBoxAt(920, 0), mid = EntryBoxAt(400, 300);
    EXPECT_FLOAT_EQ(left.textX, 18.0f);
    EXPECT_FLOAT_EQ(left.clip.x, 16.0f);
    EXPECT_FLOAT_EQ(right.textX, 814.0f);
    EXPECT_FLOAT_EQ(mid.textX, 356.0f);
    EXPECT_FLOAT_EQ(mid.textY, 282.0f);
    EXPECT_FLOAT_EQ(EntryBoxAt(0, 600).textY, 566.0f);
    EXPECT_FLOAT_EQ(EntryBoxAt(0, 10).textY, 14.0f);
}

TEST(PanelHitTest, HighPassControlsAreHitWhereTheyAreDrawn)
{
    // Without sharing the switch is drawn at 12, 524, 50, 22: hit there, not above it.
    DrawState jox = stateFor(Edition::Jox, 3);
    // 37, 540 lies inside the switch's 12..62 x 524..546 rectangle; y 518 is 6 units above it.
    EXPECT_EQ(HitTest(Edition::Jox, jox, 37, 540), id::kHp);
    EXPECT_EQ(HitTest(Edition::Jox, jox, 37, 518), -1);
    // With sharing the slider handle spans y 516..530: its upper half is live.
    DrawState qel = stateFor(Edition::JoxQel, 3);
    // These points probe both ends of the handle: y 517 and 529 lie just inside its 516..530 span,
    // at x 74 and 214.
    EXPECT_EQ(HitTest(Edition::JoxQel, qel, 74, 517), id::kHpFreq);
    EXPECT_EQ(HitTest(Edition::JoxQel, qel, 214, 529), id::kHpFreq);
    EXPECT_EQ(HitTest(Edition::JoxQel, qel, 37, 520), id::kHp);
    // Without the high-pass or with the type off the slider is absent.
    EXPECT_EQ(HitTest(Edition::JoxQel, stateFor(Edition::JoxQel, 3, false), 74, 520), -1);
    EXPECT_EQ(HitTest(Edition::JoxQel, stateFor(Edition::JoxQel, 0), 37, 520), -1);
}

TEST(PanelHitTest, PresenceFollowsTypeAndView)
{
    const struct {
        Edition e;
        int type;
        bool balance;
        float x, y;
        int want;
    } cases[] = {
        {Edition::JoxQel, 3, false, 60, 300, 0},                     // Input column
        {Edition::JoxQel, 0, false, 60, 300, -1},                    // no columns while Disabled
        {Edition::JoxQel, 5, false, 590, 300, -1},                   // Release absent under Bus
        {Edition::JoxQel, 5, false, 690, 300, 6},                    // Makeup keeps its place
        {Edition::JoxQel, 3, false, 460, 535, id::kCharacter},       // knob circle
        {Edition::JoxQel, 3, false, 472, 547, -1},                   // corner of its square
        {Edition::JoxQel, 1, false, 420, 535, id::kSaturation},
        {Edition::JoxQel, 1, false, 460, 535, -1},
        {Edition::JoxQel, 3, false, 660, 526, id::kMidSide},
        {Edition::JoxQel, 3, true, 660, 526, -1},                    // the row moved down 5
        {Edition::JoxQel, 3, true, 660, 550, id::kMidSide},
        {Edition::JoxQel, 3, true, 800, 520, id::kAvgSlider},
        {Edition::JoxQel, 3, false, 800, 518, -1},
        {Edition::Jox, 3, false, 100, 103, id::kScOff},
        {Edition::Jox, 3, false, 160, 103, id::kScDaw},
        {Edition::JoxQel, 3, false, 100, 103, id::kSourceBox},
        {Edition::JoxQel, 3, false, 799.5f, 135, id::kWetDryLink},
        {Edition::JoxQel, 3, false, 12 + 112.5f * 5 + 50, 70, id::kTypeBase + 7},  // the DBR button
        {Edition::Jox, 0, false, 910, 570, id::kGrip},
        {Edition::Jox, 0, false, 30, 20, id::kLogo},
    };
    // Every state here has the high-pass on, so only the type and the balance view change what is
    // present. The knob at 460, 535 has radius 14, so the corner point 12 units off on each axis,
    // about 17 away, misses. The DBR point works out to x 624.5.
    for (const auto& c : cases)
        EXPECT_EQ(HitTest(c.e, stateFor(c.e, c.type, true, c.balance), c.x, c.y), c.want)
            << c.x << "," << c.y << " type " << c.type;
}

TEST(PanelHitTest, ColumnAndKnobRecordsComeFromTheTable)
{
    SliderHitInfo hits[kMaxSpecLineHits];
    int count = 0;
    buildSpecLineHits(stateFor(Edition::JoxQel, 5), hits, count);
    // Under type 5 the Release column (5) is left out, so nine records remain, and the record
    // after slot 4 is slot 6 at ColumnX(6) = 642.82.
    ASSERT_EQ(count, 9);
    EXPECT_EQ(hits[4].slot, 4);
    EXPECT_EQ(hits[5].slot, 6);
    EXPECT_NEAR(hits[5].x, 642.82f, 0.01f);
    count = 0;
    buildSpecLineHits(stateFor(Edition::Jox, 0), hits, count);
    EXPECT_EQ(count, 0);
    KnobHitInfo knobs[4];
    // Type 1 yields two knob records, Saturation first; types 0 and 7 yield none, which the checks
    // on either side confirm through count.
    buildKnobHits(stateFor(Edition::Jox, 1), knobs, count);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(knobs[0].hoverId, id::kSaturation);
    EXPECT_FLOAT_EQ(knobs[1].x, 500.0f);
    EXPECT_FLOAT_EQ(knobs[1].radius, 14.0f);
    buildKnobHits(stateFor(Edition::Jox, 7), knobs, count);
    EXPECT_EQ(count, 0);
}

TEST(PanelHitTest, TooltipTexts)
{
    EXPECT_STREQ(TooltipText(id::kBypass), "Bypass \u2014 disable all processing");
    EXPECT_STREQ(TooltipText(id::kTypeBase + 7), "DBR \u2014 diode bridge (transformer warmth + LF shelf)");
    EXPECT_STREQ(TooltipText(id::kLogo), "Click to toggle subtitle");
    // An id with no tooltip yields an empty string rather than a null pointer, since EXPECT_STREQ
    // tells the two apart.
    EXPECT_STREQ(TooltipText(42), "");
}

// Particle and meter steps on the editor's own state.
TEST(PanelFrameStep, MetersSmoothAndParticlesSpawnOnRises)
{
    PanelUiState ui;
    const float pending[5] = {1, 0.5f, 0.25f, 0, 10};
    // Each call moves a meter 30 % of the way to its pending value: 0 goes to 0.3 toward 1, then
    // 0.3 + 0.3 x 0.7 = 0.51; the fifth meter goes from 0 to 3 toward 10.
    SmoothMeters(ui, pending);
    EXPECT_FLOAT_EQ(ui.meterValues[0], 0.3f);
    EXPECT_FLOAT_EQ(ui.meterValues[4], 3.0f);
    SmoothMeters(ui, pending);
    EXPECT_FLOAT_EQ(ui.meterValues[0], 0.51f);

    auto alive = [&] {
        int n = 0;
        for (const Particle& p : ui.particles)
            n += p.life > 0;
        return n;
    };
    ui.tooMuchOn = true;
    // The rise is measured against the fifth meter's value at the previous step, which starts at
    // 0.
    ui.meterValues[4] = 0.5f;  // a rise of exactly 0.5 dB spawns nothing
    StepParticles(ui, -20);
    EXPECT_EQ(alive(), 0);
    ui.meterValues[4] = 3.5f;  // a rise of 3 dB spawns the cap of 8
    StepParticles(ui, -20);
    EXPECT_EQ(alive(), 8);
    for (const Particle& p : ui.particles)
        if (p.life > 0) {
            EXPECT_FLOAT_EQ(p.life, 0.975f);
            // Spawns fall across the middle 80 % of the 888-unit display that starts at x 16,
            // allowing 2 units either side.
            EXPECT_GE(p.x, 16 + 888 * 0.1f - 2);
            EXPECT_LE(p.x, 16 + 888 * 0.9f + 2);
            EXPECT_EQ(p.g, 255);  // 3.5 / 12 is below 0.4: green
        }
    // Each 3 dB rise spawns up to 8 more, so ten of them fill every particle slot and further
    // spawns are dropped.
    for (int i = 0; i < 10; ++i) {
        ui.meterValues[4] += 3;
        StepParticles(ui, -20);
    }
    EXPECT_EQ(alive(), kParticleCount);  // full: spawning stops
    ui.tooMuchOn = false;
    // Turning the effect off clears every particle in one step and resets the last reduction to 0.
    StepParticles(ui, -20);
    EXPECT_EQ(alive(), 0);
    EXPECT_EQ(ui.lastGrDb, 0.0f);
}

TEST(PanelFrameStep, HardwareRangesPerType)
{
    // Maps a plain value to 0..1 from the parameter table: by log ratio for exponential rows, so
    // min gives 0 and max gives 1, and linearly otherwise.
    auto linear = [](int param, float v) {
        const joxcore::ParamRow& row = joxcore::kParamTable[param];
        if (row.shape == joxcore::ParamShape::kExponential)
            return std::log(v / row.min) / std::log(row.max / row.min);
        return (v - row.min) / (row.max - row.min);
    };
    const struct {
        int type;
        bool shown, fixed;
        float ratioLo;
    } cases[] = {{0, false, false, 0}, {6, false, false, 0}, {2, true, true, 2.0f / 19}, {1, true, false, 0.5f / 19},
                 {7, true, false, 0.5f / 19}, {9, true, false, 0.5f / 19}, {-3, false, false, 0}};
    // Types 0 and 6 show no range; type 2's ranges are fixed; types 7 and 9 match 1, so a type
    // past the table's last row uses that row; and -3 shows nothing. The other seven columns never
    // show a range.
    for (const auto& c : cases) {
        DrawState s;
        s.compType = c.type;
        FillHwRanges(s, linear);
        for (int col : {kRatioColumn, kAttackColumn, kReleaseColumn}) {
            EXPECT_EQ(s.hwRangeShown[col], c.shown) << "type " << c.type << " column " << col;
            EXPECT_EQ(s.hwRangeFixed[col], c.fixed) << "type " << c.type << " column " << col;
        }
        for (int col : {0, 1, 3, 6, 7, 8, 9})
            EXPECT_FALSE(s.hwRangeShown[col]) << col;
        EXPECT_NEAR(s.hwRangeLo[kRatioColumn], c.ratioLo, 1e-5f) << "type " << c.type;
    }
}

// Snapshots of real plug-ins.
class PanelSnapshot : public ::testing::Test {
protected:
    // Each test gets its own data folder and a bus segment name of its own, which TearDown
    // removes; plug-ins made in a test body are destroyed before TearDown runs.
    sbtest::TempDataHome home;
    std::string base = bustest::uniqueBaseName();
    void TearDown() override { bustest::removeBus(base); }
    std::unique_ptr<JoxQelPlugin> makeQel()
    {
        BusClientConfig bus = JoxQelPlugin::DefaultBusConfig();
        // The config keeps base's c_str() pointer, so base must stay unchanged while these
        // plug-ins live; as a fixture member it outlives them.
        bus.segmentName = base.c_str();
        return std::make_unique<JoxQelPlugin>(iplug::InstanceInfo{}, bus);
    }
    PanelUiState ui;
    // All-zero meter inputs, so the snapshots depend only on the plug-in and the UI state.
    const float pending[5] = {};
};

TEST_F(PanelSnapshot, DefaultsOfBothEditions)
{
    auto jox = std::make_unique<JoxPlugin>(iplug::InstanceInfo{});
    DrawState s;
    // The time argument passes straight through to timeSec; the spec values are the parameters'
    // normalized values, column by column.
    BuildDrawState(s, jox.get(), ui, pending, 1.5);
    EXPECT_EQ(s.edition, Edition::Jox);
    EXPECT_EQ(s.timeSec, 1.5);
    EXPECT_FLOAT_EQ(s.thresholdDb, static_cast<float>(jox->GetParam(joxcore::kThreshold)->Value()));
    for (int i = 0; i < kNumSpecLines; ++i)
        EXPECT_FLOAT_EQ(s.specNorm[i],
                        static_cast<float>(jox->GetParam(kSpecLines[i].paramIdx)->GetNormalized()))
            << i;
    EXPECT_EQ(s.presetIndex, 0);
    EXPECT_EQ(s.presetName, jox->GetPresetManager().GetCurrentName());
    EXPECT_TRUE(s.presetIsFactory);
    EXPECT_EQ(s.particleCount, kParticleCount);
    EXPECT_TRUE(s.spectroOn);
    EXPECT_NE(s.specIn, nullptr);  // the Spectro view is on: the analyser ran
    EXPECT_TRUE(jox->IsAnalyserFeedEnabled());

    auto qel = makeQel();
    DrawState q;
    BuildDrawState(q, qel.get(), ui, pending, 0);
    EXPECT_EQ(q.edition, Edition::JoxQel);
    EXPECT_FALSE(q.instanceName.empty());
    EXPECT_TRUE(q.shmSource.empty());
}

// Another instance's source menu row shows the instance's id while its name is empty or only
// spaces, and the name as given otherwise.
TEST_F(PanelSnapshot, ABlankInstanceNameShowsTheIdInOtherInstancesSourceMenus)
{
    // Both instances share the fixture's bus segment, so each sees the other after its timer step.
    auto named = makeQel();
    auto other = makeQel();
    for (const char* name : {"", " ", "   ", " Bass ", "Lead"}) {
        SCOPED_TRACE(testing::Message() << "\"" << name << "\"");
        named->SetInstanceName(name);
        // The named instance publishes its new name before the other one reads the bus; in the
        // other's snapshot the named one is the only entry.
        named->OnShmTimer();
        other->OnShmTimer();
        DrawState s;
        BuildDrawState(s, other.get(), ui, pending, 0);
        ASSERT_EQ(s.connectedPlugins.size(), 1u);
        EXPECT_EQ(s.connectedPlugins[0].id, named->GetPluginId());
        // find_first_not_of(' ') finds nothing both for an empty name and for an all-space name,
        // so both count as blank, while " Bass " is shown with its spaces.
        const bool blank = std::string(name).find_first_not_of(' ') == std::string::npos;
        EXPECT_EQ(s.connectedPlugins[0].displayName, blank ? named->GetPluginId() : std::string(name));
    }
}

TEST_F(PanelSnapshot, NoViewLeavesTheAnalyserIdle)
{
    auto jox = std::make_unique<JoxPlugin>(iplug::InstanceInfo{});
    // With every view flag off the snapshot turns the analyser feed off, and all four input
    // pointers stay null.
    for (bool& f : ui.viewFlags)
        f = false;
    DrawState s;
    BuildDrawState(s, jox.get(), ui, pending, 0);
    EXPECT_FALSE(jox->IsAnalyserFeedEnabled());
    EXPECT_EQ(s.specIn, nullptr);
    EXPECT_EQ(s.wfIn, nullptr);
    EXPECT_EQ(s.lvlIn, nullptr);
    EXPECT_EQ(s.balIn, nullptr);
}

// Reaches the preset list's current index to put it outside the list.
struct PresetPoke : joxcore::PresetManager {
    // &PresetPoke::currentIndex names the base class's protected member, and taking it inside a
    // derived class is allowed; the resulting pointer works on any PresetManager, not only a
    // PresetPoke.
    static void setIndex(joxcore::PresetManager& m, int index) { m.*(&PresetPoke::currentIndex) = index; }
};

TEST_F(PanelSnapshot, PresetIndexOutsideTheListFallsBackToInit)
{
    auto jox = std::make_unique<JoxPlugin>(iplug::InstanceInfo{});
    jox->GetPresetManager().SelectPreset(3);
    DrawState s;
    BuildDrawState(s, jox.get(), ui, pending, 0);
    EXPECT_EQ(s.presetIndex, 3);
    EXPECT_FALSE(s.presetCategory.empty());
    // Index 1000 is past the list, so the snapshot falls back to an Init entry with no category
    // that counts as factory.
    PresetPoke::setIndex(jox->GetPresetManager(), 1000);
    DrawState out;
    BuildDrawState(out, jox.get(), ui, pending, 0);
    EXPECT_EQ(out.presetName, "Init");
    EXPECT_EQ(out.presetCategory, "");
    EXPECT_TRUE(out.presetIsFactory);
}

TEST_F(PanelSnapshot, HardwareRangeEdgesForEveryType)
{
    auto qel = makeQel();
    // Converts through the plug-in's own parameter, so the expected edges use the same mapping
    // BuildDrawState applies.
    auto norm = [&](int param, double v) { return static_cast<float>(qel->GetParam(param)->ToNormalized(v)); };
    for (int type = 0; type <= 7; ++type) {
        qel->GetParam(joxcore::kCompressorType)->Set(type);
        DrawState s;
        BuildDrawState(s, qel.get(), ui, pending, 0);
        ASSERT_EQ(s.compType, type);
        const joxcore::HwRangeRow& row = joxcore::kHwRanges[type];
        const std::pair<int, joxcore::HwRange> cols[] = {
            {kRatioColumn, row.ratio}, {kAttackColumn, row.attackMs}, {kReleaseColumn, row.releaseMs}};
        for (const auto& [col, range] : cols) {
            EXPECT_EQ(s.hwRangeShown[col], range.shown) << type;
            EXPECT_EQ(s.hwRangeFixed[col], range.fixed) << type;
            // A column that shows no range has both edges at 0.
            EXPECT_FLOAT_EQ(s.hwRangeLo[col], range.shown ? norm(kSpecLines[col].paramIdx, range.min) : 0) << type;
            EXPECT_FLOAT_EQ(s.hwRangeHi[col], range.shown ? norm(kSpecLines[col].paramIdx, range.max) : 0) << type;
        }
    }
    // FET's attack range lies in the bottom of the Attack column; Optical's three values are fixed.
    EXPECT_LT(norm(joxcore::kAttack, 0.8), 0.31f);
    EXPECT_TRUE(joxcore::kHwRanges[2].ratio.fixed && joxcore::kHwRanges[2].attackMs.fixed);
    // HwRangeRowOf clamps to rows 0..7 and truncates: 11 gives 7, -1 gives 0, and 6.9 gives 6, not
    // 7.
    EXPECT_EQ(joxcore::HwRangeRowOf(11.0), 7);
    EXPECT_EQ(joxcore::HwRangeRowOf(-1.0), 0);
    EXPECT_EQ(joxcore::HwRangeRowOf(6.9), 6);
}

} // namespace

namespace {

// What the frame loop hands its pacer: the editor state a frame shows, and whether it moves by itself.
TEST(PanelFrameStep, UiSignalFollowsWhatTheFrameShows)
{
    PanelUiState ui;
    const std::uint64_t base = UiStateSignal(ui, 10.2);
    // With no text field open the clock is left out of the signal, so an idle editor keeps the
    // same value and draws nothing.
    EXPECT_EQ(UiStateSignal(ui, 10.9), base);  // no text field open: the clock does not matter
    // Compares a fresh state with one field changed against the default's signal at the same time,
    // so only that field can cause a difference.
    const auto changed = [&](auto edit) {
        PanelUiState copy;
        edit(copy);
        return UiStateSignal(copy, 10.2) != base;
    };
    EXPECT_TRUE(changed([](PanelUiState& u) { u.tooMuchOn = true; }));
    EXPECT_TRUE(changed([](PanelUiState& u) { u.viewFlags[2] = true; }));
    EXPECT_TRUE(changed([](PanelUiState& u) { u.browserHover = 3; }));
    EXPECT_TRUE(changed([](PanelUiState& u) { u.renameText = "x"; }));
    EXPECT_TRUE(changed([](PanelUiState& u) { u.scDropdownHover = 1; }));
    EXPECT_TRUE(changed([](PanelUiState& u) { u.saveMessage = "Could not save"; }));
    EXPECT_TRUE(changed([](PanelUiState& u) { u.deleteMessage = "Could not delete"; }));
    {
        // Rows of an open browser that keep their count but change their text (a rename).
        PanelUiState a, b;
        // Same row count, different text: the signal must cover the rows' text, not only how many
        // rows there are.
        a.browserOpen = b.browserOpen = true;
        a.popupItems = {PopupItem{"Kick"}};
        b.popupItems = {PopupItem{"Snare"}};
        EXPECT_NE(UiStateSignal(a, 10.2), UiStateSignal(b, 10.2));
    }
    ui.saveOpen = true;
    ui.saveName = "Kick";
    // With the save field open the time enters the signal, so the caret's blink alone changes it,
    // as does the caret's position.
    EXPECT_NE(UiStateSignal(ui, 10.2), UiStateSignal(ui, 10.7));  // the caret blinks
    ui.saveCaret = 2;
    const std::uint64_t caretAt2 = UiStateSignal(ui, 10.2);
    ui.saveCaret = 3;
    EXPECT_NE(UiStateSignal(ui, 10.2), caretAt2);

    PanelUiState meters;
    const float quiet[5] = {};
    EXPECT_FALSE(UiAnimating(meters, quiet));
    const float loud[5] = {0.5f, 0.5f, 0.4f, 0.4f, 6.0f};
    EXPECT_TRUE(UiAnimating(meters, loud));
    // After 60 steps a meter keeps 0.7^60, about 5e-10, of its gap, so it counts as settled.
    for (int i = 0; i < 60; ++i)
        SmoothMeters(meters, loud);
    EXPECT_FALSE(UiAnimating(meters, loud));  // settled
    meters.tooMuchOn = true;
    // A live particle keeps the frame animating even once the meters have settled.
    meters.particles[7].life = 0.5f;
    EXPECT_TRUE(UiAnimating(meters, loud));
}

} // namespace
