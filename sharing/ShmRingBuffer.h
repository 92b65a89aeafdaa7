#pragma once
// Audio rings of the sharing bus. A ring is a plain record inside a slot's region of the shared
// segment: control block, 32 reader cursors, lock word, header, planar float channel data. The
// classes here are views: they hold where the ring lies in this process's own mapping and the
// geometry it was validated with, and never trust a size read back from shared memory later.
#include "sharing/BusClock.h"
#include "sharing/BusLayout.h"

#include <cstdint>
#include <functional>
#include <string>

struct TvAudioBuffer;

// The two sharing editions lay the ring's control block out differently; a ring is only ever
// used by instances of the layout that placed it.
enum class RingLayout : uint8_t { Multiband, SingleBand };

// Byte offsets of one layout, from the start of the ring.
struct RingOffsets {
    uint64_t head, tail, creatorHeader, creatorTable, reserved2, capacity, numChannels;
    uint64_t readers, lockWord, evictionCounter, header, channelTable;
    uint64_t fixedBytes;  // control block + header: the channel table starts here
};

// Offsets of `layout`. Any thread.
const RingOffsets& ringOffsets(RingLayout layout);

// Single-writer ring view: positions, capacity, channels, header and channel data.
class ShmRingBuffer {
public:
    // A view of no ring yet. Any thread.
    explicit ShmRingBuffer(RingLayout layout = RingLayout::Multiband, BusClockFn clock = busNowSeconds);

    // Bytes a ring of this layout needs, 0 when capacity or channels are out of range. Any thread.
    static uint64_t getRequiredSize(RingLayout layout, uint64_t capacity, int channels);
    // Bytes a ring of this view's layout needs, 0 when out of range. Any thread.
    uint64_t getRequiredSize(uint64_t capacity, int channels) const;
    // Largest capacity of `channels` channels that fits `regionSize` bytes in `layout`. Any thread.
    static uint64_t capacityThatFits(RingLayout layout, uint64_t regionSize, int channels);

    // True while the view holds a validated ring. Thread of the view's owner.
    bool attached() const { return base_ != nullptr; }
    // Forgets the ring; shared memory is not touched. Thread of the view's owner.
    void detach();
    // Layout of this view. Any thread.
    RingLayout layout() const { return layout_; }
    // Validated frames per channel (0 without a ring). Thread of the view's owner.
    uint64_t capacity() const { return capacity_; }
    // Validated channel count (0 without a ring). Thread of the view's owner.
    int numChannels() const { return channels_; }
    // Start of the ring in this process's mapping, or null. Thread of the view's owner.
    uint8_t* base() const { return base_; }

    // Write position as stored in shared memory (may be out of range). Caller holds the ring lock.
    uint64_t getHeadPosition() const;
    // Stores the write position. Caller holds the ring lock.
    void setHeadPosition(uint64_t pos);
    // Tail position as stored in shared memory (may be out of range). Caller holds the ring lock.
    uint64_t getTailPosition() const;
    // Stores the tail position. Caller holds the ring lock.
    void setTailPosition(uint64_t pos);

    // Start of one channel's data in this mapping, or null outside 0..numChannels-1. Any thread.
    float* getChannelData(int channel) const;
    // Frames free for writing from the positions as they stand (0 when they are out of range). Any thread.
    uint64_t availableToWrite() const;
    // True when the ring in shared memory still carries the header and geometry this view was
    // validated with. Caller holds the ring lock or the bus lock.
    bool stillValid() const;

protected:
    bool validateAt(uint8_t* memory, uint64_t regionSize, uint64_t& capacity, int& channels) const;

    uint8_t* base_ = nullptr;
    uint64_t capacity_ = 0;
    int channels_ = 0;
    uint64_t dataOffset_ = 0;
    uint64_t regionSize_ = 0;
    RingLayout layout_;
    const RingOffsets* off_;
    BusClockFn clock_;
};

// The ring placed on the bus: one writer, up to 32 readers with cursors of their own.
class ShmMultiReaderRingBuffer : public ShmRingBuffer {
public:
    using ShmRingBuffer::ShmRingBuffer;

    // Writes a fresh ring of (capacity, channels) into `memory` (`size` bytes) and attaches to it;
    // false when it does not fit or the geometry is out of range (what was written stays).
    // Owner's set-up thread.
    bool initialize(void* memory, uint64_t size, uint64_t capacity, int channels);
    // Attaches to a ring already in `memory` when it validates for this layout and fits `size`
    // bytes; the geometry is cached. Thread of the view's owner.
    bool attach(void* memory, uint64_t size);

    // Writes the whole block or nothing. Owner's audio thread; takes the ring lock (bounded spin).
    bool write(const TvAudioBuffer& block);
    // Reads one whole block of out's sample count for `readerId` or nothing. Reader's audio thread;
    // takes the ring lock (bounded spin); no allocation.
    bool readForPlugin(const std::string& readerId, TvAudioBuffer& out);
    // Reads up to one block of out's sample count for `readerId`: the frames there are end the
    // block and silence fills its start. Returns the frames read, -1 when the ring lock stayed
    // taken. Reader's audio thread; takes the ring lock (bounded spin); no allocation.
    int readLatestForPlugin(const std::string& readerId, TvAudioBuffer& out);
    // Frames available to `readerId`, creating its cursor at the tail when missing. Audio thread;
    // takes the ring lock.
    uint64_t availableToReadForPlugin(const std::string& readerId);
    // Drops cursors idle for more than maxIdleSec; returns how many. Housekeeping thread; ring lock.
    unsigned cleanupInactiveReaders(unsigned maxIdleSec);
    // Empties the ring: head = tail = 0, every active cursor to 0 (their access times stay).
    // Caller holds the ring lock or the bus lock.
    void reset();
    // Drops every active cursor whose id (bounded copy, at most 63 characters) `orphan` accepts;
    // returns how many. Owner's housekeeping thread; ring lock.
    unsigned dropCursors(const std::function<bool(const std::string& readerId)>& orphan);
    // Clears only the cursor of `readerId`; true when there was one. Reader's thread; ring lock.
    bool releaseReader(const std::string& readerId);
    // Clears every cursor (owner leaving or placing again). Owner's thread; ring lock.
    bool releaseAllReaders();
    // Frees a lock word left taken; only for a caller holding the bus lock, under which no ring
    // lock can legitimately be held. Any thread.
    void clearStaleLock();
    // Active cursors. Any thread (diagnostics and tests).
    int activeReaderCount() const;

    // Takes the ring lock with a bounded spin; false when it stayed taken. Any thread.
    bool lock();
    // Releases the ring lock. Thread that took it.
    void unlock();

private:
    struct Positions {
        uint64_t head, tail;  // validated: both below capacity
    };
    ReaderSlot* cursor(int i) const;
    // Settles the tail; the positions are read once and every later step uses the returned copy,
    // as another process may rewrite them at any moment.
    Positions synchronize(uint32_t now);
    int readFrames(const std::string& readerId, TvAudioBuffer& out, bool partial);
    int findCursor(const std::string& readerId) const;
    int createCursor(const std::string& readerId, uint32_t now, uint64_t tail);
};
