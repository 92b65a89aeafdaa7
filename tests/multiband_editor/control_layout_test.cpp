// The multiband editor's control table: every view's cells lie on the canvas with one id each,
// presence rules hide what is not drawn (Type 0's controls, the high-pass slider with the filter
// off, colour knobs of other characters, strip buttons of narrow bands, the instance name under
// its entry), the link icon wins over the columns, rectangles include their right and bottom
// edges, and the value helpers invert each other.
#include "multiband/editor/ControlLayout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <set>
#include <vector>

namespace {

using namespace zavui;
using Kind = OverviewHit::Kind;

ZavDrawState zoomed(int type, bool sharing = true, bool hpOn = false)
{
    ZavDrawState ds;
    ds.sharing = sharing;
    ds.numBands = 3;
    ds.zoomBand = 1;
    ds.bandType[1] = type;
    ds.bandHpOn[1] = hpOn;
    return ds;
}

std::set<int> presentIds(View view, const ZavDrawState& ds)
{
    std::set<int> ids;
    for (const Cell& c : viewCells(view))
        if (cellPresent(c, ds))
            ids.insert(c.id);
    return ids;
}

TEST(ControlLayout, EveryCellLiesOnTheCanvasWithOneIdPerViewAndEdition)
{
    for (View view : {View::Overview, View::Zoom})
        for (std::uint8_t edition : {kInPlain, kInSharing}) {
            std::map<int, std::vector<Rect>> byId;
            for (const Cell& c : viewCells(view)) {
                EXPECT_GE(c.r.x, 0.0f) << c.id;
                EXPECT_GE(c.r.y, 0.0f) << c.id;
                EXPECT_LE(c.r.right(), kCanvasWidth) << c.id;
                EXPECT_LE(c.r.bottom(), kCanvasHeight) << c.id;
                EXPECT_GT(c.r.w, 0.0f) << c.id;
                if (c.editions & edition)
                    byId[c.id].push_back(c.r);
            }
            for (const auto& [id, rects] : byId) {
                // The logo and "← BACK" are one control drawn twice; every other id has one cell.
                const size_t allowed = (view == View::Zoom && id == zm::kBack) ? 2 : 1;
                EXPECT_EQ(rects.size(), allowed) << "id " << id << " edition " << int(edition);
            }
        }
}

TEST(ControlLayout, ZoomIdsAreTheDocumentedOnesInEachEdition)
{
    const std::set<int> common = {0, 1, 2, 3, 4, 5, 6, 7, 10, 11, 12, 13, 14, 15, 16, 17, 18,
                                  20, 21, 22, 30, 31, 40, 41, 42, 44, 50, 51};
    for (bool sharing : {true, false}) {
        std::set<int> ids;
        for (const Cell& c : viewCells(View::Zoom))
            if (c.editions & (sharing ? kInSharing : kInPlain))
                ids.insert(c.id);
        std::set<int> want = common;
        want.insert(sharing ? 61 : 60);
        EXPECT_EQ(ids, want) << sharing;
    }
    // Type buttons in screen order OFF TUBE OPT VCA FET DBR BUS DIGI carry their Type value.
    for (int p = 0; p < 8; ++p) {
        const Rect r = cellRect(View::Zoom, kUiToParam[p], true);
        EXPECT_FLOAT_EQ(r.x, 12.0f + 128.75f * p);
        EXPECT_EQ(typePosition(kUiToParam[p]), p);
    }
    EXPECT_FLOAT_EQ(cellRect(View::Zoom, zm::kTypeBase + 7, true).right(), 1038.0f - 128.75f * 2);
    // Columns fill 16..1034 with the value area's height.
    EXPECT_FLOAT_EQ(zoomColumnX(4), 525.0f);
    EXPECT_FLOAT_EQ(zoomColumnX(7), 906.75f);
    EXPECT_FLOAT_EQ(zoomColumnX(8), 970.375f);
    EXPECT_FLOAT_EQ(zoomColumnX(8) + zoomColumnWidth(8), 1034.0f);
    EXPECT_FLOAT_EQ(zoomColumnX(3) + zoomColumnWidth(3), 525.0f);
}

TEST(ControlLayout, PresenceFollowsTypeHighPassAndCharacter)
{
    const std::set<int> header = {50, 51};
    const std::set<int> types = {0, 1, 2, 3, 4, 5, 6, 7};
    struct Case {
        int type;
        bool hpOn;
        std::set<int> knobs;
    };
    const Case cases[] = {{1, false, {20, 21}}, {2, true, {}}, {3, false, {22}}, {4, true, {22}},
                          {5, false, {}},       {6, false, {}}, {7, true, {}}};
    for (bool sharing : {true, false}) {
        // Type 0: header and type row only; columns, link, high-pass, knobs and buttons are gone.
        std::set<int> off = header;
        off.insert(types.begin(), types.end());
        EXPECT_EQ(presentIds(View::Zoom, zoomed(0, sharing, true)), off);
        for (const Case& c : cases) {
            std::set<int> want = off;
            for (int i = 0; i < kZoomColumns; ++i)
                want.insert(zm::kColumnBase + i);
            want.insert({zoomLinkId(sharing), 30, 40, 41, 42, 44});
            if (c.hpOn)
                want.insert(31);
            want.insert(c.knobs.begin(), c.knobs.end());
            EXPECT_EQ(presentIds(View::Zoom, zoomed(c.type, sharing, c.hpOn)), want) << c.type << " " << sharing;
        }
    }
}

TEST(ControlLayout, HiddenZoomControlsAreNotHit)
{
    // Points on the value columns, link, HP switch, slider, knobs and buttons of a Type 0 band.
    const float points[][2] = {{80, 300}, {970, 96}, {36, 585}, {130, 585}, {485, 594}, {525, 594}, {928, 586}, {1028, 586}};
    for (const auto& p : points)
        EXPECT_EQ(HitTestZoom(zoomed(0, true, true), p[0], p[1]), -1) << p[0] << "," << p[1];
    // The slider only while the high-pass is on; a point beside the knobs of a Tube band hits nothing.
    EXPECT_EQ(HitTestZoom(zoomed(1, true, false), 130, 585), -1);
    EXPECT_EQ(HitTestZoom(zoomed(1, true, true), 130, 585), zm::kHpFreq);
    EXPECT_EQ(HitTestZoom(zoomed(1), 525, 594), -1);
    EXPECT_EQ(HitTestZoom(zoomed(3), 485, 594), -1);
    // Circles hit by their radius: inside the square's corner is outside the knob.
    EXPECT_EQ(HitTestZoom(zoomed(1), 485 + 21, 594), zm::kSaturation);
    EXPECT_EQ(HitTestZoom(zoomed(1), 485 + 17, 594 + 17), -1);
}

TEST(ControlLayout, ZoomHitTestsAtChosenPoints)
{
    struct Case {
        float x, y;
        int sharingId, plainId;
    };
    const Case cases[] = {
        {34, 25, 50, 50},                       // logo
        {995, 26, 50, 50},                      // "← BACK", where BYPASS lies on the overview
        {1022, 38, 50, 50},                     // its right and bottom edge
        {917, 26, 51, 51},                      // "TOO MUCH !"
        {600, 68, 4, 4},                        // FET button
        {700, 68, 7, 7},                        // sixth button: DBR
        {850, 68, 5, 5},                        // seventh: Bus
        {1000, 68, 6, 6},                       // DIGI
        {138, 68, -1, -1},                      // between two buttons
        {20, 300, 10, 10},                      // Input column
        {143.25f, 300, 10, 10},                 // a shared edge goes to the column listed first
        {600, 538, 14, 14},                     // Attack column's bottom edge
        {940, 200, 17, 17},                     // Wet
        {1000, 200, 18, 18},                    // Dry
        {965, 95, 61, 60},                      // link icon over the Wet column
        {975, 104, 61, 60},                     // link icon over the Dry column
        {959.375f + 22, 105, 61, 60},           // its right and bottom edge
        {36, 585, 30, 30},                      // HP switch
        {928, 586, 40, 40},                     // M
        {960, 586, 41, 41},                     // S
        {992, 586, 42, 42},                     // B
        {1040, 586, 44, -1},                    // SC: 36 wide with sharing, 28 without
        {1020, 586, 44, 44},
        {525, 556, -1, -1},                     // gain-reduction bar: not a control
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HitTestZoom(zoomed(1, true), c.x, c.y), c.sharingId) << c.x << "," << c.y;
        EXPECT_EQ(HitTestZoom(zoomed(1, false), c.x, c.y), c.plainId) << c.x << "," << c.y;
    }
}

