#pragma once
// The sharing section of the state chunk of both sharing editions, after their tag and version:
// marker 'SHM1', section version, instance name, send switch, the source ids, the source display
// names (version 3), the latency-compensation switch (version 2 and later). The chunk is
// untrusted: every length is checked against the data, strings are cut to what a bus slot holds.
#include "framework/IByteChunk.h"

#include <cstdint>
#include <string>

class BusClient;

namespace busstate {

constexpr uint32_t kSectionMarker = 0x53484D31;  // 'SHM1'
constexpr int32_t kSectionVersion = 3;

// Reads a chunk string at pos (int32 length, then the bytes) into out, keeping the bytes before
// the first NUL and at most 63 of them; returns the position after the whole string, or -1 when
// the length is negative or runs past the data (out untouched). No allocation beyond out. Any thread.
int ReadBoundedString(const iplug::IByteChunk& chunk, int pos, std::string& out);

// Appends the section with the client's values (the sources taken under its source lock). Host thread.
void WriteSection(iplug::IByteChunk& chunk, const BusClient& client);

// Reads a section whose marker is at pos into the client: a non-empty name renames the instance;
// the send and latency switches and the sources are taken when readable, missing ones keep their
// values. Returns the position after the last field read (where the editor size follows), or -1
// when a source id or name cannot be read. Host thread.
int ReadSection(const iplug::IByteChunk& chunk, int pos, BusClient& client);

} // namespace busstate
