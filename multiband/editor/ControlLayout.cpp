/*
 * Answers the questions drawing and input ask of the cell tables: whether a cell is present and
 * holds a point, which cell has an id, and what lies under a point in each view. It also converts
 * between values and positions on the zoomed view's columns and high-pass slider, and places the
 * sidechain source menu. Overview hit testing tries the fixed cells, then band strip buttons,
 * crossover bars, graph band regions and strip cells, returning the first match. Every answer
 * comes from the draw state and the constant tables; nothing is stored.
 */
#include "multiband/editor/ControlLayout.h"

#include "singleband/core/HwRanges.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace zavui {

namespace {

// zoomBand is clamped so an overview state with zoomBand -1 reads band 0 instead of out of range.
int zoomedType(const ZavDrawState& ds)
{
    return ds.bandType[std::clamp(ds.zoomBand, 0, kMaxBands - 1)];
}

bool zoomedHpOn(const ZavDrawState& ds)
{
    return ds.bandHpOn[std::clamp(ds.zoomBand, 0, kMaxBands - 1)];
}

} // namespace

CellSpan viewCells(View view)
{
    if (view == View::Overview)
        return {std::begin(kOverviewCells), std::end(kOverviewCells)};
    return {std::begin(kZoomCells), std::end(kZoomCells)};
}

bool cellPresent(const Cell& c, const ZavDrawState& ds)
{
    // The edition bit is checked first, so a cell of the other edition is absent whatever its rule
    // says.
    if (!(c.editions & (ds.sharing ? kInSharing : kInPlain)))
        return false;
    switch (c.when) {
    case When::Always: return true;
    case When::NameClosed: return !ds.instanceEditOpen;
    case When::TypeOn: return zoomedType(ds) != 0;
    case When::TypeOnHpOn: return zoomedType(ds) != 0 && zoomedHpOn(ds);
    case When::Tube: return zoomedType(ds) == 1;
    case When::VcaFet: return zoomedType(ds) == 3 || zoomedType(ds) == 4;
    }
    // Reached only for a When value the switch does not handle.
    return false;
}

bool cellContains(const Cell& c, float x, float y)
{
    if (!c.r.contains(x, y))
        return false;
    // The circle test follows the rectangle test. The centre is offset by half the width on both
    // axes, which assumes a square. Knob 20 has r.x 463 and radius 22: the point (507, 594) is
    // inside, while the corner (463, 572) gives 484 + 484 > 484 and is outside.
    if (c.shape == Shape::Circle) {
        const float rad = c.r.w / 2.0f;
        const float dx = x - (c.r.x + rad), dy = y - (c.r.y + rad);
        return dx * dx + dy * dy <= rad * rad;
    }
    return true;
}

// Returns the first matching cell whether or not it is present. For zm::kBack that is the logo
// rectangle, not BACK.
const Cell* findCell(View view, int id, bool sharing)
{
    const std::uint8_t edition = sharing ? kInSharing : kInPlain;
    for (const Cell& c : viewCells(view))
        if (c.id == id && (c.editions & edition))
            return &c;
    return nullptr;
}

Rect cellRect(View view, int id, bool sharing)
{
    const Cell* c = findCell(view, id, sharing);
    return c ? c->r : Rect{0, 0, 0, 0};
}

Rect bandButtonRect(const ZavDrawState& ds, int b, int k)
{
    return stripButton(stripCell(b, ds.numBands, ds.crossoverHz), k);
}

bool bandButtonPresent(const ZavDrawState& ds, int b)
{
    // The button is drawn only for an active band whose strip cell is at least 40 units wide.
    return b >= 0 && b < std::min(ds.numBands, kMaxBands) && stripCell(b, ds.numBands, ds.crossoverHz).w >= 40.0f;
}

// Returns 10 × band + button, for example 21 for band 2's Solo.
int hitTestBandButton(const ZavDrawState& ds, float x, float y)
{
    // Cells never overlap; walked topmost (last drawn) first all the same.
    for (int b = std::min(ds.numBands, kMaxBands) - 1; b >= 0; --b) {
        if (!bandButtonPresent(ds, b))
            continue;
        for (int k = 0; k < 3; ++k)
            if (bandButtonRect(ds, b, k).contains(x, y))
                return 10 * b + k;
    }
    return -1;
}

