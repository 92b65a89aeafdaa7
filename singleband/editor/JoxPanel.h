#pragma once
// One complete frame of the single-band editor from a DrawState: top bar, type row, sidechain and
// analysis rows, the analyser display with its value columns, the gain-reduction bar, the bottom
// row, footer, popups, tooltip and bypass veil; then the overlays drawn on top of it.
#include "platform/TvCanvas.h"
#include "singleband/editor/JoxAnalyserViews.h"
#include "singleband/editor/JoxDrawState.h"

namespace joxui {

// Canvas resources a panel keeps between frames (images of the waterfall). Editor thread.
struct PanelCache {
    WaterfallCache waterfall;
};
// Frees the cache's canvas resources. Editor thread.
void releasePanelCache(tvui::Canvas& vg, PanelCache& cache);

// Height of value column i's line for a normalized value (1 at the top of the display). Any thread.
float columnLineY(float norm);
// Where a column's value text goes: above the line (anchored at its bottom) when the line is
// below y 418, else below it (anchored at its top, never above y 146). Any thread.
float columnTextY(float lineY, bool& above);

// The parts of the frame that change only with the size, the edition and the title toggle:
// background, top bar, logo, title, separators, display background, base grid, gain-reduction
// scale and footer. Editor thread.
void drawStaticPanel(tvui::Canvas& vg, int font, int logoImage, const DrawState& s, int hoverId);
// Everything else of the frame, drawn over drawStaticPanel. Editor thread.
void drawLivePanel(tvui::Canvas& vg, int font, const DrawState& s, int hoverId, int activeId, PanelCache& cache);
// The whole frame (drawStaticPanel, then drawLivePanel). Editor thread.
void drawUI(tvui::Canvas& vg, int font, int logoImage, const DrawState& s, int hoverId, int activeId,
            PanelCache& cache);
// The ten value columns and the Wet/Dry link toggle (inside the display clip). Editor thread.
void drawValueColumns(tvui::Canvas& vg, const DrawState& s, int hoverId, int activeId);
// What follows drawUI: the source menu and rename box (sharing edition) and the resize grip. Editor thread.
void drawOverlays(tvui::Canvas& vg, int font, const DrawState& s, int hoverId);

} // namespace joxui
