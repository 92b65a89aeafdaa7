/*
 * Draws the zoomed view of one band: a value panel with a grid, hardware-range marks and one
 * column per zoom parameter, the spectra, the gain-reduction curtain and bar, the high-pass switch
 * and slider, three knobs, the band's switch row and the sidechain source menu. The work is split
 * into a static layer, drawZoomBodyStatic, whose inputs zoomStaticKey hashes, and a live layer,
 * drawZoomBodyLive, drawn from the current draw state. drawZoomedBand runs them in the order
 * static, panel glow, glow spectra, live. Every control's rectangle comes from the zoom layout for
 * the edition's sharing flag, and text is drawn only when font is non-negative.
 */
#include "multiband/editor/ZoomDraw.h"

#include "multiband/editor/ControlLayout.h"
#include "multiband/editor/DrawHelpers.h"
#include "multiband/editor/OverviewLayout.h"
#include "multiband/editor/PopupDraw.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zavui {

namespace {

using tvui::Canvas;
using tvui::Color;

constexpr int kCentre = tvui::AlignCenter | tvui::AlignMiddle;
constexpr int kCentreTop = tvui::AlignCenter | tvui::AlignTop;
constexpr int kCentreBottom = tvui::AlignCenter | tvui::AlignBottom;
constexpr float kPi = 3.14159265f;

// The gain-reduction bar under the panel.
constexpr Rect kGrTrack{16.0f, 544.0f, 1018.0f, 24.0f};

Color rgb(const ZoomColumn& e, int alpha)
{
    return Color::rgba(e.r, e.g, e.b, alpha);
}

// A negative or too-large band index is drawn as the nearest valid band, so indexing the per-band
// arrays with it stays in range; -1 becomes 0.
int clampBand(int b)
{
    return std::clamp(b, 0, kMaxBands - 1);
}

// The cell of id for ds's edition (every id drawn here has one).
Rect zr(const ZavDrawState& ds, int id)
{
    return cellRect(View::Zoom, id, ds.sharing);
}

// False when the zoom layout has no cell for id in this edition, or when cellPresent rules the
// cell out for ds. The draw steps below skip absent controls.
bool present(const ZavDrawState& ds, int id)
{
    const Cell* c = findCell(View::Zoom, id, ds.sharing);
    return c && cellPresent(*c, ds);
}

// ---- static parts ------------------------------------------------------------------------------

void drawPanel(Canvas& vg)
{
    const Rect& a = kZoomValueArea;
    fillRounded(vg, a.x, a.y, a.w, a.h, 6, Color::rgba(10, 10, 18, 192));
    for (int d : kGridLevels) {
        // The panel spans -60..0 dB from bottom to top. Level d sits at fraction (d + 60) / 60 of
        // the height from the bottom, so -12 dB lands at 0.8 of the height, that is y = a.y + 0.2
        // * a.h.
        const float y = a.y + a.h * (1.0f - (static_cast<float>(d) + 60.0f) / 60.0f);
        strokeLine(vg, a.x, y, a.right(), y, 1.0f, Color::rgba(48, 48, 64, 64));
    }
}

void drawColumnBacks(Canvas& vg, const ZavDrawState& ds)
{
    const Rect& a = kZoomValueArea;
    for (int i = 0; i < kZoomColumns; ++i) {
        const ZoomColumn& e = kZoomSpecLines[i];
        const Rect r = zr(ds, zm::kColumnBase + i);
        const float o = r.x, w = r.w;
        // Separators go between columns only, so the first column has none on its left edge.
        if (i >= 1)
            strokeLine(vg, o, a.y, o, a.bottom(), 0.5f, Color::rgba(64, 64, 80, 32));
        if (!ds.hwRangeShown[i])
            continue;
        // Hardware-range ends are 0..1 fractions of the panel height, with 1 at the top.
        const float yl = a.y + a.h * (1.0f - ds.hwRangeLo[i]);
        // A fixed range has a single level and is drawn as a dashed line: 4-unit dashes every 8
        // units, kept 2 units inside the column, with the last dash cut at the inner edge.
        if (ds.hwRangeFixed[i]) {
            vg.beginPath();
            for (float x = o + 2; x < o + w - 2; x += 8.0f) {
                vg.moveTo(x, yl);
                vg.lineTo(std::min(x + 4.0f, o + w - 2), yl);
            }
            vg.strokeWidth(1.0f);
            vg.strokeColor(rgb(e, 58));
            vg.stroke();
            continue;
        }
        const float yh = a.y + a.h * (1.0f - ds.hwRangeHi[i]);
        // Taking min and max lets the low end sit above the high end. The band is at least 2 units
        // tall, so equal ends stay visible.
        const float top = std::min(yl, yh), h = std::max(2.0f, std::fabs(yl - yh));
        vg.beginPath();
        vg.rect(o + 1, top, w - 2, h);
        vg.fillColor(rgb(e, 13));
        vg.fill();
        vg.beginPath();
        vg.moveTo(o + 1, top);
        vg.lineTo(o + w - 1, top);
        vg.moveTo(o + 1, top + h);
        vg.lineTo(o + w - 1, top + h);
        vg.strokeWidth(0.75f);
        vg.strokeColor(rgb(e, 38));
        vg.stroke();
    }
}

// A knob's cell id, the caption drawn in the static layer and the short label drawn beside the
// live knob's value.
struct KnobSpec {
    int id;
    const char* caption;
    const char* label;
};
constexpr KnobSpec kKnobs[3] = {
    {zm::kSaturation, "SATURATION", "Sat"}, {zm::kHarmonics, "HARMONICS", "Harm"}, {zm::kCharacter, "CHARACTER", "Char"}};

float knobValue(const ZavDrawState& ds, int b, int id)
{
    // Any id other than saturation or harmonics reads character, so only the three kKnobs ids
    // should reach here.
    return id == zm::kSaturation ? ds.bandSaturation[b] : id == zm::kHarmonics ? ds.bandHarmonics[b] : ds.bandCharacter[b];
}

float knobCentreX(const ZavDrawState& ds, int id)
{
    const Rect r = zr(ds, id);
    return r.x + r.w / 2.0f;
}

// Draws a soft shadow 2 units below the centre, then the full 270-degree arc from 0.75π to 2.25π,
// which drawZoomKnob's value arc overlays.
void drawKnobTrack(Canvas& vg, float x)
{
    vg.beginPath();
    vg.circle(x, kKnobCentreY + 2, kKnobRadius);
    vg.fillPaint(Canvas::radialGradient(x, kKnobCentreY + 2, 14, kKnobRadius, Color::rgba(0, 0, 0, 80), Color::rgba(0, 0, 0, 0)));
    vg.fill();
    vg.beginPath();
    vg.arc(x, kKnobCentreY, 12, 0.75f * kPi, 2.25f * kPi, tvui::Winding::Clockwise);
    vg.lineCap(tvui::LineCap::Round);
    vg.strokeWidth(4.0f);
    vg.strokeColor(Color::rgba(58, 58, 80));
    vg.stroke();
    // The cap is reset to butt so later strokes on the canvas do not inherit round caps.
    vg.lineCap(tvui::LineCap::Butt);
}

// ---- live parts --------------------------------------------------------------------------------

void drawTypeRow(Canvas& vg, int font, const ZavDrawState& ds, int b, int hoverId)
{
    // typePosition turns the band's type into the position of its lit button among the eight. Each
    // position's cell is found through kUiToParam.
    const int active = typePosition(ds.bandType[b]);
    for (int i = 0; i < 8; ++i) {
        const Rect r = zr(ds, zm::kTypeBase + kUiToParam[i]);
        const bool on = i == active;
        fillRounded(vg, r.x, r.y, r.w, r.h, 6, on ? kOrange : hoverId == kUiToParam[i] ? kSwitchOffHovered : kSwitchOff);
        if (font >= 0)
            label(vg, font, 10, kCentre, on ? Color::rgba(18, 18, 26) : kSecondary, r.x + r.w / 2, r.y + r.h / 2,
                  kZoomTypeNames[i]);
    }
}

void drawCurtain(Canvas& vg, const ZavDrawState& ds, int b)
{
    const float r = ds.bandGrDb[b];
    // Written as !(r > 0.1) so that a NaN reduction also skips the curtain.
    if (!(r > 0.1f))
        return;
    const Rect& a = kZoomValueArea;
    // Curtain depth grows with the square root of the reduction and reaches the full panel at 30
    // dB; 7.5 dB gives sqrt(0.25) = 0.5 of the height.
    const float d = a.h * std::min(1.0f, std::sqrt(r / 30.0f));
    vg.beginPath();
    vg.rect(a.x, a.y, a.w, d);
    vg.fillPaint(Canvas::linearGradient(0, a.y, 0, a.y + d, bandColor(b, 64), bandColor(b, 8)));
    vg.fill();
    strokeLine(vg, a.x + 1, a.y + d, a.right() - 1, a.y + d, 1.5f, bandColor(b, 128));
}

void drawColumns(Canvas& vg, int font, const ZavDrawState& ds, int hoverId, int dragId)
{
    for (int i = 0; i < kZoomColumns; ++i) {
        const ZoomColumn& e = kZoomSpecLines[i];
        const int id = zm::kColumnBase + i;
        const Rect r = zr(ds, id);
        const float o = r.x, w = r.w;
        const float y = columnYFromValue(i, ds.zoomKnobValue[i]);
        // A column is highlighted while it is hovered or dragged; the glow, the thicker line and
        // the brighter texts all follow this.
        const bool active = id == hoverId || id == dragId;
        if (active) {
            // The glow stays inside the panel (at the ends of the range it would reach the type row).
            vg.save();
            vg.scissor(kZoomValueArea.x, kZoomValueArea.y, kZoomValueArea.w, kZoomValueArea.h);
            vg.beginPath();
            vg.rect(o, y - 10, w, 20);
            vg.fillPaint(Canvas::boxGradient(o, y - 4, w, 8, 4, 8, rgb(e, 48), rgb(e, 0)));
            vg.fill();
            vg.restore();
        }
        strokeLine(vg, o + 1, y, o + w - 1, y, active ? 2.5f : 1.5f, rgb(e, active ? 255 : 153));
        if (font < 0)
            continue;
        label(vg, font, 11, kCentreTop, rgb(e, active ? 238 : 144), o + w / 2, r.y + 3, e.label);
        char text[32];
        std::snprintf(text, sizeof text, e.decimals ? "%.1f%s" : "%.0f%s", ds.zoomKnobValue[i], e.unit);
        // Within 20 units of the cell bottom the value goes above the line. Otherwise it goes
        // below the line, but never higher than 18 units under the cell top, so it stays clear of
        // the column label.
        if (y > r.bottom() - 20)
            label(vg, font, 10, kCentreBottom, rgb(e, active ? 255 : 170), o + w / 2, y - 4, text);
        else
            label(vg, font, 10, kCentreTop, rgb(e, active ? 255 : 170), o + w / 2, std::max(r.y + 18, y + 4), text);
    }
}

void drawLink(Canvas& vg, const ZavDrawState& ds, int hoverId)
{
    // Two overlapping rounded rectangles make the link glyph: cyan and thicker when wet and dry
    // are linked, grey (brighter on hover) when not.
    const int id = zoomLinkId(ds.sharing);
    const Rect r = zr(ds, id);
    const bool hovered = hoverId == id;
    if (hovered)
        fillRounded(vg, r.x, r.y, r.w, r.h, 4,
                    ds.wetDryLink ? Color::rgba(102, 221, 255, 34) : Color::rgba(255, 255, 255, 24));
    vg.beginPath();
    vg.roundedRect(r.x + 4, r.y + 5, 9, 7, 3);
    vg.roundedRect(r.x + 9, r.y + 5, 9, 7, 3);
    if (ds.wetDryLink) {
        vg.strokeWidth(1.6f);
        vg.strokeColor(Color::rgba(102, 221, 255));
    } else {
        vg.strokeWidth(1.2f);
        vg.strokeColor(Color::rgba(170, 170, 187, hovered ? 238 : 112));
    }
    vg.stroke();
}

void drawGrBar(Canvas& vg, int font, const ZavDrawState& ds, int b)
{
    const float r = ds.bandGrDb[b];
    // The bar is full at 20 dB; 5 dB gives s = 0.25, a quarter of the inner width. Above 20 dB it
    // stays full. At or below 0.02 dB (s ≤ 0.001), including negative and NaN values, nothing is
    // filled.
    const float s = r / 20.0f;
    const float full = kGrTrack.w - 2.0f;
    const float w = s > 1.0f ? full : (s > 0.001f ? full * s : 0.0f);
    if (w > 0.0f) {
        vg.beginPath();
        vg.roundedRect(kGrTrack.x + 1, kGrTrack.y + 1, w, kGrTrack.h - 2, 2);
        // The gradient spans the whole track rather than the filled part, so a short bar stays
        // green and only a long one reaches red.
        vg.fillPaint(Canvas::linearGradient(kGrTrack.x, 0, kGrTrack.right(), 0, Color::rgba(0, 204, 102),
                                            Color::rgba(255, 51, 51)));
        vg.fill();
    }
    if (font >= 0) {
        char text[32];
        std::snprintf(text, sizeof text, "GR: %.1f dB", r);
        label(vg, font, 10, kCentre, kText, kGrTrack.x + kGrTrack.w / 2, kGrTrack.y + kGrTrack.h / 2, text);
    }
}

void drawHp(Canvas& vg, int font, const ZavDrawState& ds, int b, int hoverId, int dragId)
{
    const Rect s = zr(ds, zm::kHp);
    const bool on = ds.bandHpOn[b];
    const bool hovered = hoverId == zm::kHp;
    fillRounded(vg, s.x, s.y, s.w, s.h, 4,
                on ? (hovered ? Color::rgba(0, 204, 102) : Color::rgba(0, 170, 85)) : (hovered ? kSwitchOffHovered : kSwitchOff));
    if (font >= 0)
        label(vg, font, 9, kCentre, on ? kWhite : kSecondary, s.x + s.w / 2, s.y + s.h / 2, "HP");
    // The HP switch is always drawn; the frequency slider only when its cell is present.
    if (!present(ds, zm::kHpFreq))
        return;
    const float hz = ds.bandHpFreqHz[b];
    const float hx = hpXFromFreq(hz);
    const Rect& t = kHpTrack;
    fillRounded(vg, t.x, t.y, t.w, t.h, 2, kSwitchOff);
    const bool active = hoverId == zm::kHpFreq || dragId == zm::kHpFreq;
    // The fill runs from the track's left edge to the handle; a handle at or left of that edge
    // gets no fill.
    if (hx > t.x)
        fillRounded(vg, t.x, t.y, hx - t.x, t.h, 2, active ? Color::rgba(85, 187, 255) : Color::rgba(68, 136, 221));
    vg.beginPath();
    // Handle radius is 5 when idle, 6 when hovered and 7 while dragged.
    vg.circle(hx, t.y + t.h / 2, active ? (dragId == zm::kHpFreq ? 7.0f : 6.0f) : 5.0f);
    vg.fillColor(active ? Color::rgba(136, 204, 255) : Color::rgba(102, 170, 238));
    vg.fill();
    if (font >= 0) {
        char text[24];
        std::snprintf(text, sizeof text, "%.0f Hz", hz);
        label(vg, font, 9, kCentreTop, kSecondary, t.x + t.w / 2, 593, text);
    }
}

void drawKnobs(Canvas& vg, int font, const ZavDrawState& ds, int b, int hoverId, int dragId)
{
    for (const KnobSpec& k : kKnobs)
        if (present(ds, k.id))
            drawZoomKnob(vg, font, knobCentreX(ds, k.id), knobValue(ds, b, k.id), k.label, hoverId == k.id,
                         dragId == k.id);
}

void drawBandButtons(Canvas& vg, int font, const ZavDrawState& ds, int b, int hoverId)
{
    struct Button {
        int id;
        const char* text;
        bool on;
        Color onFill;
    };
    // A bus source that left the bus reads "SHM" unlit, as its menu marks no row.
    const bool chosenBus = ds.sharing && !ds.bandShmSource[b].empty();
    // chosenBus means the sharing edition names a bus source for the band, and bus means that
    // source is still on the bus. daw means a DAW sidechain mode with no bus source named. The
    // button lights for bus or daw: blue for bus, orange for daw.
    const bool bus = chosenBus && !bandSourceMissing(ds, b);
    const bool daw = !chosenBus && ds.bandScMode[b] > 0;
    const char* scText = !ds.sharing ? "SC" : chosenBus ? "SHM" : daw ? "DAW" : "SC";
    const Color scOn = bus ? Color::rgba(0, 136, 204) : kOrange;
    const Button buttons[4] = {{zm::kMute, "M", ds.bandMute[b], Color::rgba(255, 68, 68)},
                               {zm::kSolo, "S", ds.bandSolo[b], Color::rgba(255, 204, 0)},
                               {zm::kBandBypass, "B", ds.bandBypass[b], kSecondary},
                               {zm::kSidechain, scText, bus || daw, scOn}};
    for (const Button& bt : buttons) {
        const Rect r = zr(ds, bt.id);
        fillRounded(vg, r.x, r.y, r.w, r.h, 4, bt.on ? bt.onFill : hoverId == bt.id ? kSwitchOffHovered : kSwitchOff);
        if (font >= 0)
            label(vg, font, 10, kCentre, bt.on ? kWhite : kSecondary, r.x + r.w / 2, r.y + r.h / 2, bt.text);
    }
}

} // namespace

