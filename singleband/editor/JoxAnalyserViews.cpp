/*
 * Draws the analyser display at (16, 128, 888, 310) in canvas units: a base grid, one selected
 * view (spectrum, Geyser waterfall, level graph or balance), an overlay grid, the "TOO MUCH !"
 * glow and the particles. Every view reads its arrays from a DrawState and maps values through the
 * shared scale functions (levelToY, reductionToY, balanceToY, binToX, freqToX), so grid lines,
 * labels and curves line up. Labels are placed by one table, labelPlace, which both drawing and
 * viewLabelBox use, and any label can be left out by its bit in a hidden mask. Waterfall images
 * and glow layers live in caller-owned WaterfallCache and SoftGlowLayers between frames and are
 * freed with the release functions.
 */
#include "singleband/editor/JoxAnalyserViews.h"

#include "singleband/editor/JoxWidgets.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace joxui {

using tvui::Canvas;
using tvui::Color;

namespace {

// Display edges: x from 16 to 904 (kW = 888) and y from 128 to 438 (kH = 310); drawSoftOverDisplay
// repeats these numbers as literals, so they must change together. kBins is the length of every
// per-bin array the views read.
constexpr float kX0 = 16, kX1 = 904, kY0 = 128, kY1 = 438, kH = 310, kW = 888;
constexpr int kBins = 256;

// Grid frequencies and their label texts, index for index; label kFreqLabel + i shows entry i.
constexpr float kGridFreqs[9] = {50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000};
constexpr const char* kGridFreqLabels[9] = {"50", "100", "200", "500", "1k", "2k", "5k", "10k", "20k"};

// Replaces only the alpha of c, given as a 0..255 integer; out-of-range values are clamped, so 300
// gives full opacity and -5 none.
Color withAlpha(Color c, int alpha)
{
    c.a = static_cast<float>(std::clamp(alpha, 0, 255)) / 255.0f;
    return c;
}

// Where a view label is drawn: text, size, anchor, point; backed labels sit on a backing (the
// Balance scale's as wide as the widest level label, the Geyser's band names' around their text).
struct LabelPlace {
    const char* text;
    float size;
    // Alignment bits of tvui, combined as in kRightMiddle below.
    int align;
    float x, y;
    bool backed;
};

constexpr int kRightMiddle = tvui::AlignRight | tvui::AlignMiddle;
constexpr int kLeftMiddle = tvui::AlignLeft | tvui::AlignMiddle;
constexpr int kLeftTop = tvui::AlignLeft | tvui::AlignTop;

LabelPlace labelPlace(Canvas& vg, int label)
{
    static const char* const kLevels[5] = {"-10dB", "-20dB", "-30dB", "-40dB", "-50dB"};
    static const char* const kOverlay[4] = {"-12", "-24", "-36", "-48"};
    static const char* const kGraph[3] = {"-15dB", "-30dB", "-45dB"};
    static const char* const kBalance[3] = {"+10dB", "0dB", "-10dB"};
    // These equal balanceToY(+10), balanceToY(0) and balanceToY(-10): 283 - 69.75 = 213.25 and 283
    // + 69.75 = 352.75, the ys drawBalance strokes its lines at.
    static const float kBalanceY[3] = {213.25f, 283, 352.75f};
    static const char* const kWaterfall[3] = {"IN", "GR", "OUT"};
    static const float kWaterfallY[3] = {186.9f, 283, 379.1f};
    if (label < kFreqLabel)
        return {kLevels[label], 9, kRightMiddle, 900, levelToY(-10.0f * static_cast<float>(label + 1)), false};
    if (label < kOverlayLabel) {
        // Kept inside the display: a label near an edge ends there instead of being cut in half.
        const int i = label - kFreqLabel;
        float x = freqToX(kGridFreqs[i]);
        // Only labels within 30 units of an edge are measured. Example: 20 kHz maps to x = 904, so
        // its centre is pulled to 902 minus half the width of "20k" at size 9, leaving its right
        // end 2 units inside.
        if (x < kX0 + 30 || x > kX1 - 30) {
            vg.fontSize(9);
            const float half = vg.textBounds(0, 0, kGridFreqLabels[i], nullptr, nullptr) / 2;
            x = std::clamp(x, kX0 + 2 + half, kX1 - 2 - half);
        }
        return {kGridFreqLabels[i], 9, tvui::AlignCenter | tvui::AlignBottom, x, 436, false};
    }
    if (label < kGraphLabel) {
        const int i = label - kOverlayLabel;
        return {kOverlay[i], 9, kLeftMiddle, 19, levelToY(-12.0f * static_cast<float>(i + 1)), false};
    }
    if (label < kBalanceLabel) {
        const int i = label - kGraphLabel;
        return {kGraph[i], 9, kRightMiddle, 900, levelToY(-15.0f * static_cast<float>(i + 1)), false};
    }
    if (label < kLegendIn)
        return {kBalance[label - kBalanceLabel], 9, kRightMiddle, 900, kBalanceY[label - kBalanceLabel], true};
    if (label == kLegendIn)
        return {"IN", 10, kLeftTop, 24, 136, false};
    if (label == kLegendOut)
        return {"OUT", 10, kLeftTop, 24, 150, false};
    if (label == kLegendGr)
        return {"GR", 10, kLeftTop, 24, 164, false};
    if (label == kLegendDelta)
        return {"\u0394", 10, kLeftTop, 42, 164, false};
    // Every index from kWaterfallLabel up lands here; the clamp turns anything past the third
    // Geyser label into "OUT".
    const int i = std::clamp(label - kWaterfallLabel, 0, 2);
    return {kWaterfall[i], 10, kLeftMiddle, 21, kWaterfallY[i], true};
}

// The backing of a backed label: on the Balance scale as wide as "-50dB" and 4 units more, 11
// high, its right edge at 902; a Geyser band name's 3 units wider than its text on each side.
Rect labelBacking(Canvas& vg, int label, const LabelPlace& p)
{
    // Geyser backings come from the label's own text bounds (b holds min x, min y, max x, max y)
    // at its size and anchor, widened by 3 on each side.
    if (label >= kWaterfallLabel) {
        float b[4];
        vg.fontSize(p.size);
        vg.textAlign(p.align);
        vg.textBounds(p.x, p.y, p.text, nullptr, b);
        return {b[0] - 3, b[1], b[2] - b[0] + 6, b[3] - b[1]};
    }
    // Balance backings all measure "-50dB" at size 9, so the three are one width, and are centred
    // on the label's y: y 283 gives 277.5..288.5.
    vg.fontSize(9);
    const float w = vg.textBounds(0, 0, "-50dB", nullptr, nullptr) + 4;
    return {902 - w, p.y - 5.5f, w, 11};
}

bool isHidden(std::uint64_t hidden, int label)
{
    // Bit number label of the mask; labels stay below kNumViewLabels (31), inside the 64 bits.
    return (hidden >> label) & 1u;
}

// Draws view label (with its backing) in colour c unless it is hidden.
void drawLabel(Canvas& vg, int label, Color c, std::uint64_t hidden)
{
    if (isHidden(hidden, label))
        return;
    const LabelPlace p = labelPlace(vg, label);
    // The backing goes down first so the text lands on it: Geyser backings have radius 3 and alpha
    // 208, Balance backings radius 2 and are opaque.
    if (p.backed)
        fillRounded(vg, labelBacking(vg, label, p), label >= kWaterfallLabel ? 3 : 2,
                    rgb(16, 16, 24, label >= kWaterfallLabel ? 208 : 255));
    drawText(vg, p.size, p.align, c, p.x, p.y, p.text);
}

// The display's glow of the "TOO MUCH !" effect; bands at the top and bottom edge in the spectrum view.
void drawGlow(Canvas& vg, const DrawState& s, bool edgeBands, SoftGlowLayers* soft)
{
    // Nothing while "TOO MUCH !" is off or compType is not positive, since compType picks the
    // colour.
    if (!s.tooMuchOn || s.compType <= 0)
        return;
    const Color c = compTypeColor(s.compType);
    // Strength t is grDb() / 10, clamped to 0..1, and alpha a runs from 8 to 96 with it; 5 dB
    // gives t = 0.5 and a = 8 + 44 = 52. Below 0 a stays 8, past 10 dB it is 96.
    float t = s.grDb() / 10.0f;
    int a;
    if (t < 0) {
        t = 0;
        a = 8;
    } else if (t > 1) {
        t = 1;
        a = 96;
    } else {
        a = static_cast<int>(8 + 88 * t);
    }
    // Edge bands need the caller's request (only the spectrum view asks) and t above 0.1.
    const bool bands = edgeBands && t > 0.1f;
    // A weak glow with no bands is one flat fill drawn straight onto the display, without the
    // layer.
    if (!(t > 0.05f) && !bands) {
        vg.beginPath();
        vg.rect(kX0, kY0, kW, kH);
        vg.fillColor(withAlpha(c, a));
        vg.fill();
        return;
    }
    // The soft parts follow t in 1/1024 steps (finer than any of their 8-bit alphas).
    const int tq = static_cast<int>(t * 1024);
    t = static_cast<float>(tq) / 1024;
    // The layer key packs compType from bit 32, the band flag at bit 16 and tq (0..1024, under 16
    // bits) at the bottom, so a change of colour, band use or quantized strength gives a different
    // key.
    const std::uint64_t key = (static_cast<std::uint64_t>(s.compType) << 32) | (static_cast<std::uint64_t>(bands) << 16) |
                              static_cast<std::uint64_t>(tq);
    // x0, y0 is the display's top-left: (16, 128) when drawn directly, (0, 0) inside the layer;
    // every shape below is placed from it.
    drawSoftOverDisplay(vg, soft, &SoftGlowLayers::displayGlow, key, [&](float x0, float y0) {
        vg.beginPath();
        vg.rect(x0, y0, kW, kH);
        vg.fillColor(withAlpha(c, a));
        vg.fill();
        if (t > 0.05f) {
            // A radial glow centred on the display (444, 155 from its corner) whose radius grows
            // with t: t = 0.5 gives 0.7 * 310 = 217 units, with centre alpha 30 + 60 = 90 fading
            // to none.
            const float r = (0.4f + 0.6f * t) * kH;
            vg.beginPath();
            vg.rect(x0, y0, kW, kH);
            vg.fillPaint(Canvas::radialGradient(x0 + 444, y0 + 155, 0.1f * r, r,
                                                withAlpha(c, static_cast<int>(30 + 120 * t)), withAlpha(c, 0)));
            vg.fill();
        }
        if (bands) {
            // Two 20-unit bands at the top and bottom edge, strongest at the edge (alpha 20 +
            // 100t) and fading inward; both gradients are vertical because their x ends are both
            // 0.
            const Color edge = withAlpha(c, static_cast<int>(20 + 100 * t));
            vg.beginPath();
            vg.rect(x0, y0, kW, 20);
            vg.fillPaint(Canvas::linearGradient(0, y0, 0, y0 + 20, edge, withAlpha(c, 0)));
            vg.fill();
            vg.beginPath();
            vg.rect(x0, y0 + kH - 20, kW, 20);
            vg.fillPaint(Canvas::linearGradient(0, y0 + kH - 20, 0, y0 + kH, withAlpha(c, 0), edge));
            vg.fill();
        }
    });
}

void curvePath(Canvas& vg, const float* v, float (*toY)(float))
{
    // Needs kBins values in v; bin 0 starts at x 16 and bin 255 ends at 904. The caller begins and
    // finishes the path.
    vg.moveTo(binToX(0), toY(v[0]));
    for (int i = 1; i < kBins; ++i)
        vg.lineTo(binToX(i), toY(v[i]));
}

void strokeCurve(Canvas& vg, const float* v, float (*toY)(float), float width, Color c)
{
    vg.beginPath();
    curvePath(vg, v, toY);
    vg.strokeWidth(width);
    vg.strokeColor(c);
    vg.stroke();
}

// The frequency labels along the display's bottom edge, each kept inside the display.
void drawFreqLabels(Canvas& vg, Color c, std::uint64_t hidden)
{
    for (int i = 0; i < 9; ++i)
        drawLabel(vg, kFreqLabel + i, c, hidden);
}

void legend(Canvas& vg, std::uint64_t hidden)
{
    // Colours match the input (cyan) and output (orange) curves the views draw.
    drawLabel(vg, kLegendIn, rgb(0, 204, 221), hidden);
    drawLabel(vg, kLegendOut, rgb(255, 140, 0), hidden);
}

void drawSpectrum(Canvas& vg, const DrawState& s, SoftGlowLayers* soft, std::uint64_t hidden)
{
    const float g = s.grDb();
    drawGlow(vg, s, true, soft);

    // Reduction band between the input and the output curve.
    vg.beginPath();
    // The outline runs forward along the input curve and back along the output curve, so the fill
    // covers exactly the gap between them.
    curvePath(vg, s.specIn, levelToY);
    for (int i = kBins - 1; i >= 0; --i)
        vg.lineTo(binToX(i), levelToY(s.specOut[i]));
    vg.closePath();
    if (!s.tooMuchOn) {
        vg.fillColor(rgb(255, 80, 32, 64));
    } else {
        // With the effect on, alpha runs 48..192 over 0..10 dB and colour goes green to yellow
        // over 0..3 dB, then yellow to red over 3..10 dB. Example: 6.5 dB gives a = 48 + 93.6 =
        // 141 and a colour halfway from yellow to red.
        const int a = g < 0 ? 48 : g / 10 > 1 ? 192 : static_cast<int>(48 + 144 * g / 10);
        const float gg = std::max(g, 0.0f);
        Color c = gg < 3 ? Color::lerp(rgb(0, 255, 102), rgb(255, 204, 0), gg / 3)
                         : Color::lerp(rgb(255, 204, 0), rgb(255, 34, 34), std::min(1.0f, (gg - 3) / 7));
        vg.fillColor(withAlpha(c, a));
    }
    vg.fill();

    const float t = g / 10;
    if (s.specDiff) {
        vg.beginPath();
        // The difference area hangs from the top edge: it starts at the top-left corner, follows
        // the reduction scale across and closes at the top-right.
        vg.moveTo(kX0, kY0);
        for (int i = 0; i < kBins; ++i)
            vg.lineTo(binToX(i), reductionToY(s.specDiff[i]));
        vg.lineTo(kX1, kY0);
        vg.closePath();
        if (!s.tooMuchOn) {
            vg.fillPaint(Canvas::linearGradient(0, 128, 0, 345, rgb(255, 51, 34, 80), rgb(255, 102, 51, 32)));
        } else {
            const int b = t < 0 ? 24 : t > 1 ? 80 : static_cast<int>(24 + 56 * t);
            vg.fillPaint(Canvas::linearGradient(0, 128, 0, 345, rgb(255, 34, 34, b), rgb(255, 102, 0, b / 4)));
        }
        vg.fill();
        strokeCurve(vg, s.specDiff, reductionToY, 2, rgb(255, 68, 34));
    }

    // Line alpha, fill alphas and width keep these defaults with the effect off or t below 0, stop
    // at their maximum past t = 1 and scale linearly between; t = 0.5 gives lineA 204, fills 48
    // and 40, width 1.95.
    int lineA = 153, inFillA = 24, outFillA = 16;
    float width = 1.2f;
    if (s.tooMuchOn && t > 1) {
        lineA = 255, inFillA = 72, outFillA = 64, width = 2.7f;
    } else if (s.tooMuchOn && t >= 0) {
        lineA = static_cast<int>(153 + 102 * t);
        inFillA = static_cast<int>(24 + 48 * t);
        outFillA = static_cast<int>(16 + 48 * t);
        width = 1.2f + 1.5f * t;
    }
    const struct {
        const float* v;
        Color c;
        int fillA;
    } curves[2] = {{s.specIn, rgb(0, 204, 221), inFillA}, {s.specOut, rgb(255, 140, 0), outFillA}};
    for (const auto& k : curves) {
        vg.beginPath();
        curvePath(vg, k.v, levelToY);
        // Each curve's area closes along the bottom edge and its gradient fades to alpha 4 there.
        vg.lineTo(kX1, kY1);
        vg.lineTo(kX0, kY1);
        vg.closePath();
        vg.fillPaint(Canvas::linearGradient(0, 128, 0, 438, withAlpha(k.c, k.fillA), withAlpha(k.c, 4)));
        vg.fill();
        strokeCurve(vg, k.v, levelToY, width, withAlpha(k.c, lineA));
    }
    // Peak curves are optional; each is drawn only when its array is present.
    if (s.specPeakIn)
        strokeCurve(vg, s.specPeakIn, levelToY, 1, rgb(0, 204, 221, 85));
    if (s.specPeakOut)
        strokeCurve(vg, s.specPeakOut, levelToY, 1, rgb(255, 140, 0, 85));
    legend(vg, hidden);
    drawLabel(vg, kLegendGr, rgb(255, 68, 85), hidden);
}

float historyX(int i)
{
    // Steps of kW / 256, so sample 255 lands at about 900.5, short of the right edge; historyArea
    // closes out to kX1.
    return kX0 + 3.46875f * static_cast<float>(i);
}

// Reads the ring from head, the oldest sample, so the oldest is at the left and the newest at the
// right; baseY is the edge the area closes to.
void historyArea(Canvas& vg, const float* v, int head, float baseY, float (*toY)(float))
{
    vg.beginPath();
    vg.moveTo(kX0, baseY);
    for (int i = 0; i < kBins; ++i)
        vg.lineTo(historyX(i), toY(v[(head + i) % kBins]));
    vg.lineTo(kX1, baseY);
    vg.closePath();
}

void historyCurve(Canvas& vg, const float* v, int head, float (*toY)(float), float width, Color c)
{
    vg.beginPath();
    vg.moveTo(historyX(0), toY(v[head % kBins]));
    for (int i = 1; i < kBins; ++i)
        vg.lineTo(historyX(i), toY(v[(head + i) % kBins]));
    vg.strokeWidth(width);
    vg.strokeColor(c);
    vg.stroke();
}

float clampedReductionToY(float db)
{
    // Holds the reduction history to the 0..30 dB range the square-root scale spans.
    return reductionToY(std::clamp(db, 0.0f, 30.0f));
}

void drawGraph(Canvas& vg, const DrawState& s, SoftGlowLayers* soft, std::uint64_t hidden)
{
    const bool glow = s.tooMuchOn && s.compType > 0;
    // The background is opaque unless the glow is on, then only alpha 96.
    fillRounded(vg, {kX0, kY0, kW, kH}, 4, rgb(10, 10, 18, glow ? 96 : 255));
    drawGlow(vg, s, false, soft);
    // Brings any head into 0..255 before indexing, negatives included: -3 becomes 253.
    const int head = ((s.lvlHead % kBins) + kBins) % kBins;
    for (int i = 0; i < 3; ++i) {
        const float y = levelToY(-15.0f * static_cast<float>(i + 1));
        strokeLine(vg, kX0, y, kX1, y, 1, rgb(48, 48, 64, 96));
        drawLabel(vg, kGraphLabel + i, rgb(136, 136, 153, 128), hidden);
    }
    const struct {
        const float* v;
        Color c;
    } levels[2] = {{s.lvlIn, rgb(0, 204, 221)}, {s.lvlOut, rgb(255, 140, 0)}};
    for (const auto& k : levels) {
        historyArea(vg, k.v, head, kY1, levelToY);
        vg.fillColor(withAlpha(k.c, 24));
        vg.fill();
        historyCurve(vg, k.v, head, levelToY, 1.5f, k.c);
    }
    // The reduction history hangs from the top edge, like the spectrum's difference area.
    historyArea(vg, s.lvlDiff, head, kY0, clampedReductionToY);
    vg.fillPaint(Canvas::linearGradient(0, 128, 0, 283, rgb(255, 68, 85, 80), rgb(255, 68, 85, 24)));
    vg.fill();
    historyCurve(vg, s.lvlDiff, head, clampedReductionToY, 1.5f, rgb(255, 68, 85));
    legend(vg, hidden);
    drawLabel(vg, kLegendGr, rgb(255, 68, 85), hidden);
}

void drawBalance(Canvas& vg, const DrawState& s, SoftGlowLayers* soft, std::uint64_t hidden)
{
    drawGlow(vg, s, false, soft);
    strokeLine(vg, kX0, 283, kX1, 283, 1, rgb(96, 96, 112, 128));
    strokeLine(vg, kX0, 213.25f, kX1, 213.25f, 1, rgb(64, 64, 80, 64));
    strokeLine(vg, kX0, 352.75f, kX1, 352.75f, 1, rgb(64, 64, 80, 64));

    // Difference bars: one path per colour.
    for (int positive = 1; positive >= 0; --positive) {
        // Two passes build one path each: positive values (green) first, then zero and negative
        // values (red), so each colour is a single fill.
        vg.beginPath();
        bool any = false;
        for (int i = 0; i < kBins; ++i) {
            const float v = s.balDiff[i];
            if ((v > 0) != (positive == 1))
                continue;
            float top, height;
            // Beyond ±20 dB a bar fills its whole half, 139.5 units from the 283 line; inside, the
            // height is 139.5 * v / 20, so 5 dB gives a bar 34.875 high topping at 248.125. Bars
            // under half a unit (below about 0.07 dB) are skipped.
            if (v > 20) {
                top = 143.5f, height = 139.5f;
            } else if (v < -20) {
                top = 283, height = 139.5f;
            } else {
                const float d = 139.5f * v / 20;
                if (std::fabs(d) < 0.5f)
                    continue;
                top = d > 0 ? 283 - d : 283;
                height = std::fabs(d);
            }
            // Bars are 3.96875 wide and start 1.734375 left of the bin's binToX.
            vg.rect(14.265625f + static_cast<float>(i) * kW / 255, top, 3.96875f, height);
            any = true;
        }
        // A pass that added no bar is not filled.
        if (any) {
            vg.fillColor(positive ? rgb(0, 204, 102, 48) : rgb(255, 68, 51, 48));
            vg.fill();
        }
    }

    const struct {
        const float* v;
        Color c;
    } curves[2] = {{s.balIn, rgb(0, 204, 221)}, {s.balOut, rgb(255, 140, 0)}};
    for (const auto& k : curves) {
        vg.beginPath();
        // Each curve's area closes on the 0 dB line, so it fills toward the middle from either
        // side.
        vg.moveTo(kX0, 283);
        for (int i = 0; i < kBins; ++i)
            vg.lineTo(binToX(i), balanceToY(k.v[i]));
        vg.lineTo(kX1, 283);
        vg.closePath();
        vg.fillColor(withAlpha(k.c, 24));
        vg.fill();
        strokeCurve(vg, k.v, balanceToY, 1.2f, withAlpha(k.c, 204));
    }
    // Its own dB scale over the bars and curves: each label on a backing as wide as the level
    // labels under it, which belong to the other views' scale.
    for (int i = 0; i < 3; ++i)
        drawLabel(vg, kBalanceLabel + i, rgb(136, 136, 153, 128), hidden);
    legend(vg, hidden);
    // The delta legend goes whole or not at all: its two 6-unit squares (green, red) follow the
    // label's hidden bit.
    if (!isHidden(hidden, kLegendDelta)) {
        vg.beginPath();
        vg.rect(24, 165, 6, 6);
        vg.fillColor(rgb(0, 204, 102, 204));
        vg.fill();
        vg.beginPath();
        vg.rect(32, 165, 6, 6);
        vg.fillColor(rgb(255, 68, 51, 204));
        vg.fill();
        drawLabel(vg, kLegendDelta, rgb(170, 170, 187), hidden);
    }
}

void drawWaterfallView(Canvas& vg, const DrawState& s, WaterfallCache& cache, SoftGlowLayers* soft,
                       std::uint64_t hidden)
{
    drawGlow(vg, s, false, soft);
    // Rows are kBins wide; wfGeneration, wfHead, wfRows and the array pointers decide whether
    // cached images are rebuilt.
    drawWaterfall(vg, cache, s.wfIn, s.wfOut, s.wfDiff, s.wfHead, s.wfRows, kBins, s.wfGeneration, kX0, kY0, kW, kH);
    drawLabel(vg, kWaterfallLabel + 0, rgb(102, 204, 255, 204), hidden);
    drawLabel(vg, kWaterfallLabel + 1, rgb(255, 85, 51, 204), hidden);
    drawLabel(vg, kWaterfallLabel + 2, rgb(255, 170, 68, 204), hidden);
}

void drawSelectedView(Canvas& vg, const DrawState& s, WaterfallCache& cache, SoftGlowLayers* soft,
                      std::uint64_t hidden)
{
    // At most one view, in this order: spectrum, Geyser, graph, balance; a view whose arrays are
    // missing falls through to the next, and with none nothing is drawn.
    if (s.spectroOn && s.specIn && s.specOut)
        drawSpectrum(vg, s, soft, hidden);
    else if (s.waterfallOn && s.wfIn && s.wfOut)
        drawWaterfallView(vg, s, cache, soft, hidden);
    else if (s.graphOn && s.lvlIn && s.lvlOut && s.lvlDiff)
        drawGraph(vg, s, soft, hidden);
    else if (s.balanceOn && s.balIn && s.balOut && s.balDiff)
        drawBalance(vg, s, soft, hidden);
}

} // namespace

