/*
 * Draws the multiband editor's overview on a canvas, reading only the draw state. drawUI paints
 * the static part first: background, title panel, band regions, grid and legend. It then paints
 * the live part in a fixed order, so each layer covers the ones before it: top bar, graph glow,
 * gain-reduction curtains, spectra, crossover bars, band strip, meters, bottom bar, popups and the
 * bypass veil. The glow amount returned by drawGraphGlow feeds the spectrum strokes.
 * overviewStaticKey and bandStripKey hash the fields the static part and the strip cells read, so
 * a caller can tell when a cached drawing is stale.
 */
#include "multiband/editor/OverviewDraw.h"

#include "multiband/editor/OverviewLayout.h"

#include "multiband/editor/DrawHelpers.h"
#include "multiband/editor/PopupDraw.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace zavui {

namespace {

using tvui::Canvas;
using tvui::Color;

// Shared by the switch glow, the graph wash and the difference curve; withAlpha sets each use's
// opacity.
constexpr Color kGlowGreen = Color::rgba(0, 255, 136);

// Replaces the colour's alpha outright, mapping 0..255 to 0..1; for example, 128 becomes about
// 0.502.
Color withAlpha(Color c, int alpha)
{
    c.a = static_cast<float>(alpha) / 255.0f;
    return c;
}

// Fills a plain rectangle with a gradient or image paint; solid colours go through fillRounded or
// fillColor instead.
void fillRect(Canvas& vg, const Rect& r, const tvui::Paint& paint)
{
    vg.beginPath();
    vg.rect(r.x, r.y, r.w, r.h);
    vg.fillPaint(paint);
    vg.fill();
}

constexpr int kCentre = tvui::AlignCenter | tvui::AlignMiddle;
constexpr int kLeftMiddle = tvui::AlignLeft | tvui::AlignMiddle;
constexpr int kRightMiddle = tvui::AlignRight | tvui::AlignMiddle;

// Below 1000 Hz prints whole hertz, otherwise kilohertz with one decimal. For example, 250 gives
// "250" and 2500 gives "2.5k". An input of 999.6 stays on the first branch and rounds to "1000".
void formatHz(char* out, size_t n, float hz)
{
    if (hz < 1000.0f)
        std::snprintf(out, n, "%.0f", hz);
    else
        std::snprintf(out, n, "%.1fk", hz / 1000.0f);
}

// ---- static part -------------------------------------------------------------------------------

void drawTitles(Canvas& vg, int font, const ZavDrawState& ds)
{
    // The sharing edition gets the longer title, so its three sub-lines start further right (158
    // rather than 126).
    if (ds.sharing) {
        label(vg, font, 22, kLeftMiddle, kOrange, 56, 25, "ZavJoxQel");
        // Three lines 9 apart, clear of the title.
        label(vg, font, 9, kLeftMiddle, kSecondary, 158, 16, "Zavora");
        // Centred on y 25, the same middle line as the title, with the lines above and below it 9
        // px away.
        label(vg, font, 9, kLeftMiddle, kSecondary, 158, 25, "Joxora");
        label(vg, font, 9, kLeftMiddle, kSecondary, 158, 34, "Qelora");
    } else {
        label(vg, font, 22, kLeftMiddle, kOrange, 56, 25, "ZavJox");
        label(vg, font, 9, kLeftMiddle, kSecondary, 126, 25, "Zavora Joxora");
    }
}

// True when a crossover line (at its widest, dragged) runs through the span x0..x1.
bool crossoverLineIn(const ZavDrawState& ds, float x0, float x1)
{
    // Checks at most five crossovers; with one band the bound is 0 and nothing matches.
    for (int m = 0; m < std::min(ds.numBands - 1, 5); ++m) {
        const float x = freqToX(ds.crossoverHz[m]);
        // 1.25 is half the widest line (2.5 when dragged). For example, a line at x 300 hits a
        // label spanning 290..310.
        if (x + 1.25f > x0 && x - 1.25f < x1)
            return true;
    }
    return false;
}

// Grid lines are drawn even without a font; only their labels depend on it.
void drawGrid(Canvas& vg, int font, const ZavDrawState& ds)
{
    vg.strokeWidth(1.0f);
    for (float f : kGridFreqs) {
        const float x = freqToX(f);
        vg.beginPath();
        vg.moveTo(x, kGraph.y);
        vg.lineTo(x, kGraph.bottom());
        vg.strokeColor(Color::rgba(48, 48, 64, 96));
        vg.stroke();
        if (font >= 0) {
            char text[16];
            // The font face and size must be set before textBounds, so the measured half-width
            // matches the 9 px label drawn below.
            formatHz(text, sizeof text, f);
            // A label a crossover line runs through is left out whole.
            vg.fontFace(font);
            vg.fontSize(9);
            const float half = vg.textBounds(0, 0, text, nullptr, nullptr) / 2;
            if (!crossoverLineIn(ds, x - half, x + half))
                label(vg, font, 9, tvui::AlignCenter | tvui::AlignTop, Color::rgba(96, 96, 112, 176), x, 56, text);
        }
    }
    // Each level comes from kGridLevels and is mapped to y by levelToY.
    for (int d : kGridLevels) {
        const float y = levelToY(static_cast<float>(d));
        vg.beginPath();
        vg.moveTo(kGraph.x, y);
        vg.lineTo(kGraph.right(), y);
        vg.strokeColor(Color::rgba(48, 48, 64, 64));
        vg.stroke();
        if (font >= 0) {
            char text[8];
            std::snprintf(text, sizeof text, "%d", d);
            // The floor's label stays inside the graph, clear of a curtain's line on the floor.
            label(vg, font, 9, kLeftMiddle, Color::rgba(96, 96, 112, 128), 18, std::min(y, kGraph.bottom() - 8), text);
        }
    }
}

void drawLegend(Canvas& vg, int font)
{
    struct Swatch {
        float x;
        Color c;
        const char* text;
    };
    // The swatch x positions leave room for the text 15 px right of each bar.
    const Swatch swatches[] = {{16, Color::rgba(68, 136, 221, 204), "IN"},
                               {56, Color::rgba(0, 204, 102, 204), "OUT"},
                               {101, Color::rgba(255, 68, 34, 204), "GR"}};
    for (const Swatch& s : swatches) {
        vg.beginPath();
        // The bar spans y 621..624, so its middle, 622.5, is where the label is centred.
        vg.rect(s.x, 621, 12, 3);
        vg.fillColor(s.c);
        vg.fill();
        // The upper half of the bar's height: the tooltip line takes the lower half.
        label(vg, font, 9, kLeftMiddle, kSecondary, s.x + 15, 622.5f, s.text);
    }
    label(vg, font, 9, tvui::AlignRight | tvui::AlignBottom, kSecondary, 1034, 636, "Tuvo Audio");
}

// ---- live part ---------------------------------------------------------------------------------

void drawBarButton(Canvas& vg, const BarButton& b, Color fill)
{
    fillRounded(vg, b.x, kTopButtonY, b.w, kTopButtonH, b.r, fill);
}

void drawTooMuchSwitch(Canvas& vg, int font, const ZavDrawState& ds, bool hovered, bool withGlow)
{
    // Button id 9 is the "TOO MUCH !" switch; id 9 is also its tooltip index.
    const BarButton& b = *topButton(9);
    if (ds.tooMuchOn) {
        // k is 0..1 from the largest gain reduction and brightens both the gradient and the
        // highlight.
        const float k = tooMuchSwitchLevel(ds);
        if (withGlow)
            drawTooMuchGlow(vg, k);
        vg.beginPath();
        vg.roundedRect(b.x, kTopButtonY, b.w, kTopButtonH, b.r);
        // The top green runs from 221 at k 0 to 255 at k 1.
        vg.fillPaint(Canvas::linearGradient(0, 14, 0, 38, Color::rgba(0, int(221 + 34 * k), 102),
                                            Color::rgba(0, 170, 68)));
        vg.fill();
        // A soft highlight band across the switch's upper part, with alpha from 30 up to 50.
        fillRounded(vg, 877, 15, 80, 12, 11, Color::rgba(255, 255, 255, int(30 + 20 * k)));
    } else {
        drawBarButton(vg, b, hovered ? kHovered : kIdle);
    }
    // The outline is stroked after the fill, in both states, so the fill cannot cover it.
    vg.beginPath();
    vg.roundedRect(b.x, kTopButtonY, b.w, kTopButtonH, b.r);
    vg.strokeWidth(1.0f);
    vg.strokeColor(ds.tooMuchOn ? Color::rgba(0, 255, 136, 128) : Color::rgba(58, 58, 74));
    vg.stroke();
    if (font >= 0)
        label(vg, font, 10, kCentre, ds.tooMuchOn ? kWhite : kSecondary, 917, 26, "TOO MUCH !");
}

void drawTopBarLive(Canvas& vg, int font, const ZavDrawState& ds, bool withGlow)
{
    // hoverId numbers the top bar's controls 0..10 in drawing order, and overviewTooltip uses the
    // same numbers.
    auto hov = [&](int id) { return ds.hoverId == id; };
    auto textColour = [&](int id) { return hov(id) ? kOrange : kSecondary; };
    auto plain = [&](int id, float size, float x, const char* text) {
        drawBarButton(vg, *topButton(id), hov(id) ? kHovered : kIdle);
        label(vg, font, size, kCentre, textColour(id), x, 26, text);
    };
    plain(0, 12, 282, "<");

    drawBarButton(vg, *topButton(1), hov(1) ? kHovered : kIdle);
    {
        // The name cut with an ellipsis inside its box, the modified mark kept before it.
        vg.fontFace(font);
        vg.fontSize(12);
        // The clip width minus 4 leaves a 2 px margin on each side of the centred name.
        const std::string name = tvkit::ShownPresetName(ds.presetName, ds.presetModified, kPresetNameClip.w - 4,
                                                        canvasTextMeasure(vg));
        label(vg, font, 12, kCentre, kText, kPresetNameClip.x + kPresetNameClip.w / 2, 26, name.c_str());
    }
    plain(2, 12, 442, ">");
    plain(3, 9, 474, "SAVE");
    for (int slot = 0; slot < 2; ++slot) {
        const int id = 4 + slot;
        // The active A/B slot's orange fill takes precedence over hover; only the inactive slot
        // shows hover.
        const bool active = ds.abSlot == slot;
        drawBarButton(vg, *topButton(id), active ? Color::rgba(255, 140, 0, 80) : (hov(id) ? kHovered : kIdle));
        label(vg, font, 10, kCentre, active ? kText : textColour(id), slot == 0 ? 507 : 531, 26, slot == 0 ? "A" : "B");
    }
    // The copy button's label follows the direction of the copy: "B>A" when slot 1 is active,
    // "A>B" otherwise.
    plain(6, 9, 559, ds.abSlot == 1 ? "B>A" : "A>B");
    const Color disabled = Color::rgba(68, 68, 85, 96);
    drawBarButton(vg, *topButton(7), hov(7) ? kHovered : kIdle);
    // Undo and redo keep their hover fill while unavailable; only the glyph dims to the disabled
    // colour.
    label(vg, font, 12, kCentre, ds.canUndo ? textColour(7) : disabled, 589, 26, "\xE2\x86\x90");
    drawBarButton(vg, *topButton(8), hov(8) ? kHovered : kIdle);
    label(vg, font, 12, kCentre, ds.canRedo ? textColour(8) : disabled, 613, 26, "\xE2\x86\x92");

    drawTooMuchSwitch(vg, font, ds, hov(9), withGlow);

    drawBarButton(vg, *topButton(10), hov(10) ? kHovered : kIdle);
    // The red fill is painted over the idle or hover fill, so a bypassed button stays red under
    // the pointer.
    if (ds.bypassAll)
        drawBarButton(vg, *topButton(10), Color::rgba(255, 68, 68));
    label(vg, font, 10, kCentre, ds.bypassAll ? kWhite : kSecondary, 995, 26, "BYPASS");

    char text[32];
    std::snprintf(text, sizeof text, "%d bands", ds.numBands);
    label(vg, font, 11, kRightMiddle, kOrange, 870, 19, text);
    // Gain reduction is shown as a negative gain and is hidden at 0.1 dB or less. For example, 6.0
    // reads "GR -6.0 dB".
    if (ds.maxGrDb > 0.1f) {
        std::snprintf(text, sizeof text, "GR %.1f dB", -ds.maxGrDb);
        label(vg, font, 10, kRightMiddle, Color::rgba(255, 204, 0), 870, 31, text);
    }
}

void drawBottomBarImpl(Canvas& vg, int font, const ZavDrawState& ds)
{
    // The layout depends on the edition: the Send and latency switches and the bus light appear
    // only when sharing.
    const BottomLayout& layout = bottomLayout(ds.sharing);
    for (int m = 0; m < layout.count; ++m) {
        const int id = layout.ids[m];
        const Rect r = bottomSwitch(layout, m);
        bool on = false;
        const char* text = "";
        // Ids 11..16 are the bottom switches; an unexpected id draws an off switch with no text.
        switch (id) {
        case 11: on = ds.globalAutoMakeup; text = "Auto Gain"; break;
        case 12: on = ds.globalMasterMode; text = ds.globalMasterMode ? "Master" : "Mix"; break;
        case 13: on = ds.globalMidSide; text = "M/S"; break;
        case 14: on = ds.analyserOn; text = "Analyser"; break;
        case 15: on = ds.sendOn; text = "Send"; break;
        case 16: on = ds.latencyCompOn; text = "Lat.Comp"; break;
        default: break;
        }
        const bool hovered = ds.hoverId == id;
        Color fill = hovered ? Color::rgba(53, 53, 72) : Color::rgba(42, 42, 60);
        // Send and Lat.Comp have their own "on" colours; the remaining switches use green,
        // brighter under the pointer.
        if (on)
            fill = id == 15 ? Color::rgba(0, 136, 204)
                 : id == 16 ? Color::rgba(204, 136, 0)
                            : (hovered ? Color::rgba(0, 204, 102) : Color::rgba(0, 170, 85));
        fillRounded(vg, r.x, r.y, r.w, r.h, 4, fill);
        label(vg, font, 9, kCentre, on ? kWhite : kSecondary, r.x + 30, 628, text);
    }

    // Output trim.
    const Rect trim = outputTrim(layout);
    const float cx = trim.x + trim.w / 2;
    const bool hovered = ds.hoverId == layout.trimId;
    fillRounded(vg, trim.x, trim.y, trim.w, trim.h, 4, hovered ? Color::rgba(53, 53, 72) : Color::rgba(42, 42, 60));
    vg.beginPath();
    vg.roundedRect(trim.x + 0.5f, trim.y + 0.5f, trim.w - 1, trim.h - 1, 4);
    vg.strokeWidth(1.0f);
    vg.strokeColor(Color::rgba(255, 204, 68, hovered ? 255 : 153));
    vg.stroke();
    // The bar grows from the trim's centre and is at most 38 px each way. outputNorm 0.5 gives
    // zero width and no bar. At 0.75, d is 19, so the bar runs from cx to cx+19. At 0.25 it runs
    // from cx-19 to cx. Values outside 0..1 draw the full 38 px on their side.
    float bx = cx, bw = 0;
    if (ds.outputNorm < 0.0f) {
        bx = cx - 38;
        bw = 38;
    } else if (ds.outputNorm > 1.0f) {
        bw = 38;
    } else {
        const float d = (ds.outputNorm - 0.5f) * 76.0f;
        bx = d < 0 ? cx + d : cx;
        bw = std::fabs(d);
    }
    if (bw > 0) {
        vg.beginPath();
        vg.rect(bx, 634, bw, 2);
        vg.fillColor(Color::rgba(255, 204, 68, hovered ? 255 : 170));
        vg.fill();
    }
    char text[48];
    std::snprintf(text, sizeof text, "Output: %+.1f dB", ds.outputDb);
    label(vg, font, 10, kCentre, hovered ? kWhite : kText, cx, 627, text);

    if (ds.sharing) {
        // Status 1 is green, 2 is red and labelled ERR, and any other value is grey and labelled
        // SHM.
        const Color light = ds.shmStatus == 1   ? Color::rgba(0, 204, 102)
                            : ds.shmStatus == 2 ? Color::rgba(255, 68, 34)
                                                : Color::rgba(102, 102, 102);
        vg.beginPath();
        vg.circle(786, 628, 5);
        vg.fillColor(light);
        vg.fill();
        label(vg, font, 9, kLeftMiddle, ds.hoverId == 17 ? kOrange : kSecondary, 795, 628,
              ds.shmStatus == 2 ? "ERR" : "SHM");
        if (!ds.instanceName.empty()) {
            vg.fontFace(font);
            vg.fontSize(9);
            // The width runs from the name's start at x 825 to the clip's right edge, so the
            // fitted text ends where the clip ends.
            const std::string name = tvkit::FitText(ds.instanceName, kInstanceNameClip.x + kInstanceNameClip.w - 825,
                                                    canvasTextMeasure(vg));
            label(vg, font, 9, kLeftMiddle, Color::rgba(136, 136, 153, 204), 825, 628, name.c_str());
        }
    }

    // Precedence is the hovered control's tooltip first, then the status text, then the fixed
    // usage hint.
    const char* tip = overviewTooltip(ds);
    const int bottomLeft = tvui::AlignLeft | tvui::AlignBottom;
    if (!tip && !ds.statusText.empty())
        tip = ds.statusText.c_str();  // a refused action says why until the next press
    if (tip)
        label(vg, font, 9, bottomLeft, Color::rgba(170, 170, 187, 204), 16, 636, tip);
    else
        label(vg, font, 9, bottomLeft, Color::rgba(96, 96, 112, 128), 16, 636,
              "Right-click: add band | Drag crossovers | Double-click band: zoom");
}

void drawBypassVeilImpl(Canvas& vg, int font, const ZavDrawState& ds)
{
    // Without a font the whole veil is skipped, the darkening as well as the text.
    if (!ds.bypassAll || font < 0)
        return;
    vg.beginPath();
    vg.rect(0, 0, kCanvasWidth, kCanvasHeight);
    vg.fillColor(Color::rgba(0, 0, 0, 96));
    vg.fill();
    label(vg, font, 48, kCentre, Color::rgba(255, 68, 68, 204), 525, 320, "BYPASSED");
}

void drawStripGrBar(Canvas& vg, const StripCell& c, float grDb)
{
    // 24 dB of reduction fills the 48 px well. For example, 12 dB gives g 0.5 and a 24 px bar in
    // yellow, because 0.5 lies between 0.4 and 0.7.
    const float g = grDb / 24.0f;
    // The negated test also skips a NaN reading, not only values at or below 0.001.
    if (!(g > 0.001f))
        return;
    const float h = g > 1.0f ? 48.0f : 48.0f * g;
    const Color bar = g > 0.7f ? Color::rgba(255, 51, 51) : g > 0.4f ? Color::rgba(255, 204, 0) : kOrange;
    fillRounded(vg, c.x + c.w - 10, 532, 6, h, 2, bar);
}

// Reads xs[0] before the loop, so n must be at least 1; the callers return early on empty data.
void strokePolyline(Canvas& vg, const float* xs, const float* ys, int n, float width, Color c)
{
    vg.beginPath();
    vg.moveTo(xs[0], ys[0]);
    for (int i = 1; i < n; ++i)
        vg.lineTo(xs[i], ys[i]);
    vg.strokeWidth(width);
    vg.strokeColor(c);
    vg.stroke();
}

} // namespace