void drawZoomKnob(Canvas& vg, int font, float x, float value, const char* text, bool hovered, bool dragged)
{
    drawKnobTrack(vg, x);
    // value is a percentage mapped onto 270 degrees starting at 0.75π. Above 0.5% the value arc is
    // drawn, clamped at 100%. Between 0 and 0.5% only the pointer moves. At 0 or below, or NaN, it
    // rests at the start. For example, 50 gives 1.5π, pointing straight up.
    const float n = value / 100.0f;
    float a = 0.75f * kPi;
    if (n > 0.005f) {
        a = 0.75f * kPi + 1.5f * kPi * std::min(n, 1.0f);
        vg.beginPath();
        vg.arc(x, kKnobCentreY, 12, 0.75f * kPi, a, tvui::Winding::Clockwise);
        vg.lineCap(tvui::LineCap::Round);
        vg.strokeWidth(4.0f);
        vg.strokeColor(hovered || dragged ? kOrange : Color::rgba(255, 140, 0, 96));
        vg.stroke();
    } else if (n > 0.0f) {
        a = 0.75f * kPi + 1.5f * kPi * n;
    }
    vg.beginPath();
    vg.circle(x, kKnobCentreY, 8);
    vg.fillPaint(Canvas::linearGradient(0, 578, 0, 610, Color::rgba(60, 60, 80), Color::rgba(34, 34, 48)));
    vg.fill();
    vg.strokeWidth(1.0f);
    vg.strokeColor(hovered ? kOrange : Color::rgba(58, 58, 74));
    vg.stroke();
    vg.beginPath();
    // The pointer runs from 2 units behind the centre to 6 units out along angle a.
    vg.moveTo(x - 2 * std::cos(a), kKnobCentreY - 2 * std::sin(a));
    vg.lineTo(x + 6 * std::cos(a), kKnobCentreY + 6 * std::sin(a));
    vg.lineCap(tvui::LineCap::Round);
    vg.strokeWidth(2.5f);
    vg.strokeColor(kOrange);
    vg.stroke();
    vg.lineCap(tvui::LineCap::Butt);
    if (font < 0)
        return;
    // The value follows the label under the knob: in the loaded font it is wider than the knob's cap.
    char v[16];
    std::snprintf(v, sizeof v, "%.0f%%", value);
    const float wl = knobCaptionWidth(vg, font, text), wv = knobCaptionWidth(vg, font, v);
    // Label and value are centred on x as one line, with a total width of label + gap + value.
    const float left = x - (wl + kKnobCaptionGap + wv) / 2;
    const int leftTop = tvui::AlignLeft | tvui::AlignTop;
    label(vg, font, 10, leftTop, kSecondary, left, 612, text);
    label(vg, font, 10, leftTop, kText, left + wl + kKnobCaptionGap, 612, v);
}

