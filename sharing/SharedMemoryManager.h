#pragma once
// One instance's connection to the sidechain sharing bus: the per-user shared segment with its
// slot table and ring regions, the machine-wide bus lock, the instance's own slot and ring, and
// views of the rings it reads from. Every byte of the segment is untrusted input. Another process
// may cut the segment short at any time: every method that touches the mapping does so inside a
// busguard::Access, so a fault reaches the bus fault guard on any thread, also one that blocks SIGBUS.
// The audio thread's methods run inside their caller's Access (one per block: each costs a mask
// query, and two mask changes on a thread that blocks SIGBUS); every other method opens its own.
#include "sharing/BusClock.h"
#include "sharing/BusLayout.h"
#include "sharing/ShmRingBuffer.h"

#include <boost/interprocess/mapped_region.hpp>
#include <boost/interprocess/shared_memory_object.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct TvAudioBuffer;

class SharedMemoryManager {
public:
    static constexpr int kRingCacheSize = 32;

    // Stores size and base name; the segment is named base name + "_" + the user id. Opens nothing.
    // `layout` is the ring layout of this edition: the single-band edition passes SingleBand.
    // Host main thread.
    SharedMemoryManager(long long size, const char* name, RingLayout layout = RingLayout::Multiband);
    // Unregisters, releases the ring views (own ring emptied, own cursors in sources cleared) and
    // closes everything; the named objects stay. Host main thread.
    ~SharedMemoryManager();
    SharedMemoryManager(const SharedMemoryManager&) = delete;
    SharedMemoryManager& operator=(const SharedMemoryManager&) = delete;

    // Segment name of the current user for `baseName`. Any thread.
    static std::string userSegmentName(const std::string& baseName);
    // Replaces the bus clock (tests); call before initialize. Host main thread.
    void setClock(BusClockFn clock);
    // Full segment name. Any thread.
    const std::string& segmentName() const { return segmentName_; }
    // Name of the bus lock (segment name + "_mutex"). Any thread.
    const std::string& mutexName() const { return mutexName_; }
    // File whose flock is the bus lock. Any thread.
    const std::string& busLockPath() const { return busLockPath_; }
    // File whose flock serialises start-ups. Any thread.
    const std::string& initLockPath() const { return initLockPath_; }
    // Ring layout of this edition. Any thread.
    RingLayout ringLayout() const { return layout_; }

    // Sets this instance's bus id (before registration). Host main thread.
    void setPluginId(const std::string& id);
    // This instance's bus id. Any thread.
    const std::string& getPluginId() const { return pluginId_; }
    // Keeps the first 63 characters and copies them into the own slot when one is held. Host main thread.
    void setHostId(const std::string& id);
    // Copies at most 63 characters into the own slot's display name when one is held. Editor thread.
    void setDisplayName(const std::string& name);
    // Active slot carrying `id`, or null. Its strings are untrusted: read them with
    // getDisplayName or a bound of 64 bytes. Any thread; no lock.
    const PluginInfo* getPluginInfo(const std::string& id) const;
    // Display name in the slot of `id` (bounded copy), empty when there is none. Editor/host thread.
    std::string getDisplayName(const std::string& id) const;
    // Host sample position of the last block the instance `id` wrote, -1 when none. Audio thread, inside
    // the caller's busguard::Access; no lock.
    long long getWriterSamplePos(const std::string& id) const;
    // Frames of that block, 0 when none. Audio thread, inside the caller's Access; no lock.
    int getWriterBlockSize(const std::string& id) const;
    // Own slot index, -1 when none. Any thread.
    int getSlotIndex() const { return slotIndex_.load(); }
    // True once initialize succeeded. Any thread.
    bool isInitialized() const { return base_ != nullptr; }

