#pragma once
// Drawing of the multiband editor's popups over the overview: the preset browser, the save dialog
// (name field with its caret, OK and Cancel, a failure message), the delete confirmation naming its
// preset and the instance-name entry. Every rectangle comes from the popup layout table; texts in
// fields scroll to keep the caret visible and are clipped to the field. Editor thread.
#include "editorkit/TextFields.h"
#include "multiband/editor/ZavDrawState.h"
#include "platform/TvCanvas.h"

namespace zavui {

// Where a field's text and caret sit: the text moved left by scroll (the kit's TextScrollOffset),
// the caret's left edge relative to the text's origin after the scroll.
struct FieldScroll {
    float scroll = 0.0f;
    float caretX = 0.0f;
};

// The open popups in their order (browser unless withBrowser is false, save dialog, delete
// confirmation, instance-name entry); the caller draws the bypass veil over them. Editor thread.
void drawPopups(tvui::Canvas& vg, int fontId, const ZavDrawState& ds, bool withBrowser = true);

// True when the browser is open with rows. Any thread.
bool browserShown(const ZavDrawState& ds);
// The preset browser over a veil (when shown). Editor thread.
void drawPresetBrowser(tvui::Canvas& vg, int fontId, const ZavDrawState& ds);
// The browser's panel and rows alone, at its place on the canvas (no veil). Editor thread.
void drawBrowserPanel(tvui::Canvas& vg, int fontId, const ZavDrawState& ds);
// The whole canvas darkened by black at alpha (0..255). Editor thread.
void veil(tvui::Canvas& vg, int alpha);
// The save dialog with its name, caret, buttons and message (when open and a font is loaded). Editor thread.
void drawSaveDialog(tvui::Canvas& vg, int fontId, const ZavDrawState& ds);
// The delete confirmation (when open and a font is loaded). Editor thread.
void drawDeleteConfirm(tvui::Canvas& vg, int fontId, const ZavDrawState& ds);
// The instance-name entry (when open and a font is loaded). Editor thread.
void drawInstanceEntry(tvui::Canvas& vg, int fontId, const ZavDrawState& ds);

// Measures text in vg's current font and size (the canvas must outlive the measure). Editor thread.
tvkit::MeasureText canvasTextMeasure(tvui::Canvas& vg);
// The save name's scroll and caret in its field, measured in font at the field's size. Editor thread.
FieldScroll saveFieldScroll(tvui::Canvas& vg, int fontId, const ZavDrawState& ds);
// The instance entry's scroll and caret in its field, measured in font at the field's size. Editor thread.
FieldScroll instanceFieldScroll(tvui::Canvas& vg, int fontId, const ZavDrawState& ds);

} // namespace zavui
