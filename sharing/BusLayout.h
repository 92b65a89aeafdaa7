#pragma once
// Records and constants of the sharing bus segment, shared by both sharing editions.
// Every byte of the segment can be written by another process at any time: nothing read from it
// is used before it has been checked.
#include <cstddef>
#include <cstdint>

// Segment header: first 16 bytes of the segment.
struct SharedMemoryHeader {
    uint32_t magic;       // kBusMagic
    uint32_t version;     // kBusVersion
    uint32_t maxPlugins;  // kBusMaxPlugins; any other value marks a foreign segment
    uint32_t layoutSize;  // segment size the ring regions were laid out for; 0 = the first 1 MiB layout
};

// One instance slot. Strings hold at most 63 characters and a NUL at their last byte.
// Times are seconds of the shared bus clock (low 32 bits).
struct PluginInfo {
    char pluginId[64];
    char displayName[64];
    char hostId[64];
    uint32_t lastHeartbeat;
    uint8_t active;
    uint8_t readyToReceive;
    uint8_t padding0[2];
    uint32_t readySince;
    uint8_t padding1[4];
    uint8_t targetRequested;
    char targetId[64];
    uint8_t stopRequested;
    char stopRequesterId[64];
    uint8_t padding2[6];
    uint64_t ringCapacity;      // frames
    int32_t ringChannels;
    uint8_t padding3[4];
    uint64_t ringRequiredSize;  // bytes of the ring in its region
    int64_t writerSamplePos;    // host sample position of the last block written, -1 none
    int32_t writerBlockSize;    // frames of that block
    uint8_t latCompEnabled;
    uint8_t padding4[3];
};

// One reader cursor inside a ring.
struct ReaderSlot {
    uint64_t readPosition;
    uint32_t lastAccess;
    char readerId[64];
    uint8_t active;
    uint8_t padding[3];
};

// Identification block of a ring.
struct ShmRingHeader {
    uint32_t magic;     // kRingMagic
    uint32_t version;   // kRingVersion
    uint64_t capacity;  // frames per channel
    int32_t channels;
    uint32_t endMagic;  // kRingEndMagic
};

static_assert(sizeof(SharedMemoryHeader) == 16, "segment header size");
static_assert(offsetof(SharedMemoryHeader, magic) == 0, "header magic");
static_assert(offsetof(SharedMemoryHeader, version) == 4, "header version");
static_assert(offsetof(SharedMemoryHeader, maxPlugins) == 8, "header maxPlugins");
static_assert(offsetof(SharedMemoryHeader, layoutSize) == 12, "header layoutSize");

static_assert(sizeof(PluginInfo) == 384, "slot size");
static_assert(offsetof(PluginInfo, pluginId) == 0, "slot pluginId");
static_assert(offsetof(PluginInfo, displayName) == 64, "slot displayName");
static_assert(offsetof(PluginInfo, hostId) == 128, "slot hostId");
static_assert(offsetof(PluginInfo, lastHeartbeat) == 192, "slot lastHeartbeat");
static_assert(offsetof(PluginInfo, active) == 196, "slot active");
static_assert(offsetof(PluginInfo, readyToReceive) == 197, "slot readyToReceive");
static_assert(offsetof(PluginInfo, readySince) == 200, "slot readySince");
static_assert(offsetof(PluginInfo, targetRequested) == 208, "slot targetRequested");
static_assert(offsetof(PluginInfo, targetId) == 209, "slot targetId");
static_assert(offsetof(PluginInfo, stopRequested) == 273, "slot stopRequested");
static_assert(offsetof(PluginInfo, stopRequesterId) == 274, "slot stopRequesterId");
static_assert(offsetof(PluginInfo, ringCapacity) == 344, "slot ringCapacity");
static_assert(offsetof(PluginInfo, ringChannels) == 352, "slot ringChannels");
static_assert(offsetof(PluginInfo, ringRequiredSize) == 360, "slot ringRequiredSize");
static_assert(offsetof(PluginInfo, writerSamplePos) == 368, "slot writerSamplePos");
static_assert(offsetof(PluginInfo, writerBlockSize) == 376, "slot writerBlockSize");
static_assert(offsetof(PluginInfo, latCompEnabled) == 380, "slot latCompEnabled");

static_assert(sizeof(ReaderSlot) == 80, "cursor size");
static_assert(offsetof(ReaderSlot, readPosition) == 0, "cursor readPosition");
static_assert(offsetof(ReaderSlot, lastAccess) == 8, "cursor lastAccess");
static_assert(offsetof(ReaderSlot, readerId) == 12, "cursor readerId");
static_assert(offsetof(ReaderSlot, active) == 76, "cursor active");

