/*
 * Turns editor edits into host edit gestures and keeps the undo history and A/B slots in step with
 * them. BeginGesture snapshots the preset parameters. Each parameter touched in the gesture gets
 * one BeginEdit, and EndGesture sends the matching EndEdits and commits the after-snapshot to the
 * history. Edit opens a gesture by itself when none is open, and Undo, Redo and recall commit any
 * open one first. Recalls from history, slots and presets send every parameter except Bypass as
 * separate one-value host edits, outside any gesture.
 */
#include "singleband/editor/EditSession.h"

#include <algorithm>
#include <mutex>

namespace joxui {

using namespace joxcore;

EditSession::EditSession(EditPort& p) : port(p) {}

Snapshot EditSession::Current() const
{
    Snapshot s{};
    for (int i = 0; i < kNumPresetValues; ++i)
        s[static_cast<std::size_t>(i)] = port.Param(i).Value();
    return s;
}

// ---- gestures ----

void EditSession::BeginGesture()
{
    // Starting a gesture while one is open commits the old one first, so each gesture becomes its
    // own history entry.
    if (gestureOpen)
        EndGesture();
    gestureOpen = true;
    begun.reset();
    history.Begin(Current());
}

void EditSession::Edit(int index, double normalized)
{
    // Indices outside the parameter table are ignored. Without an open gesture the edit opens one,
    // and it stays open until EndGesture.
    if (index < 0 || index >= kNumParams)
        return;
    if (!gestureOpen)
        BeginGesture();
    // `begun` records which parameters got BeginEdit in this gesture, so each gets it once and
    // EndGesture can close exactly those.
    if (!begun.test(static_cast<std::size_t>(index))) {
        begun.set(static_cast<std::size_t>(index));
        port.BeginEdit(index);
    }
    port.SendEdit(index, std::clamp(normalized, 0.0, 1.0));
    linkPartner(index);
}

void EditSession::linkPartner(int index)
{
    if ((index != kWet && index != kDry) || !port.Param(kWetDryLink).Bool())
        return;
    // The partner takes 100 % minus the value the edited one settled on (after its step), so the
    // pair always adds up to 100 %.
    const int partner = index == kWet ? kDry : kWet;
    // The partner is sent directly rather than through Edit, so it is not linked back to the
    // edited parameter. Example: Wet settling at 70 sends Dry the normalized form of 30.
    const iplug::IParam& p = port.Param(partner);
    const double value = port.Param(index).Value();
    const double n = p.ToNormalized(100.0 - value);
    if (!begun.test(static_cast<std::size_t>(partner))) {
        begun.set(static_cast<std::size_t>(partner));
        port.BeginEdit(partner);
    }
    port.SendEdit(partner, n);
}

void EditSession::EditPlain(int index, double plain)
{
    if (index < 0 || index >= kNumParams)
        return;
    Edit(index, port.Param(index).ToNormalized(plain));
}

void EditSession::EndGesture()
{
    if (!gestureOpen)
        return;
    gestureOpen = false;
    wheelControl = -1;
    for (int i = kNumParams - 1; i >= 0; --i)
        if (begun.test(static_cast<std::size_t>(i)))
            port.EndEdit(i);
    begun.reset();
    // The history records an entry only when a recalled value differs from the snapshot taken at
    // BeginGesture.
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
    if (index < 0 || index >= kNumParams)
        return;
    const iplug::IParam& p = port.Param(index);
    EditOnce(index, p.ToNormalized(p.GetDefault()));
}

void EditSession::ToggleWetDryLink()
{
    // The link state is read before the edit. Switching the link on also aligns Dry to Wet inside
    // the same gesture, so one undo reverts both.
    const bool wasOn = port.Param(kWetDryLink).Bool();
    BeginGesture();
    Edit(kWetDryLink, wasOn ? 0.0 : 1.0);
    if (!wasOn)
        linkPartner(kWet);
    EndGesture();
}

void EditSession::Wheel(int control, int index, double dy, double now)
{
    if (index < 0 || index >= kNumParams)
        return;
    // A wheel burst stays one gesture while the same control keeps turning with gaps no longer
    // than kWheelBurstGap. A new control or a longer pause starts a new gesture.
    if (!gestureOpen || wheelControl != control || now - wheelLast > kWheelBurstGap) {
        BeginGesture();
        wheelControl = control;
    }
    wheelLast = now;
    // Each wheel unit moves the normalized value by 0.01. At 0.50, dy = 3 asks for 0.53, and Edit
    // clamps the result to 0..1.
    Edit(index, port.Param(index).GetNormalized() + 0.01 * dy);
}

void EditSession::Tick(double now)
{
    // Only wheel gestures time out here. A drag gesture has wheelControl -1 and stays open until
    // it is ended elsewhere.
    if (gestureOpen && wheelControl >= 0 && now - wheelLast > kWheelBurstGap)
        EndGesture();
}

// ---- history and slots ----

void EditSession::recall(const Snapshot& values)
{
    // A recall is no gesture of the user's: it records nothing. Each value is its own host edit.
    if (gestureOpen)
        EndGesture();
    // The loop starts at kFirstRecalled, so a recall never changes Bypass. Values are sent without
    // linkPartner.
    for (int i = kFirstRecalled; i < kEndRecalled; ++i) {
        const iplug::IParam& p = port.Param(i);
        port.BeginEdit(i);
        port.SendEdit(i, p.ToNormalized(values[static_cast<std::size_t>(i)]));
        port.EndEdit(i);
    }
}

void EditSession::Undo()
{
    if (gestureOpen)
        EndGesture();
    // Any open gesture is committed first, so its change is the entry stepped back from.
    if (const Snapshot* s = history.Undo())
        recall(*s);
}

void EditSession::Redo()
{
    if (gestureOpen)
        EndGesture();
    if (const Snapshot* s = history.Redo())
        recall(*s);
}

void EditSession::SelectSlot(int n)
{
    const AbSlots::Action a = ab.Select(n, Current());
    if (a.recall)
        recall(a.values);
}

void EditSession::CopySlot()
{
    ab.CopyToOther(Current());
}

// ---- presets ----

void EditSession::ApplyCurrentPreset()
{
    PresetManager& list = port.Presets();
    Preset preset;
    {
        std::lock_guard<std::recursive_mutex> lock(list.Mutex());
        preset = list.GetPreset(list.GetCurrentIndex());
    }
    // A preset with fewer values than kNumPresetValues recalls nothing, yet the list is still
    // marked unmodified.
    port.SetApplyingPreset(true);
    if (static_cast<int>(preset.values.size()) >= kNumPresetValues) {
        Snapshot s{};
        std::copy_n(preset.values.begin(), kNumPresetValues, s.begin());
        recall(s);
    }
    port.SetApplyingPreset(false);
    list.SetModified(false);
}

void EditSession::PrevPreset()
{
    port.Presets().PrevPreset();
    ApplyCurrentPreset();
}

void EditSession::NextPreset()
{
    PresetManager& list = port.Presets();
    {
        std::lock_guard<std::recursive_mutex> lock(list.Mutex());
        const int n = list.Size();
        if (n <= 0)
            return;
        const int current = list.GetCurrentIndex();
        // A current index outside the list (none chosen) steps to the first preset.
        const int next = current >= 0 && current < n ? (current + 1) % n : 0;
        list.SelectPreset(next);
    }
    ApplyCurrentPreset();
}

void EditSession::ChoosePreset(int index)
{
    PresetManager& list = port.Presets();
    if (index < 0 || index >= list.Size())
        return;
    list.SelectPreset(index);
    ApplyCurrentPreset();
}

bool EditSession::SavePreset(const std::string& name)
{
    const Snapshot s = Current();
    return port.Presets().SaveUserPreset(name.c_str(), s.data(), kNumPresetValues);
}

bool EditSession::DeletePreset(int index)
{
    PresetManager& list = port.Presets();
    int current;
    {
        std::lock_guard<std::recursive_mutex> lock(list.Mutex());
        // The current index is taken before the deletion. When the deleted preset was the current
        // one, preset 0 is selected and applied.
        current = list.GetCurrentIndex();
    }
    if (!list.DeleteUserPreset(index))
        return false;
    if (index == current) {
        list.SelectPreset(0);
        ApplyCurrentPreset();
    }
    return true;
}

// ---- sharing ----

void EditSession::ChooseSource(int row, const std::vector<std::pair<std::string, std::string>>& drawn)
{
    // Row 0 sets sidechain type 0 with no bus source, and row 1 sets type 1 with no bus source.
    // Rows 2 and up set type 0 with the id of drawn[row - 2]. With three drawn instances rows 0..4
    // are valid, and row 4 picks drawn[2].
    if (row < 0 || row >= static_cast<int>(drawn.size()) + 2)
        return;
    BeginGesture();
    Edit(kSidechainType, row == 1 ? 1.0 : 0.0);
    port.SetShmSource(row >= 2 ? drawn[static_cast<std::size_t>(row - 2)].first : std::string());
    EndGesture();
}

// ---- keys ----

void EditSession::KeyPress(std::uint32_t keycode, std::uint32_t nativeState, bool forward)
{
    // A press whose keycode fits the set records whether it was forwarded. The release is then
    // forwarded only for those keys.
    if (keycode < forwardedKeys.size())
        forwardedKeys.set(keycode, forward);
    if (forward)
        port.ForwardKey(keycode, nativeState, true);
}

void EditSession::KeyRelease(std::uint32_t keycode, std::uint32_t nativeState)
{
    if (keycode >= forwardedKeys.size() || !forwardedKeys.test(keycode))
        return;
    forwardedKeys.reset(keycode);
    port.ForwardKey(keycode, nativeState, false);
}

} // namespace joxui
