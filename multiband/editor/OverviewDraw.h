#pragma once
// Drawing of the multiband editor's overview: top bar, graph with band regions, grid, spectra,
// gain-reduction curtains, crossover bars, band strip, meters, bottom bar, tooltip line and the
// bypass veil. Free functions on the canvas, reading only the draw state. Editor thread.
#include "multiband/editor/ZavDrawState.h"
#include "platform/TvCanvas.h"

namespace zavui {

// The whole overview: the static part, then the live part. Editor thread.
void drawUI(tvui::Canvas& vg, int fontId, int logoImage, const ZavDrawState& ds);

// What stands still between content changes: background, panels, titles, logo, band regions, grid
// and its labels, legend and maker name. Editor thread.
void drawOverviewStatic(tvui::Canvas& vg, int fontId, int logoImage, const ZavDrawState& ds);
// A number that changes whenever what drawOverviewStatic draws changes (band count, crossovers,
// edition). Any thread.
unsigned long long overviewStaticKey(const ZavDrawState& ds);

// Everything that moves or follows the pointer, drawn over the static part. Editor thread.
void drawOverviewLive(tvui::Canvas& vg, int fontId, const ZavDrawState& ds);

// The "TOO MUCH !" graph glow; returns its amount g (0..1), 0 when the switch is off. Editor thread.
float drawGraphGlow(tvui::Canvas& vg, const ZavDrawState& ds);
// Strokes one spectrum of count display bins (dB) spanning 20 Hz..topHz over the graph. Editor thread.
void drawSpecCurve(tvui::Canvas& vg, const float* data, int count, tvui::Color colour, float baseAlpha, float glow,
                   float topHz);
// The difference curve, hanging from the graph's top edge. Editor thread.
void drawDiffCurve(tvui::Canvas& vg, const ZavDrawState& ds);
// The bands' gain-reduction curtains. Editor thread.
void drawBandGROverlay(tvui::Canvas& vg, const ZavDrawState& ds, bool tooMuch);
// The crossover bars with their labels and handles. Editor thread.
void drawCrossoverBars(tvui::Canvas& vg, int fontId, const ZavDrawState& ds);
// One cell per active band under the graph. Editor thread.
void drawBandSummaries(tvui::Canvas& vg, int fontId, const ZavDrawState& ds);
// The four level meters. Editor thread.
void drawMeters(tvui::Canvas& vg, const ZavDrawState& ds);

// Name of a Type parameter value ("OFF", "Tube", ... "DBR"; "?" outside 0..7). Any thread.
const char* compTypeName(int type);
// Tooltip of the overview control under the pointer, or null when the hint is shown. Any thread.
const char* overviewTooltip(const ZavDrawState& ds);

} // namespace zavui
