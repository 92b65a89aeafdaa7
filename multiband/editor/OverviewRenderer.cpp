#include "multiband/editor/OverviewRenderer.h"

#include "multiband/editor/OverviewDraw.h"
#include "multiband/editor/OverviewLayout.h"
#include "multiband/editor/ControlLayout.h"
#include "multiband/editor/ZoomDraw.h"
#include "multiband/editor/PopupLayout.h"
#include "multiband/editor/PopupState.h"
#include "multiband/editor/PopupDraw.h"

#include <algorithm>
#include <cmath>

namespace zavui {

namespace {

using tvui::Canvas;
using tvui::Color;

// Soft layers are drawn at half the frame's resolution and scaled up bilinearly.
constexpr float kSoft = 0.5f;
// Steps of a glow's strength between off and full: finer steps do not show in a soft glow.
constexpr float kGlowSteps = 64.0f;
// Halo sprites: drawn for a dot of radius kHaloBase, scaled to each particle.
constexpr float kHaloBase = 4.0f;
constexpr float kHaloSize = 8.0f * kHaloBase;
// The particles' three colours.
constexpr int kParticleRgb[3][3] = {{0, 255, 136}, {255, 204, 0}, {255, 85, 34}};
// Rows of the band strip (cells may reach past the canvas's right edge).
constexpr float kStripTop = 527.0f;
constexpr float kStripBottom = 605.0f;
constexpr float kStripWidth = kCanvasWidth + 40.0f;

std::uint64_t Quantize(float v, float steps)
{
    return static_cast<std::uint64_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * steps));
}

int ColourIndex(const Particles::Particle& p)
{
    for (int i = 0; i < 3; ++i)
        if (p.r == kParticleRgb[i][0] && p.g == kParticleRgb[i][1] && p.b == kParticleRgb[i][2])
            return i;
    return 0;
}

// A static layer and, while a glow is on, the soft glow layer over an area of it, composed into
// a backdrop layer.
struct Backdrop {
    int staticLayer;
    std::uint64_t staticKey;
    float staticRatio;
    int glowLayer;
    int backdropLayer;
    Rect area;
};

// Draws the backdrop: the static layer alone, or, while glowOn, the static layer with the glow
// (drawn by drawGlow into its soft layer, redrawn when glowKey changes) composed into the backdrop
// layer (redrawn when either changes). Copied while the scale is settled.
template <class DrawGlow>
void drawBackdrop(Canvas& vg, const Backdrop& b, float ratio, bool settled, bool glowOn, std::uint64_t glowKey,
                  DrawGlow drawGlow)
{
    int shown = b.staticLayer;
    if (glowOn) {
        if (vg.beginLayer(b.glowLayer, b.area.w, b.area.h, ratio, kSoft, glowKey)) {
            vg.translate(-b.area.x, -b.area.y);
            drawGlow(vg);
            vg.endLayer();
        }
        if (vg.beginLayer(b.backdropLayer, kCanvasWidth, kCanvasHeight, b.staticRatio, 1.0f, b.staticKey * 1009u + glowKey)) {
            vg.drawLayer(b.staticLayer, 0, 0, 1);
            vg.drawLayer(b.glowLayer, b.area.x, b.area.y, 1);
            vg.endLayer();
        }
        shown = b.backdropLayer;
    }
    vg.compositeOperation(settled ? tvui::CompositeOp::Copy : tvui::CompositeOp::SourceOver);
    vg.drawLayer(shown, 0, 0, 1);
    vg.compositeOperation(tvui::CompositeOp::SourceOver);
}

} // namespace

bool OverviewRenderer::ensureLayers(Canvas& vg)
{
    if (staticLayer_ < 0) {
        staticLayer_ = vg.createLayer();
        graphGlowLayer_ = vg.createLayer();
        curveGlowLayer_ = vg.createLayer();
        switchGlowLayer_ = vg.createLayer();
        stripLayer_ = vg.createLayer();
        backdropLayer_ = vg.createLayer();
        browserLayer_ = vg.createLayer();
        for (int& h : haloLayers_)
            h = vg.createLayer();
        zoomStaticLayer_ = vg.createLayer();
        zoomGlowLayer_ = vg.createLayer();
        zoomPanelGlowLayer_ = vg.createLayer();
        zoomBackdropLayer_ = vg.createLayer();
    }
    return staticLayer_ >= 0 && graphGlowLayer_ >= 0 && curveGlowLayer_ >= 0 && switchGlowLayer_ >= 0 &&
           stripLayer_ >= 0 && backdropLayer_ >= 0 && zoomStaticLayer_ >= 0 && zoomGlowLayer_ >= 0 &&
           zoomPanelGlowLayer_ >= 0 && zoomBackdropLayer_ >= 0 && browserLayer_ >= 0 &&
           std::all_of(std::begin(haloLayers_), std::end(haloLayers_), [](int h) { return h >= 0; });
}

float OverviewRenderer::layerRatio(float& kept, float ratio, bool settled) const
{
    if (settled || kept <= 0.0f)
        kept = ratio;
    return kept;
}

