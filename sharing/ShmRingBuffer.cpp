/*
 * Implements the views over a ring in the shared segment: static sizing helpers, validation and
 * attach/initialize, and the writer and reader paths. Both paths take the lock word inside the
 * ring, then call synchronize, which reads head and tail once, checks them and settles the tail at
 * the recent cursor farthest behind. Only then do they copy planar float data, wrapping at
 * capacity in two pieces. Every method first checks that a ring was attached, and every geometry
 * value used comes from the view's cached copy. Fields are written field by field with relaxed
 * atomics, with ordering coming from the ring lock's acquire and release.
 */
#include "sharing/ShmRingBuffer.h"

#include "engine/TvAudioBuffer.h"

#include <sched.h>

#include <algorithm>
#include <cstring>

namespace {

// Shared memory is written by other processes: every field goes through a single atomic access.
template <class T>
inline T ld(const void* p) {
    // Relaxed is enough here because cross-process ordering comes from the ring lock; the atomic
    // access only keeps each field read or written as one unit.
    return __atomic_load_n(static_cast<const T*>(p), __ATOMIC_RELAXED);
}
template <class T>
inline void st(void* p, T v) {
    __atomic_store_n(static_cast<T*>(p), v, __ATOMIC_RELAXED);
}

constexpr RingOffsets kMultibandOffsets{16, 64, 72, 80, 88, 96, 104, 112, 2672, 2676, 2688, 2712, 2712};
constexpr RingOffsets kSingleBandOffsets{16, 24, 32, 40, 48, 56, 64, 72, 2632, 2636, 2640, 2664, 2664};
// These asserts tie each layout's table to the structs: the 32 cursors end exactly at the lock
// word, and the ring header ends exactly where the channel table starts.
static_assert(kMultibandOffsets.readers + busfmt::kRingReaders * sizeof(ReaderSlot) == kMultibandOffsets.lockWord,
              "multiband cursor table");
static_assert(kSingleBandOffsets.readers + busfmt::kRingReaders * sizeof(ReaderSlot) == kSingleBandOffsets.lockWord,
              "single-band cursor table");
static_assert(kMultibandOffsets.fixedBytes <= 2712 && kSingleBandOffsets.fixedBytes <= 2712,
              "the bus's region sizes assume at most 2712 bytes before the samples");
static_assert(kMultibandOffsets.header + sizeof(ShmRingHeader) == kMultibandOffsets.channelTable, "multiband header");
static_assert(kSingleBandOffsets.header + sizeof(ShmRingHeader) == kSingleBandOffsets.channelTable,
              "single-band header");

// lock() makes kLockSeries series of this many compare-exchange attempts, 16 x 1001 = 16016 in
// all, with one sched_yield after each series.
constexpr int kLockSpinsPerSeries = 1001;
constexpr int kLockSeries = 16;  // then the operation gives up and counts as failed

// (a - b) in ring order, both below capacity.
inline uint64_t ringDistance(uint64_t a, uint64_t b, uint64_t capacity) {
    // Worked example: with capacity 10, ringDistance(2, 8) = 2 + 10 - 8 = 4, the frames from
    // position 8 up to 2 after wrapping.
    return a >= b ? a - b : a + capacity - b;
}

// True when the NUL-terminated cursor id equals the first 63 characters of `id`.
inline bool idMatches(const char* stored, const std::string& id) {
    // The 64 bytes are copied locally first, so another process rewriting the cursor cannot change
    // them between the compare and the terminator check. An id longer than 63 characters matches
    // on its first 63 characters, the same truncation createCursor stores.
    const std::size_t n = std::min(id.size(), busfmt::kStringMaxChars);
    char local[busfmt::kStringBytes];
    std::memcpy(local, stored, sizeof local);
    return std::memcmp(local, id.data(), n) == 0 && local[n] == '\0';
}

} // namespace

const RingOffsets& ringOffsets(RingLayout layout) {
    // Any value other than Multiband gets the single-band table.
    return layout == RingLayout::Multiband ? kMultibandOffsets : kSingleBandOffsets;
}

ShmRingBuffer::ShmRingBuffer(RingLayout layout, BusClockFn clock)
    : layout_(layout), off_(&ringOffsets(layout)), clock_(clock ? clock : busNowSeconds) {}