TEST(ControlLayout, LinkIconIsListedAboveTheColumnsItCovers)
{
    for (bool sharing : {true, false}) {
        const CellSpan cells = viewCells(View::Zoom);
        const Cell* link = findCell(View::Zoom, zoomLinkId(sharing), sharing);
        ASSERT_NE(link, nullptr);
        for (int i = 0; i < kZoomColumns; ++i) {
            const Cell* col = findCell(View::Zoom, zm::kColumnBase + i, sharing);
            const bool overlaps = col->r.x <= link->r.right() && link->r.x <= col->r.right();
            if (overlaps) {
                EXPECT_LT(link - cells.begin(), col - cells.begin()) << i;
            }
        }
        EXPECT_EQ(link->kind, ParamKind::BandLink);
        EXPECT_EQ(link->param, zavcore::kWetDryLinkBand1);
    }
}

ZavDrawState overview(bool sharing)
{
    ZavDrawState ds;
    ds.sharing = sharing;
    ds.numBands = 3;
    ds.crossoverHz[0] = 200;
    ds.crossoverHz[1] = 2000;
    return ds;
}

TEST(ControlLayout, OverviewHitTestsAtChosenPoints)
{
    struct Case {
        float x, y;
        Kind kind;
        int sharingId;
        int plainId;
    };
    const float x200 = freqToX(200), x2000 = freqToX(2000);
    const Case cases[] = {
        {282, 26, Kind::Control, 0, 0},         {430, 38, Kind::Control, 1, 1},   // name box, edges included
        {995, 26, Kind::Control, 10, 10},       {917, 14, Kind::Control, 9, 9},
        {300, 628, Kind::Control, 11, -1},      {370, 628, Kind::Control, 12, 11},
        {500, 628, Kind::Control, 15, 13},      {580, 628, Kind::Control, 16, 14},
        {650, 628, Kind::Control, 14, 15},      {729, 628, Kind::Control, 19, -1},
        {790, 628, Kind::Control, 17, -1},      {900, 628, Kind::Control, 18, -1},
        {985, 637, Kind::Control, 18, -1},      {1040, 630, Kind::Control, 20, 16},
        {x200 + 5, 300, Kind::Crossover, 0, 0}, {x2000 - 8, 100, Kind::Crossover, 1, 1},
        {100, 300, Kind::Band, 0, 0},           {x200 + 9, 300, Kind::Band, 1, 1},
        {1034, 300, Kind::Band, 2, 2},          {500, 527, Kind::None, -1, -1},
    };
    for (const Case& c : cases)
        for (bool sharing : {true, false}) {
            const OverviewHit hit = HitTestOverview(overview(sharing), c.x, c.y);
            const int want = sharing ? c.sharingId : c.plainId;
            if (want < 0 && c.kind == Kind::Control) {
                EXPECT_NE(hit.kind, Kind::Control) << c.x << "," << c.y << " " << sharing;
                continue;
            }
            EXPECT_EQ(hit.kind, c.kind) << c.x << "," << c.y << " " << sharing;
            EXPECT_EQ(hit.id, want) << c.x << "," << c.y << " " << sharing;
        }
}

