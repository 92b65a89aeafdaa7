/*
 * Draws the single-band editor's widgets and popups: colours by compression type, text and rounded
 * shapes, mini level meters, knobs, the sidechain source menu, the preset browser, the save and
 * delete dialogs, and the entry and rename boxes. Each function draws with the canvas and fixed
 * coordinates it is given, most reading a DrawState. The small helpers set size, alignment and
 * colour on the canvas before each draw, so they leave that state set for later draws. Only
 * drawSCDropdown sets a font face; the others use whichever face is current. The meter, knob and
 * menu skip their text when font is negative. The three text boxes share one scrolling, clipped
 * field routine.
 */
#include "singleband/editor/JoxWidgets.h"

#include "editorkit/PresetBrowser.h"
#include "editorkit/TextFields.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace joxui {

using tvui::Canvas;
using tvui::Color;

// Colour for compression types 1 to 7; any other value, 0 included, gives opaque black.
tvui::Color compTypeColor(int type)
{
    switch (type) {
    case 1: return rgb(255, 68, 34);
    case 2: return rgb(255, 170, 51);
    case 3: return rgb(51, 136, 255);
    case 4: return rgb(51, 255, 102);
    case 5: return rgb(136, 136, 153);
    case 6: return rgb(0, 221, 255);
    case 7: return rgb(200, 85, 255);
    default: return rgb(0, 0, 0);
    }
}

// Uses whichever font face is current, and leaves size, alignment and fill colour set on the
// canvas.
void drawText(Canvas& vg, float size, int align, Color c, float x, float y, const char* text)
{
    vg.fontSize(size);
    vg.textAlign(align);
    vg.fillColor(c);
    vg.text(x, y, text);
}

void fillRounded(Canvas& vg, const Rect& r, float radius, Color c)
{
    vg.beginPath();
    vg.roundedRect(r.x, r.y, r.w, r.h, radius);
    vg.fillColor(c);
    vg.fill();
}

void strokeRounded(Canvas& vg, const Rect& r, float radius, float width, Color c)
{
    vg.beginPath();
    vg.roundedRect(r.x, r.y, r.w, r.h, radius);
    vg.strokeWidth(width);
    vg.strokeColor(c);
    vg.stroke();
}

void drawButton(Canvas& vg, const Rect& r, float radius, bool hovered)
{
    fillRounded(vg, r, radius, hovered ? colour::kButtonHover : colour::kButton);
}

// The size is set first because the measuring callback reads the canvas's current font size; a
// prefix of zero bytes counts as 0 wide without calling textBounds.
std::string fitText(Canvas& vg, float size, const std::string& text, float width)
{
    vg.fontSize(size);
    return tvkit::FitText(text, width, [&vg](const char* t, std::size_t n) {
        return n == 0 ? 0.0f : vg.textBounds(0, 0, t, t + n, nullptr);
    });
}

// Width of the first n bytes of text, capped at its length (for "abc" with n 5, all 3 bytes); 0
// for null text or n of 0 or less. It measures at the canvas's current font size, so the caller
// sets that first.
float textAdvance(Canvas& vg, const char* text, int n)
{
    if (n <= 0 || !text)
        return 0.0f;
    const std::size_t len = std::strlen(text);
    const std::size_t end = std::min<std::size_t>(len, static_cast<std::size_t>(n));
    return vg.textBounds(0, 0, text, text + end, nullptr);
}

void drawMiniMeter(Canvas& vg, float y, float levelDb, const char* label, bool upper, int font)
{
    const float x = area::kMiniMeterX, w = area::kMiniMeterW;
    fillRounded(vg, {x, y, w, 4}, 2, rgb(10, 10, 20, 204));
    // Maps -60 dB to 0 and +6 dB to 1 over 66 dB: -27 dB gives f 0.5, so the bar is half the
    // width. Above +6 dB the bar is full; below -60 dB, or when it would be 1 unit wide or less,
    // no bar is drawn.
    const float f = (levelDb + 60.0f) / 66.0f;
    float bar = 0.0f;
    if (f > 1.0f)
        bar = w;
    else if (f >= 0.0f && w * f > 1.0f)
        bar = w * f;
    if (bar > 0.0f) {
        vg.beginPath();
        vg.roundedRect(x, y, bar, 4, 2);
        // The gradient spans the whole meter, so a point's colour depends on its position and not
        // on the level.
        vg.fillPaint(Canvas::linearGradient(x, 0, x + w, 0, rgb(0, 204, 102), rgb(255, 51, 51)));
        vg.fill();
    }
    // The label sits 3 units left of the meter: an upper meter anchors its bottom at the bar's
    // bottom edge (y + 4), a lower one anchors its top at y.
    if (font >= 0)
        drawText(vg, 9, tvui::AlignRight | (upper ? tvui::AlignBottom : tvui::AlignTop), colour::kGrey, x - 3,
                 upper ? y + 4 : y, label);
}

