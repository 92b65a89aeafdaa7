#include "sharing/BusStateSection.h"

#include "sharing/BusClient.h"

#include <algorithm>
#include <cstring>

namespace busstate {

int ReadBoundedString(const iplug::IByteChunk& chunk, int pos, std::string& out) {
    int32_t length = 0;
    const int start = chunk.Get(&length, pos);
    if (start < 0 || length < 0) return -1;
    const int64_t end = static_cast<int64_t>(start) + length;
    if (end > chunk.Size()) return -1;
    const char* bytes = reinterpret_cast<const char*>(chunk.GetData()) + start;
    const std::size_t upToNul = static_cast<std::size_t>(
        std::find(bytes, bytes + length, '\0') - bytes);
    out.assign(bytes, std::min(upToNul, BusClient::kMaxChars));
    return static_cast<int>(end);
}

void WriteSection(iplug::IByteChunk& chunk, const BusClient& client) {
    const int32_t marker = static_cast<int32_t>(kSectionMarker);
    const int32_t version = kSectionVersion;
    chunk.Put(&marker);
    chunk.Put(&version);
    chunk.PutStr(client.GetInstanceName());
    const int32_t send = client.sendOn.load() ? 1 : 0;
    chunk.Put(&send);
    std::string ids[BusClient::kMaxSources], names[BusClient::kMaxSources];
    client.GetSources(ids, names);
    const int n = client.NumSources();
    for (int i = 0; i < n; ++i) chunk.PutStr(ids[i]);
    for (int i = 0; i < n; ++i) chunk.PutStr(names[i]);
    const int32_t latency = client.latencyCompOn.load() ? 1 : 0;
    chunk.Put(&latency);
}

int ReadSection(const iplug::IByteChunk& chunk, int pos, BusClient& client) {
    if (!chunk.HasTagAt(pos, kSectionMarker)) return pos;
    int32_t version = 0;
    int p = chunk.Get(&version, pos + 4);
    if (p < 0) return pos + 4;

    std::string name;
    p = ReadBoundedString(chunk, p, name);
    if (p < 0) return -1;
    if (!name.empty()) client.SetInstanceName(name);

    int32_t send = 0;
    p = chunk.Get(&send, p);
    if (p < 0) return -1;
    client.sendOn.store(send != 0);

    const int n = client.NumSources();
    std::string ids[BusClient::kMaxSources], names[BusClient::kMaxSources];
    bool hasId[BusClient::kMaxSources] = {}, hasName[BusClient::kMaxSources] = {};
    for (int i = 0; i < n && p >= 0; ++i) {
        p = ReadBoundedString(chunk, p, ids[i]);
        hasId[i] = p >= 0;
    }
    for (int i = 0; i < n && p >= 0 && version >= 3; ++i) {
        p = ReadBoundedString(chunk, p, names[i]);
        hasName[i] = p >= 0;
    }
    client.RestoreSources(ids, hasId, names, hasName);
    if (p < 0) return -1;

    if (version >= 2 && chunk.Size() - static_cast<int64_t>(p) >= 4) {
        int32_t latency = 0;
        p = chunk.Get(&latency, p);
        client.RestoreLatencyCompEnabled(latency != 0);
    }
    return p;
}

} // namespace busstate