// Sets the face, size 10 and alignment that the captions are drawn with, so the measurement
// matches the drawn text. It returns textBounds' result for the text at the origin and leaves
// those font settings on the canvas.
float knobCaptionWidth(Canvas& vg, int font, const char* text)
{
    vg.fontFace(font);
    vg.fontSize(10);
    vg.textAlign(tvui::AlignLeft | tvui::AlignTop);
    return vg.textBounds(0, 0, text, nullptr, nullptr);
}

void drawZoomBodyStatic(Canvas& vg, int font, int band, const ZavDrawState& ds)
{
    const int b = clampBand(band);
    drawPanel(vg);
    fillRounded(vg, kGrTrack.x, kGrTrack.y, kGrTrack.w, kGrTrack.h, 3, Color::rgba(10, 10, 18));
    // Type 0 means compression is off: only the panel, the empty bar track and the notice are
    // drawn. The live layer likewise skips the columns and controls.
    if (ds.bandType[b] == 0) {
        if (font >= 0)
            label(vg, font, 16, kCentre, kSecondary, 525, 313, "Compression OFF");
        return;
    }
    drawColumnBacks(vg, ds);
    for (const KnobSpec& k : kKnobs) {
        if (!present(ds, k.id))
            continue;
        const float x = knobCentreX(ds, k.id);
        if (font >= 0)
            label(vg, font, 9, kCentreBottom, kOrange, x, 576, k.caption);
    }
}

