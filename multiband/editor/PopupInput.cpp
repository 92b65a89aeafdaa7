/*
 * Turns the editor's pointer, wheel and key events into actions on its popups. An open source menu
 * takes every event first; otherwise the instance-name entry, then the topmost of delete
 * confirmation, save dialog and browser, takes it, resolved by hitOf against the same layout table
 * the frame draws from. The text pieces hold the editing state, and sync copies it into the shared
 * PopupState after each change so the frame and later hit tests see it. Preset saving, deletion
 * and choice and the source choice go through the session; the instance name and the keyboard
 * focus go through the port.
 */
#include "multiband/editor/PopupInput.h"

#include "editorkit/PresetBrowser.h"
#include "multiband/editor/BandOps.h"
#include "multiband/editor/ControlLayout.h"
#include "multiband/editor/PopupLayout.h"
#include "platform/TvWindow.h"

namespace zavui {

namespace {

// What the popups' own table says lies under (x, y), from the same fields the frame draws.
PopupHit hitOf(const PopupState& state, float x, float y)
{
    // Built fresh on each call from state, so a hit reflects only what sync last copied there.
    ZavDrawState ds;
    fillPopupFields(ds, state, 0.0);
    return hitTestPopups(ds, x, y);
}

} // namespace

PopupInput::PopupInput(tvkit::EditSession& session, tvkit::EditPort& port, PopupState& state)
    : session(session), port(port), state(state)
{
}

// ---- opening ----

void PopupInput::OpenBrowser()
{
    // closeModal ends the save dialog and delete confirmation, so only one modal is open; the
    // source menu and instance entry are left as they are.
    closeModal();
    tvkit::PresetAdapter& list = port.Presets();
    list.Rescan();
    state.browserRows = tvkit::BuildBrowserRows(list);
    // Scroll and hover restart at the top with nothing hovered, since indices from the old rows
    // need not match the rebuilt ones.
    state.browserScroll = 0.0f;
    state.browserHover = -1;
    // Set after closeModal, which clears it; sync then makes the browser the open popup.
    browserOpen = true;
    sync();
}

void PopupInput::OpenSaveDialog()
{
    closeModal();
    // The current preset's name, or "… (Copy)" of a factory preset or of none ("Init"), numbered
    // past the copies the user already has; a user preset whose file vanished proposes its own
    // name, which names no other preset's file.
    tvkit::OpenSaveDialog(saveDialog, port.Presets());
    port.GrabFocus();
    sync();
}

void PopupInput::OpenInstanceEntry()
{
    // Without sharing the entry never opens.
    if (!port.HasSharing())
        return;
    // No closeModal here, so the entry can open over a modal; hit testing puts the entry above it.
    rename.Open(port.InstanceName());
    port.GrabFocus();
    sync();
}

void PopupInput::OpenSourceMenu(int band)
{
    // Bands are checked against the session's sources: with four sources, band 4 or -1 opens
    // nothing.
    if (!port.HasSharing() || band < 0 || band >= static_cast<int>(session.Data().sources.size()))
        return;
    state.sourceMenuOpen = true;
    state.sourceMenuBand = band;
    state.sourceMenuHover = -1;
    state.sourceMenuX = kSourceMenuOpenX;
    state.sourceMenuY = kSourceMenuOpenY;
    // Until a frame draws the menu, it shows the instances known now.
    drawnSources = port.ConnectedInstances();
}

void PopupInput::openDelete(int presetIndex, const std::string& name)
{
    closeModal();
    deleteConfirm.Open(presetIndex, name);
    sync();
}

// ---- acting ----

void PopupInput::save()
{
    const std::string name = saveDialog.name.Text();
    // An empty name closes the dialog without saving; only a failed save keeps it open.
    if (!name.empty() && !session.SavePreset(name)) {
        saveDialog.message = tvkit::kSaveFailedText;  // stays open with the typed name
        sync();
        return;
    }
    closeModal();
}

void PopupInput::remove()
{
    // On failure the confirmation stays open, and its panel grows by the message room in the
    // layout.
    if (!session.DeletePreset(deleteConfirm.presetIndex)) {
        deleteConfirm.message = tvkit::kDeleteFailedText;
        sync();
        return;
    }
    closeModal();
}

void PopupInput::applyInstanceName()
{
    port.SetInstanceName(rename.Name());
    rename.Close();
    sync();
}

void PopupInput::closeModal()
{
    // The instance entry and source menu are not touched here.
    browserOpen = false;
    state.browserHover = -1;
    saveDialog.Close();
    deleteConfirm.Close();
    sync();
}

void PopupInput::closeSourceMenu()
{
    // The menu's fields live in state directly, so no sync is needed.
    state.sourceMenuOpen = false;
    state.sourceMenuBand = -1;
    state.sourceMenuHover = -1;
}

// ---- events ----

bool PopupInput::Press(float x, float y, int button)
{
    // Focus is taken back on any press while a text field is open, even a press that then closes
    // it.
    if (saveDialog.open || rename.open)
        port.GrabFocus();
    if (state.sourceMenuOpen)
        return pressSourceMenu(x, y, button);
    if (!AnyOpen())
        return false;
    const PopupHit hit = hitOf(state, x, y);
    if (hit.instanceEntry) {
        // Inside keeps the entry open; a press anywhere else applies the name and ends there.
        if (hit.id == popup::kOutside)
            applyInstanceName();
        return true;
    }
    // Any button outside the browser closes it; only the primary one acts inside a popup.
    if (hit.popup == PopupKind::Browser && hit.id == popup::kOutside)
        closeModal();
    // After an outside press, a primary press still reaches the Browser case, where pressBrowser
    // closes it again and nothing changes.
    if (button != 0)
        return true;
    switch (hit.popup) {
    case PopupKind::DeleteConfirm:
        if (hit.id == popup::kDeleteOk)
            remove();
        else if (hit.id == popup::kDeleteCancel)
            closeModal();
        break;
    case PopupKind::SaveDialog:
        if (hit.id == popup::kSaveOk)
            save();
        else if (hit.id == popup::kSaveCancel)
            closeModal();
        break;
    case PopupKind::Browser: pressBrowser(hit.id, hit.row, hit.deleteMark); break;
    case PopupKind::None: break;
    }
    return true;
}

bool PopupInput::pressSourceMenu(float x, float y, int button)
{
    // Only the primary button can choose; any press closes the menu.
    if (button == 0) {
        const SourceMenu menu =
            placeSourceMenu(state.sourceMenuX, state.sourceMenuY, 2 + static_cast<int>(drawnSources.size()));
        const int row = sourceMenuRowAt(menu, x, y);
        if (row >= 0)
            session.ChooseSource(state.sourceMenuBand, row, drawnSources);
    }
    closeSourceMenu();
    return true;
}

void PopupInput::pressBrowser(int id, int row, bool onDeleteMark)
{
    if (id == popup::kOutside) {
        closeModal();
        return;
    }
    if (row < 0)
        return;  // a category row or the room below the last row
    // Copied, so it stays usable whatever the calls below do to the rows.
    const tvkit::BrowserRow chosen = state.browserRows[static_cast<std::size_t>(row)];
    if (onDeleteMark) {
        openDelete(chosen.presetIndex, chosen.label);
        return;
    }
    // The browser closes before the preset is chosen.
    closeModal();
    session.ChoosePreset(chosen.presetIndex);
}

bool PopupInput::Motion(float x, float y)
{
    if (state.sourceMenuOpen) {
        const SourceMenu menu =
            placeSourceMenu(state.sourceMenuX, state.sourceMenuY, 2 + static_cast<int>(drawnSources.size()));
        state.sourceMenuHover = sourceMenuRowAt(menu, x, y);
        return true;
    }
    // state.open is None with only the instance entry open, so motion then goes on to the
    // dispatcher.
    if (state.open == PopupKind::None)
        return false;
    hover(x, y);
    return true;
}

void PopupInput::hover(float x, float y)
{
    const PopupHit hit = hitOf(state, x, y);
    // 0 for OK, 1 for Cancel, -1 for neither; the same scheme for the delete confirmation.
    saveDialog.hover = hit.popup == PopupKind::SaveDialog && hit.id == popup::kSaveOk       ? 0
                       : hit.popup == PopupKind::SaveDialog && hit.id == popup::kSaveCancel ? 1
                                                                                            : -1;
    deleteConfirm.hover = hit.popup == PopupKind::DeleteConfirm && hit.id == popup::kDeleteOk       ? 0
                          : hit.popup == PopupKind::DeleteConfirm && hit.id == popup::kDeleteCancel ? 1
                                                                                                    : -1;
    // Taken from the row geometry directly; nullptr since the delete mark matters only on a press.
    state.browserHover = browserOpen ? tvkit::BrowserRowAt(kBrowser, state.browserRows, state.browserScroll, x, y, nullptr)
                                     : -1;
    sync();
}

bool PopupInput::Scroll(double dy)
{
    // Only the browser as topmost popup scrolls; any other open popup or the source menu swallows
    // the wheel.
    if (browserOpen && state.open == PopupKind::Browser) {
        state.browserScroll = tvkit::BrowserScrolled(kBrowser, state.browserRows, state.browserScroll, dy);
        return true;
    }
    return AnyOpen() || state.sourceMenuOpen;
}

bool PopupInput::KeyPress(std::uint32_t key, std::uint32_t)
{
    // Escape goes to Escape before any field sees it.
    if (key == tvui::KeyEscape)
        return Escape();
    // While a field or the confirmation is open, every key is taken, whether or not the piece uses
    // it.
    if (saveDialog.open) {
        if (saveDialog.Key(key) == tvkit::FieldKey::kConfirm)
            save();
        sync();
        return true;
    }
    if (rename.open) {
        if (rename.Key(key) == tvkit::FieldKey::kConfirm)
            applyInstanceName();
        sync();
        return true;
    }
    if (deleteConfirm.open) {
        if (deleteConfirm.Key(key) == tvkit::FieldKey::kConfirm)
            remove();
        return true;
    }
    return false;
}

bool PopupInput::KeyRelease()
{
    return saveDialog.open || rename.open || deleteConfirm.open;
}

bool PopupInput::Text(const char* utf8)
{
    // Text goes to the save dialog before the entry; the delete confirmation swallows text without
    // using it.
    if (saveDialog.open)
        saveDialog.Type(utf8);
    else if (rename.open)
        rename.Type(utf8);
    else
        return deleteConfirm.open;
    sync();
    return true;
}

// ---- state ----

bool PopupInput::AnyOpen() const
{
    return browserOpen || saveDialog.open || deleteConfirm.open || rename.open;
}

bool PopupInput::SourceMenuOpen() const
{
    return state.sourceMenuOpen;
}

bool PopupInput::Escape()
{
    OpenThings open;
    open.sourceMenu = state.sourceMenuOpen;
    open.saveEntry = saveDialog.open;
    open.nameEntry = rename.open;
    open.deleteConfirm = deleteConfirm.open;
    open.browser = browserOpen;
    // EscapeTarget decides which open popup Escape closes first.
    switch (EscapeTarget(open)) {
    case EscapeCloses::kSourceMenu: closeSourceMenu(); return true;
    case EscapeCloses::kNameEntry:
        rename.Close();
        sync();
        return true;
    case EscapeCloses::kSaveEntry:
    case EscapeCloses::kDeleteConfirm:
    case EscapeCloses::kBrowser: closeModal(); return true;
    // Zoom and nothing are left to the dispatcher by returning false.
    case EscapeCloses::kZoom:
    case EscapeCloses::kNothing: return false;
    }
    return false;
}

void PopupInput::CloseAll()
{
    closeSourceMenu();
    // rename.Close does not sync; closeModal's sync at the end records the entry closed too.
    rename.Close();
    closeModal();
}

void PopupInput::SetDrawnSources(const std::vector<std::pair<std::string, std::string>>& drawn)
{
    drawnSources = drawn;
}

// The state's fields from the text pieces: which modal popup is open (delete confirmation over the
// save dialog over the browser), texts, carets, hovers and messages.
void PopupInput::sync()
{
    state.open = deleteConfirm.open ? PopupKind::DeleteConfirm
                 : saveDialog.open  ? PopupKind::SaveDialog
                 : browserOpen      ? PopupKind::Browser
                                    : PopupKind::None;
    state.saveName = saveDialog.name.Text();
    state.saveCaret = saveDialog.name.Caret();
    state.saveHover = saveDialog.hover;
    state.saveMessage = saveDialog.message;
    state.deletePresetIndex = deleteConfirm.presetIndex;
    state.deletePresetName = deleteConfirm.presetName;
    state.deleteHover = deleteConfirm.hover;
    state.deleteMessage = deleteConfirm.message;
    state.instanceEditOpen = rename.open;
    state.instanceEdit = rename.line.Text();
    state.instanceCaret = rename.line.Caret();
}

} // namespace zavui
