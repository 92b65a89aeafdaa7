#pragma once
// Drawing of the multiband editor's overview: top bar, graph with band regions, grid, spectra,
// gain-reduction curtains, crossover bars, band strip, meters, bottom bar, tooltip line, the open
// popups and the bypass veil over them. Free functions on the canvas, reading only the draw state. Editor thread.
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

// Which strokes of a curve to draw: the wide glow under it, the curve itself, or both.
enum class CurvePass { Glow, Sharp, Both };

// The top bar's buttons, readouts and switches; the "TOO MUCH !" switch's glow only withSwitchGlow. Editor thread.
void drawTopBar(tvui::Canvas& vg, int fontId, const ZavDrawState& ds, bool withSwitchGlow);
// Glow strength 0..1 of the "TOO MUCH !" switch. Any thread.
float tooMuchSwitchLevel(const ZavDrawState& ds);
// The "TOO MUCH !" switch's glow at strength k. Editor thread.
void drawTooMuchGlow(tvui::Canvas& vg, float k);
// The glow amount g (0..1) of the graph, 0 when the switch is off. Any thread.
float graphGlowAmount(const ZavDrawState& ds);
// The "TOO MUCH !" graph glow; returns its amount g (0..1), 0 when the switch is off. Editor thread.
float drawGraphGlow(tvui::Canvas& vg, const ZavDrawState& ds);
// Strokes one spectrum of count display bins (dB) spanning 20 Hz..topHz over the graph. Editor thread.
void drawSpecCurve(tvui::Canvas& vg, const float* data, int count, tvui::Color colour, float baseAlpha, float glow,
                   float topHz, CurvePass pass = CurvePass::Both);
// The difference curve, hanging from the graph's top edge. Editor thread.
void drawDiffCurve(tvui::Canvas& vg, const ZavDrawState& ds, CurvePass pass = CurvePass::Both);
// The three curves inside the graph while the analyser is on. Editor thread.
void drawSpectra(tvui::Canvas& vg, const ZavDrawState& ds, float glow, CurvePass pass);
// The bottom bar: switches, output trim, bus light, instance name and the tooltip line. Editor thread.
void drawBottomBar(tvui::Canvas& vg, int fontId, const ZavDrawState& ds);
// The veil over the whole editor while the plug-in is bypassed. Editor thread.
void drawBypassVeil(tvui::Canvas& vg, int fontId, const ZavDrawState& ds);
// The bands' gain-reduction curtains. Editor thread.
void drawBandGROverlay(tvui::Canvas& vg, const ZavDrawState& ds, bool tooMuch);
// The crossover bars with their labels and handles. Editor thread.
void drawCrossoverBars(tvui::Canvas& vg, int fontId, const ZavDrawState& ds);
// Which parts of the band strip to draw: the cells without their gain-reduction bars, only the
// bars, or both.
enum class StripPart { Cells, Bars, Both };
// One cell per active band under the graph. Editor thread.
void drawBandSummaries(tvui::Canvas& vg, int fontId, const ZavDrawState& ds, StripPart part = StripPart::Both);
// A number that changes whenever the strip's cells (not their bars) change. Any thread.
unsigned long long bandStripKey(const ZavDrawState& ds);
// The four level meters. Editor thread.
void drawMeters(tvui::Canvas& vg, const ZavDrawState& ds);

// Name of a Type parameter value ("OFF", "Tube", ... "DBR"; "?" outside 0..7). Any thread.
const char* compTypeName(int type);
// Tooltip of the overview control under the pointer, or null when the hint is shown. Any thread.
const char* overviewTooltip(const ZavDrawState& ds);

} // namespace zavui
