#pragma once
// Layout of the multiband editor's popups over the overview: one table of cells (id, rectangle,
// presence rule) read by the popup drawing and by hit testing, the preset browser's row geometry
// and its scroll range. Rectangles are canvas units and include their right and bottom edges.
// Everything here is pure and may run on any thread.
#include "multiband/editor/OverviewLayout.h"
#include "multiband/editor/ZavDrawState.h"

#include <cstdint>

namespace zavui {

// Popup cell ids (apart from the overview's control ids).
namespace popup {
constexpr int kBrowserPanel = 300;
constexpr int kSavePanel = 310, kSaveTitle = 311, kSaveField = 312, kSaveText = 313, kSaveOk = 314,
              kSaveCancel = 315, kSaveMessage = 316;
constexpr int kDeletePanel = 320, kDeleteTitle = 321, kDeleteName = 322, kDeleteNote = 323, kDeleteOk = 324,
              kDeleteCancel = 325, kDeleteMessage = 326;
constexpr int kInstanceEntry = 330, kInstanceText = 331;
constexpr int kOutside = -2;  // a press outside the popup that takes it
} // namespace popup

// When a popup cell is present (drawn and hit).
enum class PopupWhen : std::uint8_t {
    Browser,        // the browser is open and has rows
    Save,           // the save dialog is open
    SaveMessage,    // ... and holds a failure message
    Delete,         // the delete confirmation is open
    DeleteMessage,  // ... and holds a failure message
    Instance,       // the instance-name entry is open
};

// One popup cell: its id, rectangle (the panels' heights are the closed or message-less ones;
// popupCellRect gives the shown ones), presence rule and whether a press on it does something.
struct PopupCell {
    std::int16_t id;
    Rect r;
    PopupWhen when;
    bool control;  // a button or field (hit and hovered); false for panels and texts
};

// Room a failure message adds below a dialog's buttons.
constexpr float kMessageRoom = 18.0f;

// The table, bottom to top in drawing order: browser, save dialog, delete confirmation, instance entry.
constexpr PopupCell kPopupCells[] = {
    {popup::kBrowserPanel, {272, 42, 240, 530}, PopupWhen::Browser, false},
    {popup::kSavePanel, {385, 270, 280, 100}, PopupWhen::Save, false},
    {popup::kSaveTitle, {395, 280, 260, 16}, PopupWhen::Save, false},
    {popup::kSaveField, {401, 304, 248, 22}, PopupWhen::Save, true},
    {popup::kSaveText, {405, 304, 240, 22}, PopupWhen::Save, false},  // text and caret clip
    {popup::kSaveOk, {457, 336, 60, 22}, PopupWhen::Save, true},
    {popup::kSaveCancel, {533, 336, 60, 22}, PopupWhen::Save, true},
    {popup::kSaveMessage, {395, 363, 260, 16}, PopupWhen::SaveMessage, false},
    {popup::kDeletePanel, {385, 265, 280, 100}, PopupWhen::Delete, false},
    {popup::kDeleteTitle, {395, 274, 260, 16}, PopupWhen::Delete, false},
    {popup::kDeleteName, {395, 293, 260, 16}, PopupWhen::Delete, false},
    {popup::kDeleteNote, {395, 311, 260, 14}, PopupWhen::Delete, false},
    {popup::kDeleteOk, {457, 331, 60, 22}, PopupWhen::Delete, true},
    {popup::kDeleteCancel, {533, 331, 60, 22}, PopupWhen::Delete, true},
    {popup::kDeleteMessage, {395, 358, 260, 16}, PopupWhen::DeleteMessage, false},
    {popup::kInstanceEntry, {777, 580, 208, 34}, PopupWhen::Instance, true},
    {popup::kInstanceText, {779, 582, 204, 30}, PopupWhen::Instance, false},  // text and caret clip
};

// Where a text field's text starts (x) and its vertical middle (y).
constexpr float kSaveTextX = 407.0f, kSaveTextY = 315.0f;
constexpr float kInstanceTextX = 781.0f, kInstanceTextY = 597.0f;

// True when (x, y) lies in r, right and bottom edges included. Any thread.
constexpr bool insideInclusive(const Rect& r, float x, float y)
{
    return x >= r.x && x <= r.x + r.w && y >= r.y && y <= r.y + r.h;
}

// The table's cell with id, or null. Any thread.
const PopupCell* findPopupCell(int id);
// Whether a cell is present for ds. Any thread.
bool popupCellPresent(const PopupCell& cell, const ZavDrawState& ds);
// A cell's rectangle for ds: the browser panel as high as its rows (at most 530), a dialog panel
// with room for its failure message. Any thread.
Rect popupCellRect(const PopupCell& cell, const ZavDrawState& ds);
// Rectangle of cell id for ds (a zero rectangle for an unknown id). Any thread.
Rect popupRect(int id, const ZavDrawState& ds);

// The preset browser's place and rows (the kit's browser geometry and row functions).
constexpr tvkit::BrowserGeometry kBrowser{272, 42, 240, 530, 16, 20, 2, 482};

// What a point hits while popups are open.
struct PopupHit {
    PopupKind popup = PopupKind::None;  // the modal popup that takes the point (None with only the entry open)
    bool instanceEntry = false;         // the instance-name entry takes the point
    int id = -1;                        // control cell under the point; popup::kOutside outside the popup; -1 none
    int row = -1;                       // browser row under the point, -1 none
    bool deleteMark = false;            // on a user preset row's delete mark
};
// Topmost first: the instance-name entry, then the first open of delete confirmation, save dialog
// and browser, each modal (a point outside its panel gives popup::kOutside, never a control under
// it). popup None and instanceEntry false: no popup is open, the overview takes the point. Any thread.
PopupHit hitTestPopups(const ZavDrawState& ds, float x, float y);

} // namespace zavui