// The value's clamped position in [min, max] maps onto a 3π/2 sweep starting at 3π/4. For min 0,
// max 10 and value 5, t is 0.5 and the angle 3π/2, which points straight up on the y-down canvas.
// When max is not above min, the result is the start angle.
float knobAngle(const KnobDef& def, float value)
{
    float t = 0.0f;
    if (def.max > def.min)
        t = std::clamp((value - def.min) / (def.max - def.min), 0.0f, 1.0f);
    return 2.356194f + 4.712389f * t;
}

// Draws a soft shadow, the full track arc, the value arc, the body, a pointer at the value's angle
// and then the texts. t is recovered from the angle, so it is already clamped.
void drawKnob(Canvas& vg, int font, const KnobDef& def, float value, bool hovered, bool active)
{
    const float x = def.x, y = def.y, r = def.radius;
    const float a = knobAngle(def, value);
    const float t = (a - 2.356194f) / 4.712389f;
    vg.beginPath();
    vg.circle(x, y + 2, r + 6);
    vg.fillPaint(Canvas::radialGradient(x, y + 2, r - 2, r + 6, rgb(0, 0, 0, 80), rgb(0, 0, 0, 0)));
    vg.fill();
    vg.lineCap(tvui::LineCap::Round);
    vg.beginPath();
    vg.arc(x, y, r - 4, 2.356194f, 2.356194f + 4.712389f, tvui::Winding::Clockwise);
    vg.strokeWidth(4);
    vg.strokeColor(rgb(58, 58, 80));
    vg.stroke();
    // Near the minimum, no value arc is drawn.
    if (t > 0.005f) {
        vg.beginPath();
        vg.arc(x, y, r - 4, 2.356194f, a, tvui::Winding::Clockwise);
        vg.strokeColor(hovered || active ? colour::kAccent : rgb(255, 140, 0, 96));
        vg.stroke();
    }
    // A large knob (radius 16 or more) has a body 8 units inside its radius and a pointer from r -
    // 18 to r - 10. A small knob has a body 4 units inside and a pointer from the centre to r - 5.
    const bool large = r >= 16;
    vg.beginPath();
    vg.circle(x, y, large ? r - 8 : r - 4);
    vg.fillPaint(Canvas::linearGradient(x, y - r, x, y + r, rgb(60, 60, 80), rgb(34, 34, 48)));
    vg.fill();
    vg.strokeWidth(1);
    vg.strokeColor(hovered ? colour::kAccent : colour::kOutline);
    vg.stroke();
    const float r0 = large ? r - 18 : 0.0f, r1 = large ? r - 10 : r - 5;
    vg.beginPath();
    vg.moveTo(x + std::cos(a) * r0, y + std::sin(a) * r0);
    vg.lineTo(x + std::cos(a) * r1, y + std::sin(a) * r1);
    vg.strokeWidth(2.5f);
    vg.strokeColor(colour::kAccent);
    vg.stroke();
    // The round cap is set back to butt, so strokes drawn after the knob are not affected.
    vg.lineCap(tvui::LineCap::Butt);
    if (font < 0)
        return;
    char text[32];
    // A knob with decimals 0 shows its value rounded to a whole number.
    if (def.decimals != 0)
        std::snprintf(text, sizeof text, "%.*f%s", def.decimals, static_cast<double>(value), def.unit);
    else
        std::snprintf(text, sizeof text, "%.0f%s", static_cast<double>(value), def.unit);
    // A large knob shows its value inside the body and its label below it. A small one shows its
    // label below and its value to the right, lit when hovered or active.
    if (large) {
        drawText(vg, 11, tvui::AlignCenter | tvui::AlignMiddle, colour::kLight, x, y, text);
        drawText(vg, 10, tvui::AlignCenter | tvui::AlignTop, colour::kGrey, x, y + r + 2, def.label);
    } else {
        drawText(vg, 9, tvui::AlignCenter | tvui::AlignTop, colour::kGrey, x, y + r + 2, def.label);
        drawText(vg, 9, tvui::AlignLeft | tvui::AlignMiddle, hovered || active ? colour::kLight : colour::kGrey,
                 x + r + 4, y, text);
    }
}