uint64_t ShmRingBuffer::getRequiredSize(RingLayout layout, uint64_t capacity, int channels) {
    // Generous bounds only keep the arithmetic exact; validity is decided by the ring checks.
    if (channels < 1 || channels > 4096 || capacity == 0 || capacity > (uint64_t(1) << 36)) return 0;
    const uint64_t ch = static_cast<uint64_t>(channels);
    // Bytes are the fixed part, 8 per channel for the channel table and 4 per float sample.
    // Example, multiband, capacity 1000, 2 channels: 2712 + 16 + 8000 = 10728.
    return ringOffsets(layout).fixedBytes + 8 * ch + 4 * capacity * ch;
}

uint64_t ShmRingBuffer::getRequiredSize(uint64_t capacity, int channels) const {
    return getRequiredSize(layout_, capacity, channels);
}

uint64_t ShmRingBuffer::capacityThatFits(RingLayout layout, uint64_t regionSize, int channels) {
    if (channels < 1 || channels > 4096) return 0;
    const uint64_t ch = static_cast<uint64_t>(channels);
    const uint64_t fixed = ringOffsets(layout).fixedBytes + 8 * ch;
    if (regionSize <= fixed) return 0;
    // This inverts getRequiredSize: a 10728-byte multiband region with 2 channels gives (10728 -
    // 2728) / 8 = 1000 frames.
    return (regionSize - fixed) / (4 * ch);
}

void ShmRingBuffer::detach() {
    // Only the local view is cleared; layout, offsets and clock stay, so the view can attach
    // again.
    base_ = nullptr;
    capacity_ = 0;
    channels_ = 0;
    dataOffset_ = 0;
    regionSize_ = 0;
}

uint64_t ShmRingBuffer::getHeadPosition() const { return base_ ? ld<uint64_t>(base_ + off_->head) : 0; }
void ShmRingBuffer::setHeadPosition(uint64_t pos) {
    // The release store publishes the channel data copied before it together with the new head.
    if (base_) __atomic_store_n(reinterpret_cast<uint64_t*>(base_ + off_->head), pos, __ATOMIC_RELEASE);
}
uint64_t ShmRingBuffer::getTailPosition() const { return base_ ? ld<uint64_t>(base_ + off_->tail) : 0; }
void ShmRingBuffer::setTailPosition(uint64_t pos) {
    if (base_) st<uint64_t>(base_ + off_->tail, pos);
}

float* ShmRingBuffer::getChannelData(int channel) const {
    if (!base_ || capacity_ == 0 || channel < 0 || channel >= channels_) return nullptr;
    // Data is planar: channel c starts c * capacity * 4 bytes after the channel table, so with
    // capacity 1000, channel 1 starts 4000 bytes in.
    return reinterpret_cast<float*>(base_ + dataOffset_ + static_cast<uint64_t>(channel) * capacity_ * 4);
}

uint64_t ShmRingBuffer::availableToWrite() const {
    if (!base_) return 0;
    const uint64_t head = getHeadPosition(), tail = getTailPosition();
    if (head >= capacity_ || tail >= capacity_) return 0;
    // One frame always stays unused so that head == tail means empty. Example: capacity 8 with
    // head = tail = 5 gives 7 free frames.
    return capacity_ - 1 - ringDistance(head, tail, capacity_);
}

bool ShmRingBuffer::validateAt(uint8_t* memory, uint64_t regionSize, uint64_t& capacity, int& channels) const {
    // The region must cover the fixed part before any header field is read; everything read after
    // this comes from untrusted memory.
    if (!memory || regionSize < off_->fixedBytes) return false;
    const uint8_t* h = memory + off_->header;
    if (ld<uint32_t>(h + offsetof(ShmRingHeader, magic)) != busfmt::kRingMagic) return false;
    if (ld<uint32_t>(h + offsetof(ShmRingHeader, endMagic)) != busfmt::kRingEndMagic) return false;
    const uint64_t hcap = ld<uint64_t>(h + offsetof(ShmRingHeader, capacity));
    const int32_t hch = ld<int32_t>(h + offsetof(ShmRingHeader, channels));
    if (hcap < busfmt::kRingMinCapacity || hcap > busfmt::kRingMaxCapacity) return false;
    if (hch < 1 || hch > busfmt::kRingMaxChannels) return false;
    // The control block's copies of capacity and channels must agree with the header's, so a
    // partly overwritten ring is rejected.
    if (ld<uint64_t>(memory + off_->capacity) != hcap) return false;
    if (ld<int32_t>(memory + off_->numChannels) != hch) return false;
    // The full size, data included, must fit inside the region this view was given, not a size
    // read from shared memory.
    if (getRequiredSize(layout_, hcap, hch) > regionSize) return false;
    capacity = hcap;
    channels = hch;
    return true;
}