std::uint64_t zoomStaticKey(const ZavDrawState& ds, int band)
{
    const int b = clampBand(band);
    std::uint64_t h = 1469598103934665603ull;
    // Each value is folded in by xor and then multiply, in the manner of FNV-1a, over exactly the
    // inputs the static layer depends on.
    auto mix = [&h](std::uint64_t v) { h = (h ^ v) * 1099511628211ull; };
    mix(static_cast<std::uint64_t>(b));
    mix(static_cast<std::uint64_t>(ds.bandType[b] + 16));
    mix(ds.sharing);
    mix(static_cast<std::uint64_t>(ds.numBands));
    for (float hz : ds.crossoverHz)
        mix(static_cast<std::uint64_t>(std::lround(hz * 10.0f)));
    for (int i = 0; i < kZoomColumns; ++i) {
        // Shown and fixed are packed into one value from 0 to 3, so a change in either flag
        // changes the key.
        mix(static_cast<std::uint64_t>(ds.hwRangeShown[i]) * 2u + ds.hwRangeFixed[i]);
        mix(static_cast<std::uint64_t>(std::lround(ds.hwRangeLo[i] * 1e5f)));
        mix(static_cast<std::uint64_t>(std::lround(ds.hwRangeHi[i] * 1e5f)));
    }
    return h;
}

