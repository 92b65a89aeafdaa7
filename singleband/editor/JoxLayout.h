#pragma once
// The single-band editor's layout: one table of control cells per edition, read by the drawing
// (every control is drawn at its cell) and by hit testing (every control is hit at its cell), the
// value-column table, the type-button order, the tooltip texts and the geometry of the popups.
// All coordinates are units of the 920 x 580 canvas, origin top left. The table follows the
// editor kit's cell pattern (topmost first, presence rules, one table for drawing and hitting).
#include "editorkit/LayoutCell.h"
#include "editorkit/PresetBrowser.h"
#include "singleband/core/JoxParams.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace joxui {

struct DrawState;

// The two single-band editions: without sharing (Jox) and with sharing (JoxQel).
enum class Edition : uint8_t { Jox = 1, JoxQel = 2 };

// Control ids (hover, active and click ids).
namespace id {
constexpr int kHpFreq = 10, kSaturation = 11, kHarmonics = 12, kCharacter = 13;
constexpr int kBypass = 100, kHp = 101, kAutoGain = 102, kMixMaster = 103, kUnlink = 104, kMidSide = 105;
constexpr int kSlotA = 106, kSlotB = 107, kCopy = 108, kUndo = 109, kRedo = 110, kWetDryLink = 111;
constexpr int kSend = 120, kLatComp = 121, kSourceBox = 122, kInstanceName = 123;
constexpr int kTypeBase = 200;  // + Type value
constexpr int kScOff = 300, kScDaw = 301;
constexpr int kTooMuch = 500, kSpectro = 501, kGeyser = 502, kGraph = 503, kBalance = 504, kAvgSlider = 505,
              kNone = 506;
constexpr int kPrevPreset = 600, kPresetName = 601, kNextPreset = 602, kSave = 603;
constexpr int kLogo = 997, kGrip = 999;
} // namespace id

using tvkit::Rect;
using tvkit::Shape;

// When a cell is present (drawn and hit).
enum class When : uint8_t {
    Always,
    TypeOn,        // Type not Disabled
    TypeOnHpOn,    // Type not Disabled and the sidechain high-pass on
    Tube,          // Type 1
    VcaFet,        // Type 3 or 4
    BalanceView,   // Balance view selected
    BottomRow,     // Type not Disabled; 5 units lower while the Balance view is selected
    Column,        // a value column: Type not Disabled; the Release column is absent under Bus
};

constexpr uint8_t kInJox = static_cast<uint8_t>(Edition::Jox);
constexpr uint8_t kInJoxQel = static_cast<uint8_t>(Edition::JoxQel);
constexpr uint8_t kInBoth = kInJox | kInJoxQel;

// One control: its id, rectangle (for a circle the square around it), shape, edited parameter
// (-1 none), presence rule and the editions that have it.
using Cell = tvkit::Cell<When>;

// One value column (the ten main controls laid over the analyser display).
struct SpecLine {
    int paramIdx;
    int slot;  // column index, also its control id
    const char* label;
    const char* unit;
    float min, max;
    int decimals;
    uint8_t r, g, b;
    float widthFactor;
};

constexpr int kNumSpecLines = 10;
constexpr SpecLine kSpecLines[kNumSpecLines] = {
    {joxcore::kInputGain, 0, "Input", " dB", -24, 24, 1, 255, 85, 85, 1.0f},
    {joxcore::kThreshold, 1, "Thresh", " dB", -60, 0, 1, 255, 140, 0, 1.0f},
    {joxcore::kRatio, 2, "Ratio", ":1", 1, 20, 1, 0, 204, 221, 1.0f},
    {joxcore::kKnee, 3, "Knee", " %", 0, 100, 0, 255, 102, 153, 1.0f},
    {joxcore::kAttack, 4, "Attack", " ms", 0.1f, 100, 1, 102, 255, 102, 1.0f},
    {joxcore::kRelease, 5, "Release", " ms", 10, 1000, 0, 204, 102, 255, 1.0f},
    {joxcore::kMakeupGain, 6, "Makeup", " dB", 0, 24, 1, 255, 221, 51, 1.0f},
    {joxcore::kWet, 7, "Wet", " %", 0, 100, 0, 102, 221, 255, 0.5f},
    {joxcore::kDry, 8, "Dry", " %", 0, 100, 0, 204, 204, 204, 0.5f},
    {joxcore::kOutputGain, 9, "Output", " dB", -24, 24, 1, 255, 204, 68, 0.5f},
};
constexpr int kRatioColumn = 2, kAttackColumn = 4, kReleaseColumn = 5, kWetColumn = 7, kDryColumn = 8;

