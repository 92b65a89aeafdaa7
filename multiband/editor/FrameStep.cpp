/*
 * Draws the zoomed view's header and status line, the resize grip and the "TOO MUCH !" particles.
 * drawZoomHeader is drawZoomHeaderStatic followed by drawZoomHeaderLive, so a caller can cache the
 * fixed part and redraw only the live part each frame. The live part and the status line read
 * hover ids, gain reduction and switch state from the ZavDrawState. Particles keeps its own state
 * across frames: step advances it once per frame from the smoothed gain reduction, and draw paints
 * that state without changing it.
 */
#include "multiband/editor/FrameStep.h"

#include "multiband/editor/ControlLayout.h"
#include "multiband/editor/DrawHelpers.h"
#include "multiband/editor/OverviewDraw.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zavui {

namespace {

using tvui::Canvas;
using tvui::Color;


// Formats one crossover edge: under 1000 Hz as whole hertz (250 gives "250"), otherwise as
// kilohertz with one decimal (2500 gives "2.5k").
void formatEdge(char* out, int n, float hz)
{
    if (hz < 1000.0f)
        std::snprintf(out, static_cast<size_t>(n), "%.0f", hz);
    else
        std::snprintf(out, static_cast<size_t>(n), "%.1fk", hz / 1000.0f);
}

} // namespace

// The system's random device supplies only the seed; every later draw comes from the mt19937.
Particles::Particles() : rng_(std::random_device("default")()) {}

Particles::Particles(std::uint32_t seed) : rng_(seed) {}

// The gain reduction's magnitude is compared with the previous frame's, so a rising level spawns
// particles and a steady or falling one only moves the ones already alive.
int Particles::step(bool on, float grDb, float spawnY)
{
    // Turning off kills every particle and forgets the last level, so the first frame after
    // turning on measures its rise from zero.
    if (!on) {
        for (Particle& p : particles_)
            p.life = 0.0f;
        lastGrMagnitude_ = 0.0f;
        return 0;
    }
    // fabs makes the rise independent of the sign convention of grDb.
    const float m = std::fabs(grDb);
    const float rise = m - lastGrMagnitude_;
    lastGrMagnitude_ = m;
    int spawned = 0;
    if (rise > 0.3f) {
        // Three particles per dB of rise, at most 8 per frame: going from 2 to 4 dB gives a rise
        // of 2 and spawns 6.
        const int n = std::min(8, static_cast<int>(3.0f * rise));
        // level picks the colour by how deep the reduction is: below 4.8 dB (level 0.4) the first
        // colour, below 8.4 dB (level 0.7) the second, and above that the third.
        const float level = m / 12.0f;
        for (int k = 0; k < n; ++k) {
            auto dead = std::find_if(particles_.begin(), particles_.end(), [](const Particle& p) { return p.life <= 0; });
            // All 48 slots are alive, so spawning stops early and the return value counts only the
            // particles actually placed.
            if (dead == particles_.end())
                break;
            Particle& p = *dead;
            // Particles spawn across the middle 80 % of the graph's width and start moving upward
            // at 1 to 3.5 per frame.
            p.x = kGraph.x + kGraph.w * (0.1f + 0.8f * unit_(rng_));
            p.y = spawnY;
            p.vx = 1.5f * signed_(rng_);
            p.vy = -1.0f - 2.5f * unit_(rng_);
            p.life = 1.0f;
            p.size = 1.5f + 2.5f * unit_(rng_);
            if (level < 0.4f) {
                p.r = 0; p.g = 255; p.b = 136;
            } else if (level < 0.7f) {
                p.r = 255; p.g = 204; p.b = 0;
            } else {
                p.r = 255; p.g = 85; p.b = 34;
            }
            ++spawned;
        }
    }
    // Newly spawned particles also move in this same frame.
    for (Particle& p : particles_) {
        if (p.life <= 0.0f)
            continue;
        p.x += p.vx;
        p.y += p.vy;
        // Each frame damps horizontal speed by 2 % and pulls the particle down by 0.06, so the
        // upward burst slows and falls back. Life drops by 0.025, so a particle lives 40 frames.
        p.vx *= 0.98f;
        p.vy += 0.06f;
        p.life = std::max(0.0f, p.life - 0.025f);
    }
    return spawned;
}