bool zoomSpectraShown(const ZavDrawState& ds)
{
    // Needs the analyser on, both the input and output arrays, and at least one bin. specDiff is
    // not used here.
    return ds.analyserOn && ds.specIn && ds.specOut && ds.specBins > 0;
}

float zoomPanelGlowAmount(const ZavDrawState& ds)
{
    if (!ds.tooMuchOn || !zoomSpectraShown(ds))
        return 0.0f;
    // The glow follows the largest reduction and is full at 10 dB; 4 dB gives 0.4. Under 0.5 dB (g
    // ≤ 0.05) it is off.
    const float g = std::min(1.0f, ds.maxGrDb / 10.0f);
    return g > 0.05f ? g : 0.0f;
}

void drawZoomPanelGlow(Canvas& vg, float g)
{
    if (!(g > 0.0f))
        return;
    const Rect& a = kZoomValueArea;
    // The radius grows from 30% of the panel height to all of it, and the centre alpha from 20 to
    // 120, as g goes from 0 to 1.
    const float s = (0.3f + 0.7f * g) * a.h;
    vg.beginPath();
    vg.rect(a.x, a.y, a.w, a.h);
    vg.fillPaint(Canvas::radialGradient(525, 313, 0.1f * s, s, Color::rgba(0, 255, 136, int(100 * g + 20)),
                                        Color::rgba(0, 255, 136, 0)));
    vg.fill();
}

