/*
 * Lays out the preset browser without drawing it. BuildBrowserRows flattens the adapter's
 * categories into heading and preset rows. The height, row-top, hit and scroll functions all walk
 * those rows in order, adding categoryRowH or presetRowH per row from y + topPad minus the scroll,
 * so drawing and hit testing agree while both get the same rows and geometry.
 */
#include "editorkit/PresetBrowser.h"

#include "framework/TvUtf8.h"

#include <algorithm>

namespace tvkit {

std::vector<BrowserRow> BuildBrowserRows(const PresetAdapter& list)
{
    std::vector<BrowserRow> rows;
    for (const PresetCategory& c : list.Categories()) {
        BrowserRow header;
        tvui::repairUtf8(c.name.data(), c.name.size(), header.label);
        header.isCategory = true;
        header.isFactory = true;
        rows.push_back(header);
        for (int index : c.presets) {
            BrowserRow row;
            const std::string name = list.Name(index);
            tvui::repairUtf8(name.data(), name.size(), row.label);
            row.presetIndex = index;
            row.isFactory = list.IsFactory(index);
            rows.push_back(row);
        }
    }
    return rows;
}

float BrowserNameWidth(const BrowserGeometry& g, bool isFactory, float nameX)
{
    // Example: x 10, w 200, nameX 30: a factory row gets 204 - 30 = 174; a user row with
    // deleteMarkX 180 gets 176 - 30 = 146; negative results become 0.
    return std::max(0.0f, (isFactory ? g.x + g.w - 6 : g.deleteMarkX - 4) - nameX);
}

float BrowserContentHeight(const BrowserGeometry& g, int categoryRows, int presetRows)
{
    // Example with defaults: 2 headings and 5 presets give 4 + 32 + 100 = 136.
    return 2 * g.topPad + g.categoryRowH * static_cast<float>(categoryRows) +
           g.presetRowH * static_cast<float>(presetRows);
}

float BrowserContentHeight(const BrowserGeometry& g, const std::vector<BrowserRow>& rows)
{
    int categories = 0;
    int presets = 0;
    for (const BrowserRow& row : rows)
        (row.isCategory ? categories : presets) += 1;
    return BrowserContentHeight(g, categories, presets);
}

float BrowserShownHeight(const BrowserGeometry& g, float contentHeight)
{
    return std::min(g.maxH, contentHeight);
}

float BrowserRowTop(const BrowserGeometry& g, const std::vector<BrowserRow>& rows, int i, float scroll)
{
    float top = g.y + g.topPad - scroll;
    // An i past the end stops at the last row, giving the content's bottom.
    for (int k = 0; k < i && k < static_cast<int>(rows.size()); ++k)
        top += rows[static_cast<std::size_t>(k)].isCategory ? g.categoryRowH : g.presetRowH;
    return top;
}

int BrowserRowAt(const BrowserGeometry& g, const std::vector<BrowserRow>& rows, float scroll, float x, float y,
                 bool* onDeleteMark)
{
    const float shown = BrowserShownHeight(g, BrowserContentHeight(g, rows));
    // Points outside the drawn panel miss, even where scrolled rows lie there.
    if (x < g.x || x > g.x + g.w || y < g.y || y > g.y + shown)
        return -1;
    float top = g.y + g.topPad - scroll;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const BrowserRow& row = rows[i];
        const float h = row.isCategory ? g.categoryRowH : g.presetRowH;
        // Headings advance top but are never returned.
        if (!row.isCategory && y >= top && y < top + h) {
            if (onDeleteMark)
                *onDeleteMark = !row.isFactory && x >= g.deleteMarkX;
            return static_cast<int>(i);
        }
        top += h;
    }
    return -1;
}

float BrowserClampScroll(const BrowserGeometry& g, const std::vector<BrowserRow>& rows, float scroll)
{
    // Negative scrolls and NaN fail this test and become 0.
    if (!(scroll > 0.0f))  // also NaN
        return 0.0f;
    // Example: content 136 and maxH 100 cap scroll at 36; content under maxH caps it at 0.
    return std::min(scroll, std::max(0.0f, BrowserContentHeight(g, rows) - g.maxH));
}

float BrowserScrolled(const BrowserGeometry& g, const std::vector<BrowserRow>& rows, float scroll, double dy)
{
    return BrowserClampScroll(g, rows, scroll - 20.0f * static_cast<float>(dy));
}

void OpenSaveDialog(SaveDialog& dialog, PresetAdapter& list)
{
    // Rescan comes first so names saved by other instances are among userNames.
    list.Rescan();
    std::vector<std::string> userNames;
    for (int i = 0; i < list.Size(); ++i)
        if (!list.IsFactory(i))
            userNames.push_back(list.Name(i));
    dialog.Open(list.CurrentName(), list.CurrentIsFactory(), userNames);
}

} // namespace tvkit
