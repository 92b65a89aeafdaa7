#pragma once
// Small recurring elements of the single-band editor and its popups: type colours, level bars,
// knobs, the sidechain source menu, the preset browser, the save and delete dialogs, the numeric
// entry box and the rename box. Every function draws in canvas units on the editor thread.
#include "platform/TvCanvas.h"
#include "singleband/editor/JoxDrawState.h"

#include <string>

namespace joxui {

// Colour of a Type value (black for values without a character). Any thread.
tvui::Color compTypeColor(int type);
// Shorthand for an opaque or translucent colour from 0..255 components. Any thread.
constexpr tvui::Color rgb(int r, int g, int b, int a = 255) { return tvui::Color::rgba(r, g, b, a); }

namespace colour {
constexpr tvui::Color kAccent = rgb(255, 140, 0);
constexpr tvui::Color kGrey = rgb(128, 128, 144);
constexpr tvui::Color kLight = rgb(224, 224, 232);
constexpr tvui::Color kGreen = rgb(0, 170, 85);
constexpr tvui::Color kButton = rgb(42, 42, 60);
constexpr tvui::Color kButtonHover = rgb(53, 53, 72);
constexpr tvui::Color kOutline = rgb(58, 58, 74);
constexpr tvui::Color kWhite = rgb(255, 255, 255);
} // namespace colour

// Writes text at (x, y) with a size, anchor and colour. Editor thread.
void drawText(tvui::Canvas& vg, float size, int align, tvui::Color c, float x, float y, const char* text);
// Fills a rounded rectangle. Editor thread.
void fillRounded(tvui::Canvas& vg, const Rect& r, float radius, tvui::Color c);
// Outlines a rounded rectangle. Editor thread.
void strokeRounded(tvui::Canvas& vg, const Rect& r, float radius, float width, tvui::Color c);
using tvui::strokeLine;
// A plain button body: RGB(42,42,60), or RGB(53,53,72) while hovered. Editor thread.
void drawButton(tvui::Canvas& vg, const Rect& r, float radius, bool hovered);
// Advance of the first n bytes of text at the current font and size. Editor thread.
float textAdvance(tvui::Canvas& vg, const char* text, int n);
// text cut with an ellipsis to at most width at a font size, measured with the current font. Editor thread.
std::string fitText(tvui::Canvas& vg, float size, const std::string& text, float width);

// One horizontal level bar of the top bar at y (-60 dB empty, +6 dB full) with its label left of it:
// the upper bar's label ends at the bar's bottom, the lower one's starts at its top, so that the two
// labels of the stacked bars stay apart. Editor thread.
void drawMiniMeter(tvui::Canvas& vg, float y, float levelDb, const char* label, bool upper, int font);
// End angle of a knob's value arc (radians, 135 degrees at the minimum, 270 degrees of sweep). Any thread.
float knobAngle(const KnobDef& def, float value);
// One small rotary knob with its value arc, pointer, label and value text. Editor thread.
void drawKnob(tvui::Canvas& vg, int font, const KnobDef& def, float value, bool hovered, bool active);
// The menu row marked as selected: the bus source's row, DAW, or Off. Any thread.
int scDropdownSelectedRow(const DrawState& s);
// The sidechain source menu opened at (x, y) with hoverRow under the pointer (-1 none). Editor thread.
void drawSCDropdown(tvui::Canvas& vg, int font, float x, float y, const DrawState& s, int hoverRow);
// The preset browser panel over a dimmed canvas. Editor thread.
void drawPresetBrowser(tvui::Canvas& vg, const DrawState& s);
// The "Save Preset" dialog. Editor thread.
void drawSaveDialog(tvui::Canvas& vg, const DrawState& s);
// The delete confirmation. Editor thread.
void drawDeleteDialog(tvui::Canvas& vg, const DrawState& s);
// The numeric entry box. Editor thread.
void drawEntryBox(tvui::Canvas& vg, const DrawState& s);
// The instance rename box of the sharing edition. Editor thread.
void drawRenameBox(tvui::Canvas& vg, const DrawState& s);

} // namespace joxui
