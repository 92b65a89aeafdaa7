#pragma once
// Draws the multiband editor's frames as the frame step composes them: the overview (or the zoomed
// view's header and status line), the particles and the resize grip. What stands still is kept in
// a static layer (with the "TOO MUCH !" graph glow, a backdrop) redrawn only when it changes; the
// strip's cells in a layer of their own; the wide, blurred parts (glows, the glow strokes under the
// curves, the particles' halos) are drawn at half resolution into soft layers or sprites; the open
// preset browser's panel is a layer of its own. The look
// equals drawUI's direct drawing. One renderer per canvas. Editor thread.
#include "multiband/editor/FrameStep.h"
#include "multiband/editor/ZavDrawState.h"
#include "platform/TvCanvas.h"

#include <cstdint>

namespace zavui {

class OverviewRenderer {
public:
    // The overview of ds, then particles and grip, on a frame begun at ratio pixels per unit and
    // translated to the canvas origin. While the scale is still moving (not settled) the full-size
    // layers keep the resolution they have and are stretched, not redrawn. Editor thread.
    void drawOverview(tvui::Canvas& vg, int fontId, int logoImage, const ZavDrawState& ds, float ratio,
                      const Particles& particles, bool gripHighlighted = false, bool scaleSettled = true);
    // The zoomed view of band b (header, body, the source menu while open for b, status line), then
    // particles and grip. The fixed parts are a static layer redrawn when the band's settings that
    // shape them change; the "TOO MUCH !" glows are soft layers. Editor thread.
    void drawZoomed(tvui::Canvas& vg, int fontId, int logoImage, const ZavDrawState& ds, int b, float ratio,
                    const Particles& particles, bool gripHighlighted = false, bool scaleSettled = true);
    // Frees the layers the renderer keeps in vg. Editor thread.
    void release(tvui::Canvas& vg);
    // Times the static layer was redrawn (benchmarks, tests). Editor thread.
    std::uint64_t staticRedraws() const { return staticRedraws_; }

private:
    bool ensureLayers(tvui::Canvas& vg);
    // The ratio a full-size layer is drawn at: ratio, or the one it has while the scale moves.
    float layerRatio(float& kept, float ratio, bool settled) const;
    // The "TOO MUCH !" switch's glow (a soft layer) while the switch is on.
    void drawSwitchGlow(tvui::Canvas& vg, const ZavDrawState& ds, float ratio);
    void drawParticles(tvui::Canvas& vg, const Particles& particles, const Rect& area, float ratio);
    void drawBrowser(tvui::Canvas& vg, int fontId, const ZavDrawState& ds, float ratio);

    int staticLayer_ = -1;
    int graphGlowLayer_ = -1;
    int curveGlowLayer_ = -1;
    int switchGlowLayer_ = -1;
    int stripLayer_ = -1;
    int backdropLayer_ = -1;
    int browserLayer_ = -1;  // the preset browser's panel and rows
    int haloLayers_[3] = {-1, -1, -1};
    int zoomStaticLayer_ = -1;
    int zoomGlowLayer_ = -1;
    int zoomPanelGlowLayer_ = -1;
    int zoomBackdropLayer_ = -1;
    float zoomStaticRatio_ = 0.0f;
    std::uint64_t curveGlowFrame_ = 0;
    float staticRatio_ = 0.0f;
    float stripRatio_ = 0.0f;
    std::uint64_t staticRedraws_ = 0;
};

} // namespace zavui
