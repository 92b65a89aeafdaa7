#pragma once
// An editor's own parameter history and its two comparison slots, as plain data: snapshots of
// the parameters an edition keeps (sized at run time from its EditionData). Nothing here touches
// the plug-in; the editor reads the snapshots and sends the values it recalls. Everything runs on
// the editor thread.
#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace tvkit {

// Parameters first .. end-1.
struct RecallRange {
    int first = 0;
    int end = 0;
};

// The plain values of parameters 0 .. size-1 at one moment, with the bus source each band
// listened to (empty when the snapshot carries no sources, as a preset's does).
struct Snapshot {
    std::vector<double> values;
    std::vector<std::string> sources;

    // Plain value of parameter i. Any thread.
    double operator[](std::size_t i) const { return values[i]; }
};

// True when a and b hold the same values in range and the same bus sources. Any thread.
bool SameRecalledValues(const Snapshot& a, const Snapshot& b, RecallRange range);

// Undo history: each gesture that changed a recalled value adds its "before" and "after"
// snapshots; at most 20 entries, the oldest dropped first.
class UndoHistory {
public:
    static constexpr int kCapacity = 20;

    // A history that compares the values of `recalled` (the ones a recall restores). Editor thread.
    explicit UndoHistory(RecallRange recalled) : recalled(recalled) {}

    // Keeps the values at the start of a gesture. Editor thread.
    void Begin(const Snapshot& before);
    // Ends the gesture begun last with the values after it. Records two entries and returns true
    // when a recalled value changed; records nothing when none did or no gesture was begun. Editor thread.
    bool Commit(const Snapshot& after);
    // Forgets a begun gesture without recording it. Editor thread.
    void Cancel() { pendingValid = false; }
    // True between Begin and Commit/Cancel. Editor thread.
    bool Pending() const { return pendingValid; }

    // Steps back one entry and returns it for recall, or nullptr at the first entry. Editor thread.
    const Snapshot* Undo();
    // Steps forward one entry and returns it for recall, or nullptr at the last entry. Editor thread.
    const Snapshot* Redo();

    // Entries in use. Editor thread.
    int Count() const { return count; }
    // Entry last recorded or recalled, -1 when none. Editor thread.
    int Index() const { return index; }
    // Entry i (0 = oldest). Editor thread.
    const Snapshot& Entry(int i) const { return entries[static_cast<std::size_t>(i)]; }

private:
    void append(const Snapshot& s);

    RecallRange recalled;
    std::array<Snapshot, kCapacity> entries{};
    int count = 0;
    int index = -1;
    Snapshot pending{};
    bool pendingValid = false;
};

// The two A/B comparison slots and which one is in use (0 = A, 1 = B).
class AbSlots {
public:
    // What a press on A, B or copy asks the editor to do after the slots were updated.
    struct Action {
        bool recall = false;  // send the recalled values of `values`
        Snapshot values{};
    };

    // Press on slot n (0 A, 1 B) with the current values: stores the slot being left and returns the
    // snapshot to recall, if any. A press on the slot in use does nothing. Editor thread.
    Action Select(int n, const Snapshot& current);
    // Copy: the active slot takes the current values and the other slot a copy of them. Editor thread.
    void CopyToOther(const Snapshot& current);

    // Slot in use. Editor thread.
    int Active() const { return active; }
    // True when slot n holds a snapshot. Editor thread.
    bool Valid(int n) const { return valid[n & 1]; }
    // Snapshot of slot n. Editor thread.
    const Snapshot& Slot(int n) const { return slots[n & 1]; }

private:
    std::array<Snapshot, 2> slots{};
    bool valid[2] = {false, false};
    int active = 0;
};

} // namespace tvkit