TEST(ControlLayout, InstanceNameIsHitWhereItIsDrawnAndNotUnderItsEntry)
{
    ZavDrawState ds = overview(true);
    // The drawn name reaches 985 (not 945) and the bottom bar's bottom edge, both included.
    for (float x : {825.0f, 944.0f, 946.0f, 985.0f})
        EXPECT_EQ(HitTestOverview(ds, x, 637).id, ov::kInstanceName) << x;
    EXPECT_NE(HitTestOverview(ds, 985.5f, 628).id, ov::kInstanceName);
    EXPECT_EQ(cellRect(View::Overview, ov::kInstanceName, true).right(), kInstanceNameClip.right());
    ds.instanceEditOpen = true;
    EXPECT_NE(HitTestOverview(ds, 900, 628).kind, Kind::Control);
    EXPECT_EQ(findCell(View::Overview, ov::kInstanceName, false), nullptr);
}

TEST(ControlLayout, BackAndBypassShareARectangleInDifferentViews)
{
    const Rect back = kZoomBackRect;
    const Rect bypass = cellRect(View::Overview, ov::kBypass, true);
    EXPECT_EQ(back.x, bypass.x);
    EXPECT_EQ(back.w, bypass.w);
    EXPECT_EQ(findCell(View::Overview, zm::kBack, true), nullptr);
    EXPECT_EQ(HitTestOverview(overview(true), 995, 26).id, ov::kBypass);
    EXPECT_EQ(HitTestZoom(zoomed(1), 995, 26), zm::kBack);
}

