#pragma once
// An editor's edit paths without a screen: every parameter change the editor makes goes through
// here, as one host gesture (begin, performs, end) per drag, wheel burst, reset or click, with the
// edition's linked pairs (Wet/Dry per band) applied on every path and one undo step per gesture
// that changed something; plus undo/redo, the A/B slots, preset recall, stepping, saving and
// deleting, and a band's source choice (its bus source is kept in every snapshot and restored by
// undo, redo and A/B with the sidechain type). The edition's facts come as EditionData. Everything runs
// on the editor thread.
#include "editorkit/EditHistory.h"
#include "editorkit/EditPort.h"

#include <string>
#include <utility>
#include <vector>

namespace tvkit {

// Seconds after its last step that a wheel burst ends.
constexpr double kWheelBurstGap = 0.4;

class EditSession {
public:
    // A session on port for an edition described by data (the port outlives it). Editor thread.
    EditSession(EditPort& port, EditionData data);

    // ---- gestures ----
    // Starts a gesture: keeps the values for undo. A gesture already running is ended first. Editor thread.
    void BeginGesture();
    // Sends a normalized value inside the running gesture (starting one when none runs); the host
    // sees one begin per parameter per gesture. Editor thread.
    void Edit(int index, double normalized);
    // Same with a plain value (stepped, clamped and normalized by the parameter). Editor thread.
    void EditPlain(int index, double plain);
    // Same as EditPlain, but no linked partner follows: for values that move as a whole block with
    // their own link switch (a band moved by an insert keeps its Wet, Dry and link as they were). Editor thread.
    void EditPlainUnlinked(int index, double plain);
    // Ends the running gesture: ends the host edits and records one undo step when a recalled value changed. Editor thread.
    void EndGesture();
    // True while a gesture runs. Editor thread.
    bool InGesture() const { return gestureOpen; }
    // One whole gesture of one value. Editor thread.
    void EditOnce(int index, double normalized);
    // One whole gesture setting index to its default. Editor thread.
    void ResetToDefault(int index);
    // Toggles the link switch of linked pair `pair` (a band's Wet/Dry); turning it on sets b to
    // sum - a. One gesture. Editor thread.
    void ToggleLink(int pair);

    // One wheel step of dy on control `control` editing index at time now: n + 0.01 dy, clamped.
    // Steps on one control in quick succession are one gesture. Editor thread.
    void Wheel(int control, int index, double dy, double now);
    // Ends a wheel burst whose last step is more than kWheelBurstGap old. Editor thread.
    void Tick(double now);

    // ---- history and slots ----
    // Steps back through the history (nothing at its start). Editor thread.
    void Undo();
    // Steps forward (nothing at its end). Editor thread.
    void Redo();
    // Press on slot n (0 A, 1 B). Editor thread.
    void SelectSlot(int n);
    // Copies the active slot's values to the other slot. Editor thread.
    void CopySlot();
    // The undo history. Editor thread.
    const UndoHistory& History() const { return history; }
    // The A/B slots. Editor thread.
    const AbSlots& Slots() const { return ab; }

    // ---- presets ----
    // Each of these is one preset action on the port (BeginPresetAction .. EndPresetAction), so that
    // the host hears of a change of the current preset that moves no parameter.
    // Sends the current preset's recalled values and clears the modified mark. Editor thread.
    void ApplyCurrentPreset();
    // Previous preset (wrapping to the last), applied. Editor thread.
    void PrevPreset();
    // Next preset (wrapping to the first), applied; nothing with an empty list. Editor thread.
    void NextPreset();
    // Selects the preset at index and applies it. Editor thread.
    void ChoosePreset(int index);
    // Saves the current values as user preset name; false when the list refused it. Editor thread.
    bool SavePreset(const std::string& name);
    // Deletes user preset index (applying preset 0 when it was current); false when nothing was deleted. Editor thread.
    bool DeletePreset(int index);

    // ---- sharing ----
    // The menu row of band's source menu chosen among `drawn` (0 Off, 1 DAW, 2.. an instance): sets
    // the band's sidechain type and bus source, one gesture. Editor thread.
    void ChooseSource(int band, int row, const std::vector<std::pair<std::string, std::string>>& drawn);

    // The current values of the snapshot parameters. Editor thread.
    Snapshot Current() const;
    // The edition's facts. Editor thread.
    const EditionData& Data() const { return data; }

private:
    // ApplyCurrentPreset's work inside a preset action that brackets it already.
    void applyCurrentPreset();
    void recall(const Snapshot& values, RecallRange range);
    void linkPartner(int index);
    void sendPartner(const LinkedPair& pair, int edited);
    void beginOnce(int index);
    void send(int index, double normalized, bool linked);

    EditPort& port;
    const EditionData data;
    UndoHistory history;
    AbSlots ab;
    bool gestureOpen = false;
    std::vector<bool> begun;  // per parameter: the host saw its begin in this gesture
    int wheelControl = -1;
    double wheelLast = 0.0;
};

} // namespace tvkit