void drawZoomSpectra(Canvas& vg, const ZavDrawState& ds, ZoomCurvePass pass)
{
    // The glow pass draws only while the too-much indicator is on; the sharp pass draws whenever
    // the spectra are shown.
    if (!zoomSpectraShown(ds) || (pass == ZoomCurvePass::Glow && !ds.tooMuchOn))
        return;
    const int n = ds.specBins;
    const Rect& a = kZoomValueArea;
    // The scissor keeps the 6-unit glow strokes inside the panel; restore removes it again.
    vg.save();
    vg.scissor(a.x, a.y, a.w, a.h);
    auto path = [&](const float* data) {
        vg.beginPath();
        for (int i = 0; i < n; ++i) {
            // Bins are spread evenly from the left edge to the right. max(1, n - 1) avoids
            // dividing by zero when there is a single bin.
            const float x = a.x + a.w * static_cast<float>(i) / static_cast<float>(std::max(1, n - 1));
            const float u = (60.0f + data[i]) / 60.0f;
            // -60..0 dB maps to bottom..top. Below -60 dB and NaN pin to the bottom, above 0 dB to
            // the top; -30 dB gives u = 0.5, at mid-height.
            const float y = !(u >= 0.0f) ? a.bottom() : (u > 1.0f ? a.y : a.y + a.h * (1.0f - u));
            if (i == 0)
                vg.moveTo(x, y);
            else
                vg.lineTo(x, y);
        }
    };
    struct Curve {
        const float* data;
        Color glow, sharp;
    };
    const Curve curves[2] = {{ds.specIn, Color::rgba(0, 204, 221, 24), Color::rgba(0, 204, 221, 85)},
                             {ds.specOut, Color::rgba(255, 140, 0, 16), Color::rgba(255, 140, 0, 85)}};
    for (const Curve& c : curves) {
        path(c.data);
        vg.strokeWidth(pass == ZoomCurvePass::Glow ? 6.0f : 1.0f);
        vg.strokeColor(pass == ZoomCurvePass::Glow ? c.glow : c.sharp);
        vg.stroke();
    }
    vg.restore();
}

