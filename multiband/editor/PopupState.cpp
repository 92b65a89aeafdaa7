/*
 * Turns the editor's popup state into draw-state fields and hashes what the open popups show.
 * fillPopupFields copies the popup kind and, for each open popup, its hover, texts and carets into
 * a ZavDrawState. popupSignal reads only that draw state, so it must run after the fill. The two
 * name helpers pass straight through to the app and kit naming functions with this editor's
 * limits.
 */
#include "multiband/editor/PopupState.h"

#include "framework/AppFiles.h"
#include "multiband/editor/DrawSignal.h"
#include "multiband/editor/PopupLayout.h"
#include "editorkit/TextFields.h"

#include <algorithm>
#include <cmath>

namespace zavui {

std::string cleanName(const std::string& raw, int maxChars)
{
    // A negative maxChars is raised to zero before the size_t cast, so it cannot wrap round to a
    // huge limit.
    return appfiles::CleanName(raw, static_cast<std::size_t>(std::max(maxChars, 0)));
}

std::string proposedSaveName(const std::string& currentName, bool currentValid, bool currentIsFactory)
{
    // With no valid current preset the base name is "Init". The copy flag is set for an invalid or
    // factory current preset, so only a valid user preset keeps its own name.
    return tvkit::ProposedSaveName(currentValid ? currentName : std::string("Init"), !currentValid || currentIsFactory, {},
                                   kSaveNameMaxChars, kSaveNameMaxBytes);
}

void fillPopupFields(ZavDrawState& ds, const PopupState& p, double timeSec)
{
    ds.popup = p.open;
    ds.browserOpen = p.open == PopupKind::Browser;
    ds.saveDialogOpen = p.open == PopupKind::SaveDialog;
    ds.deleteConfirmOpen = p.open == PopupKind::DeleteConfirm;
    // The rows are the editor's; the draw state points at them, also while the browser is closed.
    if (!p.browserRows.empty()) {
        ds.browserRows = &p.browserRows;
        ds.popupCount = static_cast<int>(p.browserRows.size());
    }
    if (ds.browserOpen) {
        // Scroll is clamped against the current rows, so a list that has shrunk since the last
        // scroll cannot leave the view past its end.
        ds.browserScroll = tvkit::BrowserClampScroll(kBrowser, p.browserRows, p.browserScroll);
        ds.browserHover = p.browserHover;
    }
    if (ds.saveDialogOpen) {
        ds.saveDialogHover = p.saveHover;
        ds.saveName = p.saveName;
        ds.saveCaret = p.saveCaret;
        ds.saveMessage = p.saveMessage;
        // A one-second blink: shown in the first half of every second.
        ds.saveCaretOn = timeSec - std::floor(timeSec) < 0.5;
    }
    if (ds.deleteConfirmOpen) {
        ds.deleteConfirmHover = p.deleteHover;
        ds.deletePresetName = p.deletePresetName;
        ds.deleteMessage = p.deleteMessage;
    }
    // These two are set only when open and are never cleared here, so a closed one leaves ds's own
    // values (false by default) in place.
    if (p.instanceEditOpen) {
        ds.instanceEditOpen = true;
        ds.instanceEdit = p.instanceEdit;
        ds.instanceCaret = p.instanceCaret;
    }
    if (p.sourceMenuOpen) {
        ds.scDropdownOpen = true;
        ds.scDropdownBand = p.sourceMenuBand;
        ds.scDropdownHover = p.sourceMenuHover;
        ds.scDropdownX = p.sourceMenuX;
        ds.scDropdownY = p.sourceMenuY;
    }
}

std::uint64_t popupSignal(const ZavDrawState& ds, float ratio)
{
    Hasher h;
    // One canvas unit spans 1/ratio pixels. The ratio is floored at 0.25, so pixel never exceeds 4
    // units and a zero ratio cannot divide by zero; ratio 2 gives 0.5.
    const float pixel = 1.0f / std::max(ratio, 0.25f);
    h.add(ds.popup).add(ds.browserOpen).add(ds.saveDialogOpen).add(ds.deleteConfirmOpen).add(ds.instanceEditOpen);
    if (ds.browserOpen) {
        h.add(Steps(ds.browserScroll, pixel)).add(ds.browserHover).add(ds.popupCount);
        // The loop runs to popupCount, which stays 0 unless fillPopupFields set browserRows, so
        // the row pointer is only read once it has been set.
        for (int i = 0; i < ds.popupCount; ++i) {
            const tvkit::BrowserRow& row = (*ds.browserRows)[static_cast<std::size_t>(i)];
            h.add(row.label).add(row.presetIndex).add(row.isFactory);
        }
    }
    if (ds.saveDialogOpen)
        h.add(ds.saveDialogHover).add(ds.saveName).add(ds.saveCaret).add(ds.saveCaretOn).add(ds.saveMessage);
    if (ds.deleteConfirmOpen)
        h.add(ds.deleteConfirmHover).add(ds.deletePresetName).add(ds.deleteMessage);
    if (ds.instanceEditOpen)
        h.add(ds.instanceEdit).add(ds.instanceCaret);
    return h.value();
}

} // namespace zavui
