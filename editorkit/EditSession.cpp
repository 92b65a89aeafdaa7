/*
 * Runs every editor change through the EditPort as host gestures with undo. BeginGesture keeps the
 * "before" snapshot in the history. Edits then give each parameter one host begin, tracked by the
 * `begun` flags, and EndGesture ends those edits and commits the "after" snapshot. An edit with no
 * gesture running opens one itself. Linked Wet/Dry partners follow inside send. recall replays a
 * snapshot as separate begin/perform/end edits outside any gesture, so undo, redo, A/B and presets
 * record no history. Preset operations sit inside a PresetAction, so the port sees
 * BeginPresetAction and EndPresetAction around each of them.
 */
#include "editorkit/EditSession.h"

#include <algorithm>

namespace tvkit {

// `begun` gets one flag per parameter; a negative count yields an empty vector.
EditSession::EditSession(EditPort& p, EditionData d)
    : port(p), data(std::move(d)), history(data.recalled), begun(static_cast<std::size_t>(std::max(data.numParams, 0)))
{
}

Snapshot EditSession::Current() const
{
    Snapshot s;
    s.values.resize(static_cast<std::size_t>(data.snapshotSize));
    for (int i = 0; i < data.snapshotSize; ++i)
        s.values[static_cast<std::size_t>(i)] = port.Param(i).Value();
    // The bus source goes with the sidechain type chosen with it: a recall restores both.
    s.sources.resize(data.sources.size());
    for (std::size_t b = 0; b < data.sources.size(); ++b)
        s.sources[b] = port.BandSource(static_cast<int>(b));
    return s;
}

// ---- gestures ----

void EditSession::BeginGesture()
{
    if (gestureOpen)
        EndGesture();
    gestureOpen = true;
    // Flags are cleared so the host sees exactly one begin per parameter in the new gesture.
    std::fill(begun.begin(), begun.end(), false);
    // Taken before any edit, this is the state undo returns to.
    history.Begin(Current());
}

void EditSession::beginOnce(int index)
{
    if (!begun[static_cast<std::size_t>(index)]) {
        begun[static_cast<std::size_t>(index)] = true;
        port.BeginEdit(index);
    }
}

void EditSession::Edit(int index, double normalized)
{
    send(index, normalized, true);
}

void EditSession::send(int index, double normalized, bool linked)
{
    // Out-of-range indices are dropped before a gesture could open.
    if (index < 0 || index >= data.numParams)
        return;
    if (!gestureOpen)
        BeginGesture();
    beginOnce(index);
    port.SendEdit(index, std::clamp(normalized, 0.0, 1.0));
    if (linked)
        linkPartner(index);
}

void EditSession::linkPartner(int index)
{
    // A pair follows only while its switch is on; editing the switch itself matches neither a nor
    // b.
    for (const LinkedPair& pair : data.links)
        if ((index == pair.a || index == pair.b) && port.Param(pair.linkSwitch).Bool())
            sendPartner(pair, index);
}

void EditSession::sendPartner(const LinkedPair& pair, int edited)
{
    // The partner takes the sum minus the value the edited one settled on (after its step), so the
    // pair always adds up to the sum.
    const int partner = edited == pair.a ? pair.b : pair.a;
    // Value is read after the edit was sent, so the stepped value counts; e.g. sum 100, Wet
    // settles at 70, so Dry gets ToNormalized(30).
    const double n = port.Param(partner).ToNormalized(pair.sum - port.Param(edited).Value());
    beginOnce(partner);
    port.SendEdit(partner, n);
}

void EditSession::EditPlain(int index, double plain)
{
    if (index < 0 || index >= data.numParams)
        return;
    Edit(index, port.Param(index).ToNormalized(plain));
}

void EditSession::EditPlainUnlinked(int index, double plain)
{
    if (index < 0 || index >= data.numParams)
        return;
    send(index, port.Param(index).ToNormalized(plain), false);
}

void EditSession::EndGesture()
{
    if (!gestureOpen)
        return;
    gestureOpen = false;
    // Clearing the wheel control keeps Tick from ending a later, non-wheel gesture.
    wheelControl = -1;
    for (int i = data.numParams - 1; i >= 0; --i)
        if (begun[static_cast<std::size_t>(i)])
            port.EndEdit(i);
    std::fill(begun.begin(), begun.end(), false);
    // If no recalled value or source differs from the "before" snapshot, no undo step is added.
    history.Commit(Current());
}

void EditSession::EditOnce(int index, double normalized)
{
    BeginGesture();
    Edit(index, normalized);
    EndGesture();
}

void EditSession::ResetToDefault(int index)
{
    if (index < 0 || index >= data.numParams)
        return;
    const iplug::IParam& p = port.Param(index);
    EditOnce(index, p.ToNormalized(p.GetDefault()));
}

void EditSession::ToggleLink(int pairIndex)
{
    if (pairIndex < 0 || pairIndex >= static_cast<int>(data.links.size()))
        return;
    const LinkedPair& pair = data.links[static_cast<std::size_t>(pairIndex)];
    const bool wasOn = port.Param(pair.linkSwitch).Bool();
    BeginGesture();
    Edit(pair.linkSwitch, wasOn ? 0.0 : 1.0);
    // Only switching on moves a partner: b takes sum minus a; switching off leaves both values.
    if (!wasOn)
        sendPartner(pair, pair.a);
    EndGesture();
}

void EditSession::Wheel(int control, int index, double dy, double now)
{
    if (index < 0 || index >= data.numParams)
        return;
    // A new gesture starts when none runs, the control differs, or the gap exceeds 0.4 s; e.g.
    // steps at 1.0 and 1.3 s form one gesture, steps at 1.3 and 1.8 s two.
    if (!gestureOpen || wheelControl != control || now - wheelLast > kWheelBurstGap) {
        BeginGesture();
        wheelControl = control;
    }
    wheelLast = now;
    // Each dy unit moves 0.01 normalized; send clamps the result to 0..1.
    Edit(index, port.Param(index).GetNormalized() + 0.01 * dy);
}

void EditSession::Tick(double now)
{
    if (gestureOpen && wheelControl >= 0 && now - wheelLast > kWheelBurstGap)
        EndGesture();
}

// ---- history and slots ----

void EditSession::recall(const Snapshot& values, RecallRange range)
{
    // A recall is no gesture of the user's: it records nothing. Each value is its own host edit.
    if (gestureOpen)
        EndGesture();
    // The end is clipped to the range, the parameter count and the snapshot's size.
    const int end = std::min({range.end, data.numParams, static_cast<int>(values.values.size())});
    for (int i = std::max(range.first, 0); i < end; ++i) {
        const iplug::IParam& p = port.Param(i);
        // No gesture is open here, so these edits bypass `begun` and the history.
        port.BeginEdit(i);
        port.SendEdit(i, p.ToNormalized(values[static_cast<std::size_t>(i)]));
        port.EndEdit(i);
    }
    // Only bands whose source differs are changed; a preset snapshot has no sources, so this loop
    // is skipped.
    for (std::size_t b = 0; b < values.sources.size() && b < data.sources.size(); ++b)
        if (port.BandSource(static_cast<int>(b)) != values.sources[b])
            port.SetBandSource(static_cast<int>(b), values.sources[b]);
}

void EditSession::Undo()
{
    if (gestureOpen)
        EndGesture();
    if (const Snapshot* s = history.Undo())
        recall(*s, data.recalled);
}

void EditSession::Redo()
{
    if (gestureOpen)
        EndGesture();
    if (const Snapshot* s = history.Redo())
        recall(*s, data.recalled);
}

void EditSession::SelectSlot(int n)
{
    // The current values go in so that the slot being left stores them.
    const AbSlots::Action a = ab.Select(n, Current());
    if (a.recall)
        recall(a.values, data.recalled);
}

void EditSession::CopySlot()
{
    ab.CopyToOther(Current());
}

// ---- presets ----

namespace {
// One preset action of the user's on the port, from construction to destruction.
struct PresetAction {
    // EndPresetAction runs on every exit, including DeletePreset's early false return.
    explicit PresetAction(EditPort& p) : port(p) { port.BeginPresetAction(); }
    ~PresetAction() { port.EndPresetAction(); }
    PresetAction(const PresetAction&) = delete;
    PresetAction& operator=(const PresetAction&) = delete;
    EditPort& port;
};
} // namespace

void EditSession::ApplyCurrentPreset()
{
    const PresetAction action(port);
    applyCurrentPreset();
}

void EditSession::applyCurrentPreset()
{
    PresetAdapter& list = port.Presets();
    port.SetApplyingPreset(true);
    Snapshot s;
    // A list shorter than snapshotSize sends nothing, yet the modified mark is still cleared.
    if (list.CurrentValues(s.values) && static_cast<int>(s.values.size()) >= data.snapshotSize)
        recall(s, data.presetSent);
    port.SetApplyingPreset(false);
    list.SetModified(false);
}

void EditSession::PrevPreset()
{
    const PresetAction action(port);
    port.Presets().SelectPrevious();
    applyCurrentPreset();
}

void EditSession::NextPreset()
{
    PresetAdapter& list = port.Presets();
    // An empty list returns before any preset action begins.
    if (list.Size() <= 0)
        return;
    const PresetAction action(port);
    list.SelectNext();
    applyCurrentPreset();
}

void EditSession::ChoosePreset(int index)
{
    PresetAdapter& list = port.Presets();
    if (index < 0 || index >= list.Size())
        return;
    const PresetAction action(port);
    list.Select(index);
    applyCurrentPreset();
}

bool EditSession::SavePreset(const std::string& name)
{
    const PresetAction action(port);
    return port.Presets().SaveUser(name, Current().values);
}

bool EditSession::DeletePreset(int index)
{
    PresetAdapter& list = port.Presets();
    // The current index is read before the delete, which may change the list.
    const int current = list.CurrentIndex();
    const PresetAction action(port);
    if (!list.DeleteUser(index))
        return false;
    // Deleting the current preset selects preset 0 and applies it.
    if (index == current) {
        list.Select(0);
        applyCurrentPreset();
    }
    return true;
}

// ---- sharing ----

void EditSession::ChooseSource(int band, int row, const std::vector<std::pair<std::string, std::string>>& drawn)
{
    if (band < 0 || band >= static_cast<int>(data.sources.size()))
        return;
    // Rows are 0 Off, 1 DAW, then the drawn instances; e.g. with three drawn, rows 0..4 are
    // accepted.
    if (row < 0 || row >= static_cast<int>(drawn.size()) + 2)
        return;
    BeginGesture();
    // Only row 1 selects the host's sidechain input; every other row sets type 0.
    Edit(data.sources[static_cast<std::size_t>(band)].typeParam, row == 1 ? 1.0 : 0.0);
    // Rows 0 and 1 clear the bus source; row 2 and beyond take the id of drawn entry row-2.
    port.SetBandSource(band, row >= 2 ? drawn[static_cast<std::size_t>(row - 2)].first : std::string());
    EndGesture();
}

} // namespace tvkit
