#pragma once
// The preset browser's rows and their geometry without a screen: the rows built from a preset
// list's categories, their heights, which row a point falls on and the wheel scroll kept within
// the content. Each edition gives its panel's place and row sizes as a BrowserGeometry; its
// drawing walks the same rows with the same geometry.
#include "editorkit/EditPort.h"
#include "editorkit/TextFields.h"

#include <string>
#include <vector>

namespace tvkit {

// One row of the preset browser: a category heading or a preset.
struct BrowserRow {
    std::string label;
    bool isCategory = false;
    int presetIndex = -1;    // preset rows: index in the preset list
    bool isFactory = false;  // preset rows: factory presets have no delete mark
};

// Where an edition's browser panel sits and how tall its rows are (canvas units).
struct BrowserGeometry {
    float x = 0, y = 0, w = 0;  // panel's left, top and width
    float maxH = 0;             // tallest the panel is drawn; longer content scrolls
    float categoryRowH = 16;
    float presetRowH = 20;
    float topPad = 2;           // rows start this far below the panel's top (before scrolling)
    float deleteMarkX = 0;      // a user row's delete mark: its part from here on
};

// Width a preset row's name has from nameX: it ends 4 units short of a user row's delete mark and
// 6 units inside the panel's right edge on a factory row; the drawing cuts longer names to it. Any thread.
float BrowserNameWidth(const BrowserGeometry& g, bool isFactory, float nameX);

// Rows of a browser over list: per category its heading, then its presets (labels with ill-formed
// UTF-8 repaired). Editor thread.
std::vector<BrowserRow> BuildBrowserRows(const PresetAdapter& list);
// Full height of a browser of the given rows (two pads, the rows). Any thread.
float BrowserContentHeight(const BrowserGeometry& g, int categoryRows, int presetRows);
// Full height of the content of rows. Any thread.
float BrowserContentHeight(const BrowserGeometry& g, const std::vector<BrowserRow>& rows);
// Shown panel height: the content height cut at maxH. Any thread.
float BrowserShownHeight(const BrowserGeometry& g, float contentHeight);
// Top of row i with the content scrolled by scroll (rows follow each other from y + topPad). Any thread.
float BrowserRowTop(const BrowserGeometry& g, const std::vector<BrowserRow>& rows, int i, float scroll);
// Index of the preset row (never a heading) under (x, y) with the content scrolled by scroll, or
// -1; onDeleteMark (when given) tells whether the point is on a user row's delete mark. Any thread.
int BrowserRowAt(const BrowserGeometry& g, const std::vector<BrowserRow>& rows, float scroll, float x, float y,
                 bool* onDeleteMark);
// scroll kept within 0 .. the content's overflow (the part below maxH). Any thread.
float BrowserClampScroll(const BrowserGeometry& g, const std::vector<BrowserRow>& rows, float scroll);
// The scroll after a wheel of dy steps (up positive; 20 units a step), kept within 0 .. the
// content's overflow. Any thread.
float BrowserScrolled(const BrowserGeometry& g, const std::vector<BrowserRow>& rows, float scroll, double dy);

// Opens the save dialog on list's current preset after re-reading the user presets, so that a copy
// another instance saved meanwhile counts as taken: the proposal is never a user preset's name
// other than the current preset's own (ProposedSaveName). Editor thread.
void OpenSaveDialog(SaveDialog& dialog, PresetAdapter& list);

} // namespace tvkit