float tooMuchSwitchLevel(const ZavDrawState& ds)
{
    // Full strength is reached at 12 dB of reduction; 6 dB gives 0.5, and negative values give 0.
    return std::clamp(ds.maxGrDb / 12.0f, 0.0f, 1.0f);
}

void drawTooMuchGlow(Canvas& vg, float k)
{
    vg.beginPath();
    vg.roundedRect(868, 6, 98, 40, 18);
    // The inner alpha runs from 60 at k 0 to 120 at k 1, fading to clear at the box edge.
    vg.fillPaint(Canvas::boxGradient(872, 10, 90, 32, 14, 12, withAlpha(kGlowGreen, int((k + 1) * 60)),
                                     withAlpha(kGlowGreen, 0)));
    vg.fill();
}

void drawTopBar(Canvas& vg, int font, const ZavDrawState& ds, bool withSwitchGlow)
{
    // Without a font the top bar draws nothing at all, buttons included.
    if (font >= 0)
        drawTopBarLive(vg, font, ds, withSwitchGlow);
}

void drawBottomBar(Canvas& vg, int font, const ZavDrawState& ds)
{
    if (font >= 0)
        drawBottomBarImpl(vg, font, ds);
}

void drawBypassVeil(Canvas& vg, int font, const ZavDrawState& ds)
{
    drawBypassVeilImpl(vg, font, ds);
}