Rect viewLabelBox(Canvas& vg, int label)
{
    // Measured as labelPlace places it, with its own font size and anchor.
    const LabelPlace p = labelPlace(vg, label);
    float b[4] = {};
    vg.fontSize(p.size);
    vg.textAlign(p.align);
    vg.textBounds(p.x, p.y, p.text, nullptr, b);
    // The delta legend's box reaches left to 24 to cover its two squares.
    if (label == kLegendDelta)
        b[0] = 24;  // the two squares before it
    // A backed label's box is the union of its text and its backing.
    if (p.backed) {
        const Rect r = labelBacking(vg, label, p);
        b[0] = std::min(b[0], r.x), b[1] = std::min(b[1], r.y);
        b[2] = std::max(b[2], r.x + r.w), b[3] = std::max(b[3], r.y + r.h);
    }
    return {b[0], b[1], b[2] - b[0], b[3] - b[1]};
}

float levelToY(float db)
{
    // Linear over -60..0 dB and clamped at both ends: -30 dB gives n = 0.5 and y = 128 + 155 =
    // 283.
    const float n = (db + 60) / 60;
    if (n < 0)
        return kY1;
    if (n > 1)
        return kY0;
    return kY0 + kH * (1 - n);
}

float reductionToY(float db)
{
    if (db < 0)
        return kY0;
    if (db / 30 > 1)
        return kY1;
    // 7.5 dB gives sqrt(0.25) = 0.5 and y = 283, so the upper half of the display covers only the
    // first quarter of the range.
    return kY0 + kH * std::sqrt(db / 30);
}