void drawZoomBodyLive(Canvas& vg, int font, int band, const ZavDrawState& ds, int hoverId, int dragId)
{
    const int b = clampBand(band);
    drawTypeRow(vg, font, ds, b, hoverId);
    drawCurtain(vg, ds, b);
    drawZoomSpectra(vg, ds, ZoomCurvePass::Sharp);
    // The columns and link appear only for a compressing band. The GR bar is drawn in every case,
    // and then an off band stops before the HP, knobs and buttons.
    const bool on = ds.bandType[b] != 0;
    if (on) {
        drawColumns(vg, font, ds, hoverId, dragId);
        drawLink(vg, ds, hoverId);
    }
    drawGrBar(vg, font, ds, b);
    if (!on)
        return;
    drawHp(vg, font, ds, b, hoverId, dragId);
    drawKnobs(vg, font, ds, b, hoverId, dragId);
    drawBandButtons(vg, font, ds, b, hoverId);
}

void drawZoomedBand(Canvas& vg, int font, int band, const ZavDrawState& ds, int hoverId, int dragId)
{
    // Drawn back to front: the static panel, the glow behind the curves, the wide glow strokes,
    // then the live parts on top.
    drawZoomBodyStatic(vg, font, band, ds);
    drawZoomPanelGlow(vg, zoomPanelGlowAmount(ds));
    drawZoomSpectra(vg, ds, ZoomCurvePass::Glow);
    drawZoomBodyLive(vg, font, band, ds, hoverId, dragId);
}

