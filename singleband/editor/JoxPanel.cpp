/*
 * Draws the compressor editor's whole panel onto a tvui Canvas from one DrawState, plus the
 * current hover and active control ids. The panel is split into a static part (background, grid,
 * controls) and a dynamic part (meters, analyser view, value columns, particles, dialogs, tooltip,
 * bypass veil). drawPanelCached keeps the static part in a layer keyed by a hash of the state it
 * depends on, and keeps the analyser view in a second layer. It covers grid labels that the value
 * columns would overlap using a third, label-free copy of the display. drawUI draws everything
 * directly each frame. Both paths first compute a bitmask of grid labels met by the value columns,
 * which later steps use to leave those labels out.
 */
#include "singleband/editor/JoxPanel.h"

#include "editorkit/TextFields.h"
#include "singleband/editor/JoxWidgets.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

namespace joxui {

using tvui::Canvas;
using tvui::Color;

namespace {

// Centred on both axes, so a label drawn at a rectangle's centre point sits in the middle of the
// control.
constexpr int kCentre = tvui::AlignCenter | tvui::AlignMiddle;

// Resolves a control id to its rectangle for the current edition, so the same id can sit at
// different places in the two editions.
Rect cellOf(const DrawState& s, int id)
{
    return ControlRect(s.edition, id, s);
}

float centreX(const Rect& r)
{
    return r.x + r.w / 2;
}

float centreY(const Rect& r)
{
    return r.y + r.h / 2;
}

// Clamps the alpha to 0..255 and stores it as a fraction, e.g. 128 becomes about 0.502;
// out-of-range values saturate instead of wrapping.
Color withAlpha(Color c, int alpha)
{
    c.a = static_cast<float>(std::clamp(alpha, 0, 255)) / 255.0f;
    return c;
}

// A switch: a plain button, filled again with its on-colour while on; white (or onLabel) label when on.
void drawSwitch(Canvas& vg, const Rect& r, float radius, bool hovered, bool on, Color onColour, float labelSize,
                const char* label, Color onLabel = colour::kWhite)
{
    // The base button is always drawn first so its hover state shows; the on-colour then paints
    // over it completely.
    drawButton(vg, r, radius, hovered);
    if (on)
        fillRounded(vg, r, radius, onColour);
    drawText(vg, labelSize, kCentre, on ? onLabel : colour::kGrey, centreX(r), centreY(r), label);
}

// A top-bar button whose label turns accent while hovered.
void drawTopButton(Canvas& vg, const Rect& r, bool hovered, float labelSize, const char* label)
{
    drawButton(vg, r, 6, hovered);
    drawText(vg, labelSize, kCentre, hovered ? colour::kAccent : colour::kGrey, centreX(r), centreY(r), label);
}

void drawPresetSelector(Canvas& vg, const DrawState& s, int hoverId)
{
    drawTopButton(vg, cellOf(s, id::kPrevPreset), hoverId == id::kPrevPreset, 12, "<");
    const Rect name = cellOf(s, id::kPresetName);
    drawButton(vg, name, 6, hoverId == id::kPresetName);
    // The name cut with an ellipsis inside its button, the modified mark kept before it.
    vg.fontSize(12);
    // The width allowed is the button less 8 units of padding. The measuring lambda gives 0 for an
    // empty slice, and otherwise asks the canvas for the advance at the size set just above.
    const std::string text = tvkit::ShownPresetName(s.presetName, s.presetModified, name.w - 8,
                                                    [&vg](const char* t, std::size_t n) {
                                                        return n == 0 ? 0.0f : vg.textBounds(0, 0, t, t + n, nullptr);
                                                    });
    drawText(vg, 12, kCentre, colour::kLight, centreX(name), centreY(name), text.c_str());
    drawTopButton(vg, cellOf(s, id::kNextPreset), hoverId == id::kNextPreset, 12, ">");
    drawTopButton(vg, cellOf(s, id::kSave), hoverId == id::kSave, 9, "SAVE");
}

void drawHistoryButtons(Canvas& vg, const DrawState& s, int hoverId)
{
    drawSwitch(vg, cellOf(s, id::kSlotA), 6, hoverId == id::kSlotA, s.activeSlot == 0, colour::kGreen, 10, "A");
    drawSwitch(vg, cellOf(s, id::kSlotB), 6, hoverId == id::kSlotB, s.activeSlot == 1, colour::kGreen, 10, "B");
    // The copy label shows the direction from the active slot to the other one, so it reads A>B
    // only while slot A is active.
    drawTopButton(vg, cellOf(s, id::kCopy), hoverId == id::kCopy, 8, s.activeSlot == 0 ? "A>B" : "B>A");
    drawTopButton(vg, cellOf(s, id::kUndo), hoverId == id::kUndo, 12, "\u2190");
    drawTopButton(vg, cellOf(s, id::kRedo), hoverId == id::kRedo, 12, "\u2192");
}

void drawTooMuchSwitch(Canvas& vg, const DrawState& s, int hoverId)
{
    const Rect r = cellOf(s, id::kTooMuch);
    // When off, the switch is a plain outlined button; the remaining path runs only when on and
    // grows brighter with the reduction.
    if (!s.tooMuchOn) {
        drawButton(vg, r, 12, hoverId == id::kTooMuch);
        strokeRounded(vg, r, 12, 1, colour::kOutline);
        drawText(vg, 10, kCentre, colour::kGrey, centreX(r), centreY(r), "TOO MUCH !");
        return;
    }
    // The intensity t follows gain reduction up to 12 dB. For example, 6 dB gives t = 0.5, an
    // outer glow alpha of (0.5+1)*60 = 90, a top green of 221+17 = 238 and a highlight alpha of
    // 40.
    const float t = std::clamp(s.grDb() / 12.0f, 0.0f, 1.0f);
    vg.beginPath();
    // The glow path extends 8 units past the switch on every side, so the soft gradient can fade
    // out beyond its edge.
    vg.roundedRect(r.x - 8, r.y - 8, r.w + 16, r.h + 16, 18);
    vg.fillPaint(Canvas::boxGradient(r.x - 4, r.y - 4, r.w + 8, r.h + 8, 14, 12,
                                     rgb(0, 255, 136, static_cast<int>((t + 1) * 60)), rgb(0, 255, 136, 0)));
    vg.fill();
    vg.beginPath();
    vg.roundedRect(r.x, r.y, r.w, r.h, 12);
    vg.fillPaint(Canvas::linearGradient(0, r.y, 0, r.y + r.h, rgb(0, static_cast<int>(221 + 34 * t), 102),
                                        rgb(0, 170, 68)));
    vg.fill();
    fillRounded(vg, {r.x + 1, r.y + 1, r.w - 2, 12}, 11, rgb(255, 255, 255, static_cast<int>(30 + 20 * t)));
    strokeRounded(vg, r, 12, 1, rgb(0, 255, 136, 128));
    drawText(vg, 10, kCentre, colour::kWhite, centreX(r), centreY(r), "TOO MUCH !");
}

// Converts a linear peak to dB, flooring tiny or non-positive values at -60 so log10 never sees
// zero. For example, 0.5 gives about -6.02 dB.
float meterDb(float linear)
{
    return linear > 0.0001f ? 20.0f * std::log10(linear) : -60.0f;
}

void drawMeters(Canvas& vg, int font, const DrawState& s)
{
    // Each meter shows the louder of its two channels: values 0 and 1 feed IN, values 2 and 3 feed
    // OUT.
    drawMiniMeter(vg, area::kInMeterY, meterDb(std::max(s.meterValues[0], s.meterValues[1])), "IN", true, font);
    drawMiniMeter(vg, area::kOutMeterY, meterDb(std::max(s.meterValues[2], s.meterValues[3])), "OUT", false, font);
    const Rect& m = area::kGrMeter;
    fillRounded(vg, m, 2, rgb(10, 10, 20, 204));
    // The reduction fill spans 0..20 dB and is capped at the full width. Below t = 0.005 (0.1 dB),
    // including negative reductions, no fill is drawn. The colour moves from yellow to red as t
    // grows.
    float t = s.grDb() / 20.0f;
    if (t > 1)
        t = 1;
    if (t > 0.005f)
        fillRounded(vg, {m.x, m.y, m.w * t, m.h}, 2, Color::lerp(rgb(255, 204, 0, 204), rgb(255, 51, 51, 204), t));
    drawText(vg, 9, tvui::AlignRight | tvui::AlignMiddle, colour::kGrey, m.x - 3, centreY(m), "GR");
}

void drawTypeRow(Canvas& vg, const DrawState& s, int hoverId)
{
    // A compressor type outside 0..7 is shown as type 0, so a bad value never indexes past the
    // mapping tables.
    const int type = s.compType >= 0 && s.compType <= 7 ? s.compType : 0;
    const int selected = kCompTypeParamToUi[type];
    for (int i = 0; i < 8; ++i) {
        // Cells are addressed by parameter value, while loop position i is the on-screen order.
        // The two mapping tables translate between the two, and kTypeNames follows the on-screen
        // order.
        const int cellId = id::kTypeBase + kCompTypeUiToParam[i];
        const Rect r = cellOf(s, cellId);
        if (i == selected)
            fillRounded(vg, r, 6, colour::kAccent);
        else
            drawButton(vg, r, 6, hoverId == cellId);
        drawText(vg, 10, kCentre, i == selected ? rgb(18, 18, 26) : colour::kGrey, centreX(r), centreY(r),
                 kTypeNames[i]);
    }
}

void drawSidechainRow(Canvas& vg, const DrawState& s, int hoverId)
{
    drawText(vg, 10, tvui::AlignLeft | tvui::AlignMiddle, colour::kGrey, 12, 103, "Sidechain:");
    // In this edition the sidechain is one dropdown box rather than two switches, and the function
    // returns after drawing it.
    if (s.edition == Edition::JoxQel) {
        const Rect r = cellOf(s, id::kSourceBox);
        // A shared-memory source takes priority: DAW is shown only when no SHM source name is set
        // and sidechainMode is positive.
        const bool shm = !s.shmSource.empty(), daw = !shm && s.sidechainMode > 0;
        if (shm)
            fillRounded(vg, r, 6, rgb(51, 153, 255));
        else if (daw)
            fillRounded(vg, r, 6, colour::kGreen);
        else
            drawButton(vg, r, 6, hoverId == id::kSourceBox);
        const bool lit = shm || daw;
        drawText(vg, 9, kCentre, lit ? colour::kWhite : colour::kGrey, r.x + 33, centreY(r),
                 shm ? "SHM" : daw ? "DAW" : "Off");
        drawText(vg, 9, tvui::AlignRight | tvui::AlignMiddle, lit ? rgb(255, 255, 255, 128) : rgb(136, 136, 153, 128),
                 r.x + 74, centreY(r), "\u25bc");
        return;
    }
    // In the other edition, the switch for mode 0 or mode 1 is lit when sidechainMode equals its
    // index; any other mode leaves both unlit.
    const int ids[2] = {id::kScOff, id::kScDaw};
    const char* labels[2] = {"SC OFF", "SC DAW"};
    for (int i = 0; i < 2; ++i)
        drawSwitch(vg, cellOf(s, ids[i]), 6, hoverId == ids[i], s.sidechainMode == i, colour::kGreen, 9, labels[i]);
}

void drawAnalysisRow(Canvas& vg, const DrawState& s, int hoverId)
{
    drawText(vg, 9, tvui::AlignRight | tvui::AlignMiddle, colour::kGrey, 611, 103, "Analysis :");
    // Each entry pairs a view button with its on-state and two gradient colours; NONE is lit when
    // no view is on.
    const struct {
        int id;
        const char* label;
        bool on;
        Color c1, c2;
    } buttons[5] = {
        {id::kNone, "NONE", !s.anyViewOn(), rgb(85, 85, 102), rgb(68, 68, 85)},
        {id::kSpectro, "SPECTRO", s.spectroOn, rgb(0, 255, 136), rgb(0, 255, 204)},
        {id::kGraph, "GRAPH", s.graphOn, rgb(204, 51, 255), rgb(255, 51, 153)},
        {id::kGeyser, "GEYSER", s.waterfallOn, rgb(0, 255, 204), rgb(0, 136, 204)},
        {id::kBalance, "BALANCE", s.balanceOn, rgb(255, 204, 51), rgb(238, 136, 0)},
    };
    for (const auto& b : buttons) {
        const Rect r = cellOf(s, b.id);
        if (b.on) {
            vg.beginPath();
            vg.roundedRect(r.x - 4, r.y - 4, r.w + 8, r.h + 8, 10);
            vg.fillPaint(Canvas::boxGradient(r.x - 2, r.y - 2, r.w + 4, r.h + 4, 6, 6, withAlpha(b.c1, 96),
                                             withAlpha(b.c1, 0)));
            vg.fill();
            vg.beginPath();
            vg.roundedRect(r.x, r.y, r.w, r.h, 6);
            vg.fillPaint(Canvas::linearGradient(0, r.y, 0, r.y + r.h, b.c1, b.c2));
            vg.fill();
            strokeRounded(vg, r, 6, 1, withAlpha(b.c1, 128));
            // Perceived brightness of the first gradient colour, whose channels are 0..1, scaled
            // to 0..255. Bright colours get dark text: rgb(0,255,136) gives about 165, so its
            // label is dark, while rgb(204,51,255) gives about 120, so its label is white.
            const float luma = 255.0f * (0.299f * b.c1.r + 0.587f * b.c1.g + 0.114f * b.c1.b);
            drawText(vg, 9, kCentre, luma > 140 ? rgb(10, 10, 20) : colour::kWhite, centreX(r), centreY(r), b.label);
        } else {
            drawButton(vg, r, 6, hoverId == b.id);
            strokeRounded(vg, r, 6, 1, colour::kOutline);
            drawText(vg, 9, kCentre, colour::kGrey, centreX(r), centreY(r), b.label);
        }
    }
}

void drawGrBar(Canvas& vg, const DrawState& s)
{
    const Rect& bar = area::kGrBar;
    // Like the GR meter, the bar spans 0..20 dB. Its fill is inset by one unit on each side, hence
    // the subtracted 2.
    const float t = s.grDb() / 20.0f;
    float width = 0;
    // Above 20 dB the fill is full width. Otherwise it is drawn only once the scaled width exceeds
    // the insets: on a bar 300 wide, 5 dB gives t = 0.25 and a width of 73.
    if (t > 1)
        width = bar.w - 2;
    else if (bar.w * t > 1)
        width = bar.w * t - 2;
    if (width > 0) {
        vg.beginPath();
        vg.roundedRect(bar.x + 1, bar.y + 1, width, bar.h - 2, 2);
        vg.fillPaint(Canvas::linearGradient(bar.x, 0, bar.x + bar.w, 0, rgb(0, 204, 102), rgb(255, 51, 51)));
        vg.fill();
    }
    char text[32];
    // The numeric readout is always drawn, even when the fill is too small to show.
    std::snprintf(text, sizeof text, "GR: %.1f dB", static_cast<double>(s.grDb()));
    drawText(vg, 10, kCentre, colour::kLight, centreX(bar), centreY(bar), text);
}

void drawHighPass(Canvas& vg, const DrawState& s, int hoverId)
{
    const bool jox = s.edition == Edition::Jox;
    // The HP switch and its slider take the hover tint only while a compressor type is active.
    const bool tint = (hoverId == id::kHp || hoverId == id::kHpFreq) && s.compType != 0;
    drawSwitch(vg, cellOf(s, id::kHp), jox ? 6 : 5, tint, s.hpOn, colour::kGreen, jox ? 9 : 8, "HP");
    if (!s.hpOn)
        return;
    // The slider's track is inset 7 units at each end, the handle's radius, so the handle never
    // overhangs the cell.
    const Rect cell = FindCell(s.edition, id::kHpFreq)->r;
    const float handleY = centreY(cell), trackX = cell.x + 7, trackW = cell.w - 14;
    fillRounded(vg, {trackX, handleY - 2, trackW, 4}, 2, rgb(40, 40, 56));
    // Cut-off frequency is mapped linearly from 20 Hz to 2000 Hz and clamped. For example, 1010 Hz
    // puts the handle halfway.
    const float t = std::clamp((s.hpFreqHz - 20.0f) / 1980.0f, 0.0f, 1.0f);
    fillRounded(vg, {trackX, handleY - 2, trackW * t, 4}, 2, colour::kAccent);
    vg.beginPath();
    vg.circle(trackX + trackW * t, handleY, 7);
    vg.fillColor(rgb(58, 58, 80));
    vg.fill();
    vg.strokeWidth(1);
    vg.strokeColor(tint ? colour::kAccent : colour::kOutline);
    vg.stroke();
    char text[16];
    std::snprintf(text, sizeof text, "%.0f Hz", static_cast<double>(s.hpFreqHz));
    drawText(vg, 9, tvui::AlignCenter | tvui::AlignBottom, colour::kGrey, trackX + trackW / 2, handleY - 8, text);
}

void drawTypePanel(Canvas& vg, int font, const DrawState& s, int hoverId, int activeId)
{
    // Knob geometry comes from the cell: its radius is half the cell width, and the centre is one
    // radius in from the cell's top-left corner. Every knob here shares the 0..100 % range.
    auto knob = [&](int knobId, const char* heading, const char* label, int param, float value) {
        const Cell* c = FindCell(s.edition, knobId);
        const float r = c->r.w / 2, x = c->r.x + r, y = c->r.y + r;
        drawText(vg, 9, tvui::AlignCenter | tvui::AlignBottom, colour::kAccent, x, y - r - 2, heading);
        const KnobDef def{x, y, r, param, knobId, label, " %", 0, 100, 0};
        drawKnob(vg, font, def, value, hoverId == knobId, activeId == knobId);
    };
    const char* name = nullptr;
    const char* line = nullptr;
    // Types 3 and 4 show one knob and type 1 shows two. Types 0, 2, 5 and 6 fall through to a
    // faint name and description, and any other type draws nothing.
    switch (s.compType) {
    case 3:
    case 4: knob(id::kCharacter, "CHARACTER", "Char", joxcore::kCharacter, s.characterPct); return;
    case 1:
        knob(id::kSaturation, "SATURATION", "Sat", joxcore::kSaturation, s.saturationPct);
        knob(id::kHarmonics, "HARMONICS", "Harm", joxcore::kHarmonics, s.harmonicsPct);
        return;
    case 0: name = "DISABLED", line = "Compressor off"; break;
    case 2: name = "OPTICAL", line = "Vintage program-dependent response"; break;
    case 5: name = "BUS", line = "Glue compression with auto-release"; break;
    case 6: name = "DIGITAL", line = "Transparent digital compression"; break;
    default: return;
    }
    drawText(vg, 22, kCentre, rgb(255, 140, 0, 26), 460, 532, name);
    drawText(vg, 9, kCentre, rgb(128, 128, 144, 80), 460, 548, line);
}

void drawBottomRight(Canvas& vg, const DrawState& s, int hoverId)
{
    // With the compressor off (type 0), the stereo and gain switches are not drawn at all.
    if (s.compType == 0)
        return;
    drawSwitch(vg, cellOf(s, id::kMidSide), 6, hoverId == id::kMidSide, s.midSideOn, colour::kGreen, 9, "M/S");
    char unlink[32];
    // Below 0.5 % the label reads Link; otherwise the percentage is rounded to the nearest whole
    // number, e.g. 37.6 shows "Unlink 38%".
    if (s.stereoUnlinkPct < 0.5f)
        std::snprintf(unlink, sizeof unlink, "Link");
    else
        std::snprintf(unlink, sizeof unlink, "Unlink %d%%", static_cast<int>(s.stereoUnlinkPct + 0.5f));
    drawSwitch(vg, cellOf(s, id::kUnlink), 6, hoverId == id::kUnlink, s.stereoUnlinkPct > 0.5f, colour::kGreen, 9,
               unlink);
    drawSwitch(vg, cellOf(s, id::kMixMaster), 6, hoverId == id::kMixMaster, s.masterModeOn, colour::kGreen, 9,
               s.masterModeOn ? "Master" : "Mix");
    drawSwitch(vg, cellOf(s, id::kAutoGain), 6, hoverId == id::kAutoGain, s.autoMakeupOn, colour::kGreen, 9,
               "Auto-Gain");
}

void drawSharingStrip(Canvas& vg, const DrawState& s, int hoverId)
{
    // The sharing strip exists only in the JoxQel edition.
    if (s.edition != Edition::JoxQel)
        return;
    drawSwitch(vg, cellOf(s, id::kSend), 5, hoverId == id::kSend, s.sendOn, rgb(51, 153, 255), 8, "Send");
    drawSwitch(vg, cellOf(s, id::kLatComp), 5, hoverId == id::kLatComp, s.latencyCompOn, rgb(255, 170, 0), 7,
               "Lat.Comp", rgb(0, 0, 0));
    const Rect name = cellOf(s, id::kInstanceName);
    vg.beginPath();
    vg.circle(140, centreY(name), 4);
    // Status 1 lights the dot green and status 2 lights it red; any other value leaves it grey.
    vg.fillColor(s.shmStatus == 1 ? rgb(51, 204, 85) : s.shmStatus == 2 ? rgb(255, 51, 51) : rgb(85, 85, 96));
    vg.fill();
    if (!s.instanceName.empty()) {
        // A long name ends with an ellipsis at its cell, which is where it is hit.
        drawText(vg, 9, tvui::AlignLeft | tvui::AlignMiddle, rgb(136, 136, 153, 204), name.x, centreY(name),
                 fitText(vg, 9, s.instanceName, name.w).c_str());
    }
}

void drawBalanceSlider(Canvas& vg, const DrawState& s, int hoverId, int activeId)
{
    if (!s.balanceOn)
        return;
    const Rect cell = cellOf(s, id::kAvgSlider);
    const Rect track{cell.x, cell.y + 4, cell.w, 6};
    char text[96];
    std::snprintf(text, sizeof text, "AVG  %.0f ms", static_cast<double>(s.balanceAvgMs));
    drawText(vg, 9, tvui::AlignLeft | tvui::AlignBottom, rgb(136, 136, 153, 204), track.x, cell.y - 1, text);
    fillRounded(vg, track, 3, rgb(32, 32, 40));
    // The handle position follows the logarithm of the averaging time, so equal ratios of time
    // move it by equal distances. The result is clamped to 0..1.
    const float t = std::clamp((std::log(s.balanceAvgMs) - 3.912023f) / 3.6888795f, 0.0f, 1.0f);
    const bool lit = hoverId == id::kAvgSlider || activeId == id::kAvgSlider;
    fillRounded(vg, {track.x, track.y, track.w * t, track.h}, 3, lit ? rgb(204, 153, 0) : rgb(153, 119, 0, 204));
    vg.beginPath();
    vg.circle(track.x + track.w * t, centreY(track), lit ? 5 : 4);
    vg.fillColor(rgb(255, 204, 51));
    vg.fill();
}

// Crest readouts of the Balance view, laid out from the right edge of the display.
void drawCrestReadouts(Canvas& vg, const DrawState& s)
{
    if (!s.balanceOn)
        return;
    char text[96];
    const int align = tvui::AlignRight | tvui::AlignBottom;
    // The font size is set before the first measurement because textBounds uses the current size.
    // The readouts are chained right to left, each placed at the previous text's left edge.
    vg.fontSize(9);
    drawText(vg, 9, align, rgb(136, 136, 153, 170), 904, 501, "dB");
    // textBounds returns the horizontal advance of the text just drawn. Each measurement is taken
    // before the shared buffer is overwritten by the next string.
    const float dbAdvance = vg.textBounds(0, 0, "dB", nullptr, nullptr);
    const float delta = s.crestOutDb - s.crestInDb;
    std::snprintf(text, sizeof text, "\u0394 %+.1f", static_cast<double>(delta));
    // The delta is green when output crest is at least the input crest, and red when it is lower.
    drawText(vg, 9, align, delta >= 0 ? rgb(0, 204, 102, 204) : rgb(255, 68, 51, 204), 900 - dbAdvance, 501, text);
    const float deltaAdvance = vg.textBounds(0, 0, text, nullptr, nullptr);
    std::snprintf(text, sizeof text, "OUT %.1f", static_cast<double>(s.crestOutDb));
    const float outX = 892 - dbAdvance - deltaAdvance;
    drawText(vg, 9, align, rgb(255, 140, 0, 204), outX, 501, text);
    const float outAdvance = vg.textBounds(0, 0, text, nullptr, nullptr);
    std::snprintf(text, sizeof text, "CF  IN %.1f", static_cast<double>(s.crestInDb));
    // The IN readout is placed 8 units left of the OUT text, leaving a wider gap between the two
    // groups.
    drawText(vg, 9, align, rgb(0, 204, 221, 204), outX - outAdvance - 8, 501, text);
}


} // namespace

void releasePanelCache(Canvas& vg, PanelCache& cache)
{
    // Setting the cached font to -1 makes fixedTextBoxes and coverStaticLabels treat the label
    // boxes as unmeasured until the next measurement.
    cache.texts.font = -1;
    releaseWaterfall(vg, cache.waterfall);
    releaseSoftGlows(vg, cache.soft);
    // Each layer is deleted only if one was created, then marked -1 so the next cached draw
    // creates it again.
    if (cache.viewLayer >= 0)
        vg.deleteLayer(cache.viewLayer);
    cache.viewLayer = -1;
    if (cache.bareDisplayLayer >= 0)
        vg.deleteLayer(cache.bareDisplayLayer);
    cache.bareDisplayLayer = -1;
    if (cache.panelLayer >= 0)
        vg.deleteLayer(cache.panelLayer);
    cache.panelLayer = -1;
}

// Maps a normalised value to a y inside the display: 1 is the top edge and 0 is the bottom. For
// example, 0.25 lands three quarters of the way down.
float columnLineY(float norm)
{
    return area::kDisplay.y + area::kDisplay.h * (1 - norm);
}

// Low lines (y greater than 418) put their text 4 units above the line, and all other lines put it
// 4 units below. The below position is never placed higher than y = 146, which keeps it under the
// column labels.
float columnTextY(float lineY, bool& above)
{
    above = lineY > 418;
    return above ? lineY - 4 : std::max(146.0f, lineY + 4);
}

namespace {
// The "TOO MUCH !" glow along the value line of column i (its left edge moved by dx, dy).
void drawColumnGlow(Canvas& vg, const DrawState& s, int i, float dx, float dy)
{
    // Glow opacity rises with reduction, 20 + 8 per dB up to 100 at 10 dB, e.g. 5 dB gives 60. The
    // gradient core is 6 units tall and fades out over 10 units.
    const float g = s.grDb();
    const SpecLine& line = kSpecLines[i];
    const Rect r = FindCell(s.edition, line.slot)->r;
    // The offsets let the glow be drawn either in display coordinates (0, 0) or into a soft layer
    // whose origin differs from the display's.
    const float lineY = columnLineY(s.specNorm[i]) + dy, x0 = r.x + dx;
    const int a = g / 10 > 1 ? 100 : static_cast<int>(20 + 80 * g / 10);
    const Color c = rgb(line.r, line.g, line.b);
    vg.beginPath();
    vg.rect(x0, lineY - 12, r.w, 24);
    vg.fillPaint(Canvas::boxGradient(x0, lineY - 3, r.w, 6, 3, 10, withAlpha(c, a), withAlpha(c, 0)));
    vg.fill();
}

// In type 5 the release column shows an "Auto" marker instead of a value line, so it has no value,
// glow or overlap box.
bool columnShowsValue(const DrawState& s, int i)
{
    return !(i == kReleaseColumn && s.compType == 5);
}

// Column i's value text, where it is drawn (anchor align at x, y) and its backing.
struct ColumnValue {
    char text[32];
    int align;
    float x, y;
    Rect backing;
};

ColumnValue columnValue(Canvas& vg, const DrawState& s, int i)
{
    const SpecLine& line = kSpecLines[i];
    const Rect r = FindCell(s.edition, line.slot)->r;
    // This array must stay in the order of kSpecLines, since column i reads values[i].
    const float values[kNumSpecLines] = {s.inputDb, s.thresholdDb, s.ratio,  s.kneePct, s.attackMs,
                                         s.releaseMs, s.makeupDb,  s.wetPct, s.dryPct,  s.outputDb};
    ColumnValue v;
    // Columns with no decimals are printed as integers, the others with one decimal, each followed
    // by the column's unit.
    std::snprintf(v.text, sizeof v.text, line.decimals < 1 ? "%.0f%s" : "%.1f%s", static_cast<double>(values[i]),
                  line.unit);
    bool above = false;
    v.x = r.x + r.w / 2;
    v.y = columnTextY(columnLineY(s.specNorm[i]), above);
    v.align = tvui::AlignCenter | (above ? tvui::AlignBottom : tvui::AlignTop);
    float b[4];
    // Font size and alignment are set before measuring because the bounds depend on both. The
    // backing adds 2 units horizontally and 1 vertically around the measured text.
    vg.fontSize(10);
    vg.textAlign(v.align);
    vg.textBounds(v.x, v.y, v.text, nullptr, b);
    v.backing = {b[0] - 2, b[1] - 1, b[2] - b[0] + 4, b[3] - b[1] + 2};
    return v;
}

// The backing of column i's label at the top, which keeps it readable over a bright view.
Rect columnLabelBacking(Canvas& vg, const DrawState& s, int i, const FixedTextBoxes* boxes)
{
    const SpecLine& line = kSpecLines[i];
    const Rect r = FindCell(s.edition, line.slot)->r;
    const float mid = r.x + r.w / 2;
    float b[4];
    // Cached bounds are used when they were measured for a valid font; otherwise the label is
    // measured now with the same size, alignment and y as fixedTextBoxes uses.
    if (boxes && boxes->font >= 0) {
        std::copy(boxes->columnLabels[i], boxes->columnLabels[i] + 4, b);
    } else {
        vg.fontSize(11);
        vg.textAlign(tvui::AlignCenter | tvui::AlignTop);
        vg.textBounds(0, 131, line.label, nullptr, b);
    }
    // Both paths measure the label centred at x = 0, so the bounds are shifted to the column's
    // middle and widened by 3 units each side.
    return {mid + b[0] - 3, b[1], b[2] - b[0] + 6, b[3] - b[1]};
}

// Strict overlap test: rectangles that only touch along an edge do not meet.
bool meets(const Rect& a, const Rect& b)
{
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}
} // namespace

const FixedTextBoxes& fixedTextBoxes(Canvas& vg, int font, FixedTextBoxes& boxes)
{
    // Measurement is repeated only when the font changes. A negative font returns the boxes as
    // they are, whatever they last held.
    if (boxes.font == font || font < 0)
        return boxes;
    vg.fontFace(font);
    for (int label = 0; label < kNumViewLabels; ++label)
        boxes.labels[label] = viewLabelBox(vg, label);
    vg.fontSize(11);
    vg.textAlign(tvui::AlignCenter | tvui::AlignTop);
    for (int i = 0; i < kNumSpecLines; ++i)
        vg.textBounds(0, 131, kSpecLines[i].label, nullptr, boxes.columnLabels[i]);
    // The font is recorded last, after every box has been filled, so boxes.font >= 0 means all
    // boxes match that font.
    boxes.font = font;
    return boxes;
}

std::uint64_t labelsMetByColumns(Canvas& vg, int font, const DrawState& s, FixedTextBoxes& boxes)
{
    // The result has one bit per grid label, set when the label must be hidden. With no compressor
    // or no font nothing is hidden.
    if (s.compType == 0 || font < 0)
        return 0;
    fixedTextBoxes(vg, font, boxes);
    vg.fontFace(font);
    Rect lines[kNumSpecLines], backings[kNumSpecLines];
    int n = 0;
    for (int i = 0; i < kNumSpecLines; ++i) {
        if (!columnShowsValue(s, i))
            continue;
        const Rect r = FindCell(s.edition, kSpecLines[i].slot)->r;
        const float lineY = columnLineY(s.specNorm[i]);
        // The overlap box uses the line's highlighted 2.5-unit width, so hovering a column never
        // reveals a label that its thicker line would then cover.
        lines[n] = {r.x + 1, lineY - 1.25f, r.w - 2, 2.5f};  // the line at its widest (highlighted)
        backings[n++] = columnValue(vg, s, i).backing;
    }
    std::uint64_t hidden = 0;
    for (int label = 0; label < kNumViewLabels; ++label) {
        const Rect b = boxes.labels[label];
        const Rect near{b.x - 1, b.y - 1, b.w + 2, b.h + 2};  // backings keep a unit apart
        // A label is hidden if it meets any column's line, or comes within one unit of any value
        // backing. The loop stops at the first hit.
        for (int k = 0; k < n; ++k)
            if (meets(b, lines[k]) || meets(near, backings[k])) {
                // One bit per label in a 64-bit mask, so label indices must stay below 64.
                hidden |= std::uint64_t(1) << label;
                break;
            }
    }
    return hidden;
}

void drawTopGlows(Canvas& vg, const DrawState& s, SoftGlowLayers* soft)
{
    // Column glows appear only with a compressor type, TOO MUCH on, and more than 0.1 dB of
    // reduction. Particles count only while TOO MUCH is on.
    const bool columns = s.compType != 0 && s.tooMuchOn && s.grDb() > 0.1f;
    bool particles = false;
    tvui::StateHasher key;
    // The key summarises every input of the drawing below. Reduction is quantised to 1/64 dB, so
    // tiny changes do not alter it. Only living particles contribute to the key.
    key.add(s.edition).add(s.compType).add(columns).add(static_cast<int>(s.grDb() * 64));
    for (float n : s.specNorm)
        key.add(n);
    if (s.tooMuchOn && s.particles)
        for (int i = 0; i < s.particleCount; ++i)
            if (s.particles[i].life > 0) {
                particles = true;
                key.add(s.particles[i].x).add(s.particles[i].y).add(s.particles[i].life);
            }
    // With no glows and no living particles the soft layer is not touched at all.
    if (!columns && !particles)
        return;
    drawSoftOverDisplay(vg, soft, &SoftGlowLayers::columnGlow, key.value(), [&](float x0, float y0) {
        // The callback receives the layer's drawing origin, and the offsets translate
        // display-space geometry to it.
        const float dx = x0 - area::kDisplay.x, dy = y0 - area::kDisplay.y;
        if (columns)
            for (int i = 0; i < kNumSpecLines; ++i)
                if (columnShowsValue(s, i))
                    drawColumnGlow(vg, s, i, dx, dy);
        drawParticleHalos(vg, s, dx, dy);
    });
}

void drawValueColumns(Canvas& vg, const DrawState& s, int hoverId, int activeId, SoftGlowLayers* soft,
                      const FixedTextBoxes* boxes)
{
    const float top = area::kDisplay.y, bottom = area::kDisplay.y + area::kDisplay.h;
    const float g = s.grDb();
    const bool glows = s.tooMuchOn && g > 0.1f;
    // When soft layers are in use, drawTopGlows paints the column glows instead, so they are not
    // drawn here as well.
    const bool softGlows = soft && soft->ratio > 0;  // then drawTopGlows draws them
    for (int i = 0; i < kNumSpecLines; ++i) {
        const SpecLine& line = kSpecLines[i];
        const Rect r = FindCell(s.edition, line.slot)->r;
        const float x0 = r.x, w = r.w, lineStart = x0 + 1, lineEnd = x0 + w - 1, mid = x0 + w / 2;
        const Color c = rgb(line.r, line.g, line.b);
        // Every column except the first gets a faint separator at its left edge.
        if (i > 0)
            strokeLine(vg, x0, top, x0, bottom, 0.5f, rgb(64, 64, 80, 32));
        // Type 5 replaces the release column with a dashed marker at y = 283 labelled "Auto". It
        // skips the range, line, glow and value drawn for the other columns.
        if (i == kReleaseColumn && s.compType == 5) {
            const float dash[2] = {6, 6};
            vg.dashes(dash, 2, 0);
            strokeLine(vg, lineStart, 283, lineEnd, 283, 1, withAlpha(c, 48));
            // The dash pattern is cleared right after use so later strokes are solid.
            vg.dashes(nullptr, 0, 0);
            fillRounded(vg, columnLabelBacking(vg, s, i, boxes), 3, rgb(16, 16, 24, 208));
            drawText(vg, 11, tvui::AlignCenter | tvui::AlignTop, withAlpha(c, 48), mid, 131, line.label);
            drawText(vg, 9, kCentre, withAlpha(c, 80), mid, 283, "Auto");
            continue;
        }
        if (s.hwRangeShown[i]) {
            const float loY = columnLineY(s.hwRangeLo[i]), hiY = columnLineY(s.hwRangeHi[i]);
            // A fixed hardware range is a single dashed line at its low value. Otherwise the range
            // is a faint band between low and high, at least 2 units tall so it stays visible when
            // they coincide.
            if (s.hwRangeFixed[i]) {
                const float dash[2] = {4, 4};
                vg.dashes(dash, 2, 0);
                strokeLine(vg, x0 + 2, loY, x0 + w - 2, loY, 1, withAlpha(c, 58));
                vg.dashes(nullptr, 0, 0);
            } else {
                const float bandTop = std::min(loY, hiY), height = std::max(2.0f, std::fabs(loY - hiY));
                vg.beginPath();
                vg.rect(lineStart, bandTop, w - 2, height);
                vg.fillColor(withAlpha(c, 13));
                vg.fill();
                strokeLine(vg, lineStart, bandTop, lineEnd, bandTop, 0.75f, withAlpha(c, 38));
                strokeLine(vg, lineStart, bandTop + height, lineEnd, bandTop + height, 0.75f, withAlpha(c, 38));
            }
        }
        const float lineY = columnLineY(s.specNorm[i]);
        // A column is highlighted when its slot is the hovered or the dragged control. That
        // thickens its line, adds a gradient halo and brightens its label and value.
        const bool highlighted = line.slot == activeId || line.slot == hoverId;
        if (highlighted) {
            vg.beginPath();
            vg.rect(x0, lineY - 10, w, 20);
            vg.fillPaint(Canvas::boxGradient(x0, lineY - 4, w, 8, 4, 8, withAlpha(c, 48), withAlpha(c, 0)));
            vg.fill();
            strokeLine(vg, lineStart, lineY, lineEnd, lineY, 2.5f, c);
        } else {
            strokeLine(vg, lineStart, lineY, lineEnd, lineY, 1.5f, withAlpha(c, 153));
        }
        if (glows && !softGlows)
            drawColumnGlow(vg, s, i, 0, 0);
        // Drawing order matters: glow, then label backing and label, then value backing and value,
        // so text always sits on top of the line and glow.
        fillRounded(vg, columnLabelBacking(vg, s, i, boxes), 3, rgb(16, 16, 24, 208));
        drawText(vg, 11, tvui::AlignCenter | tvui::AlignTop, withAlpha(c, highlighted ? 238 : 144), mid, 131,
                 line.label);
        // A backing in the display's colour keeps the value readable over the view; the grid
        // labels it meets are left out (labelsMetByColumns).
        const ColumnValue v = columnValue(vg, s, i);
        fillRounded(vg, v.backing, 2, rgb(16, 16, 24, 224));
        drawText(vg, 10, v.align, withAlpha(c, highlighted ? 255 : 170), v.x, v.y, v.text);
    }

    const Rect link = FindCell(s.edition, id::kWetDryLink)->r;
    const bool hovered = hoverId == id::kWetDryLink;
    // The link cell is tinted only while hovered; the tint is cyan when linked and white
    // otherwise.
    if (hovered)
        fillRounded(vg, link, 4, s.wetDryLinkOn ? rgb(102, 221, 255, 34) : rgb(255, 255, 255, 24));
    const Color iconColour = s.wetDryLinkOn ? rgb(102, 221, 255) : hovered ? rgb(170, 170, 187, 238)
                                                                           : rgb(170, 170, 187, 112);
    const float iconWidth = s.wetDryLinkOn ? 1.6f : 1.2f;
    // The icon is two rounded rectangles offset by 5 units so they overlap like chain links, drawn
    // thicker and in cyan when linked.
    strokeRounded(vg, {link.x + 4, 133, 9, 7}, 3, iconWidth, iconColour);
    strokeRounded(vg, {link.x + 9, 133, 9, 7}, 3, iconWidth, iconColour);
}

void drawStaticPanel(Canvas& vg, int font, int logoImage, const DrawState& s, int hoverId, std::uint64_t hiddenLabels)
{
    vg.fontFace(font);
    vg.beginPath();
    // A full-canvas vertical gradient replaces whatever was there, so this must be the first thing
    // drawn in a frame or layer.
    vg.rect(0, 0, area::kCanvasW, area::kCanvasH);
    vg.fillPaint(Canvas::linearGradient(0, 0, 0, area::kCanvasH, rgb(18, 18, 26), rgb(14, 14, 22)));
    vg.fill();
    fillRounded(vg, area::kTopBar, 8, rgb(30, 30, 42));

    const Rect logo = cellOf(s, id::kLogo);
    // The logo is drawn only when its image handle is valid, and dims slightly while hovered.
    if (logoImage >= 0) {
        fillRounded(vg, {logo.x - 2, logo.y - 2, logo.w + 4, logo.h + 4}, 4, colour::kAccent);
        vg.beginPath();
        vg.rect(logo.x, logo.y, logo.w, logo.h);
        vg.fillPaint(Canvas::imagePattern(logo.x, logo.y, logo.w, logo.h, 0, logoImage,
                                          hoverId == id::kLogo ? 0.85f : 1.0f));
        vg.fill();
    }
    const int left = tvui::AlignLeft | tvui::AlignMiddle;
    // The title and subtitle layout differs per edition; JoxQel's default subtitle takes two
    // lines.
    if (s.edition == Edition::JoxQel) {
        drawText(vg, 22, left, colour::kAccent, 56, 25, "JoxQel");
        drawText(vg, 9, left, colour::kGrey, 122, 20, s.subtitleAlt ? "Tuvo Audio" : "Joxora");
        if (!s.subtitleAlt)
            drawText(vg, 9, left, colour::kGrey, 122, 30, "Qelora");
    } else {
        drawText(vg, 22, left, colour::kAccent, 56, 25, "Jox");
        drawText(vg, 11, left, colour::kGrey, 94, 25, s.subtitleAlt ? "Tuvo Audio" : "Joxorra");
    }

    vg.beginPath();
    vg.rect(12, 120, 896, 1);
    vg.fillColor(colour::kOutline);
    vg.fill();
    const Rect& d = area::kDisplay;
    fillRounded(vg, d, 4, rgb(16, 16, 24));
    vg.save();
    // The grid is clipped to the display so labels near the edge cannot spill onto the panel.
    vg.scissor(d.x, d.y, d.w, d.h);
    // Under the Geyser's bands of opaque and faint rows the level labels would show in part: left out.
    const std::uint64_t levels = ((std::uint64_t(1) << 5) - 1) << kLevelLabel;
    drawBaseGrid(vg, hiddenLabels | (s.waterfallOn ? levels : 0));
    vg.restore();

    const Rect& bar = area::kGrBar;
    fillRounded(vg, bar, 3, rgb(10, 10, 18));
    // Twenty-one ticks span the 0..20 dB bar, one per dB. Every fifth tick is longer and numbered,
    // giving labels 0, 5, 10, 15 and 20.
    for (int i = 0; i <= 20; ++i) {
        const float x = bar.x + bar.w * static_cast<float>(i) / 20;
        const bool major = i % 5 == 0;
        strokeLine(vg, x, 464, x, major ? 468 : 466, 1, rgb(96, 96, 112, major ? 128 : 64));
        if (major) {
            char label[8];
            std::snprintf(label, sizeof label, "%d", i);
            drawText(vg, 9, tvui::AlignCenter | tvui::AlignTop, rgb(128, 128, 144, 96), x, 469, label);
        }
    }
    vg.beginPath();
    vg.rect(12, 484, 896, 1);
    vg.fillColor(colour::kOutline);
    vg.fill();
    drawText(vg, 9, tvui::AlignCenter | tvui::AlignBottom, rgb(128, 128, 144, 128), 460, 574, "Tuvo Audio");
}

void drawPanelControls(Canvas& vg, int font, const DrawState& s, int hoverId, int activeId)
{
    vg.fontFace(font);
    drawPresetSelector(vg, s, hoverId);
    drawHistoryButtons(vg, s, hoverId);
    // The switch is drawn here only while off. When on, its look follows the reduction every
    // frame, so drawPanelDynamic draws it instead.
    if (!s.tooMuchOn)
        drawTooMuchSwitch(vg, s, hoverId);
    drawSwitch(vg, cellOf(s, id::kBypass), 12, hoverId == id::kBypass, s.bypassOn, rgb(255, 68, 68), 10, "BYPASS");
    drawTypeRow(vg, s, hoverId);
    drawSidechainRow(vg, s, hoverId);
    drawAnalysisRow(vg, s, hoverId);
    // The high-pass controls are dimmed while the compressor is off. Global alpha is reset right
    // after so later controls draw at full opacity.
    if (s.compType == 0)
        vg.globalAlpha(0.3f);
    drawHighPass(vg, s, hoverId);
    vg.globalAlpha(1.0f);
    drawTypePanel(vg, font, s, hoverId, activeId);
    drawBottomRight(vg, s, hoverId);
    drawSharingStrip(vg, s, hoverId);
    drawBalanceSlider(vg, s, hoverId, activeId);
}

void drawPanelDynamic(Canvas& vg, int font, const DrawState& s, int hoverId, int activeId, PanelCache& cache,
                      std::uint64_t hiddenLabels)
{
    vg.fontFace(font);
    if (s.tooMuchOn)
        drawTooMuchSwitch(vg, s, hoverId);
    drawMeters(vg, font, s);

    const Rect& d = area::kDisplay;
    vg.save();
    vg.scissor(d.x, d.y, d.w, d.h);
    // A positive ratio means the cached path is in use and the view comes from its own layer.
    // Otherwise the view is drawn directly with soft glows.
    if (cache.soft.ratio > 0)
        drawViewCached(vg, font, s, cache, hiddenLabels);
    else
        drawAnalyserView(vg, s, cache.waterfall, &cache.soft, hiddenLabels);
    // The grid over the view, under the value columns, without the labels they meet.
    drawOverlayGrid(vg, !s.waterfallOn && !s.balanceOn, hiddenLabels);
    // Value columns are drawn only with a compressor type selected, and after the grid so they sit
    // on top of it.
    if (s.compType != 0)
        drawValueColumns(vg, s, hoverId, activeId, &cache.soft, &cache.texts);
    if (cache.soft.ratio > 0) {
        // Glows of the value lines and the particles' halos in one soft layer, then the particles.
        drawTopGlows(vg, s, &cache.soft);
        drawParticles(vg, s, false);
    } else {
        // The boolean passed to drawParticles differs by path: true on the direct path, false on
        // the cached path where drawTopGlows has already drawn the halos.
        drawParticles(vg, s, true);
    }
    vg.restore();

    drawGrBar(vg, s);
    drawCrestReadouts(vg, s);

    if (s.browserOpen)
        drawPresetBrowser(vg, s);
    if (s.saveOpen)
        drawSaveDialog(vg, s);
    if (s.deleteOpen)
        drawDeleteDialog(vg, s);
    if (s.entryOpen)
        drawEntryBox(vg, s);
    // The tooltip is shown only while something is hovered and no popup could be covering it.
    const bool popupOpen = s.browserOpen || s.saveOpen || s.deleteOpen || s.entryOpen;
    if (hoverId >= 0 && !popupOpen)
        drawText(vg, 10, tvui::AlignLeft | tvui::AlignBottom, rgb(170, 170, 187, 204), 16, 576, TooltipText(hoverId));
    // The bypass veil is drawn last so it dims everything, including dialogs and the tooltip.
    if (s.bypassOn) {
        vg.beginPath();
        vg.rect(0, 0, area::kCanvasW, area::kCanvasH);
        vg.fillColor(rgb(0, 0, 0, 96));
        vg.fill();
        drawText(vg, 48, kCentre, rgb(255, 68, 68, 204), 460, 290, "BYPASSED");
    }
}

namespace {
// Labels drawn into the panel layer (the base grid's) and into the view layer (the views' own).
constexpr std::uint64_t labelBits(int first, int count)
{
    // A run of count set bits starting at bit first, e.g. labelBits(2, 3) is binary 11100.
    return ((std::uint64_t(1) << count) - 1) << first;
}
constexpr std::uint64_t kStaticLabels = labelBits(kLevelLabel, 5) | labelBits(kFreqLabel, 9);
constexpr std::uint64_t kLegend = labelBits(kLegendIn, 2);

// The labels the selected view draws into the view layer.
std::uint64_t viewDrawnLabels(const DrawState& s)
{
    // Only the first enabled view in this order is considered: spectrum, Geyser, graph, then
    // Balance.
    if (s.spectroOn)
        return kLegend | labelBits(kLegendGr, 1);
    if (s.waterfallOn)
        return labelBits(kWaterfallLabel, 3);
    if (s.graphOn)
        return kLegend | labelBits(kLegendGr, 1) | labelBits(kGraphLabel, 3);
    if (s.balanceOn)
        return kLegend | labelBits(kLegendDelta, 1) | labelBits(kBalanceLabel, 3);
    return 0;
}
} // namespace

std::uint64_t viewLayerKey(const DrawState& s, std::uint64_t hiddenLabels)
{
    tvui::StateHasher k;
    // Only hidden labels that the current view draws into its layer affect the key, so hiding grid
    // labels alone does not force a view redraw.
    k.add(hiddenLabels & viewDrawnLabels(s));
    k.add(s.spectroOn).add(s.waterfallOn).add(s.graphOn).add(s.balanceOn).add(s.wfGeneration);
    k.add(s.specIn).add(s.wfIn).add(s.lvlIn).add(s.balIn).add(s.wfHead).add(s.lvlHead);
    k.add(s.tooMuchOn);
    // Reduction and type enter the key only while TOO MUCH is on, because only then do they change
    // the view's colours.
    if (s.tooMuchOn)
        k.add(s.compType).add(s.grDb());  // the spectrum's colours follow the reduction
    return k.value();
}

void drawViewCached(Canvas& vg, int font, const DrawState& s, PanelCache& cache, std::uint64_t hiddenLabels)
{
    if (!s.anyViewOn())
        return;
    // With TOO MUCH on and a compressor type selected, the view changes every frame, so caching it
    // would only add a copy.
    if (s.tooMuchOn && s.compType > 0) {
        // The glow changes with the reduction in every frame: drawn directly with its soft layer.
        drawAnalyserView(vg, s, cache.waterfall, &cache.soft, hiddenLabels);
        return;
    }
    if (cache.viewLayer < 0)
        cache.viewLayer = vg.createLayer();
    // If layer creation fails, the view is drawn directly instead of being left blank.
    if (cache.viewLayer < 0) {
        drawAnalyserView(vg, s, cache.waterfall, &cache.soft, hiddenLabels);
        return;
    }
    const Rect& d = area::kDisplay;
    // The content is redrawn into the layer only when beginLayer reports it must be. The translate
    // maps display coordinates to the layer's origin. The soft-glow layers are not passed, so
    // nothing nests inside the view layer.
    if (vg.beginLayer(cache.viewLayer, d.w, d.h, cache.soft.ratio, 1.0f, viewLayerKey(s, hiddenLabels))) {
        vg.fontFace(font);
        vg.translate(-d.x, -d.y);
        drawAnalyserView(vg, s, cache.waterfall, nullptr, hiddenLabels);
        vg.endLayer();
        ++cache.viewRedraws;
    }
    // The layer is composited every frame, whether or not it was redrawn.
    vg.drawLayer(cache.viewLayer, d.x, d.y, 1.0f);
}

std::uint64_t panelLayerKey(const DrawState& s, int logoImage, int hoverId, int activeId)
{
    tvui::StateHasher k;
    // The key covers every state field the static panel and controls read. Only whether the SHM
    // source is empty matters, since that is all drawSidechainRow uses of it.
    k.add(s.edition).add(logoImage).add(hoverId).add(activeId).add(s.subtitleAlt);
    AddText(k, s.presetName);
    k.add(s.presetModified).add(s.activeSlot).add(s.tooMuchOn).add(s.bypassOn).add(s.compType);
    k.add(s.sidechainMode).add(s.shmSource.empty()).add(s.spectroOn).add(s.waterfallOn).add(s.graphOn);
    k.add(s.balanceOn).add(s.hpOn).add(s.hpFreqHz).add(s.saturationPct).add(s.harmonicsPct).add(s.characterPct);
    k.add(s.midSideOn).add(s.stereoUnlinkPct).add(s.masterModeOn).add(s.autoMakeupOn).add(s.sendOn);
    k.add(s.latencyCompOn).add(s.shmStatus).add(s.balanceAvgMs);
    AddText(k, s.instanceName);
    return k.value();
}

namespace {
// Covers the base grid's labels in hidden with the same places of the display drawn without
// labels (a layer drawn once per size), so that a value moving over them never redraws the panel.
void coverStaticLabels(Canvas& vg, std::uint64_t hidden, float ratio, PanelCache& cache)
{
    // Nothing is covered when no static label is hidden, or when the label boxes have not been
    // measured for a font.
    if (hidden == 0 || cache.texts.font < 0)
        return;
    const Rect& d = area::kDisplay;
    if (cache.bareDisplayLayer < 0)
        cache.bareDisplayLayer = vg.createLayer();
    if (cache.bareDisplayLayer < 0)
        return;
    // The constant key 1 means the bare display is drawn once and then reused. It holds the
    // display background and a grid with every label bit set, i.e. no labels.
    if (vg.beginLayer(cache.bareDisplayLayer, d.w, d.h, ratio, 1.0f, 1)) {
        vg.save();
        vg.translate(-d.x, -d.y);
        fillRounded(vg, d, 4, rgb(16, 16, 24));
        vg.scissor(d.x, d.y, d.w, d.h);
        drawBaseGrid(vg, ~std::uint64_t(0));
        vg.restore();
        vg.endLayer();
    }
    for (int label = 0; label < kNumViewLabels; ++label) {
        if (!((hidden >> label) & 1u))
            continue;
        const Rect& b = cache.texts.labels[label];
        // Each hidden label's box is grown by one unit and clipped to the display. Empty results
        // are skipped.
        const float x0 = std::max(d.x, b.x - 1), y0 = std::max(d.y, b.y - 1);
        const float x1 = std::min(d.x + d.w, b.x + b.w + 1), y1 = std::min(d.y + d.h, b.y + b.h + 1);
        if (x1 > x0 && y1 > y0)
            vg.drawLayerRegion(cache.bareDisplayLayer, x0 - d.x, y0 - d.y, x1 - x0, y1 - y0, x0, y0, 1.0f);
    }
}
} // namespace

void drawPanelCached(Canvas& vg, int font, int logoImage, const DrawState& s, int hoverId, int activeId,
                     PanelCache& cache, float ratio)
{
    if (cache.panelLayer < 0)
        cache.panelLayer = vg.createLayer();
    // Storing the ratio here is what switches drawPanelDynamic and drawValueColumns to the layered
    // view and soft glows.
    cache.soft.ratio = ratio;
    // Without a panel layer, the whole frame falls back to direct drawing.
    if (cache.panelLayer < 0) {
        drawUI(vg, font, logoImage, s, hoverId, activeId, cache);
        return;
    }
    // Hidden labels are computed before the panel layer is used; the mask is applied afterwards
    // through coverStaticLabels.
    const std::uint64_t hidden = labelsMetByColumns(vg, font, s, cache.texts);
    const std::uint64_t key = panelLayerKey(s, logoImage, hoverId, activeId);
    if (vg.beginLayer(cache.panelLayer, area::kCanvasW, area::kCanvasH, ratio, 1.0f, key)) {
        drawStaticPanel(vg, font, logoImage, s, hoverId);
        drawPanelControls(vg, font, s, hoverId, activeId);
        vg.endLayer();
        ++cache.panelRedraws;
    }
    // Copy mode replaces the canvas pixels with the cached panel, then normal blending is restored
    // for everything drawn on top.
    vg.compositeOperation(tvui::CompositeOp::Copy);
    vg.drawLayer(cache.panelLayer, 0, 0, 1.0f);
    vg.compositeOperation(tvui::CompositeOp::SourceOver);
    // Only the base grid's labels are covered here; the view's own labels are left out when the
    // view is drawn.
    coverStaticLabels(vg, hidden & kStaticLabels, ratio, cache);
    drawPanelDynamic(vg, font, s, hoverId, activeId, cache, hidden);
}

void drawUI(Canvas& vg, int font, int logoImage, const DrawState& s, int hoverId, int activeId, PanelCache& cache)
{
    // A zero ratio sends drawPanelDynamic down the direct path for the view and glows.
    cache.soft.ratio = 0;  // glows drawn directly as well
    const std::uint64_t hidden = labelsMetByColumns(vg, font, s, cache.texts);
    drawStaticPanel(vg, font, logoImage, s, hoverId, hidden);
    drawPanelControls(vg, font, s, hoverId, activeId);
    drawPanelDynamic(vg, font, s, hoverId, activeId, cache, hidden);
}

void drawOverlays(Canvas& vg, int font, const DrawState& s, int hoverId)
{
    // The sidechain dropdown and rename box exist only in the JoxQel edition and need a loaded
    // font.
    if (s.edition == Edition::JoxQel && font >= 0) {
        if (s.scDropdownOpen)
            drawSCDropdown(vg, font, s.scDropdownX, s.scDropdownY, s, s.scDropdownHover);
        if (s.renameOpen)
            drawRenameBox(vg, s);
    }
    // The resize grip lights while hovered or while a resize is in progress.
    const bool lit = hoverId == id::kGrip || s.resizing;
    vg.lineCap(tvui::LineCap::Round);
    // Three diagonal strokes, 3.5, 7 and 10.5 units in from the corner point (917, 577), drawn
    // with round caps. The cap is then reset to butt for later drawing.
    for (int k = 1; k <= 3; ++k) {
        const float d = 3.5f * static_cast<float>(k);
        strokeLine(vg, 917, 577 - d, 917 - d, 577, 1.5f, lit ? colour::kAccent : rgb(128, 128, 144, 128));
    }
    vg.lineCap(tvui::LineCap::Butt);
}

} // namespace joxui
