/*
 * Answers which popup cells are present, how large they are and what a point hits, all from the
 * constant cell table and a draw state. Presence follows the state's open flags; the browser
 * panel's height follows its rows, and a dialog panel grows by kMessageRoom while it shows a
 * failure message. hitTestPopups picks the topmost open popup and, within its panel, the first
 * present control cell in table order that contains the point.
 */
#include "multiband/editor/PopupLayout.h"

#include <algorithm>

namespace zavui {

const PopupCell* findPopupCell(int id)
{
    // Linear search in table order; the first cell with the id wins.
    for (const PopupCell& c : kPopupCells)
        if (c.id == id)
            return &c;
    return nullptr;
}

bool popupCellPresent(const PopupCell& cell, const ZavDrawState& ds)
{
    switch (cell.when) {
    // An open browser without rows has no present cells.
    case PopupWhen::Browser: return ds.browserOpen && ds.popupCount > 0;
    case PopupWhen::Save: return ds.saveDialogOpen;
    case PopupWhen::SaveMessage: return ds.saveDialogOpen && !ds.saveMessage.empty();
    case PopupWhen::Delete: return ds.deleteConfirmOpen;
    case PopupWhen::DeleteMessage: return ds.deleteConfirmOpen && !ds.deleteMessage.empty();
    case PopupWhen::Instance: return ds.instanceEditOpen;
    }
    return false;
}

Rect popupCellRect(const PopupCell& cell, const ZavDrawState& ds)
{
    Rect r = cell.r;
    // With no row list the panel takes the content height of zero rows.
    if (cell.id == popup::kBrowserPanel)
        r.h = ds.browserRows ? tvkit::BrowserShownHeight(kBrowser, tvkit::BrowserContentHeight(kBrowser, *ds.browserRows))
                             : tvkit::BrowserContentHeight(kBrowser, 0, 0);
    else if ((cell.id == popup::kSavePanel && !ds.saveMessage.empty()) ||
             (cell.id == popup::kDeletePanel && !ds.deleteMessage.empty()))
        r.h += kMessageRoom;
    return r;
}

Rect popupRect(int id, const ZavDrawState& ds)
{
    const PopupCell* c = findPopupCell(id);
    return c ? popupCellRect(*c, ds) : Rect{0, 0, 0, 0};
}

namespace {

// The control cell of popup `when` under (x, y), or -1.
int controlAt(const ZavDrawState& ds, PopupWhen when, float x, float y)
{
    for (const PopupCell& c : kPopupCells)
        if (c.when == when && c.control && popupCellPresent(c, ds) && insideInclusive(popupCellRect(c, ds), x, y))
            return c.id;
    return -1;
}

// id of a point on the popup with panel `panelId`: a control, -1 on the panel, or outside.
int panelHit(const ZavDrawState& ds, int panelId, PopupWhen when, float x, float y)
{
    // The panel is tested first, so a control never answers for a point outside its panel.
    if (!insideInclusive(popupRect(panelId, ds), x, y))
        return popup::kOutside;
    return controlAt(ds, when, x, y);
}

} // namespace

PopupHit hitTestPopups(const ZavDrawState& ds, float x, float y)
{
    PopupHit hit;
    // The entry is tested first and returns at once, leaving popup None even with a modal open
    // underneath.
    if (ds.instanceEditOpen) {
        hit.instanceEntry = true;
        hit.id = insideInclusive(popupRect(popup::kInstanceEntry, ds), x, y) ? popup::kInstanceEntry : popup::kOutside;
        return hit;
    }
    if (ds.deleteConfirmOpen) {
        hit.popup = PopupKind::DeleteConfirm;
        hit.id = panelHit(ds, popup::kDeletePanel, PopupWhen::Delete, x, y);
    } else if (ds.saveDialogOpen) {
        hit.popup = PopupKind::SaveDialog;
        hit.id = panelHit(ds, popup::kSavePanel, PopupWhen::Save, x, y);
    } else if (ds.browserOpen && ds.popupCount > 0) {
        hit.popup = PopupKind::Browser;
        // The row is computed even outside the panel; the delete mark is written through the
        // pointer.
        hit.row = tvkit::BrowserRowAt(kBrowser, *ds.browserRows, ds.browserScroll, x, y, &hit.deleteMark);
        hit.id = insideInclusive(popupRect(popup::kBrowserPanel, ds), x, y) ? popup::kBrowserPanel : popup::kOutside;
    }
    return hit;
}

} // namespace zavui