void Particles::draw(Canvas& vg, const Rect& area, const HaloFn& halo) const
{
    // When no particle is alive, this returns before save and scissor, so the canvas state is
    // untouched.
    if (liveCount() == 0)
        return;
    // save and restore limit the scissor to this drawing.
    vg.save();
    vg.scissor(area.x, area.y, area.w, area.h);
    for (const Particle& p : particles_) {
        if (p.life <= 0.0f)
            continue;
        // The dot shrinks as its life runs out: its radius is size at life 1 and half of size at
        // life 0.
        const float r = 0.5f * p.size * (p.life + 1.0f);
        vg.beginPath();
        vg.circle(p.x, p.y, r);
        vg.fillColor(Color::rgba(p.r, p.g, p.b, int(p.life * 220)));
        vg.fill();
        // A halo function that is given replaces the default halo, a radial gradient from r out to
        // 4r.
        if (halo) {
            halo(vg, p, r);
            continue;
        }
        vg.beginPath();
        vg.circle(p.x, p.y, 4 * r);
        vg.fillPaint(Canvas::radialGradient(p.x, p.y, r, 4 * r, Color::rgba(p.r, p.g, p.b, int(p.life * 60)),
                                            Color::rgba(p.r, p.g, p.b, 0)));
        vg.fill();
    }
    vg.restore();
}

int Particles::liveCount() const
{
    return static_cast<int>(std::count_if(particles_.begin(), particles_.end(), [](const Particle& p) { return p.life > 0; }));
}

void drawResizeGrip(Canvas& vg, bool highlighted)
{
    vg.strokeWidth(1.5f);
    vg.lineCap(tvui::LineCap::Round);
    // The strokes sit at 3.5, 7 and 10.5 units from the corner point (1047, 637).
    vg.strokeColor(highlighted ? kOrange : Color::rgba(128, 128, 144, 128));
    for (int k = 1; k <= 3; ++k) {
        vg.beginPath();
        vg.moveTo(1047.0f, 637.0f - 3.5f * k);
        vg.lineTo(1047.0f - 3.5f * k, 637.0f);
        vg.stroke();
    }
    // Sets the cap back to Butt so later strokes are not drawn with round ends.
    vg.lineCap(tvui::LineCap::Butt);
}

void bandRangeText(const ZavDrawState& ds, int b, char* out, int size)
{
    // The lower edge is 20 Hz for band 0, otherwise crossover b-1, with the index capped at 4. The
    // upper edge is 20 kHz for the last active band or any band from 5 on. With two bands, band 1
    // spans crossoverHz[0] to 20 kHz.
    const float lo = b <= 0 ? 20.0f : ds.crossoverHz[std::min(b - 1, 4)];
    const float hi = (b >= ds.numBands - 1 || b >= 5) ? 20000.0f : ds.crossoverHz[b];
    char a[16], c[16];
    formatEdge(a, sizeof a, lo);
    formatEdge(c, sizeof c, hi);
    std::snprintf(out, static_cast<size_t>(size), "%s - %s", a, c);
}

float zoomBandNameX(Canvas& vg, int font)
{
    // "ZavJox" at 56 in the loaded font may reach past 122: the band's name keeps clear of it.
    vg.fontFace(font);
    vg.fontSize(22);
    vg.textAlign(tvui::AlignLeft | tvui::AlignMiddle);
    float bounds[4] = {};
    vg.textBounds(56, 25, "ZavJox", nullptr, bounds);
    // bounds[2] is the right edge of the measured title. An edge at 130.2 gives 139, and anything
    // at or below 114 keeps 122.
    return std::max(122.0f, std::ceil(bounds[2]) + 8.0f);
}

void drawZoomHeaderStatic(Canvas& vg, int font, const ZavDrawState& ds, int b)
{
    vg.beginPath();
    // The whole canvas gets the vertical gradient before the top bar panel is drawn over it.
    vg.rect(0, 0, kCanvasWidth, kCanvasHeight);
    vg.fillPaint(Canvas::linearGradient(0, 0, 0, kCanvasHeight, Color::rgba(14, 14, 22), Color::rgba(18, 18, 26)));
    vg.fill();
    fillRounded(vg, 12, 8, 1026, 38, 8, Color::rgba(30, 30, 42, 224));
    // Without a loaded font only the background and the panel are drawn.
    if (font < 0)
        return;
    const int leftMiddle = tvui::AlignLeft | tvui::AlignMiddle;
    label(vg, font, 22, leftMiddle, kOrange, 56, 25, "ZavJox");
    const float nameX = zoomBandNameX(vg, font);
    char text[64];
    // Bands are shown counting from 1.
    std::snprintf(text, sizeof text, "Band %d", b + 1);
    label(vg, font, 14, leftMiddle, bandColor(b), nameX, 20, text);
    bandRangeText(ds, b, text, sizeof text);
    label(vg, font, 10, leftMiddle, kSecondary, nameX, 32, text);
}