const char* compTypeName(int type)
{
    static const char* const kNames[] = {"OFF", "Tube", "Optical", "VCA", "FET", "Bus", "Digital", "DBR"};
    // Any value outside 0..7 returns "?" rather than indexing past the table.
    return type >= 0 && type < 8 ? kNames[type] : "?";
}

const char* overviewTooltip(const ZavDrawState& ds)
{
    // While the browser, save dialog or delete confirmation is open, control tooltips are
    // suppressed.
    if (ds.browserOpen || ds.saveDialogOpen || ds.deleteConfirmOpen)
        return nullptr;
    static const char* const kTips[] = {
        "Previous preset",
        "Click to browse presets",
        "Next preset",
        "Save current settings as a user preset",
        "A/B \xE2\x80\x94 switch between two parameter snapshots",
        "A/B \xE2\x80\x94 switch between two parameter snapshots",
        "Copy current slot to the other",
        "Undo (Ctrl+Z)",
        "Redo (Ctrl+Shift+Z)",
        "Too Much ! \xE2\x80\x94 enable flashy visual effects",
        "Bypass \xE2\x80\x94 disable all processing",
        "Auto Gain \xE2\x80\x94 automatic makeup gain for all bands",
        "Mix/Master \xE2\x80\x94 switch between mix and master mode",
        "M/S \xE2\x80\x94 enable mid/side processing for all bands",
        "Analyser \xE2\x80\x94 toggle spectrum analyzer display",
    };
    const char* const kOutput = "Output \xE2\x80\x94 global trim post-recombine (drag, double-click to reset)";
    const int id = ds.hoverId;
    // Ids 0..14 index the table directly: the top bar's 0..10, then the switches Auto Gain,
    // Mix/Master, M/S and Analyser.
    if (id >= 0 && id <= 14)
        return kTips[id];
    // The output trim answers to id 19 in the sharing layout and to 15 otherwise, where 15 is Send
    // when sharing.
    if (ds.sharing) {
        switch (id) {
        case 15: return "Send \xE2\x80\x94 broadcast audio to shared memory for other instances";
        case 17: return "SHM \xE2\x80\x94 shared memory connection status";
        case 18: return "Instance name \xE2\x80\x94 click to edit (visible to other plugin instances)";
        case 19: return kOutput;
        default: break;
        }
    } else if (id == 15) {
        return kOutput;
    }
    if (ds.hoverBandButton >= 0) {
        // Band button ids are 10 × band + button, so the ones digit picks Mute, Solo or Bypass.
        // For example, 21 is band 3's Solo.
        switch (ds.hoverBandButton % 10) {
        case 0: return "Mute \xE2\x80\x94 silence this band";
        case 1: return "Solo \xE2\x80\x94 listen to this band only";
        case 2: return "Bypass \xE2\x80\x94 bypass processing on this band";
        default: break;
        }
    }
    return nullptr;
}