float binToX(int bin)
{
    // Not clamped: bins outside 0..255 land outside the display.
    return kX0 + static_cast<float>(bin) * kW / 255;
}

float freqToX(float hz)
{
    // Three decades across kW from the 20 Hz left edge; 1 kHz gives 16 + 888 * 1.699 / 3, about
    // 519. Not clamped.
    return kX0 + kW * (std::log10(hz) - 1.30103f) / 3;
}

float balanceToY(float db)
{
    // 20 dB per half-height: +10 dB gives 283 - 69.75 = 213.25; beyond ±20 dB it pins to 143.5 or
    // 422.5.
    const float u = db / 20;
    if (u < -1)
        return 422.5f;
    if (u > 1)
        return 143.5f;
    return 283 - 139.5f * u;
}

void waterfallCellColour(int band, const float* v, std::uint8_t out[3])
{
    float r, g, b;
    // Band 1 clamps each of its four bins to 0..20 dB before averaging, then q = sqrt(mean / 20)
    // drives a black, dark red, red-orange, yellow ramp broken at 0.3 and 0.6. Example: mean 5 dB
    // gives q = 0.5, s = 2/3 and about (202, 21, 2).
    if (band == 1) {
        float m = 0;
        for (int k = 0; k < 4; ++k)
            m += std::clamp(v[k], 0.0f, 20.0f);
        m /= 4;
        const float q = std::sqrt(m / 20);
        if (q > 1) {
            r = 255, g = 235, b = 15;
        } else if (q < 0.3f) {
            const float s = q / 0.3f;
            r = 96 * s, g = 0, b = 8 * s;
        } else if (q < 0.6f) {
            const float s = (q - 0.3f) / 0.3f;
            r = 96 + 159 * s, g = 32 * s, b = 8 * (1 - s);
        } else {
            const float s = (q - 0.6f) / 0.4f;
            r = 255, g = 32 + 204 * s, b = 16 * s;
        }
    } else {
        // Level bands average four bins in dB, map them to q over -60..0 dB with breaks at 0.4 and
        // 0.75; input runs dark blue to white, any other band purple to gold. An input mean of -30
        // dB gives q = 0.5, s ≈ 0.286 and about (21, 132, 210).
        const float m = (v[0] + v[1] + v[2] + v[3]) / 4;
        const float q = (m + 60) / 60;
        const bool input = band == 0;
        if (q < 0) {
            if (input)
                r = 0, g = 32, b = 64;
            else
                r = 32, g = 8, b = 48;
        } else if (q > 1) {
            if (input)
                r = 255, g = 255, b = 255;
            else
                r = 255, g = 208, b = 48;
        } else if (q < 0.4f) {
            const float s = q / 0.4f;
            if (input)
                r = 8 * s, g = 32 + 64 * s, b = 64 + 128 * s;
            else
                r = 32 + 64 * s, g = 8 + 24 * s, b = 48 + 32 * s;
        } else if (q < 0.75f) {
            const float s = (q - 0.4f) / 0.35f;
            if (input)
                r = 8 + 48 * s, g = 96 + 128 * s, b = 192 + 63 * s;
            else
                r = 96 + 128 * s, g = 32 + 80 * s, b = 80 - 64 * s;
        } else {
            const float s = (q - 0.75f) * 4;
            if (input)
                r = 56 + 199 * s, g = 224 + 31 * s, b = 255;
            else
                r = 224 + 31 * s, g = 112 + 96 * s, b = 16 + 32 * s;
        }
    }
    // Truncates toward zero, then clamps each channel to 0..255.
    out[0] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(r), 0, 255));
    out[1] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(g), 0, 255));
    out[2] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(b), 0, 255));
}