    // Opens or creates the segment for this user and validates or re-initialises it in place;
    // throws std::exception on failure. Host main thread.
    void initialize();
    // Maps the segment again when another process cut it short under the mapping (a fault replaced
    // the lost part by private zero pages, or the file is shorter than the mapping): grows the file
    // back to this instance's size, maps it over the same addresses and checks the header as a
    // start-up does. Returns true when it mapped again. Timer thread; the start-up, manager and bus
    // locks are tried once, never waited for: when one is busy nothing changes and the next call
    // does it.
    bool healSegment();
    // Puts the bus fault guard back in front when a host changed SIGBUS since the last call (set the
    // default, put its own handler back, put in one that keeps our faults); false when it cannot, which
    // the log says once until it can again. Timer thread.
    bool keepGuarded();

    // Claims or refreshes the own slot (heartbeat). With waitForLock it may retry 50 x 10 ms for the
    // bus lock (timer thread, start-up); without, a busy lock returns false at once, unlogged (host
    // calls). Any thread but audio.
    bool registerPluginPresence(bool waitForLock = true);
    // Checks the own slot and own ring against what this instance last wrote and rewrites what is
    // not its own: host id, display name `displayName`, the strings' last bytes and the ring
    // geometry; drops cursors in the own ring whose id no active slot carries. Returns false when
    // there is no valid own ring: never placed, forgotten when the slot had to be taken afresh, or
    // overwritten (header or control block); a ring placed earlier must then be placed again.
    // Host main or timer thread; up to 51 lock tries 10 ms apart.
    bool healOwnSlot(const std::string& displayName);
    // Empties the own ring and marks the own slot inactive; false when no slot or the lock is busy.
    // Host main thread.
    bool unregisterPluginPresence();
    // Ids of the other live instances with the same host id, in slot order. Host main thread; no lock.
    std::vector<std::string> scanForOtherPlugins() const;
    // Marks other slots silent for more than maxAgeSec inactive. Host main thread; one lock try.
    void cleanDeadPlugins(unsigned maxAgeSec);
    // Sets the readiness flag (and its time) in the slot of `id`. Host/editor thread; one lock try.
    void signalReadyToReceive(const std::string& id, bool ready);
    // Asks instance `senderId` to send, naming `targetId` as the asker; false when the bus lock was
    // busy and nothing was written. Host/editor thread; one lock try.
    bool signalSetTarget(const std::string& senderId, const std::string& targetId);
    // Consumes a send request addressed to the own slot. Host main thread; no lock.
    bool checkForTargetRequest(std::string& outId);
    // Own slot's latency-compensation flag. Host/editor thread; one lock try.
    void setLatCompEnabled(bool on);
    // Latency-compensation flag of every other live slot. Host/editor thread; one lock try.
    void broadcastLatCompEnabled(bool on);
    // Own slot's latency-compensation flag; the last value read when the lock is busy, false without
    // a slot. Host main thread; one lock try.
    bool readLatCompEnabled();

    // Places the own ring (id must be the own id) in the own slot's region, sized to what fits; the
    // ring must hold at least minFrames frames. False with an ERROR line on failure (also when not
    // even minFrames fit), false silently when the lock is busy. Set-up thread.
    bool createRingBufferForPlugin(const std::string& id, unsigned long long capacityFrames, int channels,
                                   unsigned long long minFrames = 0);
    // Largest ring capacity of `channels` channels the own region holds in this bus's layout (0
    // without a bus). Any thread.
    unsigned long long ringCapacityThatFits(int channels) const;
    // Writes one block into the own ring and publishes its host position. Audio thread, inside the
    // caller's Access; one lock try; no allocation.
    bool writeToRingBuffer(const TvAudioBuffer& block, long long samplePos);
    // Reads one whole block of out's size from `writerId`'s ring as the own reader. Audio thread,
    // inside the caller's Access; one lock try; no allocation once the view is cached.
    bool readFromRingBuffer(const std::string& writerId, TvAudioBuffer& out);
    // Result of readLatestFromRingBuffer when the bus or ring lock was busy, or when the writer has
    // no ring this instance can read.
    static constexpr int kReadBusy = -1;
    static constexpr int kReadNoRing = -2;
    // Reads up to one block of out's size from `writerId`'s ring as the own reader, the frames there
    // are at the block's end and silence before them; returns the frames read, kReadBusy or
    // kReadNoRing. Audio thread, inside the caller's Access; one lock try; no allocation once the view
    // is cached.
    int readLatestFromRingBuffer(const std::string& writerId, TvAudioBuffer& out);
    // Frames the own cursor can read from `writerId`'s ring; 0 when busy or no ring. Audio thread,
    // inside the caller's Access.
    unsigned long long getAvailableSamples(const std::string& writerId);
    // Empties the own ring (sources are left to their owners). Audio thread, inside the caller's
    // Access; one lock try.
    void resetRingBuffers();
    // Drops idle cursors in every cached ring. Host main thread; up to 51 lock tries 10 ms apart.
    void cleanupInactiveReaders(unsigned maxIdleSec);
    // Stops reading `writerId`: clears the own cursor in its ring and forgets the view. Call it when
    // a source is deselected or replaced and no other band still reads it. Editor or host thread;
    // up to 51 lock tries 10 ms apart.
    void releaseSource(const std::string& writerId);