unsigned long long bandStripKey(const ZavDrawState& ds)
{
    // Starting from the static key means any change there also changes this key.
    unsigned long long h = overviewStaticKey(ds);
    auto mix = [&](const void* p, size_t n) {
        const unsigned char* b = static_cast<const unsigned char*>(p);
        for (size_t i = 0; i < n; ++i)
            h = (h ^ b[i]) * 1099511628211ull;
    };
    mix(ds.bandType, sizeof ds.bandType);
    mix(ds.bandMute, sizeof ds.bandMute);
    mix(ds.bandSolo, sizeof ds.bandSolo);
    mix(ds.bandBypass, sizeof ds.bandBypass);
    mix(ds.bandScMode, sizeof ds.bandScMode);
    mix(&ds.hoverBandButton, sizeof ds.hoverBandButton);
    // Only whether each bus source is set is hashed, not its text, because the cell shows just the
    // SHM badge for it.
    for (const std::string& source : ds.bandShmSource) {
        const bool bus = !source.empty();
        mix(&bus, sizeof bus);
    }
    return h;
}

unsigned long long overviewStaticKey(const ZavDrawState& ds)
{
    // The FNV-1a offset basis. The key covers only band count, crossovers and edition; font and
    // logo ids are not part of it.
    unsigned long long h = 1469598103934665603ull;
    auto mix = [&](const void* p, size_t n) {
        const unsigned char* b = static_cast<const unsigned char*>(p);
        for (size_t i = 0; i < n; ++i)
            h = (h ^ b[i]) * 1099511628211ull;
    };
    mix(&ds.numBands, sizeof ds.numBands);
    // Hashes the floats' raw bytes, so any change in a crossover value changes the key.
    mix(ds.crossoverHz, sizeof ds.crossoverHz);
    mix(&ds.sharing, sizeof ds.sharing);
    return h;
}

