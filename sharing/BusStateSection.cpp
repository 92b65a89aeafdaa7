/*
 * Reads and writes the sharing section of a state chunk. Reading is split in two steps:
 * ParseSection fills a Section without touching the client, and ApplySection hands it to the
 * client, so a chunk refused partway changes nothing. Every string goes through locateString,
 * which checks its length against the chunk before any byte is read. Ids are only cut to the slot
 * limit, while names also go through appfiles::CleanName. WriteSection emits the fields in the
 * order ParseSection reads them.
 */
#include "sharing/BusStateSection.h"

#include "framework/AppFiles.h"
#include "sharing/BusClient.h"

#include <algorithm>
#include <cstring>

namespace busstate {

namespace {

// Finds the chunk string at pos (int32 length, then the bytes): its bytes before the first NUL.
// Returns the position after the whole string, or -1 when the length is negative or runs past
// the data.
int locateString(const iplug::IByteChunk& chunk, int pos, const char*& bytes, std::size_t& size) {
    int32_t length = 0;
    // Get returns the position after the length word, or a negative value when the chunk has fewer
    // than four bytes left.
    const int start = chunk.Get(&length, pos);
    if (start < 0 || length < 0) return -1;
    const int64_t end = static_cast<int64_t>(start) + length;
    // The end is computed in 64 bits, so a length near INT32_MAX cannot wrap past the check.
    if (end > chunk.Size()) return -1;
    bytes = reinterpret_cast<const char*>(chunk.GetData()) + start;
    // Only the bytes before the first NUL count, but the returned position skips the whole string:
    // for length 5 and bytes "ab\0cd", size is 2 and the result is start + 5.
    size = static_cast<std::size_t>(std::find(bytes, bytes + length, '\0') - bytes);
    return static_cast<int>(end);
}

} // namespace

int ReadBoundedString(const iplug::IByteChunk& chunk, int pos, std::string& out) {
    const char* bytes = nullptr;
    std::size_t size = 0;
    const int end = locateString(chunk, pos, bytes, size);
    // A string longer than the limit is cut, not refused; on -1 out keeps its previous value.
    if (end >= 0) out.assign(bytes, std::min(size, BusClient::kMaxChars));
    return end;
}

int ReadName(const iplug::IByteChunk& chunk, int pos, std::string& out) {
    const char* bytes = nullptr;
    std::size_t size = 0;
    const int end = locateString(chunk, pos, bytes, size);
    if (end >= 0) out = appfiles::CleanName(bytes, size, BusClient::kMaxChars, BusClient::kMaxChars);
    return end;
}

void WriteSection(iplug::IByteChunk& chunk, const BusClient& client) {
    const int32_t marker = static_cast<int32_t>(kSectionMarker);
    const int32_t version = kSectionVersion;
    chunk.Put(&marker);
    chunk.Put(&version);
    chunk.PutStr(client.GetInstanceName());
    // The switch is stored as an int32 holding 0 or 1, the same form the parser reads back.
    const int32_t send = client.sendOn.load() ? 1 : 0;
    chunk.Put(&send);
    std::string ids[BusClient::kMaxSources], names[BusClient::kMaxSources];
    client.GetSources(ids, names);
    const int n = client.NumSources();
    // All ids come first and then all names, the order ParseSection expects; only the first
    // NumSources entries of the copied arrays are written.
    for (int i = 0; i < n; ++i) chunk.PutStr(ids[i]);
    for (int i = 0; i < n; ++i) chunk.PutStr(names[i]);
    const int32_t latency = client.latencyCompOn.load() ? 1 : 0;
    chunk.Put(&latency);
}

int ParseSection(const iplug::IByteChunk& chunk, int pos, int numSources, Section& out) {
    out = Section();
    // With no marker, pos is returned unchanged and out stays empty with present false, so the
    // caller goes on reading its own fields from the same place.
    if (!chunk.HasTagAt(pos, kSectionMarker)) return pos;
    int p = chunk.Get(&out.version, pos + 4);
    if (p < 0) return pos + 4;

    p = ReadName(chunk, p, out.name);
    if (p < 0) return -1;
    int32_t send = 0;
    p = chunk.Get(&send, p);
    if (p < 0) return -1;
    out.sendOn = send != 0;

    // A negative or too large source count is clamped into 0..kMaxSources, so the arrays of
    // Section are never indexed past their end.
    const int n = std::clamp(numSources, 0, BusClient::kMaxSources);
    for (int i = 0; i < n; ++i)
        if ((p = ReadBoundedString(chunk, p, out.ids[i])) < 0) return -1;
    out.hasNames = out.version >= 3;
    for (int i = 0; i < n && out.hasNames; ++i)
        if ((p = ReadName(chunk, p, out.names[i])) < 0) return -1;

    // The latency switch is optional even from version 2: it is read only when at least 4 bytes
    // remain. A version 2 chunk that ends right after the ids leaves hasLatency false.
    if (out.version >= 2 && chunk.Size() - static_cast<int64_t>(p) >= 4) {
        int32_t latency = 0;
        p = chunk.Get(&latency, p);
        out.hasLatency = true;
        out.latencyCompOn = latency != 0;
    }
    out.present = true;
    return p;
}

void ApplySection(const Section& section, BusClient& client) {
    if (!section.present) return;
    // An empty name keeps the current instance name rather than clearing it.
    if (!section.name.empty()) client.SetInstanceName(section.name);
    client.sendOn.store(section.sendOn);
    // For ids the mask is always `all`. For names it is `all` only when the section carried names
    // (version 3), otherwise `none`.
    const bool all[BusClient::kMaxSources] = {true, true, true, true, true, true};
    const bool none[BusClient::kMaxSources] = {};
    client.RestoreSources(section.ids, all, section.names, section.hasNames ? all : none);
    if (section.hasLatency) client.RestoreLatencyCompEnabled(section.latencyCompOn);
}

int ReadSection(const iplug::IByteChunk& chunk, int pos, BusClient& client) {
    Section section;
    const int end = ParseSection(chunk, pos, client.NumSources(), section);
    if (end >= 0) ApplySection(section, client);
    return end;
}

} // namespace busstate
