#pragma once
// The bus mappings the guard protects, and their repair after a cut.
//
// The handler reads the table with plain atomic loads only (no lock, no allocation): an entry is
// rewritten between two steps of its sequence number, so a reader sees it whole or skips it.
#include <cstddef>
#include <cstdint>

namespace busguard {

constexpr int kMappings = 1024;  // bus connections of all modules in one process

// A consistent copy of one registered mapping.
struct Entry {
    uintptr_t begin, end;
    int fd;
};

// Registers [begin, end) of `fd`; its ticket, -1 when every entry is taken. Guard mutex held.
int addMapping(uintptr_t begin, uintptr_t end, int fd);
// Forgets the mapping of `ticket` and returns once no handler can still repair into it; false when
// the ticket held none. Guard mutex held.
bool removeMapping(int ticket);
// A consistent copy of the mapping of `ticket`; false when it holds none. Any thread.
bool mappingAt(int ticket, Entry& e);
// Mappings registered now. Any thread.
int mappingsInUse();
// Whether a repair replaced part of the mapping of `ticket` by zero pages since the mark was
// cleared; clears the mark. Any thread; no lock.
bool mappingLost(int ticket);
void clearMappingLost(int ticket);

// Maps zero pages over the part of the registered mapping that holds `addr` and lies past its
// file's current end; true when `addr` was in a registered mapping and is usable again. Signal
// handler, with every signal blocked.
bool repair(uintptr_t addr);

} // namespace busguard