void drawOverviewStatic(Canvas& vg, int font, int logo, const ZavDrawState& ds)
{
    vg.beginPath();
    vg.rect(0, 0, kCanvasWidth, kCanvasHeight);
    vg.fillPaint(Canvas::linearGradient(0, 0, 0, kCanvasHeight, Color::rgba(18, 18, 26), Color::rgba(14, 14, 22)));
    vg.fill();
    fillRounded(vg, 12, 8, 1026, 38, 8, Color::rgba(30, 30, 42, 224));
    if (font >= 0)
        drawTitles(vg, font, ds);
    if (logo >= 0) {
        fillRounded(vg, 18, 9, 32, 32, 4, kOrange);
        // The image is inset 2 px inside the 32 px orange square, leaving an orange frame around
        // it.
        fillRect(vg, Rect{20, 11, 28, 28}, Canvas::imagePattern(20, 11, 28, 28, 0, logo, 1));
    }
    fillRounded(vg, kGraph.x, kGraph.y, kGraph.w, kGraph.h, 6, Color::rgba(10, 10, 18, 192));
    for (int b = 0; b < ds.numBands; ++b) {
        float x0 = 0, x1 = 0;
        bandEdges(b, ds.numBands, ds.crossoverHz, x0, x1);
        vg.beginPath();
        vg.rect(x0, kGraph.y, x1 - x0, kGraph.h);
        // A faint wash (alpha 16) of each band's colour between its crossover edges.
        vg.fillColor(bandColor(b, 16));
        vg.fill();
    }
    drawGrid(vg, font, ds);
    if (font >= 0)
        drawLegend(vg, font);
}

