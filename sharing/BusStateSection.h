#pragma once
// The sharing section of the state chunk of both sharing editions, after their tag and version:
// marker 'SHM1', section version, instance name, send switch, the source ids, the source display
// names (version 3), the latency-compensation switch (version 2 and later). The chunk is
// untrusted: every length is checked against the data, strings are cut to what a bus slot holds
// and names are made valid UTF-8.
#include "framework/IByteChunk.h"
#include "sharing/BusClient.h"

#include <cstdint>
#include <string>


namespace busstate {

constexpr uint32_t kSectionMarker = 0x53484D31;  // 'SHM1'
constexpr int32_t kSectionVersion = 3;

// Reads a chunk string at pos (int32 length, then the bytes) into out, keeping the bytes before
// the first NUL and at most 63 of them; returns the position after the whole string, or -1 when
// the length is negative or runs past the data (out untouched). No allocation beyond out. Any thread.
int ReadBoundedString(const iplug::IByteChunk& chunk, int pos, std::string& out);

// Reads a chunk string at pos like ReadBoundedString, for a name (the instance's or a source's):
// out is what appfiles::CleanName keeps of the bytes before the first NUL, within the 63 bytes a
// bus slot holds, never a split character; returns what ReadBoundedString returns. Any thread.
int ReadName(const iplug::IByteChunk& chunk, int pos, std::string& out);

// Appends the section with the client's values (the sources taken under its source lock). Host thread.
void WriteSection(iplug::IByteChunk& chunk, const BusClient& client);

// The items of a section as read from a chunk, before anything is applied.
struct Section {
    bool present = false;  // the section's fields were read (false: no marker, or no version)
    int32_t version = 0;
    std::string name;
    bool sendOn = false;
    std::string ids[BusClient::kMaxSources];
    std::string names[BusClient::kMaxSources];
    bool hasNames = false;    // version 3 and later
    bool hasLatency = false;  // version 2 and later, when the field is there
    bool latencyCompOn = false;
};

// Reads a section whose marker is at pos into out without changing anything. Returns the position
// after the last field read (where the editor size follows): pos when there is no marker, pos + 4
// when the version is missing (nothing to apply); -1 when the name, the send switch, a source id or
// a source name cannot be read, and the whole chunk must then be refused. Any thread.
int ParseSection(const iplug::IByteChunk& chunk, int pos, int numSources, Section& out);

// Applies a section read by ParseSection: a non-empty name renames the instance; the send switch,
// the sources and (when present) the latency switch are taken. Nothing when !section.present. Host thread.
void ApplySection(const Section& section, BusClient& client);

// ParseSection, then ApplySection only when the section can be read whole: a refused section
// (-1) changes nothing. Host thread.
int ReadSection(const iplug::IByteChunk& chunk, int pos, BusClient& client);

} // namespace busstate
