#pragma once
// The multiband editor's controls: one table of cells per view (the overview and the zoomed band
// view) that drawing and hit testing both read. A cell is a control's id, its drawn rectangle (edges
// included), its shape, the parameter it edits, a presence rule and the editions that have it. A
// cell that is not present is neither drawn nor hit. Hit tests walk a view's cells topmost first.
// Cells that follow the crossovers (band strip buttons, crossover bars, band regions) are computed
// from the draw state by the functions below, from the same geometry the drawing uses. The popups
// keep their own cells. All functions are pure and may run on any thread.
#include "multiband/core/MultiBandParams.h"
#include "multiband/editor/BandOps.h"
#include "multiband/editor/OverviewLayout.h"
#include "multiband/editor/ZavDrawState.h"

#include <cstddef>
#include <cstdint>

namespace zavui {

// The two views; a view's cells are hit only while it is shown.
enum class View : std::uint8_t { Overview, Zoom };

enum class Shape : std::uint8_t { Rect, Circle };  // a circle fills the square r (centre, radius r.w / 2)

// When a cell is present. The zoomed view's rules read the zoomed band.
enum class When : std::uint8_t {
    Always,
    NameClosed,   // overview: the instance-name entry is closed
    TypeOn,       // zoom: the band's Type is not 0 (OFF)
    TypeOnHpOn,   // zoom: Type not 0 and the band's sidechain high-pass on
    Tube,         // zoom: Type 1
    VcaFet,       // zoom: Type 3 or 4
};

// What a cell's param means.
enum class ParamKind : std::uint8_t {
    None,
    Global,    // param is a parameter index
    Band,      // param is an EBandParam offset of the zoomed band: index BandParamIndex(band, param)
    BandLink,  // param is kWetDryLinkBand1: index param + band
};

// Editions a cell is in.
constexpr std::uint8_t kInPlain = 1;    // ZavJox
constexpr std::uint8_t kInSharing = 2;  // ZavJoxQel
constexpr std::uint8_t kInBoth = kInPlain | kInSharing;

struct Cell {
    std::int16_t id;
    Rect r;
    Shape shape;
    ParamKind kind;
    std::int16_t param;
    When when;
    std::uint8_t editions;
};

// ---- control ids -------------------------------------------------------------------------------

namespace ov {  // overview ids (hoverId)
constexpr int kPrevPreset = 0, kPresetName = 1, kNextPreset = 2, kSave = 3, kSlotA = 4, kSlotB = 5, kCopy = 6;
constexpr int kUndo = 7, kRedo = 8, kTooMuch = 9, kBypass = 10;
constexpr int kAutoGain = 11, kMixMaster = 12, kMidSide = 13, kAnalyser = 14;
constexpr int kSend = 15, kLatComp = 16, kBusLight = 17, kInstanceName = 18, kOutput = 19, kGrip = 20;
// The edition without sharing: Output 15, grip 16.
constexpr int kPlainOutput = 15, kPlainGrip = 16;
} // namespace ov

namespace zm {  // zoomed-view ids (zoomHoverId, zoomDragId)
constexpr int kTypeBase = 0;     // + Type value, 0..7
constexpr int kColumnBase = 10;  // + column, 10..18
constexpr int kSaturation = 20, kHarmonics = 21, kCharacter = 22;
constexpr int kHp = 30, kHpFreq = 31;
constexpr int kMute = 40, kSolo = 41, kBandBypass = 42, kSidechain = 44;
constexpr int kBack = 50;  // the "← BACK" button and the logo
constexpr int kTooMuch = 51;
constexpr int kLink = 61, kPlainLink = 60;  // Wet/Dry link: 61 with sharing, 60 without
} // namespace zm

// ---- the zoomed view's value columns and type row ----------------------------------------------

struct ZoomColumn {
    int offset;  // EBandParam
    const char* label;
    const char* unit;
    float min, max;
    bool decimals;
    bool logScale;  // placed on the parameter's logarithmic scale (Attack, Release)
    std::uint8_t r, g, b;
    float widthFactor;
};
constexpr int kZoomColumns = 9;
constexpr ZoomColumn kZoomSpecLines[kZoomColumns] = {
    {zavcore::kBandInputGain, "Input", " dB", -24, 24, true, false, 255, 85, 85, 1.0f},
    {zavcore::kBandThreshold, "Thresh", " dB", -60, 0, true, false, 255, 140, 0, 1.0f},
    {zavcore::kBandRatio, "Ratio", ":1", 1, 20, true, false, 0, 204, 221, 1.0f},
    {zavcore::kBandKnee, "Knee", " %", 0, 100, false, false, 255, 102, 153, 1.0f},
    {zavcore::kBandAttack, "Attack", " ms", 0.1f, 100, true, true, 102, 255, 102, 1.0f},
    {zavcore::kBandRelease, "Release", " ms", 10, 1000, false, true, 204, 102, 255, 1.0f},
    {zavcore::kBandMakeupGain, "Makeup", " dB", 0, 24, true, false, 255, 221, 51, 1.0f},
    {zavcore::kBandWet, "Wet", " %", 0, 100, false, false, 102, 221, 255, 0.5f},
    {zavcore::kBandDry, "Dry", " %", 0, 100, false, false, 204, 204, 204, 0.5f},
};
constexpr int kZoomRatioColumn = 2, kZoomAttackColumn = 4, kZoomReleaseColumn = 5;
constexpr int kZoomWetColumn = 7, kZoomDryColumn = 8;

// The value area the columns span.
constexpr Rect kZoomValueArea{16.0f, 88.0f, 1018.0f, 450.0f};
constexpr float kZoomColumnUnit = 127.25f;
// Left edge and width of column i: columns 0..3 from 16, 4..7 from 525, column 8 at 970.375.
constexpr float zoomColumnWidth(int i) { return kZoomColumnUnit * kZoomSpecLines[i].widthFactor; }
constexpr float zoomColumnX(int i)
{
    const int first = i < 4 ? 0 : (i < 8 ? 4 : 8);
    float x = first == 0 ? 16.0f : (first == 4 ? 525.0f : 970.375f);
    for (int k = first; k < i; ++k)
        x += zoomColumnWidth(k);
    return x;
}

// Type row: labels by button position (kUiToParam and kParamToUi map positions and Type values).
constexpr const char* kZoomTypeNames[8] = {"OFF", "TUBE", "OPT", "VCA", "FET", "DBR", "BUS", "DIGI"};
// Button position of a Type value (outside 0..7: position 0).
constexpr int typePosition(int type) { return type >= 0 && type < 8 ? kParamToUi[type] : 0; }

// The sidechain high-pass slider's track; the handle sits on it at 20 Hz .. 2 kHz.
constexpr Rect kHpTrack{60.0f, 583.0f, 140.0f, 4.0f};
constexpr float kHpMinHz = 20.0f, kHpMaxHz = 2000.0f;
// The zoomed view's header buttons: the logo and "← BACK" (both id 50; BACK lies on the overview's
// BYPASS) and "TOO MUCH !".
constexpr Rect kZoomLogoRect{18.0f, 9.0f, 32.0f, 32.0f};
constexpr Rect kZoomBackRect{968.0f, 14.0f, 54.0f, 24.0f};
constexpr Rect kZoomTooMuchRect{876.0f, 14.0f, 82.0f, 24.0f};
// The resize grip's corner (both views; the grip is tested before anything else).
constexpr Rect kGripRect{1033.0f, 623.0f, 17.0f, 17.0f};
// The colour knobs' centre line.
constexpr float kKnobCentreY = 594.0f;
constexpr float kKnobRadius = 22.0f;

// ---- the tables --------------------------------------------------------------------------------

namespace detail {
constexpr Cell cell(int id, Rect r, When when = When::Always, ParamKind kind = ParamKind::None, int param = -1,
                    std::uint8_t editions = kInBoth)
{
    return {static_cast<std::int16_t>(id), r, Shape::Rect, kind, static_cast<std::int16_t>(param), when, editions};
}
constexpr Cell top(int i, ParamKind kind = ParamKind::None, int param = -1)
{
    return cell(kTopButtons[i].id, Rect{kTopButtons[i].x, kTopButtonY, kTopButtons[i].w, kTopButtonH}, When::Always,
                kind, param);
}
constexpr Cell bottomCell(const BottomLayout& layout, int m, ParamKind kind, int param, std::uint8_t editions)
{
    return cell(layout.ids[m], bottomSwitch(layout, m), When::Always, kind, param, editions);
}
constexpr Cell knob(int id, float cx, int offset, When when)
{
    return {static_cast<std::int16_t>(id), Rect{cx - kKnobRadius, kKnobCentreY - kKnobRadius, 2 * kKnobRadius, 2 * kKnobRadius},
            Shape::Circle, ParamKind::Band, static_cast<std::int16_t>(offset), when, kInBoth};
}
constexpr Cell column(int i)
{
    return cell(zm::kColumnBase + i, Rect{zoomColumnX(i), kZoomValueArea.y, zoomColumnWidth(i), kZoomValueArea.h},
                When::TypeOn, ParamKind::Band, kZoomSpecLines[i].offset);
}
constexpr Cell typeButton(int position)
{
    return cell(zm::kTypeBase + kUiToParam[position], Rect{12.0f + 128.75f * position, 56.0f, 124.75f, 24.0f},
                When::Always, ParamKind::Band, zavcore::kBandCompType);
}
constexpr Cell bandButton(int id, int k, float w, int offset, std::uint8_t editions = kInBoth)
{
    return cell(id, Rect{914.0f + 32.0f * k, 576.0f, w, 20.0f}, When::TypeOn, ParamKind::Band, offset, editions);
}
} // namespace detail

// The overview's fixed controls, topmost first (none overlap). The band strip buttons, crossover
// bars and band regions lie under them and are tested after them (HitTestOverview).
constexpr Cell kOverviewCells[] = {
    detail::top(0), detail::top(1), detail::top(2), detail::top(3), detail::top(4), detail::top(5),
    detail::top(6), detail::top(7), detail::top(8), detail::top(9),
    detail::top(10, ParamKind::Global, zavcore::kGlobalBypass),
    // Bottom bar: the switches and the Output trim of each edition's bottom layout.
    detail::bottomCell(kBottomSharing, 0, ParamKind::Global, zavcore::kGlobalAutoMakeup, kInSharing),
    detail::bottomCell(kBottomSharing, 1, ParamKind::Global, zavcore::kGlobalMasterMode, kInSharing),
    detail::bottomCell(kBottomSharing, 2, ParamKind::Global, zavcore::kGlobalMidSide, kInSharing),
    detail::bottomCell(kBottomSharing, 3, ParamKind::None, -1, kInSharing),  // Send
    detail::bottomCell(kBottomSharing, 4, ParamKind::None, -1, kInSharing),  // Lat.Comp
    detail::bottomCell(kBottomSharing, 5, ParamKind::None, -1, kInSharing),  // Analyser
    detail::cell(kBottomSharing.trimId, outputTrim(kBottomSharing), When::Always, ParamKind::Global,
                 zavcore::kGlobalOutputGain, kInSharing),
    detail::bottomCell(kBottomPlain, 0, ParamKind::Global, zavcore::kGlobalAutoMakeup, kInPlain),
    detail::bottomCell(kBottomPlain, 1, ParamKind::Global, zavcore::kGlobalMasterMode, kInPlain),
    detail::bottomCell(kBottomPlain, 2, ParamKind::Global, zavcore::kGlobalMidSide, kInPlain),
    detail::bottomCell(kBottomPlain, 3, ParamKind::None, -1, kInPlain),  // Analyser
    detail::cell(kBottomPlain.trimId, outputTrim(kBottomPlain), When::Always, ParamKind::Global,
                 zavcore::kGlobalOutputGain, kInPlain),
    // The bus light (its dot and label) and the instance name as drawn: from 825 to 985, the
    // bottom bar's height.
    detail::cell(ov::kBusLight, Rect{781, 617, 40, 18}, When::Always, ParamKind::None, -1, kInSharing),
    detail::cell(ov::kInstanceName, kInstanceNameClip, When::NameClosed, ParamKind::None, -1, kInSharing),
    detail::cell(ov::kGrip, kGripRect, When::Always, ParamKind::None, -1, kInSharing),
    detail::cell(ov::kPlainGrip, kGripRect, When::Always, ParamKind::None, -1, kInPlain),
};

// The zoomed view's controls, topmost first: the header, then the Wet/Dry link over the columns it
// lies in, the columns, the type row and the row under the gain-reduction bar.
constexpr Cell kZoomCells[] = {
    detail::cell(zm::kBack, kZoomLogoRect),
    detail::cell(zm::kTooMuch, kZoomTooMuchRect),
    detail::cell(zm::kBack, kZoomBackRect),
    detail::cell(zm::kLink, Rect{959.375f, 88, 22, 17}, When::TypeOn, ParamKind::BandLink, zavcore::kWetDryLinkBand1,
                 kInSharing),
    detail::cell(zm::kPlainLink, Rect{959.375f, 88, 22, 17}, When::TypeOn, ParamKind::BandLink,
                 zavcore::kWetDryLinkBand1, kInPlain),
    detail::column(0), detail::column(1), detail::column(2), detail::column(3), detail::column(4),
    detail::column(5), detail::column(6), detail::column(7), detail::column(8),
    detail::typeButton(0), detail::typeButton(1), detail::typeButton(2), detail::typeButton(3),
    detail::typeButton(4), detail::typeButton(5), detail::typeButton(6), detail::typeButton(7),
    // The slider: its track widened by the largest handle and down to its frequency text.
    detail::cell(zm::kHpFreq, Rect{kHpTrack.x - 6, 574, kHpTrack.w + 12, 28}, When::TypeOnHpOn, ParamKind::Band,
                 zavcore::kBandHPFreq),
    detail::cell(zm::kHp, Rect{20, 576, 32, 18}, When::TypeOn, ParamKind::Band, zavcore::kBandHPEnabled),
    detail::knob(zm::kSaturation, 485, zavcore::kBandSaturation, When::Tube),
    detail::knob(zm::kHarmonics, 565, zavcore::kBandHarmonics, When::Tube),
    detail::knob(zm::kCharacter, 525, zavcore::kBandCharacter, When::VcaFet),
    detail::bandButton(zm::kMute, 0, 28, zavcore::kBandMute),
    detail::bandButton(zm::kSolo, 1, 28, zavcore::kBandSolo),
    detail::bandButton(zm::kBandBypass, 2, 28, zavcore::kBandBypass),
    detail::bandButton(zm::kSidechain, 3, 36, zavcore::kBandSCType, kInSharing),
    detail::bandButton(zm::kSidechain, 3, 28, zavcore::kBandSCType, kInPlain),
};

// ---- queries -----------------------------------------------------------------------------------

// The cells of a view.
struct CellSpan {
    const Cell* begin_;
    const Cell* end_;
    const Cell* begin() const { return begin_; }
    const Cell* end() const { return end_; }
};
CellSpan viewCells(View view);

// True when cell c is in the edition of ds and its presence rule holds for ds (the zoomed view's
// rules read band ds.zoomBand). A cell that is not present is neither drawn nor hit.
bool cellPresent(const Cell& c, const ZavDrawState& ds);
// True when (x, y) lies in c (edges included; circles by their radius).
bool cellContains(const Cell& c, float x, float y);
// The cell of id in view for ds's edition, present or not (null when the edition has none).
const Cell* findCell(View view, int id, bool sharing);
// The rectangle of that cell (a zero rectangle when there is none).
Rect cellRect(View view, int id, bool sharing);
// The Wet/Dry link's id in an edition (61 with sharing, 60 without).
constexpr int zoomLinkId(bool sharing) { return sharing ? zm::kLink : zm::kPlainLink; }
// The resize grip's id in an edition (20 with sharing, 16 without).
constexpr int gripId(bool sharing) { return sharing ? ov::kGrip : ov::kPlainGrip; }

// What lies under a point of the overview.
struct OverviewHit {
    enum class Kind : std::uint8_t { None, Control, BandButton, Crossover, Band };
    Kind kind = Kind::None;
    int id = -1;  // Control: overview id; BandButton: 10 x band + k (0 M, 1 S, 2 B); Crossover: 0..4; Band: 0..5
};
// The topmost present thing at (x, y) on the overview of ds: a control of kOverviewCells, a band
// strip button, a crossover bar (within 8 units of its x), else the band region or the band strip
// cell under the point (a band too narrow on the graph is reached through its cell).
OverviewHit HitTestOverview(const ZavDrawState& ds, float x, float y);
// The topmost present control of the zoomed view of band ds.zoomBand at (x, y), -1 for none.
int HitTestZoom(const ZavDrawState& ds, float x, float y);

// Band strip buttons: the rectangle of button k (0 M, 1 S, 2 B) of band b, and whether it is drawn
// (the band is active and its cell at least 40 units wide).
Rect bandButtonRect(const ZavDrawState& ds, int b, int k);
bool bandButtonPresent(const ZavDrawState& ds, int b);
// Band strip button 10 x band + k at (x, y), -1 for none.
int hitTestBandButton(const ZavDrawState& ds, float x, float y);
// Crossover bar within 8 units of x inside the graph (the first of 0 .. bands - 2), -1 for none.
int hitTestCrossover(const ZavDrawState& ds, float x, float y);
// The band whose region [left, right) on the graph holds x, when y lies in the graph; -1 otherwise.
int bandAt(const ZavDrawState& ds, float x, float y);
// The band whose strip cell holds (x, y), -1 for none.
int stripCellAt(const ZavDrawState& ds, float x, float y);

// Value column i: y of value v (linear, or logarithmic for Attack and Release; clamped to the
// value area; 538 when the column's range is empty), and the inverse (clamped to the column's range).
float columnYFromValue(int column, float v);
float columnValueFromY(int column, float y);
// Position 0..1 of v on column i's scale (not clamped): the hardware ranges use it too.
float columnFraction(int column, float v);
// The hardware ranges of the Ratio, Attack and Release columns for band's Type (Disabled below 0,
// DBR above 7) on the columns' own scales, into ds's hwRange fields; the other columns have none.
void fillZoomRanges(ZavDrawState& ds, int band);
// The sidechain high-pass slider: handle x of a frequency, and the frequency at x (20 Hz .. 2 kHz).
float hpXFromFreq(float hz);
float hpFreqFromX(float x);
// The colour-knob cell (20, 21, 22) present for a Type value at (x, y), -1 for none.
int knobAt(int type, float x, float y);

// The sidechain source menu opened at (x, y) with rows rows: its panel, moved up to end at 616 and
// left to x 890 when it would leave the canvas.
struct SourceMenu {
    Rect panel;
    int rows;
};
constexpr float kSourceMenuWidth = 148.0f, kSourceMenuRow = 22.0f;
SourceMenu placeSourceMenu(float x, float y, int rows);
// Rows of the menu of ds: "Off", "DAW Sidechain" and one per instance on the bus.
int sourceMenuRows(const ZavDrawState& ds);
// The row of the menu at (x, y), -1 outside its rows.
int sourceMenuRowAt(const SourceMenu& menu, float x, float y);
// True when band b listens to a bus instance that is no longer on the bus: its menu marks no row
// and its SC button reads "SHM" unlit.
bool bandSourceMissing(const ZavDrawState& ds, int b);
// The row marked active for band b: Off 0, DAW 1, 2 + the instance's index; -1 when the chosen
// instance left the bus (bandSourceMissing).
int sourceMenuActiveRow(const ZavDrawState& ds, int b);
// Where the sidechain button opens the menu.
constexpr float kSourceMenuOpenX = 1010.0f, kSourceMenuOpenY = 598.0f;

} // namespace zavui