float graphGlowAmount(const ZavDrawState& ds)
{
    // Uses the same 10 dB scale and 0..1 clamp as drawGraphGlow, without drawing anything.
    return ds.tooMuchOn ? std::min(1.0f, std::max(0.0f, ds.maxGrDb / 10.0f)) : 0.0f;
}

float drawGraphGlow(Canvas& vg, const ZavDrawState& ds)
{
    if (!ds.tooMuchOn)
        return 0.0f;
    // For example, 5 dB gives a = 0.5: a wash of alpha 48, a radial glow reaching 0.65 of the
    // graph height, and edge bands of alpha 55.
    float a = std::max(0.0f, ds.maxGrDb / 10.0f);
    auto wash = [&](int alpha) {
        vg.beginPath();
        vg.rect(kGraph.x, kGraph.y, kGraph.w, kGraph.h);
        vg.fillColor(withAlpha(kGlowGreen, alpha));
        vg.fill();
    };
    if (a > 1.0f) {
        // Above 10 dB the wash is fixed at 88, the value the formula below gives at a = 1.
        wash(88);
        a = 1.0f;
    } else {
        wash(int(80 * a + 8));
        // Very low values keep only the faint wash (alpha 8 to 12) and skip the radial glow and
        // edges.
        if (a <= 0.05f)
            return a;
    }
    const float outer = (0.3f + 0.7f * a) * kGraph.h;
    fillRect(vg, kGraph,
             Canvas::radialGradient(525, 289, 0.1f * outer, outer, withAlpha(kGlowGreen, int(100 * a + 20)),
                                    withAlpha(kGlowGreen, 0)));
    if (a > 0.1f) {
        const Color edge = withAlpha(kGlowGreen, int(80 * a + 15));
        const Color clear = Color::rgba(0, 0, 0, 0);
        // Two 20 px bands fading inward from the graph's top and bottom edges.
        fillRect(vg, Rect{16, 54, 1018, 20}, Canvas::linearGradient(0, 54, 0, 74, edge, clear));
        fillRect(vg, Rect{16, 504, 1018, 20}, Canvas::linearGradient(0, 504, 0, 524, clear, edge));
    }
    return a;
}

void drawBandGROverlay(Canvas& vg, const ZavDrawState& ds, bool tooMuch)
{
    for (int b = 0; b < std::min(ds.numBands, kMaxBands); ++b) {
        const float r = ds.bandGrDb[b];
        // curtainDepth gives the curtain's height in pixels; bands with no reduction draw nothing.
        const float d = curtainDepth(r);
        if (d <= 0.0f)
            continue;
        float x0 = 0, x1 = 0;
        bandEdges(b, ds.numBands, ds.crossoverHz, x0, x1);
        Color c = bandColor(b);
        int top = 64, bottom = 8, lineAlpha = 128;
        float lineWidth = 1.5f;
        // The colour ramps from green through yellow (at 4 dB) to red (at 14 dB). For example, 9
        // dB is halfway between yellow and red, and with u = 0.6 gives top alpha 156, bottom 44,
        // line alpha 217 and a line width of 3.2.
        if (tooMuch) {
            const float u = r / 15.0f;
            if (r < 4.0f)
                c = Color::lerp(Color::rgba(0, 255, 102), Color::rgba(255, 204, 0), r / 4.0f);
            else
                c = Color::lerp(Color::rgba(255, 204, 0), Color::rgba(255, 34, 34), std::min(1.0f, (r - 4) / 10));
            // Beyond 15 dB every value is pinned to its maximum.
            if (u > 1.0f) {
                c = Color::rgba(255, 34, 34);
                top = 208;
                bottom = 64;
                lineAlpha = 255;
                lineWidth = 4.0f;
            } else {
                top = int(128 * u + 80);
                bottom = int(48 * u + 16);
                lineAlpha = int(95 * u + 160);
                lineWidth = 2.0f * (u + 1.0f);
            }
        }
        vg.beginPath();
        vg.rect(x0, kGraph.y, x1 - x0, d);
        vg.fillPaint(Canvas::linearGradient(0, kGraph.y, 0, kGraph.y + d, withAlpha(c, top), withAlpha(c, bottom)));
        vg.fill();
        vg.beginPath();
        // The line is inset 1 px at each end so neighbouring curtains' lines do not touch.
        vg.moveTo(x0 + 1, kGraph.y + d);
        vg.lineTo(x1 - 1, kGraph.y + d);
        vg.strokeWidth(lineWidth);
        vg.strokeColor(withAlpha(c, lineAlpha));
        vg.stroke();
    }
}