void OverviewRenderer::drawOverview(Canvas& vg, int font, int logo, const ZavDrawState& ds, float ratio,
                                    const Particles& particles, bool grip, bool settled)
{
    if (!ensureLayers(vg)) {
        drawUI(vg, font, logo, ds);
        particles.draw(vg, kOverviewParticleArea);
        drawResizeGrip(vg, grip);
        return;
    }

    // Background, panels, titles, logo, band regions, grid and legend.
    const float fullRatio = layerRatio(staticRatio_, ratio, settled);
    const std::uint64_t staticKey = overviewStaticKey(ds) * 31u + static_cast<std::uint64_t>((font >= 0) + 2 * (logo >= 0));
    if (vg.beginLayer(staticLayer_, kCanvasWidth, kCanvasHeight, fullRatio, 1.0f, staticKey)) {
        drawOverviewStatic(vg, font, logo, ds);
        vg.endLayer();
        ++staticRedraws_;
    }

    // "TOO MUCH !": the graph's washes and radial glow are a soft layer that follows the glow
    // amount; with the static layer under it they form a backdrop, redrawn only when either changes.
    const float g = graphGlowAmount(ds);
    const float a = std::max(0.0f, ds.maxGrDb / 10.0f);
    const Backdrop backdrop{staticLayer_, staticKey, fullRatio, graphGlowLayer_, backdropLayer_, kGraph};
    drawBackdrop(vg, backdrop, ratio, settled, ds.tooMuchOn, a > 1.0f ? 1000u : Quantize(a, kGlowSteps),
                 [&ds](Canvas& c) { drawGraphGlow(c, ds); });

    // Top bar; the switch's glow is a soft layer.
    drawSwitchGlow(vg, ds, ratio);
    drawTopBar(vg, font, ds, false);

    drawBandGROverlay(vg, ds, ds.tooMuchOn);

    // Curves: the wide glow strokes in a soft layer, the curves themselves sharp.
    if (ds.analyserOn && ds.tooMuchOn) {
        if (vg.beginLayer(curveGlowLayer_, kGraph.w, kGraph.h, ratio, kSoft, ++curveGlowFrame_)) {
            vg.translate(-kGraph.x, -kGraph.y);
            drawSpectra(vg, ds, g, CurvePass::Glow);
            vg.endLayer();
        }
        vg.drawLayer(curveGlowLayer_, kGraph.x, kGraph.y, 1);
    }
    drawSpectra(vg, ds, g, CurvePass::Sharp);

    drawCrossoverBars(vg, font, ds);
    // The strip's cells change with their switches and the pointer; only the bars move.
    if (vg.beginLayer(stripLayer_, kStripWidth, kStripBottom - kStripTop, layerRatio(stripRatio_, ratio, settled), 1.0f,
                      bandStripKey(ds) * 7u + static_cast<std::uint64_t>(font >= 0))) {
        vg.translate(0, -kStripTop);
        drawBandSummaries(vg, font, ds, StripPart::Cells);
        vg.endLayer();
    }
    vg.drawLayer(stripLayer_, 0, kStripTop, 1);
    drawBandSummaries(vg, font, ds, StripPart::Bars);
    drawMeters(vg, ds);
    drawBottomBar(vg, font, ds);
    drawBrowser(vg, font, ds, ratio);
    drawPopups(vg, font, ds, false);
    drawBypassVeil(vg, font, ds);
    drawParticles(vg, particles, kOverviewParticleArea, ratio);
    drawResizeGrip(vg, grip);
}

void OverviewRenderer::drawSwitchGlow(Canvas& vg, const ZavDrawState& ds, float ratio)
{
    if (!ds.tooMuchOn)
        return;
    const float k = tooMuchSwitchLevel(ds);
    if (vg.beginLayer(switchGlowLayer_, 98, 40, ratio, kSoft, Quantize(k, kGlowSteps))) {
        vg.translate(-868, -6);
        drawTooMuchGlow(vg, k);
        vg.endLayer();
    }
    vg.drawLayer(switchGlowLayer_, 868, 6, 1);
}

void OverviewRenderer::drawBrowser(Canvas& vg, int font, const ZavDrawState& ds, float ratio)
{
    if (!browserShown(ds))
        return;
    // The panel and its rows change with the pointer and the scroll, not with the spectra under them.
    const Rect frame = popupRect(popup::kBrowserPanel, ds);
    const float x = frame.x - 1, y = frame.y - 1;  // room for the outline
    const std::uint64_t key = (popupSignal(ds, ratio) * 31u + static_cast<std::uint64_t>(ds.presetIndex)) * 3u +
                              static_cast<std::uint64_t>(font >= 0);
    veil(vg, 96);
    if (vg.beginLayer(browserLayer_, frame.w + 2, frame.h + 2, ratio, 1.0f, key)) {
        vg.translate(-x, -y);
        drawBrowserPanel(vg, font, ds);
        vg.endLayer();
    }
    vg.drawLayer(browserLayer_, x, y, 1);
}

