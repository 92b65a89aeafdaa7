#include "multiband/editor/PopupLayout.h"

#include <algorithm>

namespace zavui {

const PopupCell* findPopupCell(int id)
{
    for (const PopupCell& c : kPopupCells)
        if (c.id == id)
            return &c;
    return nullptr;
}

bool popupCellPresent(const PopupCell& cell, const ZavDrawState& ds)
{
    switch (cell.when) {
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
    if (cell.id == popup::kBrowserPanel)
        r.h = browserPanelHeight(kBrowser, ds.popupItems, ds.popupCount);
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

float browserContentHeight(const BrowserGeometry& g, const PopupItem* rows, int count)
{
    float h = 2.0f * g.topPad;
    for (int i = 0; i < count; ++i)
        h += rows[i].isCategory ? g.categoryRowH : g.presetRowH;
    return h;
}

float browserPanelHeight(const BrowserGeometry& g, const PopupItem* rows, int count)
{
    return std::min(g.maxH, browserContentHeight(g, rows, count));
}

float browserMaxScroll(const BrowserGeometry& g, const PopupItem* rows, int count)
{
    return std::max(0.0f, browserContentHeight(g, rows, count) - g.maxH);
}

float clampBrowserScroll(const BrowserGeometry& g, const PopupItem* rows, int count, float scroll)
{
    if (!(scroll > 0.0f))  // also NaN
        return 0.0f;
    return std::min(scroll, browserMaxScroll(g, rows, count));
}

float browserRowTop(const BrowserGeometry& g, const PopupItem* rows, int i, float scroll)
{
    float top = g.y + g.topPad - scroll;
    for (int k = 0; k < i; ++k)
        top += rows[k].isCategory ? g.categoryRowH : g.presetRowH;
    return top;
}

int browserRowAt(const BrowserGeometry& g, const PopupItem* rows, int count, float scroll, float x, float y,
                 bool* onDeleteMark)
{
    if (onDeleteMark)
        *onDeleteMark = false;
    const Rect panel{g.x, g.y, g.w, browserPanelHeight(g, rows, count)};
    if (count <= 0 || !insideInclusive(panel, x, y))
        return -1;
    float top = g.y + g.topPad - scroll;
    for (int i = 0; i < count; ++i) {
        const float h = rows[i].isCategory ? g.categoryRowH : g.presetRowH;
        // A row owns its top edge; the bottom edge belongs to the next row.
        if (y >= top && y < top + h) {
            if (onDeleteMark)
                *onDeleteMark = !rows[i].isCategory && !rows[i].isFactory && x >= g.deleteMarkX;
            return i;
        }
        top += h;
    }
    return -1;
}

int browserHoverRow(const BrowserGeometry& g, const PopupItem* rows, int count, float scroll, float x, float y)
{
    const int i = browserRowAt(g, rows, count, scroll, x, y, nullptr);
    return i >= 0 && !rows[i].isCategory ? i : -1;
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
    if (!insideInclusive(popupRect(panelId, ds), x, y))
        return popup::kOutside;
    return controlAt(ds, when, x, y);
}

} // namespace

PopupHit hitTestPopups(const ZavDrawState& ds, float x, float y)
{
    PopupHit hit;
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
        hit.row = browserRowAt(kBrowser, ds.popupItems, ds.popupCount, ds.browserScroll, x, y, &hit.deleteMark);
        hit.id = insideInclusive(popupRect(popup::kBrowserPanel, ds), x, y) ? popup::kBrowserPanel : popup::kOutside;
    }
    return hit;
}

} // namespace zavui