int waterfallRowAlpha(int i, int rows)
{
    // Row 0 is opaque and alpha falls linearly toward a quarter: with 64 rows, row 32 gets 159 and
    // row 63 gets 66.
    return static_cast<int>(255 * (0.25f + 0.75f * (1 - static_cast<float>(i) / static_cast<float>(rows))));
}

void releaseSoftGlows(Canvas& vg, SoftGlowLayers& soft)
{
    // Each layer is reset to -1 so drawSoftOverDisplay creates a new one on next use.
    for (int* layer : {&soft.displayGlow, &soft.columnGlow}) {
        if (*layer >= 0)
            vg.deleteLayer(*layer);
        *layer = -1;
    }
}

void releaseWaterfall(Canvas& vg, WaterfallCache& cache)
{
    for (int& image : cache.image) {
        if (image >= 0)
            vg.deleteImage(image);
        image = -1;
    }
    // With the images at -1, the next drawWaterfall rebuilds every band.
    cache.generation = ~std::uint64_t(0);
}

void drawWaterfall(Canvas& vg, WaterfallCache& cache, const float* inputHist, const float* outputHist,
                   const float* grHist, int head, int rows, int bins, std::uint64_t generation, float x, float y,
                   float w, float h)
{
    const float bandH = h / 3;
    // Four bins make one cell, so 256 bins give 64 cells; the limits of 64 rows and 64 cells keep
    // a band's pixels inside the cache's 64 x 64 buffer.
    const int cells = bins / 4;
    const bool drawable = rows > 0 && bins > 3 && rows <= 64 && cells <= 64;
    // Band order from top to bottom: input, reduction, output.
    const float* hist[3] = {inputHist, grHist, outputHist};
    // Compared with what the last call recorded; any difference rebuilds every present band, and a
    // band without an image is rebuilt even when nothing changed.
    const bool stale = generation != cache.generation || head != cache.head || rows != cache.rows ||
                       bins != cache.bins || hist[0] != cache.source[0] || hist[1] != cache.source[1] ||
                       hist[2] != cache.source[2];
    for (int band = 0; band < 3 && drawable; ++band) {
        if (!hist[band])
            continue;
        if (stale || cache.image[band] < 0) {
            // One pixel per cell, premultiplied BGRA, the oldest row on top.
            for (int i = 0; i < rows; ++i) {
                // Image row i is ring row head + i, so the head row (the oldest) is the top row.
                const float* row = hist[band] + static_cast<std::size_t>(((i + head) % rows + rows) % rows) * bins;
                const int alpha = waterfallRowAlpha(i, rows);
                std::uint8_t* px = cache.pixels + static_cast<std::size_t>(i) * cells * 4;
                for (int k = 0; k < cells; ++k) {
                    std::uint8_t c[3];
                    waterfallCellColour(band, row + 4 * k, c);
                    // Stored as B, G, R, A, each colour premultiplied by alpha with rounding: red
                    // 202 at alpha 159 becomes (202 * 159 + 127) / 255 = 126.
                    px[4 * k + 0] = static_cast<std::uint8_t>((c[2] * alpha + 127) / 255);
                    px[4 * k + 1] = static_cast<std::uint8_t>((c[1] * alpha + 127) / 255);
                    px[4 * k + 2] = static_cast<std::uint8_t>((c[0] * alpha + 127) / 255);
                    px[4 * k + 3] = static_cast<std::uint8_t>(alpha);
                }
            }
            // These int w and h live only in this block; the fill below uses the function's float
            // w and h. An image of another size is freed so a new one is created.
            int w = 0, h = 0;
            if (cache.image[band] >= 0 && !(vg.imageSize(cache.image[band], w, h) && w == cells && h == rows)) {
                vg.deleteImage(cache.image[band]);
                cache.image[band] = -1;
            }
            // Updates the image in place, creating one when there is none or the update fails;
            // each band uploads before the next band rewrites the shared pixel buffer.
            if (cache.image[band] < 0 || !vg.updateImage(cache.image[band], cache.pixels, cells * 4))
                cache.image[band] = vg.createImageBgra(cells, rows, cache.pixels, cells * 4, tvui::ImageNearest);
        }
        // A band whose image could not be made is left empty.
        if (cache.image[band] < 0)
            continue;
        const float top = y + bandH * static_cast<float>(band);
        vg.beginPath();
        vg.rect(x, top, w, bandH);
        vg.fillPaint(Canvas::imagePattern(x, top, w, bandH, 0, cache.image[band], 1));
        vg.fill();
    }
    // Recorded even when nothing was drawable, so the next call compares against these arguments.
    cache.generation = generation;
    cache.head = head;
    cache.rows = rows;
    cache.bins = bins;
    for (int band = 0; band < 3; ++band)
        cache.source[band] = hist[band];
    // Band separators at one and two thirds, drawn whether or not any band was.
    strokeLine(vg, x, y + h / 3, x + w, y + h / 3, 1, rgb(96, 96, 112, 128));
    strokeLine(vg, x, y + 2 * h / 3, x + w, y + 2 * h / 3, 1, rgb(96, 96, 112, 128));
}