void drawZoomHeaderLive(Canvas& vg, int font, int logo, const ZavDrawState& ds, int b, bool withSwitchGlow)
{
    if (font < 0)
        return;
    const int hover = ds.zoomHoverId;
    if (logo >= 0) {
        const Rect& r = kZoomLogoRect;
        // While Back is hovered the logo plate is drawn lighter, since clicking the logo also goes
        // back. The image sits 2 units inside the plate.
        fillRounded(vg, r.x, r.y, r.w, r.h, 4, hover == zm::kBack ? Color::rgba(255, 170, 51) : kOrange);
        vg.beginPath();
        vg.rect(r.x + 2, r.y + 2, r.w - 4, r.h - 4);
        vg.fillPaint(Canvas::imagePattern(r.x + 2, r.y + 2, r.w - 4, r.h - 4, 0, logo, 1));
        vg.fill();
    }
    const int centre = tvui::AlignCenter | tvui::AlignMiddle;
    char text[64];
    const float gr = ds.bandGrDb[std::clamp(b, 0, 5)];
    // The readout appears only above 0.1 dB, so a band with no reduction shows nothing.
    if (gr > 0.1f) {
        std::snprintf(text, sizeof text, "GR -%.1f dB", gr);
        label(vg, font, 10, tvui::AlignRight | tvui::AlignMiddle, Color::rgba(255, 204, 0), 870, 25, text);
    }

    const Rect& tm = kZoomTooMuchRect;
    // g maps 0 to 12 dB of the largest reduction onto 0 to 1. At 6 dB, g = 0.5: the gradient's
    // bottom green is 238 and the highlight's alpha is 40.
    const float g = std::clamp(ds.maxGrDb / 12.0f, 0.0f, 1.0f);
    if (ds.tooMuchOn) {
        // The glow is drawn before the switch body so that the body covers its centre.
        if (withSwitchGlow)
            drawTooMuchGlow(vg, g);
        vg.beginPath();
        vg.roundedRect(tm.x, tm.y, tm.w, tm.h, 12);
        vg.fillPaint(Canvas::linearGradient(0, tm.y, 0, tm.bottom(), Color::rgba(0, 170, 68),
                                            Color::rgba(0, int(221 + 34 * g), 102)));
        vg.fill();
        fillRounded(vg, tm.x + 1, tm.y + 1, tm.w - 2, 12, 11, Color::rgba(255, 255, 255, int(30 + 20 * g)));
    } else {
        fillRounded(vg, tm.x, tm.y, tm.w, tm.h, 12,
                    hover == zm::kTooMuch ? Color::rgba(56, 56, 80, 224) : Color::rgba(40, 40, 56, 224));
    }
    // Both states share this outline; only its colour changes.
    vg.beginPath();
    vg.roundedRect(tm.x, tm.y, tm.w, tm.h, 12);
    vg.strokeWidth(1.0f);
    vg.strokeColor(ds.tooMuchOn ? Color::rgba(0, 255, 136, 128) : Color::rgba(58, 58, 74));
    vg.stroke();
    label(vg, font, 10, centre, ds.tooMuchOn ? Color::rgba(255, 255, 255) : kSecondary, tm.x + tm.w / 2, 26,
          "TOO MUCH !");

    // "← BACK" takes BYPASS's place of the overview.
    const Rect& bk = kZoomBackRect;
    fillRounded(vg, bk.x, bk.y, bk.w, bk.h, 12, hover == zm::kBack ? Color::rgba(56, 56, 80, 224) : Color::rgba(40, 40, 56, 224));
    vg.beginPath();
    vg.roundedRect(bk.x, bk.y, bk.w, bk.h, 12);
    vg.strokeColor(Color::rgba(58, 58, 74));
    vg.stroke();
    label(vg, font, 10, centre, hover == zm::kBack ? kOrange : kSecondary, bk.x + bk.w / 2, 26, "\xE2\x86\x90 BACK");
}