void drawDiffCurve(Canvas& vg, const ZavDrawState& ds, CurvePass pass)
{
    // Drawing is capped at 512 bins, the size of the stack arrays; x positions use n, so the
    // capped curve still spans the graph.
    const int n = std::min(ds.specBins, 512);
    if (!ds.specDiff || n <= 0)
        return;
    float xs[512], ys[512];
    for (int i = 0; i < n; ++i) {
        const float v = ds.specDiff[i];
        xs[i] = binToX(i, n, ds.specTopHz);
        // Hangs from the top edge on a square-root scale over 0..30. For example, 7.5 gives
        // sqrt(0.25) = 0.5, halfway down. Negative or NaN values stay at the top, and values above
        // 30 sit on the bottom.
        ys[i] = !(v >= 0.0f) ? kGraph.y : (v > 30.0f ? kGraph.bottom() : kGraph.y + kGraph.h * std::sqrt(v / 30.0f));
    }
    // The wide glow stroke exists only while "TOO MUCH !" is on.
    if (ds.tooMuchOn && pass != CurvePass::Sharp)
        strokePolyline(vg, xs, ys, n, 8.0f, Color::rgba(255, 51, 34, 37));
    if (pass != CurvePass::Glow)
        strokePolyline(vg, xs, ys, n, 1.5f, Color::rgba(255, 68, 34, 204));
}

void drawSpecCurve(Canvas& vg, const float* data, int count, Color colour, float baseAlpha, float glow, float topHz,
                   CurvePass pass)
{
    if (!data || count <= 0)
        return;
    const int n = std::min(count, 512);
    float xs[512], ys[512];
    for (int i = 0; i < n; ++i) {
        // x is placed against the full count, so beyond 512 bins only the first 512 are drawn,
        // each at its own position.
        xs[i] = binToX(i, count, topHz);
        // Values are floored at kFloorDb so quiet bins rest on the graph floor rather than below
        // it.
        ys[i] = levelToY(std::max(data[i], kFloorDb));
    }
    // Glow raises opacity halfway toward 1. For example, base 0.5 with glow 1 gives 0.75, a glow
    // stroke of alpha 0.3 and width 11.5, and a sharp stroke of width 3.5.
    const float alpha = baseAlpha + (1.0f - baseAlpha) * 0.5f * glow;
    if (glow > 0.0f && pass != CurvePass::Sharp) {
        Color c = colour;
        c.a = alpha * (0.15f + 0.25f * glow);
        strokePolyline(vg, xs, ys, n, 9.5f + 2.0f * glow, c);
    }
    if (pass == CurvePass::Glow)
        return;
    Color c = colour;
    c.a = alpha;
    strokePolyline(vg, xs, ys, n, 1.5f + 2.0f * glow, c);
}

void drawCrossoverBars(Canvas& vg, int font, const ZavDrawState& ds)
{
    float boxX[5];
    // Positions the label boxes together, so neighbouring labels can be moved apart instead of
    // overlapping.
    crossoverLabelBoxes(ds.crossoverHz, ds.numBands - 1, boxX);
    for (int m = 0; m < std::min(ds.numBands - 1, 5); ++m) {
        const float hz = ds.crossoverHz[m];
        const float x = freqToX(hz);
        const bool dragged = ds.dragCrossover == m;
        // A dragged line takes the dragged style even when it is also hovered.
        const bool hovered = !dragged && ds.hoverCrossover == m;
        vg.beginPath();
        vg.moveTo(x, kGraph.y);
        vg.lineTo(x, kGraph.bottom());
        vg.strokeWidth(dragged ? 2.5f : hovered ? 2.0f : 1.5f);
        vg.strokeColor(dragged ? kOrange : hovered ? Color::rgba(255, 140, 0, 96) : Color::rgba(204, 204, 221, 176));
        vg.stroke();
        if (font >= 0) {
            const float bx = boxX[m];
            fillRounded(vg, bx, 39, kCrossoverLabelW, 14, 3,
                        dragged ? kOrange : hovered ? Color::rgba(255, 140, 0, 96) : Color::rgba(42, 42, 60, 224));
            char text[16];
            formatHz(text, sizeof text, hz);
            label(vg, font, 10, tvui::AlignCenter | tvui::AlignBottom, (dragged || hovered) ? kWhite : kText,
                  bx + kCrossoverLabelW / 2, 52, text);
        }
        // Unlike the line and label, the handle checks hoverCrossover directly, so it is orange
        // for hover whether or not dragging.
        const Color handle = (dragged || ds.hoverCrossover == m) ? kOrange : Color::rgba(204, 204, 221, 128);
        vg.beginPath();
        vg.moveTo(x - 5, kGraph.y);
        vg.lineTo(x + 5, kGraph.y);
        vg.lineTo(x, kGraph.y + 5);
        vg.closePath();
        // Both triangles go into one path and are filled with a single fill call.
        vg.moveTo(x - 5, kGraph.bottom());
        vg.lineTo(x + 5, kGraph.bottom());
        vg.lineTo(x, kGraph.bottom() - 5);
        vg.closePath();
        vg.fillColor(handle);
        vg.fill();
    }
}

