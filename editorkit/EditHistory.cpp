/*
 * Keeps the undo history and the two A/B slots as plain snapshot arrays. Commit records a gesture
 * as two entries, before then after, and only when SameRecalledValues finds a difference. Entries
 * live in a fixed array that shifts left when full. `index` marks the entry last recorded or
 * recalled, so Undo and Redo only move it and return that entry. AbSlots stores the slot being
 * left and hands back the other slot's values for the editor to recall.
 */
#include "editorkit/EditHistory.h"

#include <algorithm>
#include <utility>

namespace tvkit {

bool SameRecalledValues(const Snapshot& a, const Snapshot& b, RecallRange range)
{
    // A size or bus-source difference counts as a change even when every value in range matches.
    if (a.values.size() != b.values.size() || a.sources != b.sources)
        return false;
    // The range is clipped to the values present; e.g. range 0..30 over 25 values compares 0..24.
    const int end = std::min(range.end, static_cast<int>(a.values.size()));
    for (int i = std::max(range.first, 0); i < end; ++i)
        if (a.values[static_cast<std::size_t>(i)] != b.values[static_cast<std::size_t>(i)])
            return false;
    return true;
}

void UndoHistory::Begin(const Snapshot& before)
{
    pending = before;
    pendingValid = true;
}

bool UndoHistory::Commit(const Snapshot& after)
{
    if (!pendingValid)
        return false;
    pendingValid = false;
    // A gesture that changed nothing a recall could restore (the Output trim, the averaging time,
    // a switch pressed back) would only push real history out.
    if (SameRecalledValues(pending, after, recalled))
        return false;
    // Committing after an undo drops the redo tail: with count 6 and index 3, count becomes 4, so
    // the new pair lands at 4 and 5.
    if (index >= 0 && index < count - 1)
        count = index + 1;
    append(pending);
    append(after);
    index = count - 1;
    return true;
}

void UndoHistory::append(const Snapshot& s)
{
    // When full, every entry moves one place down and the oldest is lost; Commit sets index after
    // the appends, so it stays in range.
    if (count == kCapacity) {
        for (int i = 1; i < kCapacity; ++i)
            entries[static_cast<std::size_t>(i - 1)] = std::move(entries[static_cast<std::size_t>(i)]);
        --count;
    }
    entries[static_cast<std::size_t>(count)] = s;
    ++count;
}

const Snapshot* UndoHistory::Undo()
{
    // Index 0 is the oldest entry and -1 means none, so both stop Undo.
    if (index <= 0)
        return nullptr;
    --index;
    return &entries[static_cast<std::size_t>(index)];
}

const Snapshot* UndoHistory::Redo()
{
    if (index >= count - 1)
        return nullptr;
    ++index;
    return &entries[static_cast<std::size_t>(index)];
}

AbSlots::Action AbSlots::Select(int n, const Snapshot& current)
{
    Action action;
    // Any n maps to slot 0 or 1 by its lowest bit.
    n &= 1;
    if (active == n)
        return action;
    const int left = active;
    // The slot being left keeps the current values, so returning to it later restores them.
    slots[static_cast<std::size_t>(left)] = current;
    valid[left] = true;
    active = n;
    if (valid[n]) {
        action.recall = true;
        action.values = slots[static_cast<std::size_t>(n)];
    } else {
        // The first visit of a slot takes the current values.
        slots[static_cast<std::size_t>(n)] = current;
        valid[n] = true;
    }
    return action;
}

void AbSlots::CopyToOther(const Snapshot& current)
{
    slots[static_cast<std::size_t>(active)] = current;
    valid[active] = true;
    slots[static_cast<std::size_t>(active ^ 1)] = current;
    valid[active ^ 1] = true;
}

} // namespace tvkit