bool ShmRingBuffer::stillValid() const {
    uint64_t cap = 0;
    int ch = 0;
    // The ring is checked against the region size cached at attach, and its geometry must still
    // equal the cached one.
    return base_ && validateAt(base_, regionSize_, cap, ch) && cap == capacity_ && ch == channels_;
}

// ---------------------------------------------------------------------------------------------

bool ShmMultiReaderRingBuffer::initialize(void* memoryIn, uint64_t size, uint64_t capacity, int channels) {
    // The view is detached first, so a failed initialize leaves no view.
    detach();
    auto* memory = static_cast<uint8_t*>(memoryIn);
    const uint64_t required = getRequiredSize(capacity, channels);
    if (!memory || required == 0 || size < required) return false;
    const RingOffsets& o = *off_;
    std::memset(memory, 0, o.fixedBytes);  // reserved bytes, positions, cursors, lock word, counter
    // The creator's address fields stay 0: no process address is ever written to the bus.
    st<uint64_t>(memory + o.capacity, capacity);
    st<int32_t>(memory + o.numChannels, channels);
    uint8_t* h = memory + o.header;
    st<uint32_t>(h + offsetof(ShmRingHeader, magic), busfmt::kRingMagic);
    st<uint32_t>(h + offsetof(ShmRingHeader, version), busfmt::kRingVersion);
    st<uint64_t>(h + offsetof(ShmRingHeader, capacity), capacity);
    st<int32_t>(h + offsetof(ShmRingHeader, channels), channels);
    st<uint32_t>(h + offsetof(ShmRingHeader, endMagic), busfmt::kRingEndMagic);
    // Only the bytes up to `required` are cleared; anything beyond them in `size` stays as it was.
    std::memset(memory + o.channelTable, 0, required - o.channelTable);  // channel table and data
    // attach validates what was just written and caches the geometry.
    return attach(memory, size);
}

bool ShmMultiReaderRingBuffer::attach(void* memoryIn, uint64_t size) {
    detach();
    auto* memory = static_cast<uint8_t*>(memoryIn);
    uint64_t cap = 0;
    int ch = 0;
    if (!validateAt(memory, size, cap, ch)) return false;
    base_ = memory;
    capacity_ = cap;
    channels_ = ch;
    regionSize_ = size;
    // The 8-byte-per-channel table sits between the header and the samples.
    dataOffset_ = off_->channelTable + 8 * static_cast<uint64_t>(ch);
    return true;
}

ReaderSlot* ShmMultiReaderRingBuffer::cursor(int i) const {
    return reinterpret_cast<ReaderSlot*>(base_ + off_->readers + static_cast<uint64_t>(i) * sizeof(ReaderSlot));
}