void drawBandSummaries(Canvas& vg, int font, const ZavDrawState& ds, StripPart part)
{
    for (int b = 0; b < std::min(ds.numBands, kMaxBands); ++b) {
        const StripCell c = stripCell(b, ds.numBands, ds.crossoverHz);
        // The Bars pass uses the same font and width-above-50 condition as the full cell, so its
        // bars land exactly on the cells' wells.
        if (part == StripPart::Bars) {
            if (font >= 0 && c.w > 50.0f)
                drawStripGrBar(vg, c, ds.bandGrDb[b]);
            continue;
        }
        fillRounded(vg, c.x, c.y, c.w, c.h, 4, Color::rgba(30, 30, 42, 224));
        // No beginPath comes between, so the tint and outline go to whatever path fillRounded
        // leaves current.
        vg.fillColor(bandColor(b, 24));
        vg.fill();
        vg.strokeWidth(1.0f);
        vg.strokeColor(bandColor(b, 64));
        vg.stroke();
        // Cells narrower than 40 px keep their background but get no text, badge or buttons.
        if (font < 0 || c.w < 40.0f)
            continue;
        char text[8];
        std::snprintf(text, sizeof text, "B%d", b + 1);
        const int centreTop = tvui::AlignCenter | tvui::AlignTop;
        const bool narrow = c.w < 100.0f;
        label(vg, font, narrow ? 11 : 13, centreTop, bandColor(b), c.cx, 531, text);
        label(vg, font, narrow ? 8 : 9, centreTop, kSecondary, c.cx, narrow ? 543 : 546, compTypeName(ds.bandType[b]));
        if (c.w > 50.0f) {
            const bool bus = ds.sharing && !ds.bandShmSource[b].empty();
            // A bus source takes precedence over side-chain; the badge is wider for its three
            // letters.
            if (bus || ds.bandScMode[b] > 0) {
                const float bw = bus ? 26.0f : 18.0f;
                fillRounded(vg, c.edge + 5, 531, bw, 10, 3, bus ? Color::rgba(0, 136, 204) : kOrange);
                label(vg, font, 9, kCentre, kWhite, c.edge + 5 + bw / 2, 536, bus ? "SHM" : "SC");
            }
            // The empty well is drawn in the Cells pass too, so a later Bars pass only has to add
            // the bar.
            fillRounded(vg, c.x + c.w - 10, 532, 6, 48, 2, Color::rgba(10, 10, 18, 192));
            if (part == StripPart::Both)
                drawStripGrBar(vg, c, ds.bandGrDb[b]);
        }
        struct Button {
            const char* text;
            bool on;
            Color onFill, onText;
        };
        const Button buttons[3] = {{"M", ds.bandMute[b], Color::rgba(255, 68, 68), kWhite},
                                   {"S", ds.bandSolo[b], Color::rgba(255, 204, 0), Color::rgba(34, 34, 34)},
                                   {"B", ds.bandBypass[b], kSecondary, kWhite}};
        for (int k = 0; k < 3; ++k) {
            const Rect r = stripButton(c, k);
            // Matches the 10 × band + button numbering that overviewTooltip decodes.
            const bool hovered = ds.hoverBandButton == 10 * b + k;
            const Button& bt = buttons[k];
            fillRounded(vg, r.x, r.y, r.w, r.h, 3,
                        bt.on ? bt.onFill : hovered ? Color::rgba(53, 53, 72) : Color::rgba(42, 42, 60));
            label(vg, font, 9, kCentre, bt.on ? bt.onText : kSecondary, r.x + 11, 592, bt.text);
        }
    }
}

void drawMeters(Canvas& vg, const ZavDrawState& ds)
{
    const float peaks[4] = {ds.inPeak[0], ds.inPeak[1], ds.outPeak[0], ds.outPeak[1]};
    for (int i = 0; i < 4; ++i) {
        const float x = kMeterX[i];
        fillRounded(vg, x, kMeterTop, kMeterWidth, kMeterBottom - kMeterTop, 2, Color::rgba(10, 10, 18, 192));
        // Zero or negative heights leave just the empty well.
        const float h = meterHeight(peaks[i]);
        if (h <= 0.0f)
            continue;
        vg.beginPath();
        vg.roundedRect(x, kMeterBottom - h, kMeterWidth, h, 2);
        vg.fillPaint(Canvas::linearGradient(0, kMeterBottom - h, 0, kMeterBottom, meterColour(peaks[i]),
                                            Color::rgba(0, 68, 34, 192)));
        vg.fill();
    }
}

void drawSpectra(Canvas& vg, const ZavDrawState& ds, float glow, CurvePass pass)
{
    if (!ds.analyserOn)
        return;
    // The save and restore pair scopes the scissor and anti-alias setting to the curves, so later
    // layers are not clipped.
    vg.save();
    vg.scissor(kGraph.x, kGraph.y, kGraph.w, kGraph.h);
    vg.shapeAntiAlias(tvui::AntiAlias::Fast);  // long polylines: the cheaper rasteriser, same look
    // Drawn in order: difference curve, then input, with output last and on top.
    drawDiffCurve(vg, ds, pass);
    drawSpecCurve(vg, ds.specIn, ds.specBins, Color::rgba(68, 136, 221), 0.5f, glow, ds.specTopHz, pass);
    drawSpecCurve(vg, ds.specOut, ds.specBins, Color::rgba(0, 204, 102), 0.7f, glow, ds.specTopHz, pass);
    vg.restore();
}

void drawOverviewLive(Canvas& vg, int font, const ZavDrawState& ds)
{
    drawTopBar(vg, font, ds, true);
    // The glow is drawn before the curtains, so the curtains lie over its wash; the returned
    // amount widens the spectra.
    const float g = drawGraphGlow(vg, ds);
    drawBandGROverlay(vg, ds, ds.tooMuchOn);
    drawSpectra(vg, ds, g, CurvePass::Both);
    drawCrossoverBars(vg, font, ds);
    drawBandSummaries(vg, font, ds, StripPart::Both);
    drawMeters(vg, ds);
    drawBottomBar(vg, font, ds);
    // Popups come before the veil, so while bypassed the veil darkens them too.
    drawPopups(vg, font, ds);
    drawBypassVeil(vg, font, ds);
}

void drawUI(Canvas& vg, int font, int logo, const ZavDrawState& ds)
{
    drawOverviewStatic(vg, font, logo, ds);
    drawOverviewLive(vg, font, ds);
}

} // namespace zavui