void drawBaseGrid(Canvas& vg, std::uint64_t hidden)
{
    for (int i = 0; i < 5; ++i) {
        const float y = levelToY(-10.0f * static_cast<float>(i + 1));
        strokeLine(vg, kX0, y, kX1, y, 1, rgb(64, 64, 80, 64));
        drawLabel(vg, kLevelLabel + i, rgb(136, 136, 153, 128), hidden);
    }
    for (int i = 0; i < 9; ++i) {
        const float x = freqToX(kGridFreqs[i]);
        // Grid frequencies outside the display get no line.
        if (x < kX0 || x > kX1)
            continue;
        strokeLine(vg, x, kY0, x, kY1, 1, rgb(64, 64, 80, 64));
    }
    drawFreqLabels(vg, rgb(136, 136, 153, 128), hidden);
}

void drawAnalyserView(Canvas& vg, const DrawState& s, WaterfallCache& cache, SoftGlowLayers* soft,
                      std::uint64_t hidden)
{
    // The views' long curves and areas are rasterized with the cheaper antialiasing.
    vg.shapeAntiAlias(tvui::AntiAlias::Fast);
    drawSelectedView(vg, s, cache, soft, hidden);
    // Sets Default back after the view, not whatever mode was in effect before the call.
    vg.shapeAntiAlias(tvui::AntiAlias::Default);
}