    // Byte offset of the ring region of `slot` in a segment of `segmentSize` bytes. Any thread.
    static uint64_t ringRegionOffset(long long segmentSize, int slot);

private:
    struct RingView {
        char id[busfmt::kStringBytes] = {};
        bool used = false;
        int slot = -1;
        uint64_t capacity = 0;
        int channels = 0;
        uint64_t requiredSize = 0;
        uint64_t lastUse = 0;
        ShmMultiReaderRingBuffer ring;
    };

    // Bus lock.
    bool tryLockBus();
    bool lockBusWithRetries();
    void unlockBus();
    bool tryLockBusFile();
    // Marks the bus lock (flock just taken) as this process's, first repairing what a holder that
    // died inside it may have left.
    void claimBusLockOwner();
    void unlockBusFile();
    void recoverFromDeadHolder();
    // Keeps a live bus laid out in a way this mapping can use and lays any other out afresh for our
    // size (bus lock held); false with `error` when a live bus is laid out for more than we map.
    bool adoptOrLayOutLocked(std::string& error);

    // Slots.
    PluginInfo* slotAt(int i) const;
    int findSlot(const std::string& id) const;
    PluginInfo* ownSlot() const;
    bool slotCarries(const PluginInfo* slot, const std::string& id) const;
    uint32_t now() const { return clock_(); }

    // Ring views (bus lock held).
    ShmMultiReaderRingBuffer* getRingBufferForPlugin(const std::string& id);
    RingView* findView(const std::string& id);
    RingView* newView(const std::string& id);
    void releaseView(RingView& view);
    void forgetView(RingView& view);

    void closeAll();

    std::string pluginId_;
    std::string hostId_;
    long long size_ = 0;
    std::string baseName_;
    std::string segmentName_;
    std::string mutexName_;
    std::string busLockPath_;
    std::string initLockPath_;
    RingLayout layout_;
    BusClockFn clock_ = busNowSeconds;

    boost::interprocess::shared_memory_object shm_;
    boost::interprocess::mapped_region region_;
    int busLockFd_ = -1;
    std::mutex busLocalMutex_;  // the flock belongs to the open file, so threads of this manager
                                // serialise here first
    uint32_t pid_ = 0;

    std::atomic<int> slotIndex_{-1};
    uint8_t* base_ = nullptr;
    uint64_t mappedSize_ = 0;
    std::atomic<uint64_t> layoutSize_{0};  // segment size the live bus's ring regions were laid out for
    int guardTicket_ = -1;                 // the mapping's entry in the fault guard
    bool remapPending_ = false;            // a healing attempt failed half-way (timer thread)
    SharedMemoryHeader* header_ = nullptr;
    PluginInfo* slots_ = nullptr;
    std::atomic<bool> lastLatComp_{false};  // read by several threads while the lock is busy

    RingView ringCache[kRingCacheSize];
    uint64_t useCounter_ = 0;
};