// Labels of the type buttons in button order, and the two mappings between button position and Type value.
constexpr const char* kTypeNames[8] = {"OFF", "TUBE", "OPT", "VCA", "FET", "DBR", "BUS", "DIGI"};
constexpr int kCompTypeUiToParam[8] = {0, 1, 2, 3, 4, 7, 5, 6};
constexpr int kCompTypeParamToUi[8] = {0, 1, 2, 3, 4, 6, 7, 5};

// Fixed areas that are drawn but never hit.
namespace area {
constexpr float kCanvasW = 920, kCanvasH = 580;
constexpr Rect kCanvas{0, 0, 920, 580};
constexpr Rect kTopBar{12, 8, 896, 38};
constexpr Rect kDisplay{16, 128, 888, 310};
constexpr Rect kGrBar{12, 444, 896, 20};
constexpr float kMiniMeterX = 232, kMiniMeterW = 50, kInMeterY = 20, kOutMeterY = 26;
constexpr Rect kGrMeter{298, 20, 50, 10};
constexpr float kBalanceRowShift = 5;  // the bottom-right buttons move down while the Balance view is on
} // namespace area

// Column geometry: left edge and width of value column i (the ten columns fill x 16..904).
constexpr float ColumnWidth(int i) { return kSpecLines[i].widthFactor / 8.5f * area::kDisplay.w; }
constexpr float ColumnX(int i)
{
    float x = area::kDisplay.x;
    for (int k = 0; k < i; ++k)
        x += ColumnWidth(k);
    return x;
}

namespace detail {
constexpr Cell cell(int id, float x, float y, float w, float h, int param = -1, When when = When::Always,
                    uint8_t ed = kInBoth)
{
    return {static_cast<int16_t>(id), {x, y, w, h}, Shape::Rect, static_cast<int16_t>(param), when, ed};
}
constexpr Cell knob(int id, float cx, float cy, float r, int param, When when)
{
    return {static_cast<int16_t>(id), {cx - r, cy - r, 2 * r, 2 * r}, Shape::Circle, static_cast<int16_t>(param),
            when, kInBoth};
}
constexpr Cell column(int i)
{
    return {static_cast<int16_t>(kSpecLines[i].slot), {ColumnX(i), area::kDisplay.y, ColumnWidth(i), area::kDisplay.h},
            Shape::Rect, static_cast<int16_t>(kSpecLines[i].paramIdx), When::Column, kInBoth};
}
constexpr Cell typeButton(int i)
{
    return cell(id::kTypeBase + kCompTypeUiToParam[i], 12 + 112.5f * i, 58, 108.5f, 26, joxcore::kCompressorType);
}
constexpr Cell analysisButton(int i, int id)
{
    return cell(id, 617 + 59.0f * i, 92, 55, 22);
}
} // namespace detail