// Rows are 0 for Off, 1 for the DAW sidechain and 2 + i for connected plugin i. With a shared
// source set, its row is returned, or 0 when it is not in the list, whatever sidechainMode is.
// Without one, the row is 1 when sidechainMode is positive.
int scDropdownSelectedRow(const DrawState& s)
{
    if (!s.shmSource.empty()) {
        for (std::size_t i = 0; i < s.connectedPlugins.size(); ++i)
            if (s.connectedPlugins[i].id == s.shmSource)
                return 2 + static_cast<int>(i);
        return 0;
    }
    return s.sidechainMode > 0 ? 1 : 0;
}

void drawSCDropdown(Canvas& vg, int font, float x, float y, const DrawState& s, int hoverRow)
{
    // The box's size and row count come from ScDropdownBox, given the number of connected plugins.
    const DropdownBox b = ScDropdownBox(x, y, static_cast<int>(s.connectedPlugins.size()));
    fillRounded(vg, {b.x, b.y, b.w, b.h}, 6, rgb(26, 26, 40, 240));
    strokeRounded(vg, {b.x, b.y, b.w, b.h}, 6, 1, rgb(64, 64, 96, 128));
    const int selected = scDropdownSelectedRow(s);
    // The check mark's left edge.
    float check[4] = {};
    if (font >= 0) {
        vg.fontFace(font);
        vg.fontSize(12);
        vg.textAlign(tvui::AlignRight | tvui::AlignMiddle);
        // Measured right-aligned at the mark's drawing position, so check[0] is its left edge. It
        // stays 0 when there is no font.
        vg.textBounds(b.x + 140, 0, "\u2713", nullptr, check);
    }
    for (int k = 0; k < b.rows; ++k) {
        const float ry = b.y + kDropdownRowHeight * static_cast<float>(k);
        const Rect row{b.x + 4, ry + 4, 140, 22};
        // For the row background, selection wins over hover; for the text colour, hover wins over
        // selection.
        if (k == selected)
            fillRounded(vg, row, 3, rgb(0, 136, 204, 64));
        else if (k == hoverRow)
            fillRounded(vg, row, 3, rgb(64, 64, 96, 64));
        if (font < 0)
            continue;
        char label[80];
        if (k == 0) {
            std::snprintf(label, sizeof label, "Off");
        } else if (k == 1) {
            std::snprintf(label, sizeof label, "DAW Sidechain");
        } else {
            const DrawState::ShmPluginEntry& e = s.connectedPlugins[static_cast<std::size_t>(k - 2)];
            // A plugin row shows its display name, or its id when the name is empty. snprintf cuts
            // the label to 79 bytes before it is fitted.
            std::snprintf(label, sizeof label, "SHM: %s", (e.displayName.empty() ? e.id : e.displayName).c_str());
        }
        const Color c = k == hoverRow ? colour::kAccent : k == selected ? rgb(0, 204, 255) : colour::kGrey;
        // A long name ends with an ellipsis short of the check mark and the menu's edge.
        const float room = tvkit::MenuTextWidth(b.x + 10, b.x + 144, k == selected, check[0]);
        drawText(vg, 10, tvui::AlignLeft | tvui::AlignMiddle, c, b.x + 10, ry + 15, fitText(vg, 10, label, room).c_str());
        if (k == selected)
            drawText(vg, 12, tvui::AlignRight | tvui::AlignMiddle, rgb(0, 204, 102), b.x + 140, ry + 15, "\u2713");
    }
}