void drawZoomHeader(Canvas& vg, int font, int logo, const ZavDrawState& ds, int b)
{
    drawZoomHeaderStatic(vg, font, ds, b);
    drawZoomHeaderLive(vg, font, logo, ds, b, true);
}

const char* zoomTooltip(int id, bool sharing)
{
    switch (id) {
    case 0: return "OFF \xE2\x80\x94 bypass compression";
    case 1: return "Tube \xE2\x80\x94 vari-mu (warm, progressive ratio, H2-dom)";
    case 2: return "Optical \xE2\x80\x94 opto-cell (smooth, biphasic release)";
    case 3: return "VCA \xE2\x80\x94 solid-state (clean, ratio-adaptive knee)";
    case 4: return "FET \xE2\x80\x94 JFET (program-dep attack, hard knee, grab character)";
    case 5: return "Bus \xE2\x80\x94 auto-release (glue, no pumping on transients)";
    case 6: return "Digital \xE2\x80\x94 clean digital compressor (no coloration)";
    case 7: return "DBR \xE2\x80\x94 diode bridge (transformer warmth + LF shelf)";
    case 10: return "Input Gain \xE2\x80\x94 adjust signal level before compression";
    case 11: return "Threshold \xE2\x80\x94 level above which compression starts";
    case 12: return "Ratio \xE2\x80\x94 amount of compression applied";
    case 13: return "Knee \xE2\x80\x94 softens the transition into compression";
    case 14: return "Attack \xE2\x80\x94 how fast the compressor reacts to peaks";
    case 15: return "Release \xE2\x80\x94 how fast the compressor recovers";
    case 16: return "Makeup Gain \xE2\x80\x94 compensate for level lost";
    case 17: return "Wet \xE2\x80\x94 compressed signal level (parallel compression)";
    case 18: return "Dry \xE2\x80\x94 uncompressed signal level";
    case 20: return "Saturation \xE2\x80\x94 adds harmonic warmth";
    case 21: return "Harmonics \xE2\x80\x94 controls harmonic overtone intensity";
    case 22: return "Character \xE2\x80\x94 adjusts the tonal color";
    case 30: return "HP Enable \xE2\x80\x94 toggle sidechain high-pass filter";
    case 31: return "HP Freq \xE2\x80\x94 removes low-end pumping from sidechain";
    case 40: return "Mute \xE2\x80\x94 silence this band";
    case 41: return "Solo \xE2\x80\x94 listen to this band only";
    case 42: return "Bypass \xE2\x80\x94 bypass processing on this band";
    case 44:
        return sharing ? "Sidechain \xE2\x80\x94 click to select sidechain source (Off/DAW/SHM plugin)"
                       : "Sidechain \xE2\x80\x94 use DAW sidechain input for this band";
    case 50: return "Back \xE2\x80\x94 return to multiband overview (or click logo)";
    case 51: return "Too Much ! \xE2\x80\x94 enable flashy visual effects";
    default: break;
    }
    // The link switch's id depends on sharing: 61 when sharing, 60 otherwise. The other of the two
    // ids gets no tooltip.
    if (id == (sharing ? 61 : 60))
        return "Wet/Dry Link \xE2\x80\x94 Mix-knob: moving one moves the other (Wet+Dry=100%)";
    // Every tooltip is a string literal, so the pointer returned stays valid after the call.
    return nullptr;
}

void drawZoomStatusLine(Canvas& vg, int font, const ZavDrawState& ds)
{
    if (font < 0)
        return;
    const int leftBottom = tvui::AlignLeft | tvui::AlignBottom;
    const char* tip = zoomTooltip(ds.zoomHoverId, ds.sharing);
    // A hovered control's tooltip comes first, then any status text, and only when both are empty
    // the grey hint.
    if (!tip && !ds.statusText.empty())
        tip = ds.statusText.c_str();  // a refused action says why until the next press
    if (tip)
        label(vg, font, 10, leftBottom, Color::rgba(170, 170, 187, 204), 16, 636, tip);
    else
        label(vg, font, 10, leftBottom, Color::rgba(96, 96, 112, 128), 16, 636,
              "Drag lines to adjust | Escape or Back to return");
    label(vg, font, 10, tvui::AlignRight | tvui::AlignBottom, kSecondary, 1034, 636, "Tuvo Audio");
}

} // namespace zavui