bool ShmMultiReaderRingBuffer::lock() {
    if (!base_) return false;
    auto* word = reinterpret_cast<uint32_t*>(base_ + off_->lockWord);
    for (int series = 0; series < kLockSeries; ++series) {
        for (int i = 0; i < kLockSpinsPerSeries; ++i) {
            uint32_t expected = 0;
            // Acquire on success pairs with the release store in unlock, so the positions and data
            // written by the last holder are visible here.
            if (__atomic_compare_exchange_n(word, &expected, 1u, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
                return true;
        }
        sched_yield();
    }
    // After every attempt fails, the caller treats the operation as failed instead of blocking the
    // audio thread.
    return false;
}

void ShmMultiReaderRingBuffer::unlock() {
    if (base_) __atomic_store_n(reinterpret_cast<uint32_t*>(base_ + off_->lockWord), 0u, __ATOMIC_RELEASE);
}

void ShmMultiReaderRingBuffer::clearStaleLock() {
    // This needs no ownership check: under the bus lock a nonzero word can only be stale.
    if (base_ && ld<uint32_t>(base_ + off_->lockWord) != 0) unlock();
}

int ShmMultiReaderRingBuffer::activeReaderCount() const {
    if (!base_) return 0;
    int n = 0;
    // The count is taken without the ring lock, so it is a snapshot.
    for (int i = 0; i < busfmt::kRingReaders; ++i) n += ld<uint8_t>(&cursor(i)->active) != 0;
    return n;
}

void ShmMultiReaderRingBuffer::reset() {
    // reset does not take the ring lock itself; the caller must hold it.
    if (!base_) return;
    setHeadPosition(0);
    setTailPosition(0);
    // Access times are kept: an abandoned reader must still age out after a reset.
    for (int i = 0; i < busfmt::kRingReaders; ++i) {
        ReaderSlot* c = cursor(i);
        if (ld<uint8_t>(&c->active)) st<uint64_t>(&c->readPosition, 0);
    }
}

ShmMultiReaderRingBuffer::Positions ShmMultiReaderRingBuffer::synchronize(uint32_t now) {
    const uint64_t cap = capacity_;
    uint64_t head = getHeadPosition();
    uint64_t tail = getTailPosition();
    // Either position out of range means the ring was written by someone else, and trusting it
    // would index outside the data.
    if (head >= cap || tail >= cap) {  // positions written by someone else: start over
        reset();
        return {0, 0};
    }
    const uint64_t used = ringDistance(head, tail, cap);
    bool anyActive = false, anyRecent = false;
    uint64_t farthest = 0;
    for (int i = 0; i < busfmt::kRingReaders; ++i) {
        ReaderSlot* c = cursor(i);
        if (!ld<uint8_t>(&c->active)) continue;
        anyActive = true;
        const uint64_t p = ld<uint64_t>(&c->readPosition);
        if (p >= cap) continue;
        // The unsigned 32-bit difference keeps ages correct across clock wraparound.
        if (static_cast<uint32_t>(now - ld<uint32_t>(&c->lastAccess)) > busfmt::kReaderRecentSec) continue;
        const uint64_t d = ringDistance(head, p, cap);
        // A cursor outside the held frames neither blocks the writer nor counts as recent.
        if (d > used) continue;  // outside the held frames: its data is gone, it holds nothing back
        anyRecent = true;
        farthest = std::max(farthest, d);
    }
    if (!anyActive) {
        // With no active reader, the tail jumps to the head, discarding frames nobody reads.
        setTailPosition(head);
        return {head, head};
    }
    if (anyRecent) {
        // Example: capacity 100, head 30, recent cursors at 90 (distance 40) and 20 (distance 10).
        // The tail becomes (30 + 100 - 40) % 100 = 90. Active cursors that are all stale leave the
        // tail where it was.
        tail = (head + cap - farthest) % cap;  // the recent cursor farthest behind, in ring order
        setTailPosition(tail);
    }
    const uint64_t lag = ringDistance(head, tail, cap);
    // Past 90% full, the ring is kept only if some held cursor sits more than a tenth of capacity
    // ahead of the tail. Otherwise every reader is stuck near the tail and the ring is emptied.
    // Example: capacity 1000, lag 950, one cursor 50 past the tail leads to a reset.
    if (lag <= cap * 90 / 100) return {head, tail};
    for (int i = 0; i < busfmt::kRingReaders; ++i) {
        ReaderSlot* c = cursor(i);
        if (!ld<uint8_t>(&c->active)) continue;
        const uint64_t p = ld<uint64_t>(&c->readPosition);
        if (p >= cap || ringDistance(head, p, cap) > lag) continue;
        if (ringDistance(p, tail, cap) > cap / 10) return {head, tail};
    }
    reset();
    return {0, 0};
}

int ShmMultiReaderRingBuffer::findCursor(const std::string& readerId) const {
    for (int i = 0; i < busfmt::kRingReaders; ++i) {
        const ReaderSlot* c = cursor(i);
        if (ld<uint8_t>(&c->active) && idMatches(c->readerId, readerId)) return i;
    }
    return -1;
}

int ShmMultiReaderRingBuffer::createCursor(const std::string& readerId, uint32_t now, uint64_t tail) {
    int idx = -1;
    for (int i = 0; i < busfmt::kRingReaders && idx < 0; ++i)
        if (!ld<uint8_t>(&cursor(i)->active)) idx = i;
    if (idx < 0) {
        // When all 32 cursors are active, the shared counter evicts one in rotation.
        auto* counter = reinterpret_cast<uint32_t*>(base_ + off_->evictionCounter);
        idx = static_cast<int>(__atomic_fetch_add(counter, 1u, __ATOMIC_RELAXED) % busfmt::kRingReaders);
    }
    ReaderSlot* c = cursor(idx);
    st<uint64_t>(&c->readPosition, tail);
    st<uint32_t>(&c->lastAccess, now);
    // The id is zero-padded into 64 bytes, so the stored id always ends in NUL.
    char id[busfmt::kStringBytes] = {};
    std::memcpy(id, readerId.data(), std::min(readerId.size(), busfmt::kStringMaxChars));
    std::memcpy(c->readerId, id, sizeof id);
    // The active flag is set last, after position, time and id.
    st<uint8_t>(&c->active, 1);
    return idx;
}

bool ShmMultiReaderRingBuffer::write(const TvAudioBuffer& block) {
    const int frames = block.numSamples;
    if (!base_ || frames <= 0 || block.numChannels < 0 ||
        block.channelPtrs.size() < static_cast<std::size_t>(block.numChannels))
        return false;
    if (!lock()) return false;
    // synchronize first, so free space is measured from the tail of the slowest recent reader.
    const Positions at = synchronize(clock_());
    const uint64_t cap = capacity_;
    const uint64_t head = at.head, tail = at.tail;
    const uint64_t freeFrames = cap - 1 - ringDistance(head, tail, cap);
    // Writes are all or nothing: a short ring leaves head and data untouched.
    if (freeFrames < static_cast<uint64_t>(frames)) {
        unlock();
        return false;
    }
    const uint64_t n = static_cast<uint64_t>(frames);
    // Example: capacity 10, head 8, 5 frames. 2 frames go to positions 8 and 9, 3 go to positions
    // 0 to 2, and the head becomes 3.
    const uint64_t first = std::min(n, cap - head);
    // Ring channels beyond the block's count keep their old samples; block channels beyond the
    // ring's count are dropped.
    const int chans = std::min(block.numChannels, channels_);
    for (int c = 0; c < chans; ++c) {
        float* dst = getChannelData(c);
        const float* src = block.channelPtrs[static_cast<std::size_t>(c)];
        std::memcpy(dst + head, src, first * sizeof(float));
        std::memcpy(dst, src + first, (n - first) * sizeof(float));
    }
    setHeadPosition((head + n) % cap);
    unlock();
    return true;
}

bool ShmMultiReaderRingBuffer::readForPlugin(const std::string& readerId, TvAudioBuffer& out) {
    // True only for a full, non-empty block; a short ring gives 0 frames and false.
    return readFrames(readerId, out, false) == out.numSamples && out.numSamples > 0;
}

int ShmMultiReaderRingBuffer::readLatestForPlugin(const std::string& readerId, TvAudioBuffer& out) {
    return readFrames(readerId, out, true);
}

int ShmMultiReaderRingBuffer::readFrames(const std::string& readerId, TvAudioBuffer& out, bool partial) {
    const int frames = out.numSamples;
    if (!base_ || frames <= 0 || out.numChannels < 0 ||
        out.channelPtrs.size() < static_cast<std::size_t>(out.numChannels))
        return -1;
    if (!lock()) return -1;
    const uint32_t now = clock_();
    Positions at = synchronize(now);
    const uint64_t cap = capacity_;
    int idx = findCursor(readerId);
    if (idx < 0) {
        idx = createCursor(readerId, now, at.tail);
        // A second synchronize makes the positions account for the cursor just created.
        at = synchronize(now);
    }
    ReaderSlot* c = cursor(idx);
    st<uint32_t>(&c->lastAccess, now);
    const uint64_t head = at.head, tail = at.tail;
    uint64_t pos = ld<uint64_t>(&c->readPosition);
    // A cursor past the held range, or out of range, is moved to the tail.
    if (pos >= cap || ringDistance(head, pos, cap) > ringDistance(head, tail, cap)) {
        pos = tail;  // our frames were overwritten while we were away: start again at the tail
        st<uint64_t>(&c->readPosition, pos);
    }
    const uint64_t wanted = static_cast<uint64_t>(frames);
    const uint64_t there = ringDistance(head, pos, cap);
    // A whole-block read with too few frames returns 0 and moves nothing but lastAccess.
    if (there < wanted && !partial) {
        unlock();
        return 0;
    }
    // A partial read ends the block with the frames there are; silence comes before them.
    const uint64_t n = std::min(there, wanted);
    // Example: 256 wanted, 100 there gives 156 samples of silence and then the 100 frames.
    const uint64_t lead = wanted - n;
    const uint64_t first = std::min(n, cap - pos);
    // Output channels beyond the ring's count are left untouched.
    const int chans = std::min(out.numChannels, channels_);
    for (int ch = 0; ch < chans; ++ch) {
        const float* src = getChannelData(ch);
        float* dst = out.channelPtrs[static_cast<std::size_t>(ch)];
        std::memset(dst, 0, lead * sizeof(float));
        std::memcpy(dst + lead, src + pos, first * sizeof(float));
        std::memcpy(dst + lead + first, src, (n - first) * sizeof(float));
    }
    // The cursor advances only by the frames actually copied.
    st<uint64_t>(&c->readPosition, (pos + n) % cap);
    st<uint32_t>(&c->lastAccess, now);
    unlock();
    return static_cast<int>(n);
}

uint64_t ShmMultiReaderRingBuffer::availableToReadForPlugin(const std::string& readerId) {
    if (!base_ || !lock()) return 0;
    const uint32_t now = clock_();
    Positions at = synchronize(now);
    int idx = findCursor(readerId);
    if (idx < 0) {
        idx = createCursor(readerId, now, at.tail);
        at = synchronize(now);
    }
    ReaderSlot* c = cursor(idx);
    st<uint32_t>(&c->lastAccess, now);
    const uint64_t cap = capacity_;
    const uint64_t head = at.head, tail = at.tail;
    uint64_t pos = ld<uint64_t>(&c->readPosition);
    // This is the same repositioning as readFrames, so the count matches what the next read sees.
    if (pos >= cap || ringDistance(head, pos, cap) > ringDistance(head, tail, cap)) {
        pos = tail;
        st<uint64_t>(&c->readPosition, pos);
    }
    const uint64_t available = ringDistance(head, pos, cap);
    unlock();
    return available;
}

unsigned ShmMultiReaderRingBuffer::cleanupInactiveReaders(unsigned maxIdleSec) {
    if (!base_ || !lock()) return 0;
    const uint32_t now = clock_();
    unsigned dropped = 0;
    for (int i = 0; i < busfmt::kRingReaders; ++i) {
        ReaderSlot* c = cursor(i);
        if (!ld<uint8_t>(&c->active)) continue;
        // The idle check uses the same wraparound-safe unsigned age as synchronize.
        if (static_cast<uint32_t>(now - ld<uint32_t>(&c->lastAccess)) <= maxIdleSec) continue;
        st<uint8_t>(&c->active, 0);
        std::memset(c->readerId, 0, sizeof c->readerId);
        ++dropped;
    }
    // A synchronize after dropping lets the tail advance past frames only the dropped cursors
    // held.
    if (dropped) synchronize(now);
    unlock();
    return dropped;
}

unsigned ShmMultiReaderRingBuffer::dropCursors(const std::function<bool(const std::string& readerId)>& orphan) {
    if (!base_ || !lock()) return 0;
    unsigned dropped = 0;
    for (int i = 0; i < busfmt::kRingReaders; ++i) {
        ReaderSlot* c = cursor(i);
        if (!ld<uint8_t>(&c->active)) continue;
        char id[busfmt::kStringBytes];
        std::memcpy(id, c->readerId, sizeof id);
        // The terminator is forced because another process may have left the stored id without
        // one. `orphan` runs with the ring lock held.
        id[busfmt::kStringMaxChars] = '\0';
        if (!orphan(std::string(id))) continue;
        st<uint8_t>(&c->active, 0);
        std::memset(c->readerId, 0, sizeof c->readerId);
        ++dropped;
    }
    if (dropped) synchronize(clock_());
    unlock();
    return dropped;
}

bool ShmMultiReaderRingBuffer::releaseReader(const std::string& readerId) {
    if (!base_ || !lock()) return false;
    const int idx = findCursor(readerId);
    // Only the flag is cleared; findCursor and synchronize ignore inactive cursors, so the stale
    // id left behind is harmless.
    if (idx >= 0) st<uint8_t>(&cursor(idx)->active, 0);
    unlock();
    return idx >= 0;
}

bool ShmMultiReaderRingBuffer::releaseAllReaders() {
    if (!base_ || !lock()) return false;
    // Active flags are cleared without touching positions or ids.
    for (int i = 0; i < busfmt::kRingReaders; ++i) st<uint8_t>(&cursor(i)->active, 0);
    unlock();
    return true;
}