// Every control of both editions in the order hover testing tries them (the first cell that
// contains the point wins). Drawing looks its controls up here by id.
constexpr Cell kAllCells[] = {
    detail::cell(id::kWetDryLink, ColumnX(kDryColumn) - 11, 128, 22, 17, joxcore::kWetDryLink, When::TypeOn),
    detail::column(0), detail::column(1), detail::column(2), detail::column(3), detail::column(4),
    detail::column(5), detail::column(6), detail::column(7), detail::column(8), detail::column(9),
    detail::knob(id::kSaturation, 420, 535, 14, joxcore::kSaturation, When::Tube),
    detail::knob(id::kHarmonics, 500, 535, 14, joxcore::kHarmonics, When::Tube),
    detail::knob(id::kCharacter, 460, 535, 14, joxcore::kCharacter, When::VcaFet),
    detail::cell(id::kBypass, 838, 14, 54, 24, joxcore::kBypass),
    detail::cell(id::kTooMuch, 746, 14, 82, 24),
    detail::analysisButton(0, id::kNone), detail::analysisButton(1, id::kSpectro),
    detail::analysisButton(2, id::kGraph), detail::analysisButton(3, id::kGeyser),
    detail::analysisButton(4, id::kBalance),
    detail::cell(id::kPrevPreset, 362, 14, 20, 24),
    detail::cell(id::kPresetName, 384, 14, 101, 24),
    detail::cell(id::kNextPreset, 487, 14, 20, 24),
    detail::cell(id::kSave, 511, 14, 36, 24),
    detail::cell(id::kSlotA, 551, 14, 22, 24),
    detail::cell(id::kSlotB, 575, 14, 22, 24),
    detail::cell(id::kCopy, 599, 14, 36, 24),
    detail::cell(id::kUndo, 641, 14, 22, 24),
    detail::cell(id::kRedo, 665, 14, 22, 24),
    // The averaging slider: track 724, 517, 180, 6; hit band 513..527 around it.
    detail::cell(id::kAvgSlider, 724, 513, 180, 14, joxcore::kBalanceAvg, When::BalanceView),
    detail::typeButton(0), detail::typeButton(1), detail::typeButton(2), detail::typeButton(3),
    detail::typeButton(4), detail::typeButton(5), detail::typeButton(6), detail::typeButton(7),
    detail::cell(id::kSourceBox, 82, 92, 80, 22, joxcore::kSidechainType, When::Always, kInJoxQel),
    detail::cell(id::kScOff, 82, 92, 60, 22, joxcore::kSidechainType, When::Always, kInJox),
    detail::cell(id::kScDaw, 146, 92, 60, 22, joxcore::kSidechainType, When::Always, kInJox),
    detail::cell(id::kInstanceName, 148, 546, 120, 16, -1, When::Always, kInJoxQel),
    // The high-pass slider cell is its track (x 74..214) widened by the handle's radius 7 on every
    // side, centred on the handle's y: 523 with sharing, 535 without.
    detail::cell(id::kHpFreq, 67, 516, 154, 14, joxcore::kHighPassFreq, When::TypeOnHpOn, kInJoxQel),
    detail::cell(id::kHpFreq, 67, 528, 154, 14, joxcore::kHighPassFreq, When::TypeOnHpOn, kInJox),
    detail::cell(id::kHp, 12, 514, 50, 18, joxcore::kHighPassEnabled, When::TypeOn, kInJoxQel),
    detail::cell(id::kHp, 12, 524, 50, 22, joxcore::kHighPassEnabled, When::TypeOn, kInJox),
    detail::cell(id::kMidSide, 640, 524, 40, 22, joxcore::kMidSide, When::BottomRow),
    detail::cell(id::kUnlink, 686, 524, 70, 22, joxcore::kStereoUnlink, When::BottomRow),
    detail::cell(id::kMixMaster, 762, 524, 70, 22, joxcore::kMasterMode, When::BottomRow),
    detail::cell(id::kAutoGain, 838, 524, 70, 22, joxcore::kAutoMakeup, When::BottomRow),
    detail::cell(id::kSend, 12, 545, 55, 18, -1, When::Always, kInJoxQel),
    detail::cell(id::kLatComp, 73, 545, 55, 18, -1, When::Always, kInJoxQel),
    detail::cell(id::kLogo, 20, 11, 28, 28),
    detail::cell(id::kGrip, 903, 563, 17, 17),
};

namespace detail {
constexpr std::size_t countIn(uint8_t mask)
{
    std::size_t n = 0;
    for (const Cell& c : kAllCells)
        if (c.editions & mask)
            ++n;
    return n;
}
template <uint8_t Mask>
constexpr std::array<Cell, countIn(Mask)> cellsOf()
{
    std::array<Cell, countIn(Mask)> out{};
    std::size_t n = 0;
    for (const Cell& c : kAllCells)
        if (c.editions & Mask)
            out[n++] = c;
    return out;
}
} // namespace detail

// The layout table of each edition.
constexpr auto kJoxLayout = detail::cellsOf<kInJox>();
constexpr auto kJoxQelLayout = detail::cellsOf<kInJoxQel>();