void drawPresetBrowser(Canvas& vg, const DrawState& s)
{
    // Rows are counted by kind because the content height depends on how many rows of each height
    // there are. The panel's shown height is then derived from that content height.
    int categories = 0, presets = 0;
    for (int i = 0; i < s.browserRowCount; ++i)
        (s.browserRows[i].isCategory ? categories : presets) += 1;
    const float shown = tvkit::BrowserShownHeight(kBrowserGeometry, tvkit::BrowserContentHeight(kBrowserGeometry, categories, presets));
    vg.beginPath();
    vg.rect(0, 0, area::kCanvasW, area::kCanvasH);
    vg.fillColor(rgb(0, 0, 0, 96));
    vg.fill();
    const Rect panel{browser::kX, browser::kY, browser::kW, shown};
    fillRounded(vg, panel, 6, rgb(24, 24, 34, 240));
    strokeRounded(vg, panel, 6, 1, rgb(255, 140, 0, 64));
    vg.save();
    vg.scissor(panel.x, panel.y, panel.w, panel.h);
    // Rows are laid out downward from the panel's top padding, moved up by the scroll offset.
    float top = browser::kY + browser::kTopPad - s.browserScroll;
    for (int i = 0; i < s.browserRowCount; ++i) {
        const PopupItem& row = s.browserRows[i];
        const float h = row.isCategory ? browser::kCategoryRowH : browser::kPresetRowH;
        // Only rows that overlap the panel vertically are drawn, but top advances for every row so
        // that later rows keep their place.
        if (top + h >= browser::kY && top <= browser::kY + shown) {
            if (row.isCategory) {
                drawText(vg, 11, tvui::AlignLeft | tvui::AlignMiddle, colour::kAccent, 368, top + 8,
                         row.label.c_str());
                strokeLine(vg, 368, top + 15, 576, top + 15, 0.5f, rgb(255, 140, 0, 32));
            } else {
                // The current preset's highlight wins over the hover highlight. Only user presets
                // get the × mark, which turns red when that row is hovered.
                const bool current = row.presetIndex == s.presetIndex;
                const bool hovered = row.presetIndex == s.browserHover;
                if (current)
                    fillRounded(vg, {365, top + 1, 214, 18}, 3, rgb(255, 140, 0, 48));
                else if (hovered)
                    fillRounded(vg, {365, top + 1, 214, 18}, 3, rgb(255, 255, 255, 16));
                const float room = tvkit::BrowserNameWidth(kBrowserGeometry, row.isFactory, 378);
                drawText(vg, 12, tvui::AlignLeft | tvui::AlignMiddle, current ? colour::kAccent : colour::kLight,
                         378, top + 10, fitText(vg, 12, row.label, room).c_str());
                if (!row.isFactory)
                    drawText(vg, 11, tvui::AlignCenter | tvui::AlignMiddle,
                             hovered ? rgb(255, 64, 64) : rgb(128, 128, 128, 128), 560, top + 10, "\u00d7");
            }
        }
        top += h;
    }
    vg.restore();
}

namespace {
void dim(Canvas& vg, int alpha)
{
    vg.beginPath();
    vg.rect(0, 0, area::kCanvasW, area::kCanvasH);
    vg.fillColor(rgb(0, 0, 0, alpha));
    vg.fill();
}

// The caret is on for the first half of each second: at 12.3 s it is shown, at 12.7 s it is
// hidden.
bool caretVisible(double timeSec)
{
    return timeSec - std::floor(timeSec) < 0.5;
}

// One line of field text drawn from textX (middle line textY) with its caret (caretY, caretH) at
// byte caret: the text scrolls left as far as keeps the caret inside clip, and text and caret are
// clipped to it.
void drawTextField(Canvas& vg, const Rect& clip, float textX, float textY, float size, tvui::Color colour,
                   const char* text, int caret, float caretY, float caretH, bool caretOn)
{
    vg.fontSize(size);
    // Null text draws as empty. The room runs from textX to 1 unit short of the clip's right edge.
    // A negative caret scrolls as if at byte 0, and textAdvance also places it at 0.
    const std::string line = text ? text : "";
    const float room = clip.x + clip.w - textX - 1;
    const float scroll = tvkit::TextScrollOffset(line, static_cast<std::size_t>(std::max(caret, 0)), room,
                                                 [&vg](const char* t, std::size_t n) {
                                                     return n == 0 ? 0.0f : vg.textBounds(0, 0, t, t + n, nullptr);
                                                 });
    vg.save();
    vg.scissor(clip.x, clip.y, clip.w, clip.h);
    drawText(vg, size, tvui::AlignLeft | tvui::AlignMiddle, colour, textX - scroll, textY, line.c_str());
    if (caretOn) {
        vg.fontSize(size);
        const float cx = textX - scroll + textAdvance(vg, line.c_str(), caret);
        vg.beginPath();
        vg.rect(cx, caretY, 1, caretH);
        vg.fillColor(colour::kAccent);
        vg.fill();
    }
    vg.restore();
}

void cancelButton(Canvas& vg, const Rect& r, bool hovered, float labelX, float labelY)
{
    fillRounded(vg, r, 6, hovered ? rgb(255, 255, 255, 24) : rgb(255, 255, 255, 10));
    drawText(vg, 10, tvui::AlignCenter | tvui::AlignMiddle, hovered ? colour::kLight : colour::kGrey, labelX, labelY,
             "Cancel");
}
} // namespace

