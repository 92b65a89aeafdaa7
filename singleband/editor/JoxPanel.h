#pragma once
// One complete frame of the single-band editor from a DrawState: top bar, type row, sidechain and
// analysis rows, the analyser display with its value columns, the gain-reduction bar, the bottom
// row, footer, popups, tooltip and bypass veil; then the overlays drawn on top of it.
#include "platform/TvCanvas.h"
#include "singleband/editor/JoxAnalyserViews.h"
#include "singleband/editor/JoxDrawState.h"

#include <cstdint>

namespace joxui {

// Canvas resources a panel keeps between frames: the waterfall images and the layer holding the
// panel's background and controls (redrawn only when what it shows changed). Editor thread.
// Boxes of the display's fixed texts, measured once per font: the view labels and the column
// labels (relative to their anchor at x 0, y 131).
struct FixedTextBoxes {
    int font = -1;
    Rect labels[kNumViewLabels] = {};
    float columnLabels[kNumSpecLines][4] = {};
};
// The boxes for font, measured when font changed. Editor thread.
const FixedTextBoxes& fixedTextBoxes(tvui::Canvas& vg, int font, FixedTextBoxes& boxes);

struct PanelCache {
    FixedTextBoxes texts;
    WaterfallCache waterfall;
    SoftGlowLayers soft;
    int panelLayer = -1;
    int bareDisplayLayer = -1;       // the display with its grid lines and no labels, drawn once per size
    int viewLayer = -1;              // the analyser view, redrawn when the analyser or its glow changed
    std::uint64_t panelRedraws = 0;  // times the panel layer was redrawn
    std::uint64_t viewRedraws = 0;   // times the view layer was redrawn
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
void drawStaticPanel(tvui::Canvas& vg, int font, int logoImage, const DrawState& s, int hoverId,
                     std::uint64_t hiddenLabels = 0);
// The controls outside the display that change only with parameters, switches and hover: top bar
// buttons, type, sidechain and analysis rows, the bottom row, knobs and sharing strip. Editor thread.
void drawPanelControls(tvui::Canvas& vg, int font, const DrawState& s, int hoverId, int activeId);
// What moves from frame to frame: meters, the lit "TOO MUCH !" switch, the display with its view,
// columns and particles, the gain-reduction bar, crest readouts, popups, tooltip and bypass veil. Editor thread.
void drawPanelDynamic(tvui::Canvas& vg, int font, const DrawState& s, int hoverId, int activeId, PanelCache& cache,
                      std::uint64_t hiddenLabels = 0);
// The whole frame drawn directly: drawStaticPanel, drawPanelControls, drawPanelDynamic. Editor thread.
void drawUI(tvui::Canvas& vg, int font, int logoImage, const DrawState& s, int hoverId, int activeId,
            PanelCache& cache);
// The same frame with the background and controls kept in a layer of the cache at ratio pixels per
// unit, redrawn only when what they show changed. Editor thread.
void drawPanelCached(tvui::Canvas& vg, int font, int logoImage, const DrawState& s, int hoverId, int activeId,
                     PanelCache& cache, float ratio);
// The analyser view through the view layer (redrawn only when its key changed). Editor thread.
void drawViewCached(tvui::Canvas& vg, int font, const DrawState& s, PanelCache& cache, std::uint64_t hiddenLabels = 0);
// Key of the view layer's content: the view, the analyser's update count, the glow and the view's
// hidden labels. Any thread.
std::uint64_t viewLayerKey(const DrawState& s, std::uint64_t hiddenLabels = 0);
// Key of the panel layer's content: changes whenever anything drawn into it changes (the base
// grid's labels a value column meets are covered from the bare display layer instead). Any thread.
std::uint64_t panelLayerKey(const DrawState& s, int logoImage, int hoverId, int activeId);
// The display's labels (bits of ViewLabel) that a value column's line or value text (with its
// backing) meets: they are left out whole. None while compType is 0. Editor thread.
std::uint64_t labelsMetByColumns(tvui::Canvas& vg, int font, const DrawState& s, FixedTextBoxes& boxes);
// The ten value columns and the Wet/Dry link toggle (inside the display clip); with soft layers the
// "TOO MUCH !" glows of the value lines go into one quarter-resolution layer under them. Editor thread.
void drawValueColumns(tvui::Canvas& vg, const DrawState& s, int hoverId, int activeId,
                      SoftGlowLayers* soft = nullptr, const FixedTextBoxes* boxes = nullptr);
// With soft layers: the value lines' "TOO MUCH !" glows and the particles' halos in one quarter-
// resolution layer over the columns. Editor thread.
void drawTopGlows(tvui::Canvas& vg, const DrawState& s, SoftGlowLayers* soft);
// What follows drawUI: the source menu and rename box (sharing edition) and the resize grip. Editor thread.
void drawOverlays(tvui::Canvas& vg, int font, const DrawState& s, int hoverId);

} // namespace joxui
