#pragma once
// Drawing of the multiband editor's zoomed band view: the type row, the spectrum panel with the
// nine value columns and their hardware ranges, the Wet/Dry link, the gain-reduction bar, the
// sidechain high-pass, the colour knobs of the character, the band buttons and the sidechain
// source menu. Every control is drawn at its cell of the zoomed view's table (ControlLayout.h),
// so it is hit where it is drawn. Free functions reading only the draw state. Editor thread.
#include "multiband/editor/ZavDrawState.h"
#include "platform/TvCanvas.h"

#include <cstdint>

namespace zavui {

// The body of band's zoomed view (under the header), with hoverId and dragId the zoomed-view
// controls under the pointer and being dragged (-1 none). Editor thread.
void drawZoomedBand(tvui::Canvas& vg, int fontId, int band, const ZavDrawState& ds, int hoverId, int dragId);
// One colour knob centred at (x, 594): value in percent, its label and value under it. Editor thread.
void drawZoomKnob(tvui::Canvas& vg, int fontId, float x, float value, const char* label, bool hovered, bool dragged);
// Advance of a text of the line under a knob (size 10) in the loaded font. Editor thread.
float knobCaptionWidth(tvui::Canvas& vg, int fontId, const char* text);
// Space between a knob's label and its value.
constexpr float kKnobCaptionGap = 4.0f;
// The sidechain source menu of band opened at (x, y) (moved to stay on the canvas), hoverRow the
// row under the pointer (-1 none). Drawn only with a font, and only in the edition with sharing. Editor thread.
void drawSCDropdown(tvui::Canvas& vg, int fontId, float x, float y, int band, const ZavDrawState& ds, int hoverRow);

// The parts of the body that stand still while the band's settings do (panel, level lines, column
// separators, hardware ranges, the bar's track, captions and knob tracks). Editor thread.
void drawZoomBodyStatic(tvui::Canvas& vg, int fontId, int band, const ZavDrawState& ds);
// A number that changes whenever what drawZoomBodyStatic and the header's fixed part draw changes. Any thread.
std::uint64_t zoomStaticKey(const ZavDrawState& ds, int band);
// Which spectrum strokes to draw: the "TOO MUCH !" glow under the curves, or the curves themselves.
enum class ZoomCurvePass { Glow, Sharp };
// True while the zoomed view draws its spectra. Any thread.
bool zoomSpectraShown(const ZavDrawState& ds);
// Strength 0..1 of the panel's "TOO MUCH !" radial glow (0: none). Any thread.
float zoomPanelGlowAmount(const ZavDrawState& ds);
// The panel's radial glow of strength g. Editor thread.
void drawZoomPanelGlow(tvui::Canvas& vg, float g);
// The zoomed view's two spectra over the panel (only while the analyser is on). Editor thread.
void drawZoomSpectra(tvui::Canvas& vg, const ZavDrawState& ds, ZoomCurvePass pass);
// The moving parts of the body: type row, curtain, spectra (sharp), columns, link, bar, HP,
// knobs, buttons. Editor thread.
void drawZoomBodyLive(tvui::Canvas& vg, int fontId, int band, const ZavDrawState& ds, int hoverId, int dragId);

} // namespace zavui