// Dims the whole canvas at alpha 128 under the dialog. The name field's caret blinks, and the red
// message line appears only when saveMessage is not empty.
void drawSaveDialog(Canvas& vg, const DrawState& s)
{
    using namespace dialog;
    dim(vg, 128);
    fillRounded(vg, kSavePanel, 8, rgb(26, 26, 38, 248));
    strokeRounded(vg, kSavePanel, 8, 1, rgb(255, 140, 0, 96));
    drawText(vg, 11, tvui::AlignCenter | tvui::AlignMiddle, colour::kAccent, 460, 256, "Save Preset");
    fillRounded(vg, kSaveText, 4, rgb(16, 16, 24));
    strokeRounded(vg, kSaveText, 4, 1, rgb(255, 140, 0, 64));
    drawTextField(vg, kSaveTextClip, 348, 282, 10, colour::kLight, s.saveText, s.saveCaret, 274, 16,
                  caretVisible(s.timeSec));
    if (s.saveMessage[0] != '\0')
        drawText(vg, 9, tvui::AlignCenter | tvui::AlignMiddle, rgb(255, 68, 68), 460, 301, s.saveMessage);
    // saveHover 0 lights OK and 1 lights Cancel; any other value lights neither.
    const bool okHover = s.saveHover == 0;
    fillRounded(vg, kSaveOk, 6, okHover ? rgb(255, 140, 0, 64) : rgb(255, 140, 0, 32));
    drawText(vg, 10, tvui::AlignCenter | tvui::AlignMiddle, okHover ? colour::kAccent : colour::kLight, 419, 319, "OK");
    cancelButton(vg, kSaveCancel, s.saveHover == 1, 501, 319);
}

void drawDeleteDialog(Canvas& vg, const DrawState& s)
{
    using namespace dialog;
    dim(vg, 128);
    fillRounded(vg, kDeletePanel, 8, rgb(26, 26, 38, 248));
    strokeRounded(vg, kDeletePanel, 8, 1, rgb(255, 68, 68, 96));
    drawText(vg, 11, tvui::AlignCenter | tvui::AlignMiddle, rgb(255, 68, 68), 460, 261, "Delete Preset");
    // The name cut with an ellipsis so that the line keeps 12 units inside the panel.
    vg.fontSize(10);
    const float frame = vg.textBounds(0, 0, "Delete \"\" ?", nullptr, nullptr);
    // A null name is shown as empty quotes. The 24 units are the 12-unit margin on each side, and
    // frame is the width of the fixed text around the name.
    const std::string name = s.deleteName ? s.deleteName : "";
    const std::string line = "Delete \"" + fitText(vg, 10, name, kDeletePanel.w - 24 - frame) + "\" ?";
    drawText(vg, 10, tvui::AlignCenter | tvui::AlignMiddle, colour::kLight, 460, 281, line.c_str());
    if (s.deleteMessage[0] != '\0')
        drawText(vg, 9, tvui::AlignCenter | tvui::AlignMiddle, rgb(255, 68, 68), 460, 293, s.deleteMessage);
    // deleteHover 0 lights Delete and 1 lights Cancel; any other value lights neither.
    const bool okHover = s.deleteHover == 0;
    fillRounded(vg, kDeleteOk, 6, okHover ? rgb(255, 68, 68, 80) : rgb(255, 68, 68, 37));
    drawText(vg, 10, tvui::AlignCenter | tvui::AlignMiddle, okHover ? rgb(255, 68, 68) : colour::kLight, 414, 314,
             "Delete");
    cancelButton(vg, kDeleteCancel, s.deleteHover == 1, 506, 314);
}

void drawEntryBox(Canvas& vg, const DrawState& s)
{
    // The box's geometry comes from EntryBoxAt at the entry position. Its caret starts 4 units
    // below the box's top, is 16 units high and blinks.
    const EntryBox e = EntryBoxAt(s.entryX, s.entryY);
    fillRounded(vg, e.box, 4, rgb(16, 16, 24, 248));
    strokeRounded(vg, e.box, 4, 1, rgb(255, 140, 0, 96));
    drawTextField(vg, e.clip, e.textX, e.textY, 10, colour::kLight, s.entryText, s.entryCaret, e.box.y + 4, 16,
                  caretVisible(s.timeSec));
}

void drawRenameBox(Canvas& vg, const DrawState& s)
{
    const Rect& r = dialog::kRenameBox;
    fillRounded(vg, r, 4, rgb(16, 16, 24, 240));
    strokeRounded(vg, r, 4, 1, colour::kAccent);
    // The clip is the box inset by 2 units on each side. The caret is always shown, without
    // blinking, and is 22 units high.
    const Rect clip{r.x + 2, r.y, r.w - 4, r.h};
    drawTextField(vg, clip, 148, 542, 11, colour::kWhite, s.renameText, s.renameCaret, 531, 22, true);
}

} // namespace joxui