// For every crossover position the limits allow (1.1x apart, 20 Hz .. 20 kHz, host automation out
// of order too), every band's strip cell lies inside the strip, apart from the others, with its
// three buttons drawn inside it and hit where they are drawn, and the cell itself reaches its band.
TEST(ControlLayout, EveryBandsStripCellAndButtonsStayInsideTheStripAtTheCrossoverLimits)
{
    struct Case {
        const char* what;
        int bands;
        float hz[5];
    };
    const Case cases[] = {
        {"last crossover at 20 kHz", 2, {20000, 250, 1000, 4000, 10000}},
        {"first crossover at 20 Hz", 2, {20, 250, 1000, 4000, 10000}},
        {"a band added at x 1033", 3, {1000, 18181.82f, 4000, 10000, 10000}},
        {"six bands packed at the top", 6, {13660.27f, 15026.3f, 16528.93f, 18181.82f, 20000}},
        {"six bands packed at the bottom", 6, {20, 22, 24.2f, 26.62f, 29.28f}},
        {"packed in the middle", 6, {1000, 1100, 1210, 1331, 1464.1f}},
        {"automation out of order", 5, {10000, 100, 20000, 20, 500}},
        {"defaults", 6, {80, 250, 1000, 4000, 10000}},
        {"one band", 1, {80, 250, 1000, 4000, 10000}},
    };
    for (const Case& c : cases) {
        ZavDrawState ds;
        ds.numBands = c.bands;
        std::copy(c.hz, c.hz + 5, ds.crossoverHz);
        float right = 16.0f;
        for (int b = 0; b < c.bands; ++b) {
            const StripCell cell = stripCell(b, c.bands, ds.crossoverHz);
            EXPECT_GE(cell.x, right) << c.what << " band " << b;  // inside the strip, past the previous cell
            EXPECT_GE(cell.w, kStripCellMinW) << c.what << " band " << b;
            right = cell.x + cell.w;
            EXPECT_LE(right, 1032.0f) << c.what << " band " << b;  // short of the output meters at 1039
            ASSERT_TRUE(bandButtonPresent(ds, b)) << c.what << " band " << b;
            for (int k = 0; k < 3; ++k) {
                const Rect r = bandButtonRect(ds, b, k);
                EXPECT_GE(r.x, cell.x) << c.what << " band " << b << " button " << k;
                EXPECT_LE(r.right(), right) << c.what << " band " << b << " button " << k;
                const OverviewHit hit = HitTestOverview(ds, r.x + r.w / 2, r.y + r.h / 2);
                EXPECT_EQ(hit.kind, OverviewHit::Kind::BandButton) << c.what;
                EXPECT_EQ(hit.id, 10 * b + k) << c.what;
            }
            const OverviewHit label = HitTestOverview(ds, cell.cx, 535);
            EXPECT_EQ(label.kind, OverviewHit::Kind::Band) << c.what << " band " << b;
            EXPECT_EQ(label.id, b) << c.what;
        }
    }
    // Buttons of bands beyond the band count are never hit.
    ZavDrawState ds;
    ds.numBands = 1;
    EXPECT_EQ(hitTestBandButton(ds, 525, 592), 1);
    EXPECT_EQ(hitTestBandButton(ds, 1000, 592), -1);
}

