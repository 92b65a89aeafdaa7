#pragma once
// The editor's own parameter history and its two comparison slots, as plain data: snapshots of
// the preset parameters (Bypass .. Mid/Side). Nothing here touches the plug-in; the editor reads
// the snapshots and sends the values it recalls. Everything runs on the editor thread.
#include "singleband/core/JoxParams.h"

#include <array>

namespace joxui {

// Plain values of parameters 0 .. kNumPresetValues-1.
using Snapshot = std::array<double, joxcore::kNumPresetValues>;

// First and one-past-last parameter a recall sends: every snapshot parameter except Bypass.
constexpr int kFirstRecalled = 1;
constexpr int kEndRecalled = joxcore::kNumPresetValues;

// True when a and b hold the same recalled values (Bypass is not compared: no recall changes it). Any thread.
bool SameRecalledValues(const Snapshot& a, const Snapshot& b);

// Undo history: each gesture that changed a recalled value adds its "before" and "after"
// snapshots; at most 20 entries, the oldest dropped first.
class UndoHistory {
public:
    static constexpr int kCapacity = 20;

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

} // namespace joxui
