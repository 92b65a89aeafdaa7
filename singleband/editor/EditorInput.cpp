/*
 * Turns pointer, wheel, key and text events on the single-band panel into parameter edits through
 * the session, and into the popup and hover state kept in the shared PanelUiState. A press goes to
 * the topmost open piece (source menu, rename, save, delete, preset browser) and reaches the panel
 * controls only when none is open. A press on a draggable control opens a gesture and sets
 * activeId; Motion turns later movement into edits through dragTo, and Release closes the gesture.
 * The text pieces live here and are copied into the UI state by publish, which the press, release,
 * key, text and reset handlers call at their end.
 */
#include "singleband/editor/EditorInput.h"

#include "editorkit/PresetBrowser.h"
#include "platform/TvWindow.h"
#include "singleband/editor/SingleBandEditing.h"

#include <algorithm>
#include <cmath>

namespace joxui {

using namespace joxcore;

namespace {

float clamp01(float v)
{
    return std::clamp(v, 0.0f, 1.0f);
}

// Balance averaging time for a slider position t (0..1): 50 to 2000 ms on a logarithmic scale.
float AvgMsAt(float t)
{
    // The constants are ln 50 and ln 40, so t = 0 gives 50 ms, t = 1 gives 2000 ms and t = 0.5
    // gives about 316 ms.
    return std::exp(3.912023f + 3.6888795f * t);
}

// Display Mode value for the selected views: Waterfall 1, else Graph 2, else Balance 3, else Spectro 0.
int DisplayModeOf(const bool flags[4])
{
    // The flags are checked in that order, so with no view or only Spectro on the mode is 0.
    return flags[1] ? 1 : flags[2] ? 2 : flags[3] ? 3 : 0;
}

// The high-pass slider's track: its cell is the track widened by the handle's radius on every side.
void HpTrack(const Rect& cell, float& x, float& w)
{
    // Example: a cell at x 100, 200 wide and 20 high gives a track starting at 110, 180 wide.
    const float radius = cell.h / 2;
    x = cell.x + radius;
    w = cell.w - 2 * radius;
}

// Hands a key to an open text piece: Escape closes it, Enter runs confirm.
template <class Piece, class Confirm>
void routeKey(Piece& piece, std::uint32_t key, Confirm confirm)
{
    // A key that neither cancels nor confirms leaves the piece open.
    const tvkit::FieldKey k = piece.Key(key);
    if (k == tvkit::FieldKey::kCancel)
        piece.Close();
    else if (k == tvkit::FieldKey::kConfirm)
        confirm();
}

} // namespace

// The edition is fixed at construction from whether the port offers sharing.
EditorInput::EditorInput(EditPort& p, PanelUiState& state)
    : port(p), ui(state), session(p, SingleBandEditionData()), edition(p.HasSharing() ? Edition::JoxQel : Edition::Jox)
{
}

DrawState EditorInput::hitState() const
{
    DrawState s;
    s.edition = edition;
    s.spectroOn = ui.viewFlags[0];
    s.waterfallOn = ui.viewFlags[1];
    s.graphOn = ui.viewFlags[2];
    s.balanceOn = ui.viewFlags[3];
    // The compressor type is taken as its plain value truncated to int.
    s.compType = static_cast<int>(port.Param(kCompressorType).Value());
    s.hpOn = port.Param(kHighPassEnabled).Bool();
    s.bypassOn = port.Param(kBypass).Bool();
    return s;
}

bool EditorInput::doubleClick(int id, double time)
{
    // Every press is recorded, so a quick third press counts as a double click against the second.
    // A clock that runs backwards never makes a double click.
    const bool twice = lastClickId == id && time - lastClickTime < kDoubleClickTime && time >= lastClickTime;
    lastClickTime = time;
    lastClickId = id;
    return twice;
}

// ---------------------------------------------------------------------------------------------
// Presses

void EditorInput::Press(float x, float y, std::uint32_t mods, double time)
{
    // The view takes the keyboard focus back on each press while a text piece is open.
    if (anyTextOpen())
        port.GrabFocus();
    // A press ends a wheel burst still running.
    if (session.InGesture())
        session.EndGesture();

    if (port.Param(kBypass).Bool()) {
        // While bypassed only BYPASS responds.
        if (HitControl(edition, id::kBypass, hitState(), x, y))
            session.EditOnce(kBypass, 0.0);
        publish();
        return;
    }
    // Open pieces take presses in this order, and each one keeps presses from the panel.
    if (ui.scDropdownOpen)
        pressMenu(x, y);
    else if (rename.open)
        pressRename(x, y);
    else if (save.open)
        pressSave(x, y);
    else if (del.open)
        pressDelete(x, y);
    else if (ui.browserOpen)
        pressBrowser(x, y);
    else
        pressMain(hitState(), x, y, mods, time);
    publish();
}

void EditorInput::pressMain(const DrawState& s, float x, float y, std::uint32_t mods, double time)
{
    const bool shift = (mods & tvui::ModShift) != 0;
    // A plain press closes an open value entry. A shifted press leaves it open, and a shifted
    // press on a control with a value entry opens that control's entry instead.
    if (entry.open && !shift)
        entry.Close();

    const int hit = HitTest(edition, s, x, y);
    if (hit < 0)
        return;
    const Cell* cell = FindCell(edition, hit);

    // Ids below kNumSpecLines are the spec-line columns. A press only opens the gesture, and the
    // value then follows the pointer in dragTo.
    if (hit >= 0 && hit < kNumSpecLines) {
        const SpecLine& line = kSpecLines[hit];
        const Rect r = CellRect(*cell, s);
        if (shift) {
            openEntry(line.paramIdx, hit, line.decimals, r.x + r.w / 2, y);
            return;
        }
        if (doubleClick(hit, time)) {
            session.ResetToDefault(line.paramIdx);
            return;
        }
        session.BeginGesture();
        activeId = hit;
        columnDrag = true;
        return;
    }

    switch (hit) {
    case id::kWetDryLink: session.ToggleLink(0); return;
    case id::kHpFreq: {
        if (shift) {
            openEntry(kHighPassFreq, hit, 0, x, y);
            return;
        }
        if (doubleClick(hit, time)) {
            session.ResetToDefault(kHighPassFreq);
            return;
        }
        // The handle jumps to the press. On a track starting at 110, 180 wide, a press at x 200
        // gives 0.5.
        float tx = 0, tw = 1;
        HpTrack(CellRect(*cell, s), tx, tw);
        session.BeginGesture();
        session.Edit(kHighPassFreq, clamp01((x - tx) / tw));
        activeId = hit;
        columnDrag = false;
        return;
    }
    case id::kAvgSlider:
        if (doubleClick(hit, time)) {
            // The shown averaging time goes back to 300 ms together with the parameter's default.
            ui.balanceAvgMs = 300.0f;
            session.ResetToDefault(kBalanceAvg);
            return;
        }
        session.BeginGesture();
        setAvgFromX(s, x);
        activeId = hit;
        columnDrag = false;
        return;
    case id::kSaturation:
    case id::kHarmonics:
    case id::kCharacter: {
        const Rect r = CellRect(*cell, s);
        if (shift) {
            openEntry(cell->param, hit, 0, r.x + r.w / 2, r.y);
            return;
        }
        if (doubleClick(hit, time)) {
            session.ResetToDefault(cell->param);
            return;
        }
        session.BeginGesture();
        activeId = hit;
        dragStartY = y;
        // Knobs keep the press height and press value. dragTo measures from these, not from the
        // last motion.
        dragStartNorm = static_cast<float>(port.Param(cell->param).GetNormalized());
        columnDrag = false;
        return;
    }
    case id::kUnlink:
        session.BeginGesture();
        activeId = hit;
        dragStartY = y;
        dragStartNorm = static_cast<float>(port.Param(kStereoUnlink).GetNormalized());
        columnDrag = false;
        return;
    // BYPASS only switches on here. Switching it off goes through the bypassed branch of Press.
    case id::kBypass: session.EditOnce(kBypass, 1.0); return;
    case id::kHp:
    case id::kAutoGain:
    case id::kMixMaster:
    case id::kMidSide: session.EditOnce(cell->param, port.Param(cell->param).Bool() ? 0.0 : 1.0); return;
    // The active slot is mirrored into the UI state at once.
    case id::kSlotA: session.SelectSlot(0); ui.activeSlot = session.Slots().Active(); return;
    case id::kSlotB: session.SelectSlot(1); ui.activeSlot = session.Slots().Active(); return;
    case id::kCopy: session.CopySlot(); return;
    case id::kUndo: session.Undo(); return;
    case id::kRedo: session.Redo(); return;
    case id::kScOff: session.EditOnce(kSidechainType, 0.0); return;
    case id::kScDaw: session.EditOnce(kSidechainType, 1.0); return;
    case id::kSourceBox: {
        const Rect r = CellRect(*cell, s);
        ui.scDropdownOpen = true;
        ui.scDropdownHover = -1;
        ui.scDropdownX = r.x;
        // The menu opens at the source box's left edge, 2 units below its bottom.
        ui.scDropdownY = r.y + r.h + 2;
        // Until a frame draws the menu, it shows the instances known now.
        drawnSources = port.ConnectedInstances();
        return;
    }
    // Send and latency compensation are not parameters: they go straight to the port and leave no
    // history entry.
    case id::kSend: port.SetSendOn(!port.SendOn()); return;
    case id::kLatComp: port.SetLatencyCompEnabled(!port.LatencyCompOn()); return;
    case id::kInstanceName:
        if (doubleClick(hit, time)) {
            rename.Open(port.InstanceName());
            port.GrabFocus();
        }
        return;
    case id::kTooMuch: ui.tooMuchOn = !ui.tooMuchOn; return;
    case id::kLogo: ui.subtitleAlt = !ui.subtitleAlt; return;
    case id::kNone:
    case id::kSpectro:
    case id::kGeyser:
    case id::kGraph:
    case id::kBalance: selectView(hit); return;
    case id::kPrevPreset: session.PrevPreset(); return;
    case id::kNextPreset: session.NextPreset(); return;
    case id::kPresetName: toggleBrowser(); return;
    case id::kSave:
        tvkit::OpenSaveDialog(save, port.Presets());
        port.GrabFocus();
        return;
    default: break;
    }
    if (hit >= id::kTypeBase && hit < id::kTypeBase + kNumTypes) {
        // Type buttons map to normalized steps of 1/7. The button at offset 2 sends 2/7, about
        // 0.286.
        session.EditOnce(kCompressorType, (hit - id::kTypeBase) / 7.0);
        return;
    }
}

void EditorInput::selectView(int id)
{
    bool* f = ui.viewFlags;
    if (id == id::kNone) {
        f[0] = f[1] = f[2] = f[3] = false;
    } else {
        // Views are exclusive, and pressing the view already on switches all of them off. Example:
        // with Graph on, a press on Graph sends mode 0.
        const int k = id == id::kSpectro ? 0 : id == id::kGeyser ? 1 : id == id::kGraph ? 2 : 3;
        const bool on = !f[k];
        f[0] = f[1] = f[2] = f[3] = false;
        f[k] = on;
    }
    // Display Mode is sent normalized over 0..3, so Balance (3) sends 1.0.
    session.EditOnce(kDisplayMode, DisplayModeOf(f) / 3.0);
}

void EditorInput::setAvgFromX(const DrawState& s, float x)
{
    const Rect r = ControlRect(edition, id::kAvgSlider, s);
    const float t = clamp01((x - r.x) / r.w);
    ui.balanceAvgMs = AvgMsAt(t);
    // The normalized value is linear in milliseconds: t = 0.5 gives about 316 ms, and (316 - 50) /
    // 1950 is about 0.136.
    session.Edit(kBalanceAvg, (ui.balanceAvgMs - 50.0f) / 1950.0f);
}

void EditorInput::openEntry(int param, int controlId, int decimals, float x, float y)
{
    entry.Open(param, controlId, port.Param(param).Value(), decimals, x, y);
    port.GrabFocus();
}

void EditorInput::pressMenu(float x, float y)
{
    // Rows are laid out from drawnSources, the list the frame last drew, so the row pressed is the
    // row seen.
    const DropdownBox box = ScDropdownBox(ui.scDropdownX, ui.scDropdownY, static_cast<int>(drawnSources.size()));
    const int row = ScDropdownRowAt(box, x, y);
    if (row >= 0)
        session.ChooseSource(0, row, drawnSources);
    // Any press closes the menu. Only a press on a row chooses a source.
    ui.scDropdownOpen = false;
    ui.scDropdownHover = -1;
}

void EditorInput::pressRename(float x, float y)
{
    // A press outside the rename box commits the typed name rather than dropping it.
    if (!dialog::kRenameBox.contains(x, y))
        commitRename();
}

// OK saves. Cancel, or a press outside the panel, closes without saving. Other presses inside the
// panel do nothing.
void EditorInput::pressSave(float x, float y)
{
    if (dialog::kSaveOk.contains(x, y))
        commitSave();
    else if (dialog::kSaveCancel.contains(x, y) || !dialog::kSavePanel.contains(x, y))
        save.Close();
}

void EditorInput::pressDelete(float x, float y)
{
    if (dialog::kDeleteOk.contains(x, y))
        commitDelete();
    else if (dialog::kDeleteCancel.contains(x, y) || !dialog::kDeletePanel.contains(x, y))
        del.Close();
}

// ---------------------------------------------------------------------------------------------
// Preset browser

void EditorInput::toggleBrowser()
{
    const bool open = !ui.browserOpen;
    // Closing first resets scroll and hover whether the browser opens or closes. Opening rescans
    // the preset list and rebuilds its rows.
    closeBrowser();
    if (open) {
        ui.browserOpen = true;
        port.Presets().Rescan();
        ui.popupItems = tvkit::BuildBrowserRows(port.Presets());
    }
}

void EditorInput::closeBrowser()
{
    ui.browserOpen = false;
    ui.browserScroll = 0.0f;
    ui.browserHover = -1;
    ui.popupItems.clear();
}

void EditorInput::pressBrowser(float x, float y)
{
    bool onDelete = false;
    const int i = tvkit::BrowserRowAt(kBrowserGeometry, ui.popupItems, ui.browserScroll, x, y, &onDelete);
    const Rect panel{kBrowserGeometry.x, kBrowserGeometry.y, kBrowserGeometry.w,
                     tvkit::BrowserShownHeight(kBrowserGeometry, tvkit::BrowserContentHeight(kBrowserGeometry, ui.popupItems))};
    // The panel is only as high as it is shown. A press below it closes the browser, while a press
    // inside that hits no row keeps it open.
    if (!panel.contains(x, y)) {
        closeBrowser();
        return;
    }
    if (i < 0)
        return;
    // The row is copied before closeBrowser clears popupItems, which `i` indexes into.
    const PopupItem row = ui.popupItems[static_cast<std::size_t>(i)];
    closeBrowser();
    if (onDelete) {
        del.Open(row.presetIndex, row.label);
        return;
    }
    session.ChoosePreset(row.presetIndex);
}

// ---------------------------------------------------------------------------------------------
// Motion, release, wheel

void EditorInput::Motion(float x, float y)
{
    // Motion serves the menu first, then a running drag, and only then hover for whichever piece
    // is on top.
    if (ui.scDropdownOpen) {
        const DropdownBox box =
            ScDropdownBox(ui.scDropdownX, ui.scDropdownY, static_cast<int>(drawnSources.size()));
        ui.scDropdownHover = ScDropdownRowAt(box, x, y);
        return;
    }
    if (activeId >= 0) {
        dragTo(x, y);
        return;
    }
    const DrawState s = hitState();
    if (s.bypassOn) {
        hoverId = HitControl(edition, id::kBypass, s, x, y) ? id::kBypass : -1;
        return;
    }
    if (save.open) {
        ui.saveHover = dialog::kSaveOk.contains(x, y) ? 0 : dialog::kSaveCancel.contains(x, y) ? 1 : -1;
        return;
    }
    if (del.open) {
        ui.deleteHover = dialog::kDeleteOk.contains(x, y) ? 0 : dialog::kDeleteCancel.contains(x, y) ? 1 : -1;
        return;
    }
    if (ui.browserOpen) {
        const int i = tvkit::BrowserRowAt(kBrowserGeometry, ui.popupItems, ui.browserScroll, x, y, nullptr);
        // Browser hover holds the row's preset index, not its row number.
        ui.browserHover = i < 0 ? -1 : ui.popupItems[static_cast<std::size_t>(i)].presetIndex;
        return;
    }
    hoverId = HitTest(edition, s, x, y);
}

void EditorInput::Leave()
{
    // During a drag the hovered control stays lit after the pointer leaves.
    if (activeId < 0)
        hoverId = -1;
    ui.scDropdownHover = -1;
    ui.saveHover = -1;
    ui.deleteHover = -1;
    ui.browserHover = -1;
}

void EditorInput::dragTo(float x, float y)
{
    const DrawState s = hitState();
    if (columnDrag) {
        const Cell* cell = FindCell(edition, activeId);
        if (!cell || !CellPresent(*cell, s))
            return;
        const Rect r = CellRect(*cell, s);
        // Column top is 1 and bottom is 0. Example: a cell at y 100, 200 high, dragged to y 150
        // gives 1 - 0.25 = 0.75. A column no longer present takes no edit.
        session.Edit(cell->param, 1.0 - clamp01((y - r.y) / r.h));
        return;
    }
    if (activeId == id::kHpFreq) {
        float tx = 0, tw = 1;
        HpTrack(ControlRect(edition, id::kHpFreq, s), tx, tw);
        session.Edit(kHighPassFreq, clamp01((x - tx) / tw));
    } else if (activeId == id::kAvgSlider) {
        setAvgFromX(s, x);
    } else if (activeId == id::kUnlink) {
        // Upward motion raises the value by kKnobDragPerUnit per unit, counted from the press
        // value and clamped to 0..1.
        session.Edit(kStereoUnlink, clamp01(dragStartNorm + (dragStartY - y) * kKnobDragPerUnit));
    } else {
        const Cell* cell = FindCell(edition, activeId);
        if (cell && cell->shape == Shape::Circle && CellPresent(*cell, s))
            session.Edit(cell->param, clamp01(dragStartNorm + (dragStartY - y) * kKnobDragPerUnit));
    }
}

void EditorInput::Release(float /*x*/, float y)
{
    // Movement under 3 units counts as a click. A start value of 0.3 becomes 1.0, and 0.7 becomes
    // 0.
    if (activeId == id::kUnlink && std::fabs(y - dragStartY) < 3.0f) {
        // A click on Stereo Unlink toggles between 0 % and 100 %.
        session.Edit(kStereoUnlink, dragStartNorm < 0.5f ? 1.0 : 0.0);
    }
    // Only a gesture opened by a press ends here. A wheel burst without a drag is left to Tick.
    if (activeId >= 0 && session.InGesture())
        session.EndGesture();
    activeId = -1;
    columnDrag = false;
    publish();
}

void EditorInput::Scroll(float x, float y, double dy, double time)
{
    const DrawState s = hitState();
    if (s.bypassOn)
        return;
    if (ui.browserOpen) {
        ui.browserScroll = tvkit::BrowserScrolled(kBrowserGeometry, ui.popupItems, ui.browserScroll, dy);
        return;
    }
    // Popups are modal for the wheel as for presses: nothing under a dialog, entry or menu moves.
    if (ui.scDropdownOpen || anyTextOpen() || del.open)
        return;
    // With compressor type 0, or during a drag, the wheel changes nothing.
    if (s.compType == 0 || activeId >= 0)
        return;
    static constexpr int kWheelControls[] = {0,          1,           2,           3,          4, 5, 6, 7, 8, 9,
                                             id::kHpFreq, id::kSaturation, id::kHarmonics, id::kCharacter};
    // The first control hit in this order takes the wheel step for its parameter.
    for (int control : kWheelControls) {
        if (!HitControl(edition, control, s, x, y))
            continue;
        session.Wheel(control, FindCell(edition, control)->param, dy, time);
        return;
    }
}

void EditorInput::Tick(double now)
{
    session.Tick(now);
}

// ---------------------------------------------------------------------------------------------
// Keys and text

void EditorInput::KeyPress(std::uint32_t key, std::uint32_t keycode, std::uint32_t mods, std::uint32_t nativeState)
{
    bool forward = false;
    // An open menu swallows the key that closes it.
    if (ui.scDropdownOpen) {
        ui.scDropdownOpen = false;
        ui.scDropdownHover = -1;
    } else if (rename.open) {
        routeKey(rename, key, [this] { commitRename(); });
    } else if (del.open) {
        routeKey(del, key, [this] { commitDelete(); });
    } else if (entry.open) {
        routeKey(entry, key, [this] { commitEntry(); });
    } else if (save.open) {
        routeKey(save, key, [this] { commitSave(); });
    } else if ((mods & tvui::ModCtrl) && (key == 'z' || key == 'Z')) {
        if (mods & tvui::ModShift)
            session.Redo();
        else
            session.Undo();
    } else {
        forward = true;
    }
    // The key tracker gets every press, together with whether it is to be forwarded.
    keys.Press(port, keycode, nativeState, forward);
    publish();
}

void EditorInput::KeyRelease(std::uint32_t keycode, std::uint32_t nativeState)
{
    keys.Release(port, keycode, nativeState);
}

void EditorInput::Text(const char* utf8)
{
    // Text goes to the open piece in the same order as keys. The delete dialog takes none and
    // returns without publishing.
    if (rename.open)
        rename.Type(utf8);
    else if (del.open)
        return;
    else if (entry.open)
        entry.Type(utf8);
    else if (save.open)
        save.Type(utf8);
    publish();
}

void EditorInput::FocusIn()
{
    // Regaining focus closes the source menu.
    ui.scDropdownOpen = false;
    ui.scDropdownHover = -1;
}

// ---------------------------------------------------------------------------------------------
// Confirmations

void EditorInput::commitEntry()
{
    if (const auto v = entry.Value()) {
        const iplug::IParam& p = port.Param(entry.param);
        // The typed value is clamped to the parameter's plain range, so 150 on a 0..100 parameter
        // sends 100.
        const double plain = std::clamp(*v, p.GetMin(), p.GetMax());
        session.EditOnce(entry.param, p.ToNormalized(plain));
    }
    // Text that converts to nothing sends nothing; Enter still closes the box.
    entry.Close();
}

void EditorInput::commitSave()
{
    // An empty name closes the dialog without saving.
    if (save.name.Text().empty()) {
        save.Close();
        return;
    }
    if (session.SavePreset(save.name.Text()))
        save.Close();
    else
        save.message = kSaveFailedText;  // stays open with the typed name
}

void EditorInput::commitDelete()
{
    if (session.DeletePreset(del.presetIndex)) {
        del.Close();
        // Any browser rows are dropped so that none still lists the deleted preset.
        ui.popupItems.clear();
    } else {
        del.message = kDeleteFailedText;
    }
}

void EditorInput::commitRename()
{
    port.SetInstanceName(rename.Name());
    rename.Close();
}

void EditorInput::SetDrawnSources(const std::vector<DrawState::ShmPluginEntry>& entries)
{
    // The list is taken only while the menu is open, so pressMenu sees the rows last drawn.
    if (!ui.scDropdownOpen)
        return;
    drawnSources.clear();
    for (const DrawState::ShmPluginEntry& e : entries)
        drawnSources.emplace_back(e.id, e.displayName);
}

void EditorInput::Reset()
{
    // An open gesture is ended first, so the host gets its EndEdit calls before the pieces close.
    if (session.InGesture())
        session.EndGesture();
    entry.Close();
    save.Close();
    del.Close();
    rename.Close();
    ui.scDropdownOpen = false;
    closeBrowser();
    hoverId = -1;
    activeId = -1;
    columnDrag = false;
    publish();
}

// Copies the text pieces into the state the frame draws (carets as byte offsets into their texts).
void EditorInput::publish()
{
    ui.activeSlot = session.Slots().Active();
    ui.entryOpen = entry.open;
    ui.entryText = entry.line.Text();
    ui.entryCaret = static_cast<int>(entry.line.CaretByte());
    ui.entryParam = entry.param;
    ui.entryId = entry.id;
    ui.entryX = entry.x;
    ui.entryY = entry.y;
    ui.saveOpen = save.open;
    ui.saveName = save.name.Text();
    ui.saveCaret = static_cast<int>(save.name.CaretByte());
    ui.saveMessage = save.message;
    ui.deleteOpen = del.open;
    ui.deletePresetIndex = del.presetIndex;
    ui.deletePresetName = del.presetName;
    ui.deleteMessage = del.message;
    ui.renameOpen = rename.open;
    ui.renameText = rename.line.Text();
    ui.renameCaret = static_cast<int>(rename.line.CaretByte());
}

} // namespace joxui