TEST(ControlLayout, ColumnAndSliderValuesInvertTheirPositions)
{
    EXPECT_FLOAT_EQ(columnYFromValue(1, 0.0f), 88.0f);     // Threshold 0 dB at the top
    EXPECT_FLOAT_EQ(columnYFromValue(1, -60.0f), 538.0f);  // -60 dB at the bottom
    EXPECT_FLOAT_EQ(columnYFromValue(1, 10.0f), 88.0f);
    EXPECT_FLOAT_EQ(columnYFromValue(0, 0.0f), 313.0f);
    // Attack and Release on their logarithmic scale: 1 ms a third up 0.1..100 ms.
    EXPECT_NEAR(columnYFromValue(4, 1.0f), 538.0f - 150.0f, 1e-3);
    EXPECT_NEAR(columnYFromValue(5, 100.0f), 313.0f, 1e-3);
    for (int c = 0; c < kZoomColumns; ++c)
        for (float t : {0.0f, 0.13f, 0.5f, 0.97f, 1.0f}) {
            const ZoomColumn& e = kZoomSpecLines[c];
            const float v = e.logScale ? e.min * std::pow(e.max / e.min, t) : e.min + (e.max - e.min) * t;
            EXPECT_NEAR(columnValueFromY(c, columnYFromValue(c, v)), v, 1e-3f * std::max(1.0f, std::fabs(v)))
                << c << " " << v;
        }
    EXPECT_FLOAT_EQ(columnValueFromY(2, 0.0f), 20.0f);    // above the area: the maximum
    EXPECT_FLOAT_EQ(columnValueFromY(2, 600.0f), 1.0f);   // below: the minimum
    // High-pass: 20 Hz at 60, 200 Hz at 130, 2 kHz at 200.
    EXPECT_FLOAT_EQ(hpXFromFreq(20.0f), 60.0f);
    EXPECT_NEAR(hpXFromFreq(200.0f), 130.0f, 1e-3);
    EXPECT_FLOAT_EQ(hpXFromFreq(2000.0f), 200.0f);
    EXPECT_NEAR(hpFreqFromX(130.0f), 200.0f, 1e-2);
    EXPECT_FLOAT_EQ(hpFreqFromX(0.0f), 20.0f);
    EXPECT_NEAR(hpFreqFromX(500.0f), 2000.0f, 1e-2);
    // Knob cells by character.
    EXPECT_EQ(knobAt(1, 565, 594), zm::kHarmonics);
    EXPECT_EQ(knobAt(4, 525, 580), zm::kCharacter);
    EXPECT_EQ(knobAt(2, 525, 594), -1);
}

TEST(ControlLayout, SourceMenuStaysOnTheCanvasAndResolvesRows)
{
    ZavDrawState ds;
    for (int i = 0; i < 8; ++i)
        ds.connectedPlugins.push_back({"id" + std::to_string(i), "Peer " + std::to_string(i)});
    const SourceMenu m = placeSourceMenu(kSourceMenuOpenX, kSourceMenuOpenY, sourceMenuRows(ds));
    EXPECT_EQ(m.rows, 10);
    EXPECT_FLOAT_EQ(m.panel.h, 228.0f);
    EXPECT_FLOAT_EQ(m.panel.bottom(), 616.0f);
    EXPECT_FLOAT_EQ(m.panel.x, 890.0f);
    EXPECT_EQ(sourceMenuRowAt(m, 900, m.panel.y + 5), 0);
    EXPECT_EQ(sourceMenuRowAt(m, 900, m.panel.y + 4 + 22 * 9 + 1), 9);
    EXPECT_EQ(sourceMenuRowAt(m, 900, m.panel.bottom() - 1), -1);
    EXPECT_EQ(sourceMenuRowAt(m, 880, m.panel.y + 30), -1);
    // Active row: Off, DAW, the instance's row, or none when the instance has left (the SC
    // button then reads the source as missing too).
    EXPECT_EQ(sourceMenuActiveRow(ds, 0), 0);
    ds.bandScMode[0] = 1;
    EXPECT_EQ(sourceMenuActiveRow(ds, 0), 1);
    ds.bandShmSource[0] = "id3";
    EXPECT_EQ(sourceMenuActiveRow(ds, 0), 5);
    EXPECT_FALSE(bandSourceMissing(ds, 0));
    ds.bandShmSource[0] = "gone";
    EXPECT_EQ(sourceMenuActiveRow(ds, 0), -1);
    EXPECT_TRUE(bandSourceMissing(ds, 0));
}

} // namespace