namespace {
// The glow around one particle, moved by (dx, dy).
void drawHalo(Canvas& vg, const Particle& p, float dx, float dy)
{
    // The radius grows with life: size 4 at life 0.5 gives r = 3, a glow circle of radius 12 and
    // centre alpha 30 fading to none at the rim.
    const float r = 0.5f * p.size * (p.life + 1), x = p.x + dx, y = p.y + dy;
    const Color c = rgb(p.r, p.g, p.b);
    vg.beginPath();
    vg.circle(x, y, 4 * r);
    vg.fillPaint(Canvas::radialGradient(x, y, r, 4 * r, withAlpha(c, static_cast<int>(60 * p.life)), withAlpha(c, 0)));
    vg.fill();
}
} // namespace

void drawParticleHalos(Canvas& vg, const DrawState& s, float dx, float dy)
{
    // Nothing while the effect is off or there are no particles; each live halo is moved by (dx,
    // dy).
    if (!s.tooMuchOn || !s.particles)
        return;
    for (int i = 0; i < s.particleCount; ++i)
        if (s.particles[i].life > 0)
            drawHalo(vg, s.particles[i], dx, dy);
}

void drawParticles(Canvas& vg, const DrawState& s, bool halos)
{
    if (!s.tooMuchOn || !s.particles)
        return;
    for (int i = 0; i < s.particleCount; ++i) {
        const Particle& p = s.particles[i];
        // The negated test also skips a life that is NaN.
        if (!(p.life > 0))
            continue;
        const float r = 0.5f * p.size * (p.life + 1);
        const Color c = rgb(p.r, p.g, p.b);
        vg.beginPath();
        vg.circle(p.x, p.y, r);
        // Dot alpha is 220 * life, with the halo's radius rule; the halo, when asked for, is
        // centred on the dot.
        vg.fillColor(withAlpha(c, static_cast<int>(220 * p.life)));
        vg.fill();
        if (halos)
            drawHalo(vg, p, 0, 0);
    }
}

void drawOverlayGrid(Canvas& vg, bool levelLabels, std::uint64_t hidden)
{
    const Color line = rgb(48, 48, 64, 64);
    // Only the first eight frequencies get lines, 0.5 wide; 20 kHz sits on the right edge.
    for (int i = 0; i < 8; ++i) {
        const float x = freqToX(kGridFreqs[i]);
        strokeLine(vg, x, kY0, x, kY1, 0.5f, line);
    }
    for (int i = 0; i < 4; ++i) {
        const float y = levelToY(-12.0f * static_cast<float>(i + 1));
        strokeLine(vg, kX0, y, kX1, y, 0.5f, line);
        if (levelLabels)
            drawLabel(vg, kOverlayLabel + i, rgb(80, 80, 96, 96), hidden);
    }
    // All nine frequency labels are drawn whatever levelLabels says.
    drawFreqLabels(vg, rgb(96, 96, 112, 96), hidden);
}

} // namespace joxui