int hitTestCrossover(const ZavDrawState& ds, float x, float y)
{
    // With fewer than two bands there is no bar. At most five bars are checked, and the first
    // within 8 units wins when two lie close together.
    if (ds.numBands < 2 || !kGraph.contains(x, y))
        return -1;
    for (int k = 0; k < std::min(ds.numBands - 1, 5); ++k)
        if (std::fabs(freqToX(ds.crossoverHz[k]) - x) <= 8.0f)
            return k;
    return -1;
}

int bandAt(const ZavDrawState& ds, float x, float y)
{
    if (!kGraph.contains(x, y))
        return -1;
    const int n = std::clamp(ds.numBands, 1, kMaxBands);
    for (int b = 0; b < n; ++b) {
        float x0 = 0, x1 = 0;
        bandEdges(b, n, ds.crossoverHz, x0, x1);
        // Regions are half-open, except that the last band also takes its right edge, so x exactly
        // on that edge still hits a band.
        if (x >= x0 && (x < x1 || (b == n - 1 && x <= x1)))
            return b;
    }
    return -1;
}

int stripCellAt(const ZavDrawState& ds, float x, float y)
{
    const int n = std::clamp(ds.numBands, 1, kMaxBands);
    for (int b = 0; b < n; ++b) {
        const StripCell c = stripCell(b, n, ds.crossoverHz);
        if (Rect{c.x, c.y, c.w, c.h}.contains(x, y))
            return b;
    }
    return -1;
}

// The order decides overlaps: fixed controls beat strip buttons, which beat crossover bars, which
// beat band regions. Strip cells come last, which reaches bands too narrow to hit on the graph.
OverviewHit HitTestOverview(const ZavDrawState& ds, float x, float y)
{
    using Kind = OverviewHit::Kind;
    for (const Cell& c : kOverviewCells)
        if (cellPresent(c, ds) && cellContains(c, x, y))
            return {Kind::Control, c.id};
    if (const int button = hitTestBandButton(ds, x, y); button >= 0)
        return {Kind::BandButton, button};
    if (const int bar = hitTestCrossover(ds, x, y); bar >= 0)
        return {Kind::Crossover, bar};
    if (const int band = bandAt(ds, x, y); band >= 0)
        return {Kind::Band, band};
    if (const int band = stripCellAt(ds, x, y); band >= 0)
        return {Kind::Band, band};
    return {};
}

int HitTestZoom(const ZavDrawState& ds, float x, float y)
{
    for (const Cell& c : kZoomCells)
        if (cellPresent(c, ds) && cellContains(c, x, y))
            return c.id;
    return -1;
}

float columnFraction(int column, float v)
{
    const ZoomColumn& e = kZoomSpecLines[std::clamp(column, 0, kZoomColumns - 1)];
    // An empty or inverted range gives -1, which columnYFromValue places at the area's bottom.
    if (!(e.max > e.min))
        return -1.0f;
    if (e.logScale)
        return v > 0.0f ? std::log(v / e.min) / std::log(e.max / e.min) : -1.0f;
    return (v - e.min) / (e.max - e.min);
}

float columnYFromValue(int column, float v)
{
    const float s = columnFraction(column, v);
    // The negated comparison also sends NaN to the bottom.
    if (!(s >= 0.0f))
        return kZoomValueArea.bottom();
    if (s > 1.0f)
        return kZoomValueArea.y;
    return kZoomValueArea.y + kZoomValueArea.h * (1.0f - s);
}

float columnValueFromY(int column, float y)
{
    const ZoomColumn& e = kZoomSpecLines[std::clamp(column, 0, kZoomColumns - 1)];
    // y is inverted, so the area's top maps to max. For Threshold (-60..0), y 313 (mid-area) gives
    // t 0.5, so -30 dB.
    const float t = 1.0f - std::clamp((y - kZoomValueArea.y) / kZoomValueArea.h, 0.0f, 1.0f);
    const float v = e.logScale ? e.min * std::pow(e.max / e.min, t) : e.min + (e.max - e.min) * t;
    return std::clamp(v, e.min, e.max);
}

float hpXFromFreq(float hz)
{
    // Logarithmic: 200 Hz gives log10(10) / log10(100) = 0.5, so x = 60 + 70 = 130. A non-positive
    // frequency sits at the left end.
    const float p = hz > 0.0f ? std::clamp(std::log10(hz / kHpMinHz) / std::log10(kHpMaxHz / kHpMinHz), 0.0f, 1.0f)
                              : 0.0f;
    return kHpTrack.x + kHpTrack.w * p;
}