// A view of one edition's table.
struct Layout {
    const Cell* cells;
    std::size_t count;
    const Cell* begin() const { return cells; }
    const Cell* end() const { return cells + count; }
};

// The layout table of an edition. Any thread.
Layout LayoutOf(Edition edition);
// The cell of control id in an edition's table, or nullptr. Any thread.
const Cell* FindCell(Edition edition, int id);
// Whether a cell is present for the state (Type, high-pass, selected view). Any thread.
bool CellPresent(const Cell& cell, const DrawState& s);
// A cell's rectangle for the state (the bottom-right row moves while the Balance view is on). Any thread.
Rect CellRect(const Cell& cell, const DrawState& s);
// Rectangle of control id for the state; a zero rectangle when the edition has no such control. Any thread.
Rect ControlRect(Edition edition, int id, const DrawState& s);
// True when control id is present and contains (x, y) (circles by their radius). Any thread.
bool HitControl(Edition edition, int id, const DrawState& s, float x, float y);
// The first present control of the table that contains (x, y), or -1. Any thread.
int HitTest(Edition edition, const DrawState& s, float x, float y);

// Hit record of one value column.
struct SliderHitInfo {
    float x, y, width, height;
    int slot;
    int paramIdx;
};
// Hit record of one small knob.
struct KnobHitInfo {
    float x, y, radius;
    int hoverId;
    int paramIdx;
    float min, max;
};
constexpr int kMaxSpecLineHits = 12;
// Appends one record per present value column (Release is absent under Bus) while count < 12. Any thread.
void buildSpecLineHits(const DrawState& s, SliderHitInfo* hits, int& count);
// Sets count to 0, then appends the knobs of the state's Type. Any thread.
void buildKnobHits(const DrawState& s, KnobHitInfo* hits, int& count);

// Tooltip text of a control id, or an empty string. Any thread.
const char* TooltipText(int id);

// Sidechain source menu: placement of a menu of `entries` bus instances opened at (x, y).
struct DropdownBox {
    float x, y, w, h;
    int rows;
};
constexpr float kDropdownWidth = 148, kDropdownRowHeight = 22;
// Where the source menu opened at (x, y) sits (kept inside x 12..908, ending by y 540). Any thread.
DropdownBox ScDropdownBox(float x, float y, int entries);
// Menu row under (px, py), or -1 outside the menu. Any thread.
int ScDropdownRowAt(const DropdownBox& box, float px, float py);

// Preset browser panel: x 362, y 42, 220 wide, at most 370 high; rows from y 44 - scroll.
namespace browser {
constexpr float kX = 362, kY = 42, kW = 220, kMaxH = 370;
constexpr float kCategoryRowH = 16, kPresetRowH = 20, kTopPad = 2;
constexpr float kDeleteMarkX = 552;  // a user row's delete mark: its part from here on
} // namespace browser
// The browser's geometry for the kit's row logic (4 + 16 per category + 20 per preset, cut at 370).
constexpr tvkit::BrowserGeometry kBrowserGeometry{browser::kX,    browser::kY,           browser::kW,
                                                  browser::kMaxH, browser::kCategoryRowH, browser::kPresetRowH,
                                                  browser::kTopPad, browser::kDeleteMarkX};

// Save and delete dialogs.
namespace dialog {
constexpr Rect kSavePanel{330, 240, 260, 100};
constexpr Rect kSaveText{342, 270, 236, 24};
constexpr Rect kSaveTextClip{346, 270, 228, 24};
constexpr Rect kSaveOk{384, 308, 70, 22};
constexpr Rect kSaveCancel{466, 308, 70, 22};
constexpr Rect kDeletePanel{320, 245, 280, 90};
constexpr Rect kDeleteOk{374, 303, 80, 22};
constexpr Rect kDeleteCancel{466, 303, 80, 22};
constexpr Rect kRenameBox{144, 525, 208, 34};
} // namespace dialog

// Numeric entry box opened at (x, y): the box kept inside the canvas, where its text starts, its
// clip strip and its text's middle line.
struct EntryBox {
    Rect box;
    float textX;
    Rect clip;
    float textY;
};
// Geometry of the entry box opened at (x, y). Any thread.
EntryBox EntryBoxAt(float x, float y);

} // namespace joxui
