/*
 * Answers layout questions from the constexpr per-edition cell tables: which table applies,
 * whether a cell is present for a DrawState, where it sits and which control lies under a point.
 * FindCell, HitControl and HitTest scan the edition's table in order, and the first match wins.
 * Ids that differ by edition, such as the high-pass slider, appear once in each table. The
 * hit-record builders turn present cells into slider and knob records. The remaining functions
 * return tooltip text and keep the sidechain menu and the numeric entry box inside the canvas.
 */
#include "singleband/editor/JoxLayout.h"

#include "singleband/editor/JoxDrawState.h"

#include <algorithm>

namespace joxui {

Layout LayoutOf(Edition edition)
{
    // Any value other than Jox, JoxQel included, gets the sharing table.
    if (edition == Edition::Jox)
        return {kJoxLayout.data(), kJoxLayout.size()};
    return {kJoxQelLayout.data(), kJoxQelLayout.size()};
}

const Cell* FindCell(Edition edition, int id)
{
    for (const Cell& c : LayoutOf(edition))
        if (c.id == id)
            return &c;
    return nullptr;
}

bool CellPresent(const Cell& cell, const DrawState& s)
{
    switch (cell.when) {
    case When::Always: return true;
    case When::TypeOn:
    // BottomRow shares the TypeOn rule; only CellRect treats it differently.
    case When::BottomRow: return s.compType != 0;
    case When::TypeOnHpOn: return s.compType != 0 && s.hpOn;
    case When::Tube: return s.compType == 1;
    case When::VcaFet: return s.compType == 3 || s.compType == 4;
    case When::BalanceView: return s.balanceOn;
    // Type 0 hides every column, and type 5 hides only the Release column.
    case When::Column: return s.compType != 0 && !(s.compType == 5 && cell.param == joxcore::kRelease);
    }
    // Reached only for a When value outside the listed ones.
    return false;
}

Rect CellRect(const Cell& cell, const DrawState& s)
{
    Rect r = cell.r;
    // For example, the Mid/Side cell moves from y 524 to 529 while the Balance view is on.
    if (cell.when == When::BottomRow && s.balanceOn)
        r.y += area::kBalanceRowShift;
    return r;
}

Rect ControlRect(Edition edition, int id, const DrawState& s)
{
    const Cell* c = FindCell(edition, id);
    // Presence is not checked here, so a cell that is currently hidden still reports its
    // rectangle.
    return c ? CellRect(*c, s) : Rect{};
}

bool HitControl(Edition edition, int id, const DrawState& s, float x, float y)
{
    const Cell* c = FindCell(edition, id);
    // Presence is checked first, and then the cell's shape decides, so a knob is hit within its
    // radius rather than its square.
    return c && CellPresent(*c, s) && tvkit::ShapeContains(c->shape, CellRect(*c, s), x, y);
}

int HitTest(Edition edition, const DrawState& s, float x, float y)
{
    // Presence and the shifted rectangle are passed as callbacks, so hover testing applies the
    // same rules that drawing uses.
    const Cell* c = tvkit::HitTopmost(
        LayoutOf(edition), x, y, [&s](const Cell& cell) { return CellPresent(cell, s); },
        [&s](const Cell& cell) { return CellRect(cell, s); });
    return c ? c->id : -1;
}

void buildSpecLineHits(const DrawState& s, SliderHitInfo* hits, int& count)
{
    for (const Cell& c : LayoutOf(s.edition)) {
        // count is not reset: records are appended after any already in hits, and appending stops
        // at 12.
        if (c.when != When::Column || count >= kMaxSpecLineHits || !CellPresent(c, s))
            continue;
        hits[count++] = {c.r.x, c.r.y, c.r.w, c.r.h, c.id, c.param};
    }
}

void buildKnobHits(const DrawState& s, KnobHitInfo* hits, int& count)
{
    count = 0;
    for (const Cell& c : LayoutOf(s.edition)) {
        if (c.shape != Shape::Circle || !CellPresent(c, s))
            continue;
        // The centre is recovered from the stored square: the Saturation knob's square {406, 521,
        // 28, 28} gives radius 14 and centre (420, 535); every knob record gets the range 0..100.
        const float radius = c.r.w / 2;
        hits[count++] = {c.r.x + radius, c.r.y + radius, radius, c.id, c.param, 0.0f, 100.0f};
    }
}

const char* TooltipText(int id)
{
    struct Tip {
        int id;
        const char* text;
    };
    static constexpr Tip kTips[] = {
        {0, "Input Gain \u2014 adjust signal level before compression"},
        {1, "Threshold \u2014 level above which compression starts"},
        {2, "Ratio \u2014 amount of compression applied"},
        {3, "Knee \u2014 softens the transition into compression"},
        {4, "Attack \u2014 how fast the compressor reacts to peaks"},
        {5, "Release \u2014 how fast the compressor recovers"},
        {6, "Makeup Gain \u2014 compensate for level lost during compression"},
        {7, "Wet \u2014 compressed signal level (parallel compression)"},
        {8, "Dry \u2014 uncompressed signal level (parallel compression)"},
        {9, "Output \u2014 final trim applied after Dry/Wet mix"},
        {10, "HP Freq \u2014 high-pass filter on sidechain (removes low-end pumping)"},
        {11, "Saturation \u2014 adds harmonic warmth"},
        {12, "Harmonics \u2014 controls harmonic overtone intensity"},
        {13, "Character \u2014 adjusts the tonal color of the compressor"},
        {100, "Bypass \u2014 disable all processing"},
        {101, "HP Enable \u2014 toggle sidechain high-pass filter"},
        {102, "Auto-Gain \u2014 automatically compensate output level"},
        {103, "Mix/Master \u2014 Mix: oversample saturation only, Master: full chain 4x"},
        {104, "Stereo Unlink \u2014 0%=linked stereo, 100%=independent L/R"},
        {105, "Mid/Side \u2014 compress mid and side channels separately"},
        {106, "A/B \u2014 switch between two parameter snapshots"},
        {107, "A/B \u2014 switch between two parameter snapshots"},
        {108, "Copy \u2014 copy current slot parameters to the other slot"},
        {109, "Undo \u2014 restore previous parameter state (Ctrl+Z)"},
        {110, "Redo \u2014 restore next parameter state (Ctrl+Shift+Z)"},
        {111, "Wet/Dry Link \u2014 Mix-knob mode: moving one moves the other (Wet+Dry=100%)"},
        {120, "Send \u2014 write post-compression audio to shared memory for other plugins"},
        {121, "Lat.Comp \u2014 align SHM sidechain audio using DAW timeline positions"},
        {122, "Sidechain \u2014 click to select source (Off, DAW, or SHM plugin)"},
        {123, "Double-click to rename this plugin instance"},
        {200, "OFF \u2014 bypass compression"},
        {201, "Tube \u2014 vari-mu (warm, progressive ratio, H2-dom)"},
        {202, "Optical \u2014 opto-cell (smooth, biphasic release)"},
        {203, "VCA \u2014 solid-state (clean, ratio-adaptive knee)"},
        {204, "FET \u2014 JFET (program-dep attack, hard knee, grab character)"},
        {205, "Bus \u2014 auto-release (glue, no pumping on transients)"},
        {206, "Digital \u2014 clean digital compressor (no coloration)"},
        {207, "DBR \u2014 diode bridge (transformer warmth + LF shelf)"},
        {300, "Sidechain \u2014 Off or DAW external sidechain input"},
        {301, "Sidechain \u2014 Off or DAW external sidechain input"},
        {500, "Too Much ! \u2014 enable flashy visual effects"},
        {501, "Spectrum \u2014 static frequency spectrum display"},
        {502, "Waterfall \u2014 scrolling time-frequency spectrogram"},
        {503, "Graph \u2014 oscilloscope-style scrolling waveforms"},
        {504, "Balance \u2014 tonal balance and crest factor display"},
        {505, "Avg Time \u2014 averaging window for balance/crest analysis"},
        {506, "None \u2014 disable all analyzers to save CPU"},
        {600, "Previous preset"},
        {601, "Click to browse presets"},
        {602, "Next preset"},
        {603, "Save current settings as a user preset"},
        {997, "Click to toggle subtitle"},
        {999, "Drag to resize the plugin window"},
    };
    // Linear search; ids without an entry fall through to the empty string.
    for (const Tip& t : kTips)
        if (t.id == id)
            return t.text;
    return "";
}

DropdownBox ScDropdownBox(float x, float y, int entries)
{
    DropdownBox b;
    // Two fixed rows plus one per bus entry; a negative count adds none.
    b.rows = 2 + std::max(0, entries);
    b.w = kDropdownWidth;
    // 8 units of padding are added: 3 entries give 5 rows and 22 * 5 + 8 = 118.
    b.h = kDropdownRowHeight * static_cast<float>(b.rows) + 8;
    // A menu that would pass x 908 snaps to 760, which is 908 - 148, so its right edge lands on
    // 908; otherwise its left edge is at least 12.
    b.x = x + kDropdownWidth > 908 ? 760 : std::max(12.0f, x);
    // The menu is lifted to end at y 540 (opened at y 480 with h 118 it moves to 422); its top is
    // not clamped.
    b.y = y + b.h > 540 ? 540 - b.h : y;
    return b;
}

int ScDropdownRowAt(const DropdownBox& b, float px, float py)
{
    if (!Rect{b.x, b.y, b.w, b.h}.contains(px, py))
        return -1;
    // Rows start 4 units below the top: py = b.y + 30 gives 26 / 22, which is row 1. Truncation
    // toward zero puts the top padding on row 0, and the bottom padding yields rows, which is
    // rejected.
    const int row = static_cast<int>((py - 4 - b.y) / kDropdownRowHeight);
    return row >= 0 && row < b.rows ? row : -1;
}

EntryBox EntryBoxAt(float x, float y)
{
    EntryBox e;
    // The 100 x 24 box sits 50 left of and 30 above the click, clamped so it stays within x
    // 12..908 and y 2..578.
    const float bx = std::clamp(x - 50, 12.0f, 808.0f);
    const float by = std::clamp(y - 30, 2.0f, 554.0f);
    e.box = {bx, by, 100, 24};
    e.textX = bx + 6;
    // The clip strip is inset 4 units on each side, so text is cut at 92 units of width.
    e.clip = {bx + 4, by, 92, 24};
    e.textY = by + 12;
    return e;
}

} // namespace joxui