float hpFreqFromX(float x)
{
    const float t = std::clamp((x - kHpTrack.x) / kHpTrack.w, 0.0f, 1.0f);
    return kHpMinHz * std::pow(kHpMaxHz / kHpMinHz, t);
}

// A scratch state puts type on band 0 so the Tube and VcaFet rules follow it. Only circle cells
// are tested.
int knobAt(int type, float x, float y)
{
    ZavDrawState ds;
    ds.zoomBand = 0;
    ds.bandType[0] = type;
    for (const Cell& c : kZoomCells)
        if (c.shape == Shape::Circle && cellPresent(c, ds) && cellContains(c, x, y))
            return c.id;
    return -1;
}

void fillZoomRanges(ZavDrawState& ds, int band)
{
    for (int i = 0; i < kZoomColumns; ++i) {
        // All nine columns are reset first, so columns without a hardware range show none.
        ds.hwRangeLo[i] = ds.hwRangeHi[i] = 0.0f;
        ds.hwRangeFixed[i] = ds.hwRangeShown[i] = false;
    }
    // The row comes from HwRangeRowOf of the band's Type. The band index is clamped to 0..5.
    const joxcore::HwRangeRow& row = joxcore::kHwRanges[joxcore::HwRangeRowOf(ds.bandType[std::clamp(band, 0, 5)])];
    const struct {
        int column;
        const joxcore::HwRange& range;
    } ranges[] = {{kZoomRatioColumn, row.ratio}, {kZoomAttackColumn, row.attackMs}, {kZoomReleaseColumn, row.releaseMs}};
    for (const auto& [column, range] : ranges) {
        ds.hwRangeFixed[column] = range.fixed;
        ds.hwRangeShown[column] = range.shown;
        if (range.shown) {
            // The ends are clamped to 0..1 so a range reaching past a column's scale is drawn
            // within it.
            ds.hwRangeLo[column] = std::clamp(columnFraction(column, range.min), 0.0f, 1.0f);
            ds.hwRangeHi[column] = std::clamp(columnFraction(column, range.max), 0.0f, 1.0f);
        }
    }
}

SourceMenu placeSourceMenu(float x, float y, int rows)
{
    // The height is 8 plus 22 per row. Opened at (1010, 598) with 4 rows, the height is 96; 694
    // exceeds 616, so y becomes 520. 1158 exceeds 1038, so x becomes 890.
    const float h = 8.0f + kSourceMenuRow * static_cast<float>(rows);
    if (y + h > 616.0f)
        y = 616.0f - h;
    if (x + kSourceMenuWidth > 1038.0f)
        x = 890.0f;
    return {Rect{x, y, kSourceMenuWidth, h}, rows};
}

int sourceMenuRows(const ZavDrawState& ds)
{
    // Two fixed rows plus one per connected instance.
    return 2 + static_cast<int>(ds.connectedPlugins.size());
}

int sourceMenuRowAt(const SourceMenu& menu, float x, float y)
{
    const Rect& p = menu.panel;
    // Rows start 4 units inside the panel; y 30 below its top gives floor(26 / 22) = row 1. Below
    // the last row, row < rows rejects the point.
    if (x < p.x + 4.0f || x > p.right() - 4.0f || y < p.y + 4.0f)
        return -1;
    const int row = static_cast<int>(std::floor((y - p.y - 4.0f) / kSourceMenuRow));
    return row < menu.rows ? row : -1;
}

int sourceMenuActiveRow(const ZavDrawState& ds, int b)
{
    b = std::clamp(b, 0, kMaxBands - 1);
    const std::string& source = ds.bandShmSource[b];
    // An empty source means Off or DAW, chosen by whether the band's sidechain mode is above 0. An
    // id not on the bus gives -1.
    if (source.empty())
        return ds.bandScMode[b] > 0 ? 1 : 0;
    for (size_t i = 0; i < ds.connectedPlugins.size(); ++i)
        if (ds.connectedPlugins[i].id == source)
            return 2 + static_cast<int>(i);
    return -1;
}

bool bandSourceMissing(const ZavDrawState& ds, int b)
{
    b = std::clamp(b, 0, kMaxBands - 1);
    // A source can only be missing in the sharing edition.
    return ds.sharing && !ds.bandShmSource[b].empty() && sourceMenuActiveRow(ds, b) < 0;
}

} // namespace zavui