void OverviewRenderer::drawParticles(Canvas& vg, const Particles& particles, const Rect& area, float ratio)
{
    if (particles.liveCount() == 0)
        return;
    // One halo sprite per colour, at its base radius.
    for (int i = 0; i < 3; ++i) {
        if (vg.beginLayer(haloLayers_[i], kHaloSize, kHaloSize, ratio, kSoft, 1)) {
            const float c = kHaloSize / 2;
            const int* rgb = kParticleRgb[i];
            vg.beginPath();
            vg.circle(c, c, 4 * kHaloBase);
            vg.fillPaint(Canvas::radialGradient(c, c, kHaloBase, 4 * kHaloBase, Color::rgba(rgb[0], rgb[1], rgb[2], 60),
                                                Color::rgba(rgb[0], rgb[1], rgb[2], 0)));
            vg.fill();
            vg.endLayer();
        }
    }
    particles.draw(vg, area, [this](Canvas& c, const Particles::Particle& p, float r) {
        c.save();
        c.translate(p.x, p.y);
        c.scale(r / kHaloBase, r / kHaloBase);
        c.drawLayer(haloLayers_[ColourIndex(p)], -kHaloSize / 2, -kHaloSize / 2, p.life);
        c.restore();
    });
}

void OverviewRenderer::drawZoomed(Canvas& vg, int font, int logo, const ZavDrawState& ds, int b, float ratio,
                                  const Particles& particles, bool grip, bool settled)
{
    const bool menu = ds.scDropdownOpen && ds.scDropdownBand == b;
    if (!ensureLayers(vg)) {
        drawZoomHeader(vg, font, logo, ds, b);
        drawZoomedBand(vg, font, b, ds, ds.zoomHoverId, ds.zoomDragId);
        if (menu)
            drawSCDropdown(vg, font, ds.scDropdownX, ds.scDropdownY, b, ds, ds.scDropdownHover);
        drawZoomStatusLine(vg, font, ds);
        particles.draw(vg, kZoomParticleArea);
        drawResizeGrip(vg, grip);
        return;
    }

    // Background, header texts, panel, level lines, column separators, hardware ranges, captions.
    const std::uint64_t key = zoomStaticKey(ds, b) * 31u + static_cast<std::uint64_t>((font >= 0) + 2 * (logo >= 0));
    if (vg.beginLayer(zoomStaticLayer_, kCanvasWidth, kCanvasHeight, layerRatio(zoomStaticRatio_, ratio, settled), 1.0f,
                      key)) {
        drawZoomHeaderStatic(vg, font, ds, b);
        drawZoomBodyStatic(vg, font, b, ds);
        vg.endLayer();
        ++staticRedraws_;
    }
    // "TOO MUCH !": the panel's radial glow is a soft layer following its strength; with the
    // static layer under it a backdrop, redrawn only when either changes.
    const float g = zoomPanelGlowAmount(ds);
    const std::uint64_t glowKey = Quantize(g, kGlowSteps);
    const Backdrop backdrop{zoomStaticLayer_, key, zoomStaticRatio_, zoomPanelGlowLayer_, zoomBackdropLayer_, kZoomValueArea};
    drawBackdrop(vg, backdrop, ratio, settled, g > 0.0f, glowKey,
                 [glowKey](Canvas& c) { drawZoomPanelGlow(c, static_cast<float>(glowKey) / kGlowSteps); });

    if (font >= 0)
        drawSwitchGlow(vg, ds, ratio);
    drawZoomHeaderLive(vg, font, logo, ds, b, false);

    // The glow strokes under the curves: a soft layer.
    if (ds.tooMuchOn && zoomSpectraShown(ds)) {
        if (vg.beginLayer(zoomGlowLayer_, kZoomValueArea.w, kZoomValueArea.h, ratio, kSoft, ++curveGlowFrame_)) {
            vg.translate(-kZoomValueArea.x, -kZoomValueArea.y);
            drawZoomSpectra(vg, ds, ZoomCurvePass::Glow);
            vg.endLayer();
        }
        vg.drawLayer(zoomGlowLayer_, kZoomValueArea.x, kZoomValueArea.y, 1);
    }
    drawZoomBodyLive(vg, font, b, ds, ds.zoomHoverId, ds.zoomDragId);
    if (menu)
        drawSCDropdown(vg, font, ds.scDropdownX, ds.scDropdownY, b, ds, ds.scDropdownHover);
    drawZoomStatusLine(vg, font, ds);
    drawParticles(vg, particles, kZoomParticleArea, ratio);
    drawResizeGrip(vg, grip);
}

void OverviewRenderer::release(Canvas& vg)
{
    for (int* h : {&staticLayer_, &graphGlowLayer_, &curveGlowLayer_, &switchGlowLayer_, &stripLayer_,
                   &backdropLayer_, &browserLayer_, &haloLayers_[0], &haloLayers_[1], &haloLayers_[2], &zoomStaticLayer_,
                   &zoomGlowLayer_, &zoomPanelGlowLayer_, &zoomBackdropLayer_}) {
        if (*h >= 0)
            vg.deleteLayer(*h);
        *h = -1;
    }
}

} // namespace zavui