void drawSCDropdown(Canvas& vg, int font, float x, float y, int band, const ZavDrawState& ds, int hoverRow)
{
    // The menu exists only in the sharing edition. Without a font nothing is drawn, not even the
    // panel.
    if (font < 0 || !ds.sharing)
        return;
    const SourceMenu menu = placeSourceMenu(x, y, sourceMenuRows(ds));
    const Rect& p = menu.panel;
    fillRounded(vg, p.x, p.y, p.w, p.h, 6, Color::rgba(26, 26, 40, 240));
    vg.strokeWidth(1.0f);
    vg.strokeColor(Color::rgba(64, 64, 96, 128));
    vg.stroke();
    const int active = sourceMenuActiveRow(ds, band);
    // The check mark's left edge: names are cut short of it.
    vg.fontFace(font);
    vg.fontSize(12);
    vg.textAlign(tvui::AlignRight | tvui::AlignMiddle);
    float check[4] = {};
    // Measured right-aligned at the same x where the mark is drawn below, so check[0] receives its
    // left edge.
    vg.textBounds(p.x + 140, 0, "\xE2\x9C\x93", nullptr, check);
    for (int r = 0; r < menu.rows; ++r) {
        const float top = p.y + kSourceMenuRow * static_cast<float>(r);
        // On the active row its highlight takes the place of the hover highlight.
        if (r == active)
            fillRounded(vg, p.x + 4, top + 4, 140, kSourceMenuRow, 3, Color::rgba(0, 136, 204, 64));
        else if (r == hoverRow)
            fillRounded(vg, p.x + 4, top + 4, 140, kSourceMenuRow, 3, Color::rgba(64, 64, 96, 64));
        char text[96];
        // Row 0 is Off and row 1 is the DAW sidechain. Row r from 2 up is connected instance r -
        // 2, shown by its display name or, when that is empty, by its id.
        if (r == 0)
            std::snprintf(text, sizeof text, "Off");
        else if (r == 1)
            std::snprintf(text, sizeof text, "DAW Sidechain");
        else {
            const ZavDrawState::ShmPluginEntry& e = ds.connectedPlugins[static_cast<size_t>(r - 2)];
            std::snprintf(text, sizeof text, "SHM: %s", (e.displayName.empty() ? e.id : e.displayName).c_str());
        }
        const Color c = r == active ? Color::rgba(0, 204, 255) : r == hoverRow ? kOrange : kSecondary;
        // The size is set to 10 before fitting, so the canvas measure uses the size the name is
        // drawn with.
        vg.fontSize(10);
        const std::string shown = tvkit::FitText(text, tvkit::MenuTextWidth(p.x + 10, p.x + 144, r == active, check[0]),
                                                 canvasTextMeasure(vg));
        label(vg, font, 10, tvui::AlignLeft | tvui::AlignMiddle, c, p.x + 10, top + 15, shown.c_str());
        if (r == active)
            label(vg, font, 12, tvui::AlignRight | tvui::AlignMiddle, Color::rgba(0, 204, 102), p.x + 140, top + 15,
                  "\xE2\x9C\x93");
    }
}

} // namespace zavui