static_assert(sizeof(ShmRingHeader) == 24, "ring header size");
static_assert(offsetof(ShmRingHeader, magic) == 0, "ring header magic");
static_assert(offsetof(ShmRingHeader, version) == 4, "ring header version");
static_assert(offsetof(ShmRingHeader, capacity) == 8, "ring header capacity");
static_assert(offsetof(ShmRingHeader, channels) == 16, "ring header channels");
static_assert(offsetof(ShmRingHeader, endMagic) == 20, "ring header endMagic");

namespace busfmt {

constexpr uint32_t kBusMagic = 0x5455564F;  // 'TUVO', bytes 4F 56 55 54 in the segment
constexpr uint32_t kBusVersion = 1;
constexpr uint32_t kBusMaxPlugins = 16;
constexpr std::size_t kStringBytes = 64;
constexpr std::size_t kStringMaxChars = kStringBytes - 1;

constexpr uint64_t kSlotsOffset = sizeof(SharedMemoryHeader);
constexpr uint64_t kSlotsEnd = kSlotsOffset + kBusMaxPlugins * sizeof(PluginInfo);  // 6160
// Process id of the bus lock's current holder (0 when free), in the padding after the slots.
// Found set by the next holder, it means the previous one died while holding the lock.
constexpr uint64_t kLockOwnerOffset = kSlotsEnd;
constexpr uint64_t kRingAreaOffset = 64 + kBusMaxPlugins * sizeof(PluginInfo);  // 6208
static_assert(kSlotsEnd == 6160 && kRingAreaOffset == 6208, "segment layout");

constexpr unsigned kListMaxAgeSec = 5;     // live for listing and the latency broadcast
constexpr unsigned kKeepMaxAgeSec = 10;    // a start-up keeps the slot table while a slot is this fresh
constexpr unsigned kReaderRecentSec = 9;   // a cursor used this recently holds the tail

constexpr uint32_t kRingMagic = 0xABCD1234;
constexpr uint32_t kRingVersion = 1;
constexpr uint32_t kRingEndMagic = 0x43211234;
constexpr uint64_t kRingMinCapacity = 64;
constexpr uint64_t kRingMaxCapacity = 1000000;
constexpr int kRingMaxChannels = 32;
constexpr int kRingReaders = 32;

// Every slot owns one fixed region of the ring area, whatever ring it places there: the ring
// area is divided into kBusMaxPlugins equal regions, each a multiple of 64 bytes. Both sharing
// editions compute the same regions from the same segment size.
constexpr uint64_t ringRegionStride(uint64_t segmentSize) {
    return segmentSize <= kRingAreaOffset ? 0 : ((segmentSize - kRingAreaOffset) / kBusMaxPlugins) / 64 * 64;
}
constexpr uint64_t ringRegionOffset(uint64_t segmentSize, int slot) {
    return kRingAreaOffset + static_cast<uint64_t>(slot) * ringRegionStride(segmentSize);
}
static_assert(ringRegionStride(1048576) == 65088, "region stride of the 1 MiB segment");

// Buses started by builds that wrote 0 into the header's layoutSize were laid out for 1 MiB; such a
// bus is used with that layout for as long as it is live.
constexpr uint64_t kLegacySegmentSize = 1048576;
// Frames per channel a stereo region must hold: one block of the framework's largest (65536) and
// four of 8192 on top.
constexpr uint64_t kRegionStereoFrames = 65536 + 8192;
// The segment the plug-ins use: 16 regions of 64-byte multiples, each with room for a stereo ring of
// kRegionStereoFrames in either ring layout (control block and header at most 2712 bytes).
constexpr uint64_t kRegionBytes = (2712 + 2 * 8 + 2 * 4 * kRegionStereoFrames + 63) / 64 * 64;
constexpr uint64_t kSegmentSize = kRingAreaOffset + kBusMaxPlugins * kRegionBytes;
static_assert(ringRegionStride(kSegmentSize) == kRegionBytes, "regions of the plug-ins' segment");
// Layout sizes a live bus may announce: room for the slots and 16 regions that each hold a stereo
// ring of kRingMinCapacity frames in either ring layout, and no more than a 32-bit field holds (nor
// than the segment is long). Any other announced layout is corruption.
constexpr uint64_t kMinRegionBytes = (2712 + 2 * 8 + 2 * 4 * kRingMinCapacity + 63) / 64 * 64;
constexpr uint64_t kMinLayoutSize = kRingAreaOffset + kBusMaxPlugins * kMinRegionBytes;

} // namespace busfmt
