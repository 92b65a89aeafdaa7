#pragma once
// Draws the multiband editor's frames as the frame step composes them: the overview (or the zoomed
// view's header and status line), the particles and the resize grip, keeping whatever the canvas
// can reuse between frames. One renderer per canvas. Editor thread.
#include "multiband/editor/FrameStep.h"
#include "multiband/editor/ZavDrawState.h"
#include "platform/TvCanvas.h"

namespace zavui {

class OverviewRenderer {
public:
    // The overview of ds, then particles and grip, on a frame begun at ratio pixels per unit and
    // translated to the canvas origin. Editor thread.
    void drawOverview(tvui::Canvas& vg, int fontId, int logoImage, const ZavDrawState& ds, float ratio,
                      const Particles& particles, bool gripHighlighted = false);
    // The zoomed view of band b (header and status line), then particles and grip. Editor thread.
    void drawZoomed(tvui::Canvas& vg, int fontId, int logoImage, const ZavDrawState& ds, int b, float ratio,
                    const Particles& particles, bool gripHighlighted = false);
    // Frees what the renderer keeps in vg. Editor thread.
    void release(tvui::Canvas& vg);
};

} // namespace zavui
