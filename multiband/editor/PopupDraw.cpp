/*
 * Draws the popups that sit over the editor: the preset browser under its veil, the save and
 * delete dialogs, and the instance name entry. Each popup is placed by popupRect from the draw
 * state. Each draw function returns early unless its popup is open in ds. The dialogs and the
 * entry also need a loaded font. The two text fields share fieldScroll, which measures with the
 * canvas's current font how far the text must scroll to keep the caret in view. drawPopups paints
 * in a fixed order, so later popups cover earlier ones.
 */
#include "multiband/editor/PopupDraw.h"

#include "multiband/editor/DrawHelpers.h"
#include "multiband/editor/PopupLayout.h"
#include "framework/TvUtf8.h"

#include <algorithm>

namespace zavui {

namespace {

using tvui::Canvas;
using tvui::Color;

constexpr Color kDialogPanel = Color::rgba(26, 26, 40, 248);
constexpr Color kFailure = Color::rgba(255, 68, 68);
constexpr Color kDeleteRed = Color::rgba(255, 51, 51);

constexpr int kCentreMiddle = tvui::AlignCenter | tvui::AlignMiddle;
constexpr int kCentreTop = tvui::AlignCenter | tvui::AlignTop;
constexpr int kLeftMiddle = tvui::AlignLeft | tvui::AlignMiddle;

// Text sizes of the fields and the browser's rows.
constexpr float kFieldTextSize = 11.0f;
constexpr float kCaretWidth = 1.0f;
// Left edge of a row's name.
constexpr float kRowTextX = 288.0f;

} // namespace

// Dims the whole canvas behind a popup; the browser uses alpha 96 and the dialogs 128.
void veil(Canvas& vg, int alpha)
{
    vg.beginPath();
    vg.rect(0, 0, kCanvasWidth, kCanvasHeight);
    vg.fillColor(Color::rgba(0, 0, 0, alpha));
    vg.fill();
}

namespace {

void panel(Canvas& vg, const Rect& r, float radius, Color fill, Color outline)
{
    fillRounded(vg, r.x, r.y, r.w, r.h, radius, fill);
    vg.beginPath();
    vg.roundedRect(r.x, r.y, r.w, r.h, radius);
    vg.strokeWidth(1.0f);
    vg.strokeColor(outline);
    vg.stroke();
}

void clipTo(Canvas& vg, const Rect& r)
{
    // Negative sizes are raised to zero, so an empty intersection clips everything instead of
    // handing the scissor a negative size.
    vg.scissor(r.x, r.y, std::max(0.0f, r.w), std::max(0.0f, r.h));
}

Rect intersect(const Rect& a, const Rect& b)
{
    const float x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const float x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
    // Without overlap the result is zero-sized at the larger corner; {0,0,10,10} with {5,5,10,10}
    // gives {5,5,5,5}.
    return {x0, y0, std::max(0.0f, x1 - x0), std::max(0.0f, y1 - y0)};
}

// A button with its centred label.
void button(Canvas& vg, int font, const Rect& r, Color body, Color text, const char* name)
{
    fillRounded(vg, r.x, r.y, r.w, r.h, 6, body);
    label(vg, font, 10, kCentreMiddle, text, r.x + r.w / 2, r.y + r.h / 2, name);
}

// One line of text centred in a cell; a text wider than the cell is cut with an ellipsis.
void cellLine(Canvas& vg, int font, float size, Color c, const Rect& r, const std::string& text)
{
    vg.fontFace(font);
    vg.fontSize(size);
    // The face and size are set first because the measure reads the canvas's current font;
    // otherwise the fitted width would not match the drawn text.
    const std::string shown = tvkit::FitText(text, r.w, canvasTextMeasure(vg));
    label(vg, font, size, kCentreMiddle, c, r.x + r.w / 2, r.y + r.h / 2, shown.c_str());
}

// A field's text and caret at (x, y) moved left by the scroll, both clipped to clip.
void fieldText(Canvas& vg, int font, const Rect& clip, float x, float y, const FieldScroll& fs, Color textColour,
               const std::string& text, bool caret, float caretTop, float caretHeight)
{
    vg.save();
    clipTo(vg, clip);
    // fs.caretX is already relative to the scrolled text, so the caret is placed from x without
    // subtracting the scroll again.
    label(vg, font, kFieldTextSize, kLeftMiddle, textColour, x - fs.scroll, y, text.c_str());
    if (caret) {
        vg.beginPath();
        vg.rect(x + fs.caretX, caretTop, kCaretWidth, caretHeight);
        vg.fillColor(kOrange);
        vg.fill();
    }
    // Restoring drops the field's scissor before later drawing.
    vg.restore();
}

// A dialog's veil, panel (outlined in outline) and title.
void dialogFrame(Canvas& vg, int font, const ZavDrawState& ds, int panelId, Color outline, int titleId,
                 const char* title)
{
    // The veil is drawn first, so the panel sits on top of the dimmed editor.
    veil(vg, 128);
    panel(vg, popupRect(panelId, ds), 8, kDialogPanel, outline);
    const Rect t = popupRect(titleId, ds);
    label(vg, font, 12, kCentreTop, kText, t.x + t.w / 2, t.y, title);
}

// A dialog's Cancel button and its failure message, when there is one.
void dialogEnd(Canvas& vg, int font, const ZavDrawState& ds, int cancelId, bool cancelHovered, int messageId,
               const std::string& message)
{
    button(vg, font, popupRect(cancelId, ds), cancelHovered ? kHovered : kIdle, cancelHovered ? kOrange : kSecondary,
           "Cancel");
    if (!message.empty())
        cellLine(vg, font, 10, kFailure, popupRect(messageId, ds), message);
}

FieldScroll fieldScroll(Canvas& vg, int font, const std::string& text, int caret, float originX, int clipId,
                        const ZavDrawState& ds)
{
    vg.fontFace(font);
    vg.fontSize(kFieldTextSize);
    const Rect clip = popupRect(clipId, ds);
    const tvkit::MeasureText measure = canvasTextMeasure(vg);
    // The caret is a character count, converted to a byte offset for measuring; a negative caret
    // counts as 0.
    const std::size_t caretByte = tvui::utf8CharOffset(text.data(), text.size(), static_cast<std::size_t>(std::max(caret, 0)));
    // The room is taken from originX to the clip's right edge, less the caret's width, so a caret
    // at the end of the text stays inside.
    const float scroll = tvkit::TextScrollOffset(text, caretByte, clip.x + clip.w - originX - kCaretWidth, measure);
    return {scroll, measure(text.data(), caretByte) - scroll};
}

} // namespace

tvkit::MeasureText canvasTextMeasure(Canvas& vg)
{
    return [&vg](const char* text, std::size_t bytes) {
        // Empty ranges return 0 without calling textBounds.
        return bytes == 0 ? 0.0f : vg.textBounds(0, 0, text, text + bytes, nullptr);
    };
}

FieldScroll saveFieldScroll(Canvas& vg, int font, const ZavDrawState& ds)
{
    return fieldScroll(vg, font, ds.saveName, ds.saveCaret, kSaveTextX, popup::kSaveText, ds);
}

FieldScroll instanceFieldScroll(Canvas& vg, int font, const ZavDrawState& ds)
{
    return fieldScroll(vg, font, ds.instanceEdit, ds.instanceCaret, kInstanceTextX, popup::kInstanceText, ds);
}

bool browserShown(const ZavDrawState& ds)
{
    // Both conditions protect drawBrowserPanel, which dereferences browserRows and indexes
    // popupCount rows.
    return ds.browserOpen && ds.popupCount > 0 && ds.browserRows;
}

void drawPresetBrowser(Canvas& vg, int font, const ZavDrawState& ds)
{
    if (!browserShown(ds))
        return;
    veil(vg, 96);
    drawBrowserPanel(vg, font, ds);
}

void drawBrowserPanel(Canvas& vg, int font, const ZavDrawState& ds)
{
    const Rect frame = popupRect(popup::kBrowserPanel, ds);
    panel(vg, frame, 6, Color::rgba(24, 24, 34, 240), Color::rgba(255, 140, 0, 64));
    // Without a font only the empty panel is drawn.
    if (font < 0)
        return;
    vg.save();
    clipTo(vg, frame);
    const float right = frame.x + frame.w;
    const std::vector<tvkit::BrowserRow>& rows = *ds.browserRows;
    // Each row's top is advanced from row 0 under the current scroll.
    float top = tvkit::BrowserRowTop(kBrowser, rows, 0, ds.browserScroll);
    for (int i = 0; i < ds.popupCount; ++i) {
        const tvkit::BrowserRow& row = rows[static_cast<std::size_t>(i)];
        const float h = row.isCategory ? kBrowser.categoryRowH : kBrowser.presetRowH;
        const float y = top;
        top += h;
        // The top is advanced before rows outside the frame are skipped, so the rows after them
        // keep their places.
        if (y + h < frame.y || y > frame.y + frame.h)
            continue;
        if (row.isCategory) {
            const Rect text{frame.x + 6, y, right - 6 - (frame.x + 6), h};
            // The category label is clipped to its row inside the frame; the clip is then widened
            // back to the frame for the divider line.
            clipTo(vg, intersect(text, frame));
            label(vg, font, 11, kLeftMiddle, kOrange, frame.x + 6, y + 8, row.label.c_str());
            clipTo(vg, frame);
            vg.beginPath();
            vg.moveTo(frame.x + 6, y + 15);
            vg.lineTo(right - 6, y + 15);
            vg.strokeWidth(0.5f);
            vg.strokeColor(Color::rgba(255, 140, 0, 32));
            vg.stroke();
            continue;
        }
        const bool current = row.presetIndex == ds.presetIndex;
        const bool hovered = i == ds.browserHover;
        // The current preset's highlight takes precedence over the hover highlight.
        if (current)
            fillRounded(vg, frame.x + 3, y + 1, frame.w - 6, 18, 3, Color::rgba(255, 140, 0, 48));
        else if (hovered)
            fillRounded(vg, frame.x + 3, y + 1, frame.w - 6, 18, 3, Color::rgba(255, 255, 255, 16));
        // The name ends before the delete mark of a user row, and inside the panel otherwise.
        vg.fontFace(font);
        vg.fontSize(12);
        const std::string name = tvkit::FitText(row.label, tvkit::BrowserNameWidth(kBrowser, row.isFactory, kRowTextX),
                                                canvasTextMeasure(vg));
        label(vg, font, 12, kLeftMiddle, current ? kOrange : kText, kRowTextX, y + 10, name.c_str());
        // Only user rows get a delete mark, and it turns red while its row is hovered.
        if (!row.isFactory)
            label(vg, font, 11, kCentreMiddle, hovered ? Color::rgba(255, 64, 64) : Color::rgba(128, 128, 128, 128),
                  kBrowser.deleteMarkX + 8, y + 10, "\xC3\x97");
    }
    // Drops the frame clip set at the start.
    vg.restore();
}

void drawSaveDialog(Canvas& vg, int font, const ZavDrawState& ds)
{
    if (!ds.saveDialogOpen || font < 0)
        return;
    dialogFrame(vg, font, ds, popup::kSavePanel, kOrange, popup::kSaveTitle, "Save Preset");
    const Rect field = popupRect(popup::kSaveField, ds);
    // The field background goes under the text and caret drawn next.
    fillRounded(vg, field.x, field.y, field.w, field.h, 4, Color::rgba(10, 10, 20, 255));
    const FieldScroll fs = saveFieldScroll(vg, font, ds);
    fieldText(vg, font, popupRect(popup::kSaveText, ds), kSaveTextX, kSaveTextY, fs, kText, ds.saveName,
              ds.saveCaretOn, field.y + 3, 16);
    // Hover 0 is OK and 1 is Cancel; any other value highlights neither.
    const bool ok = ds.saveDialogHover == 0;
    button(vg, font, popupRect(popup::kSaveOk, ds), ok ? kHovered : kIdle, ok ? kOrange : kText, "OK");
    dialogEnd(vg, font, ds, popup::kSaveCancel, ds.saveDialogHover == 1, popup::kSaveMessage, ds.saveMessage);
}

void drawDeleteConfirm(Canvas& vg, int font, const ZavDrawState& ds)
{
    if (!ds.deleteConfirmOpen || font < 0)
        return;
    dialogFrame(vg, font, ds, popup::kDeletePanel, kDeleteRed, popup::kDeleteTitle, "Delete Preset?");
    cellLine(vg, font, 11, kOrange, popupRect(popup::kDeleteName, ds), ds.deletePresetName);
    const Rect note = popupRect(popup::kDeleteNote, ds);
    label(vg, font, 10, kCentreTop, kSecondary, note.x + note.w / 2, note.y, "This cannot be undone.");
    // Hover 0 is Delete and 1 is Cancel, as in the save dialog.
    const bool del = ds.deleteConfirmHover == 0;
    button(vg, font, popupRect(popup::kDeleteOk, ds), del ? Color::rgba(255, 51, 51, 96) : kIdle,
           del ? kDeleteRed : kText, "Delete");
    dialogEnd(vg, font, ds, popup::kDeleteCancel, ds.deleteConfirmHover == 1, popup::kDeleteMessage,
              ds.deleteMessage);
}

void drawInstanceEntry(Canvas& vg, int font, const ZavDrawState& ds)
{
    if (!ds.instanceEditOpen || font < 0)
        return;
    panel(vg, popupRect(popup::kInstanceEntry, ds), 4, Color::rgba(16, 16, 24, 240), kOrange);
    const FieldScroll fs = instanceFieldScroll(vg, font, ds);
    // The entry's caret is always drawn, at a fixed top of 586 and a height of 22.
    fieldText(vg, font, popupRect(popup::kInstanceText, ds), kInstanceTextX, kInstanceTextY, fs,
              Color::rgba(255, 255, 255), ds.instanceEdit, true, 586, 22);
}

void drawPopups(Canvas& vg, int font, const ZavDrawState& ds, bool withBrowser)
{
    // The overview renderer passes false and draws the browser through its own layer.
    if (withBrowser)
        drawPresetBrowser(vg, font, ds);
    drawSaveDialog(vg, font, ds);
    drawDeleteConfirm(vg, font, ds);
    drawInstanceEntry(vg, font, ds);
}

} // namespace zavui
