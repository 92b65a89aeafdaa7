/*
 * Manages one process's view of the sharing bus, a per-user shared segment holding a header, 16
 * instance slots, a lock-owner word and one ring region per slot. initialize maps the segment
 * under a start-up file lock and either adopts the live layout or lays out a fresh header. Every
 * later read or write of slots and rings happens under the bus lock, which is this manager's mutex
 * plus a flock held by the process. Instances claim a slot, refresh its heartbeat, publish
 * requests and place their ring in the slot's region. RingView entries cache the rings this
 * instance has attached to. Mappings are registered with the bus fault guard, and healSegment maps
 * the segment again after the guard reports lost pages or the file is found shorter than the
 * mapping.
 */
#include "sharing/SharedMemoryManager.h"

#include "engine/TvAudioBuffer.h"
#include "sharing/BusFaultGuard.h"
#include "sharing/Logger.h"

#include <boost/interprocess/permissions.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>

namespace bip = boost::interprocess;

namespace {

const char* const kCategory = "SharedMemoryManager";
const char* const kLockDir = "/dev/shm/";  // where the system keeps the shared segments

// The first try is immediate, so at most 50 sleeps of 10 ms follow, about half a second before
// giving up.
constexpr int kBusLockAttempts = 51;       // registration and reader clean-up
constexpr long kBusLockRetryNs = 10000000;  // 10 ms
constexpr int kInitLockAttempts = 2500;     // 2 ms apart: a start-up never waits more than 5 s
constexpr long kInitLockRetryNs = 2000000;

// Any process may write any field of the segment at any moment, so each field is read or written
// once, through these untorn atomic accesses. stRelease also orders every earlier store before the
// flag or word it publishes.
template <class T>
inline T ld(const void* p) {
    return __atomic_load_n(static_cast<const T*>(p), __ATOMIC_RELAXED);
}
template <class T>
inline void st(void* p, T v) {
    __atomic_store_n(static_cast<T*>(p), v, __ATOMIC_RELAXED);
}
template <class T>
inline void stRelease(void* p, T v) {
    __atomic_store_n(static_cast<T*>(p), v, __ATOMIC_RELEASE);
}

void sleepNs(long ns) {
    timespec ts{0, ns};
    // nanosleep writes the time still left into ts, so a signal only shortens the current sleep
    // and the loop sleeps the rest.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
}

// Bounded copy of a 64-byte slot string.
std::string boundedString(const char* field) {
    char local[busfmt::kStringBytes];
    // The field is copied before use so it is read only once. The forced NUL at byte 63 keeps a
    // field that a peer left unterminated from running past 64 bytes.
    std::memcpy(local, field, sizeof local);
    local[busfmt::kStringMaxChars] = '\0';
    return std::string(local);
}

// Exact comparison of a 64-byte slot string with `s`, without allocating.
bool fieldEquals(const char* field, const std::string& s) {
    // A string longer than 63 characters can never be stored in a field, so it never matches.
    if (s.size() > busfmt::kStringMaxChars) return false;
    char local[busfmt::kStringBytes];
    std::memcpy(local, field, sizeof local);
    // Both the prefix and the terminator right after it must match, so a field holding "abc" does
    // not equal "ab".
    return std::memcmp(local, s.data(), s.size()) == 0 && local[s.size()] == '\0';
}

// Writes the first 63 characters of `s` and zero-fills the field, so the last byte is always 0.
void writeField(char* field, const std::string& s) {
    char local[busfmt::kStringBytes] = {};
    std::memcpy(local, s.data(), std::min(s.size(), busfmt::kStringMaxChars));
    std::memcpy(field, local, sizeof local);
}

// Checks that an object of the bus belongs to the current user and is private to them.
void requireOwnedByUser(int fd, const std::string& what) {
    struct stat st{};
    // Both checks run on the descriptor already open, so what is checked is the object that will
    // be used, not whatever the path names later.
    if (fstat(fd, &st) != 0) throw std::runtime_error("cannot stat " + what + ": " + std::strerror(errno));
    if (st.st_uid != geteuid()) throw std::runtime_error(what + " belongs to another user");
    // Group or other permission bits are stripped down to 0600 instead of being refused; only an
    // object owned by another uid, or one that cannot be restricted, is rejected.
    if ((st.st_mode & 077) != 0 && fchmod(fd, 0600) != 0)
        throw std::runtime_error("cannot restrict " + what + ": " + std::strerror(errno));
}

int openLockFile(const std::string& path) {
    // O_NOFOLLOW refuses a symbolic link at the path, and the S_ISREG check below refuses
    // directories, FIFOs and devices. A newly created file starts at 0600.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw std::runtime_error(path + " is not a lock file");
    }
    try {
        requireOwnedByUser(fd, path);
    } catch (...) {
        ::close(fd);
        throw;
    }
    return fd;
}

// Start-ups and re-mappings of this module's managers run one at a time.
std::mutex& processStartUpMutex() {
    // This one mutex is shared by every manager in the module, because it is a function-local
    // static.
    static std::mutex m;
    return m;
}

// Closes its descriptor at scope exit, which also releases any flock taken on it; -1 means nothing
// to close.
struct FdCloser {
    int fd = -1;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);  // closing drops the flock as well
    }
};

} // namespace

SharedMemoryManager::SharedMemoryManager(long long size, const char* name, RingLayout layout)
    : size_(size), baseName_(name ? name : ""), layout_(layout) {
    // Names carry the effective uid, so users never share a bus: base "bus" under uid 1000 gives
    // segment "bus_1000", lock file "/dev/shm/bus_1000_mutex" and start-up lock
    // "/dev/shm/bus_1000_init".
    segmentName_ = userSegmentName(baseName_);
    mutexName_ = segmentName_ + "_mutex";
    busLockPath_ = std::string(kLockDir) + mutexName_;
    initLockPath_ = std::string(kLockDir) + segmentName_ + "_init";
    pid_ = static_cast<uint32_t>(getpid());
    // Each cache entry gets a ring object built with this manager's layout and clock; none is
    // attached until a ring is found or created.
    for (RingView& v : ringCache) v.ring = ShmMultiReaderRingBuffer(layout_, clock_);
}

SharedMemoryManager::~SharedMemoryManager() {
    // The Access covers the whole teardown. unregisterPluginPresence gives up the slot and empties
    // the own ring; its exceptions are swallowed because a destructor must not throw.
    const busguard::Access access;
    try {
        unregisterPluginPresence();
    } catch (...) {
    }
    // The views left over (cursors in other instances' rings) are released only when the lock can
    // be had. closeAll runs in either case, and it unmaps without touching the segment.
    if (base_ && lockBusWithRetries()) {
        for (RingView& v : ringCache)
            if (v.used) releaseView(v);
        unlockBus();
    }
    closeAll();
}

std::string SharedMemoryManager::userSegmentName(const std::string& baseName) {
    return baseName + "_" + std::to_string(static_cast<unsigned long>(geteuid()));
}

uint64_t SharedMemoryManager::ringRegionOffset(long long segmentSize, int slot) {
    // Out-of-range input gives 0. For a 1 MiB segment, slot 2 gives 6208 + 2 × 65088 = 136384.
    if (segmentSize <= 0 || slot < 0 || slot >= static_cast<int>(busfmt::kBusMaxPlugins)) return 0;
    return busfmt::ringRegionOffset(static_cast<uint64_t>(segmentSize), slot);
}

void SharedMemoryManager::setClock(BusClockFn clock) {
    clock_ = clock ? clock : busNowSeconds;
    // Every cached ring object is rebuilt so that it reads access times from the new clock.
    for (RingView& v : ringCache) v.ring = ShmMultiReaderRingBuffer(layout_, clock_);
}

void SharedMemoryManager::setPluginId(const std::string& id) { pluginId_ = id; }

void SharedMemoryManager::setHostId(const std::string& id) {
    const busguard::Access access;
    // The id is cut to 63 characters, so fieldEquals against the stored field matches in
    // healOwnSlot and scanForOtherPlugins.
    hostId_ = id.substr(0, busfmt::kStringMaxChars);
    if (PluginInfo* s = ownSlot()) writeField(s->hostId, hostId_);
}

void SharedMemoryManager::setDisplayName(const std::string& name) {
    const busguard::Access access;
    // The name is written only while the own slot still carries this instance's id, so a slot
    // taken over by another instance is left alone.
    if (PluginInfo* s = ownSlot()) writeField(s->displayName, name);
}

// ---------------------------------------------------------------------------------------------
// Start-up

void SharedMemoryManager::initialize() {
    std::lock_guard<std::mutex> guard(processStartUpMutex());
    // The process mutex is taken first, so a second call during or after a successful start-up
    // finds base_ set and returns at once.
    if (base_) return;
    try {
        try {
            // The lower bound makes our own size pass the layout check that others apply. The
            // upper bound comes from layoutSize being a 32-bit header field.
            if (size_ < static_cast<long long>(busfmt::kMinLayoutSize) || size_ > 0xFFFFFFFFLL)
                throw std::runtime_error("segment size out of range");

            // Start-ups of all processes run one at a time; the lock dies with its holder.
            FdCloser initLock{openLockFile(initLockPath_)};
            bool locked = false;
            // Non-blocking tries, 2 ms apart, are used so the wait stays bounded even if a stuck
            // holder keeps the lock.
            for (int i = 0; i < kInitLockAttempts && !locked; ++i) {
                if (flock(initLock.fd, LOCK_EX | LOCK_NB) == 0)
                    locked = true;
                else
                    sleepNs(kInitLockRetryNs);
            }
            if (!locked) throw std::runtime_error("start-up lock busy");

            // The segment is never removed: another process may have it mapped.
            bip::permissions perm;
            perm.set_permissions(0600);
            bip::shared_memory_object shm(bip::open_or_create, segmentName_.c_str(), bip::read_write, perm);
            const int fd = shm.get_mapping_handle().handle;
            requireOwnedByUser(fd, "segment " + segmentName_);
            struct stat info{};
            if (fstat(fd, &info) != 0) throw std::runtime_error("cannot stat segment");
            // A larger segment is left as it is and only its first size_ bytes are mapped.
            if (info.st_size < size_) shm.truncate(size_);  // grow only: shrinking would fault other mappings
            bip::mapped_region region(shm, bip::read_write, 0, static_cast<std::size_t>(size_));

            // The descriptor and mapping are moved into the members only after every step above
            // has succeeded. A throw before that point leaves the locals to close and unmap
            // themselves, with members untouched.
            const int lockFd = openLockFile(busLockPath_);
            shm_.swap(shm);
            region_.swap(region);
            busLockFd_ = lockFd;
            base_ = static_cast<uint8_t*>(region_.get_address());
            mappedSize_ = region_.get_size();
            header_ = reinterpret_cast<SharedMemoryHeader*>(base_);
            slots_ = reinterpret_cast<PluginInfo*>(base_ + busfmt::kSlotsOffset);

            // The mapping is registered with the guard before anything reads it, so a fault from a
            // peer shrinking the file is already caught on the first access.
            guardTicket_ = busguard::protect(base_, static_cast<std::size_t>(mappedSize_), shm_.get_mapping_handle().handle);
            if (guardTicket_ < 0) throw std::runtime_error("cannot guard the bus mapping");
            const busguard::Access access;  // from here on the mapping is touched

            // The header is checked and laid out under the bus lock, so a concurrent heal or
            // registration in another process never sees a half-written header.
            if (!lockBusWithRetries()) throw std::runtime_error("bus lock busy");
            std::string error;
            if (!adoptOrLayOutLocked(error)) {
                unlockBus();
                throw std::runtime_error(error);
            }
            unlockBus();
        } catch (const std::exception& e) {
            Logger::log(Logger::Error, std::string("[SharedMem] Exception: ") + e.what(), kCategory);
            throw;
        }
    } catch (const std::exception& e) {
        Logger::log(Logger::Error, std::string("[SharedMem] Erreur d'initialisation: ") + e.what(), kCategory);
        closeAll();
        throw;
    }
    Logger::log(Logger::Info, "[SharedMem] Memoire partagee initialisee", kCategory);
}

bool SharedMemoryManager::adoptOrLayOutLocked(std::string& error) {
    // Requires the bus lock. The result is that layoutSize_ is set, or error is filled and false
    // returned.
    const uint32_t t = now();
    const bool headerValid = ld<uint32_t>(&header_->magic) == busfmt::kBusMagic &&
                             ld<uint32_t>(&header_->version) == busfmt::kBusVersion &&
                             ld<uint32_t>(&header_->maxPlugins) == busfmt::kBusMaxPlugins;
    bool anyFresh = false;
    for (int i = 0; headerValid && i < static_cast<int>(busfmt::kBusMaxPlugins); ++i) {
        const PluginInfo* s = slotAt(i);
        if (ld<uint8_t>(&s->active) &&
            static_cast<uint32_t>(t - ld<uint32_t>(&s->lastHeartbeat)) <= busfmt::kKeepMaxAgeSec)
            anyFresh = true;
    }
    // A live bus keeps the layout it was started with, also one of another size left by an older
    // build: its regions are where its instances placed them. A layout whose regions cannot hold the
    // smallest ring, or that reaches past the end of the segment, is no instance's: corruption.
    uint64_t layout = 0;
    if (headerValid && anyFresh) {
        const uint32_t announced = ld<uint32_t>(&header_->layoutSize);
        // An announced 0 stands for the 1 MiB layout.
        layout = announced == 0 ? busfmt::kLegacySegmentSize : announced;
        struct stat info{};
        // A failed fstat gives a file size of 0, which makes every announced layout too large and
        // so leads to a fresh layout.
        const uint64_t fileSize = fstat(shm_.get_mapping_handle().handle, &info) == 0 && info.st_size > 0
                                      ? static_cast<uint64_t>(info.st_size)
                                      : 0;
        // With slots and regions of 3264 bytes the smallest acceptable layout is 6208 + 16 × 3264
        // = 58432 bytes, so an announced 40000 is treated as corruption and the bus is laid out
        // afresh.
        if (layout < busfmt::kMinLayoutSize || layout > fileSize) layout = 0;
    }
    if (layout == 0) {
        // Nobody is live, or the header is not a bus's: start the bus afresh in place, laid out for
        // our size (live instances claim a slot again). The ring regions are written by their owners
        // when they place a ring; until then no slot names a ring, so nothing in them is read.
        std::memset(base_, 0, static_cast<std::size_t>(busfmt::kRingAreaOffset));
        st<uint32_t>(&header_->magic, busfmt::kBusMagic);
        st<uint32_t>(&header_->version, busfmt::kBusVersion);
        st<uint32_t>(&header_->maxPlugins, busfmt::kBusMaxPlugins);
        // The layout announced is our mapped size, which later start-ups then adopt while any slot
        // stays fresh.
        st<uint32_t>(&header_->layoutSize, static_cast<uint32_t>(mappedSize_));
        layoutSize_ = mappedSize_;
        return true;
    }
    // A live layout whose regions reach past our mapping cannot be used, so initialize throws. Our
    // own size is never larger than the file, so the bus is left as it is.
    if (layout > mappedSize_) {
        error = "live bus laid out for " + std::to_string(layout) + " bytes, more than the " +
                std::to_string(mappedSize_) + " mapped";
        return false;
    }
    layoutSize_ = layout;
    return true;
}

bool SharedMemoryManager::healSegment() {
    const busguard::Access access;
    if (!base_) return false;
    const int fd = shm_.get_mapping_handle().handle;
    struct stat info{};
    // The mapping is healed when the guard marked it lost, when the file has become shorter than
    // the mapping, or when an earlier attempt was put off. The result is true only when a new
    // mapping went in.
    const bool shrunk = fstat(fd, &info) == 0 && static_cast<uint64_t>(info.st_size) < mappedSize_;
    if (!remapPending_ && !busguard::lost(guardTicket_) && !shrunk) return false;

    // Every lock is tried once, never waited for: a start-up of another instance on the host's main
    // thread must not wait behind a heal. Busy, the next tick heals.
    remapPending_ = true;
    std::unique_lock<std::mutex> startUp(processStartUpMutex(), std::try_to_lock);
    if (!startUp.owns_lock()) return false;
    FdCloser initLock;
    try {
        initLock.fd = openLockFile(initLockPath_);
    } catch (const std::exception&) {
        return false;
    }
    if (flock(initLock.fd, LOCK_EX | LOCK_NB) != 0) return false;  // a start-up runs
    // No operation of this manager runs meanwhile (the audio thread's tries fail and skip).
    std::unique_lock<std::mutex> local(busLocalMutex_, std::try_to_lock);
    // The local bus mutex held for the rest of the function keeps this manager's other operations
    // out: their try-locks fail and they skip.
    if (!local.owns_lock()) return false;
    // The bus lock before the new mapping goes in: the header is checked under it right after.
    if (flock(busLockFd_, LOCK_EX | LOCK_NB) != 0) return false;
    // Cleared before the new mapping goes in: a fault after it marks the mapping again.
    busguard::clearLost(guardTicket_);
    // The file is grown back to our size before mapping it again. A failed fstat or ftruncate
    // gives up the flock and leaves the retry to the next tick.
    if (fstat(fd, &info) != 0 || (info.st_size < size_ && ftruncate(fd, static_cast<off_t>(size_)) != 0)) {  // grow only
        flock(busLockFd_, LOCK_UN);
        return false;
    }
    // MAP_FIXED at the same address replaces the guard's zero pages in place, so base_, header_,
    // slots_ and attached rings keep valid pointers.
    void* p = mmap(base_, static_cast<std::size_t>(mappedSize_), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0);
    if (p != static_cast<void*>(base_)) {
        // A failed fixed mapping may have left a hole: private zero pages keep the addresses valid.
        mmap(base_, static_cast<std::size_t>(mappedSize_), PROT_READ | PROT_WRITE,
             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        flock(busLockFd_, LOCK_UN);
        return false;
    }
    // The owner word is only claimed now, from the new mapping. The flock above was taken
    // directly, so a word written into the old zero pages would have been lost.
    claimBusLockOwner();
    const uint64_t before = layoutSize_;
    std::string error;
    // A layoutSize_ of 0 gives a region stride of 0, so every ring lookup and creation fails until
    // a later heal finds a usable bus.
    if (!adoptOrLayOutLocked(error)) layoutSize_ = 0;  // no ring until a bus we can use
    // Only the file lock is given up here; the local mutex is released when `local` goes out of
    // scope.
    unlockBusFile();
    remapPending_ = false;
    if (layoutSize_ != before)
        for (RingView& v : ringCache) forgetView(v);  // regions moved: every view is found afresh
    if (!error.empty()) Logger::log(Logger::Error, "[SharedMem] " + error, kCategory);
    return true;
}

bool SharedMemoryManager::keepGuarded() {
    // Without a ticket no mapping is registered, so there is nothing to keep in front.
    if (guardTicket_ < 0) return true;
    // Said once while it lasts: the tick repeats the check every second.
    static std::atomic<bool> refused{false};
    const bool ok = busguard::ensure();
    if (!ok && !refused.exchange(true))
        Logger::log(Logger::Error, "[SharedMem] the bus fault guard cannot be put back in front of SIGBUS", kCategory);
    if (ok) refused.store(false);
    return ok;
}

void SharedMemoryManager::closeAll() {
    for (RingView& v : ringCache) forgetView(v);
    // The guard ticket is released before the region is unmapped, so no fault handler can still
    // map zero pages over addresses that are about to be freed.
    busguard::release(guardTicket_);
    guardTicket_ = -1;
    slotIndex_ = -1;
    base_ = nullptr;
    header_ = nullptr;
    slots_ = nullptr;
    mappedSize_ = 0;
    layoutSize_ = 0;
    bip::mapped_region().swap(region_);
    bip::shared_memory_object().swap(shm_);
    if (busLockFd_ >= 0) ::close(busLockFd_);
    busLockFd_ = -1;
}

// ---------------------------------------------------------------------------------------------
// Bus lock: flock on a file beside the segment (released by the kernel when its holder dies) and an
// in-process mutex, since the flock belongs to the open file shared by this manager's threads.

bool SharedMemoryManager::tryLockBus() {
    // The in-process mutex is taken before the flock, and a failed flock gives the mutex back, so
    // both are held or neither. Neither call blocks, so the audio thread may try.
    if (!base_ || busLockFd_ < 0) return false;
    if (!busLocalMutex_.try_lock()) return false;
    if (!tryLockBusFile()) {
        busLocalMutex_.unlock();
        return false;
    }
    return true;
}

bool SharedMemoryManager::tryLockBusFile() {
    if (flock(busLockFd_, LOCK_EX | LOCK_NB) != 0) return false;
    claimBusLockOwner();
    return true;
}

void SharedMemoryManager::claimBusLockOwner() {
    void* owner = base_ + busfmt::kLockOwnerOffset;
    // A nonzero word found right after taking the flock means its last holder died inside the
    // lock: the kernel dropped the flock, but the word was never cleared.
    if (ld<uint32_t>(owner) != 0) recoverFromDeadHolder();
    st<uint32_t>(owner, pid_);
}

bool SharedMemoryManager::lockBusWithRetries() {
    // A failed try is followed by a 10 ms sleep before the next; all 51 failing returns false.
    for (int i = 0; i < kBusLockAttempts; ++i) {
        if (i > 0) sleepNs(kBusLockRetryNs);
        if (tryLockBus()) return true;
    }
    return false;
}

void SharedMemoryManager::unlockBus() {
    unlockBusFile();
    busLocalMutex_.unlock();
}

void SharedMemoryManager::unlockBusFile() {
    // The word is cleared with release ordering before the flock goes, so the next holder reads 0
    // together with every store made under the lock.
    stRelease<uint32_t>(base_ + busfmt::kLockOwnerOffset, 0);
    flock(busLockFd_, LOCK_UN);
}

void SharedMemoryManager::recoverFromDeadHolder() {
    // The previous holder died inside the bus lock: it may have left a slot half written or a ring
    // lock word taken. Runs on whichever thread takes the lock next: no allocation, no log.
    for (int i = 0; i < static_cast<int>(busfmt::kBusMaxPlugins); ++i) {
        PluginInfo* s = slotAt(i);
        // Each string's last byte is forced back to NUL, so a field left half written can still be
        // read as a bounded string.
        st<char>(&s->pluginId[busfmt::kStringMaxChars], '\0');
        st<char>(&s->displayName[busfmt::kStringMaxChars], '\0');
        st<char>(&s->hostId[busfmt::kStringMaxChars], '\0');
        st<char>(&s->targetId[busfmt::kStringMaxChars], '\0');
        st<char>(&s->stopRequesterId[busfmt::kStringMaxChars], '\0');
        // Any nonzero value becomes 1, so readers testing the flag see one of two values.
        st<uint8_t>(&s->active, ld<uint8_t>(&s->active) ? 1 : 0);
        ShmMultiReaderRingBuffer ring(layout_, clock_);
        const uint64_t stride = busfmt::ringRegionStride(layoutSize_);
        const uint64_t off = busfmt::ringRegionOffset(layoutSize_, i);
        // A stale ring lock is cleared only in regions that fit inside the mapping and that attach
        // accepts as holding a ring.
        if (stride && off + stride <= mappedSize_ && ring.attach(base_ + off, stride)) ring.clearStaleLock();
    }
}

// ---------------------------------------------------------------------------------------------
// Slots

PluginInfo* SharedMemoryManager::slotAt(int i) const { return slots_ + i; }

bool SharedMemoryManager::slotCarries(const PluginInfo* slot, const std::string& id) const {
    return fieldEquals(slot->pluginId, id);
}

int SharedMemoryManager::findSlot(const std::string& id) const {
    // An empty id never matches, and only active slots are searched.
    if (!slots_ || id.empty()) return -1;
    for (int i = 0; i < static_cast<int>(busfmt::kBusMaxPlugins); ++i) {
        const PluginInfo* s = slotAt(i);
        if (ld<uint8_t>(&s->active) && slotCarries(s, id)) return i;
    }
    return -1;
}

PluginInfo* SharedMemoryManager::ownSlot() const {
    const int idx = slotIndex_.load();
    if (!slots_ || idx < 0 || idx >= static_cast<int>(busfmt::kBusMaxPlugins)) return nullptr;
    PluginInfo* s = slotAt(idx);
    // The index alone is not enough: once the slot went inactive another instance may have claimed
    // it, so the id must still match.
    return slotCarries(s, pluginId_) ? s : nullptr;
}

const PluginInfo* SharedMemoryManager::getPluginInfo(const std::string& id) const {
    const busguard::Access access;
    const int idx = findSlot(id);
    // The pointer is into the segment, so its fields can change at any time and must be read with
    // the same checks as any bus field.
    return idx >= 0 ? slotAt(idx) : nullptr;
}

std::string SharedMemoryManager::getDisplayName(const std::string& id) const {
    const busguard::Access access;
    const int idx = findSlot(id);
    return idx >= 0 ? boundedString(slotAt(idx)->displayName) : std::string();
}

long long SharedMemoryManager::getWriterSamplePos(const std::string& id) const {
    const int idx = findSlot(id);
    if (idx < 0) return -1;
    const int64_t pos = ld<int64_t>(&slotAt(idx)->writerSamplePos);
    // Negative values, including the -1 that stands for none, all come back as -1.
    return pos < 0 ? -1 : pos;
}

int SharedMemoryManager::getWriterBlockSize(const std::string& id) const {
    const int idx = findSlot(id);
    if (idx < 0) return 0;
    const int32_t n = ld<int32_t>(&slotAt(idx)->writerBlockSize);
    return n < 0 ? 0 : n;
}

bool SharedMemoryManager::registerPluginPresence(bool waitForLock) {
    const busguard::Access access;
    if (!base_) return false;
    // Without waiting, a busy lock simply fails and nothing is logged; only the waiting path logs
    // a timeout.
    if (!waitForLock && !tryLockBus()) return false;
    if (waitForLock && !lockBusWithRetries()) {
        Logger::log(Logger::Error, "[SharedMem] registerPluginPresence: mutex acquisition timed out (zombie?)",
                    kCategory);
        return false;
    }
    const uint32_t t = now();
    const int held = slotIndex_.load();
    // A slot still carrying our id only has its heartbeat refreshed.
    if (held >= 0) {
        PluginInfo* s = slotAt(held);
        if (slotCarries(s, pluginId_)) {
            st<uint32_t>(&s->lastHeartbeat, t);
            // active is stored with release after the heartbeat, so a reader that sees the slot
            // active also sees the new time.
            stRelease<uint8_t>(&s->active, 1);
            unlockBus();
            return true;
        }
        // Another instance took the slot while we were silent: leave it and its region alone.
        if (RingView* v = findView(pluginId_)) forgetView(*v);
        slotIndex_ = -1;
    }
    bool claimed = false;
    // The first inactive slot is claimed; with all 16 active the call returns false.
    for (int i = 0; i < static_cast<int>(busfmt::kBusMaxPlugins) && !claimed; ++i) {
        PluginInfo* s = slotAt(i);
        if (ld<uint8_t>(&s->active)) continue;
        writeField(s->pluginId, pluginId_);
        writeField(s->hostId, hostId_);
        // A display name left by the previous owner is kept; an empty one is replaced by our id
        // until setDisplayName or healOwnSlot writes ours.
        if (ld<char>(&s->displayName[0]) == '\0') writeField(s->displayName, pluginId_);
        // A request or a ring left by the previous owner is not ours: nobody asked us to send,
        // and our ring is placed afresh by our own set-up.
        stRelease<uint16_t>(&s->targetRequested, 0);
        writeField(s->targetId, std::string());
        st<uint64_t>(&s->ringCapacity, 0);
        st<int32_t>(&s->ringChannels, 0);
        st<uint64_t>(&s->ringRequiredSize, 0);
        st<int64_t>(&s->writerSamplePos, -1);
        st<int32_t>(&s->writerBlockSize, 0);
        st<uint32_t>(&s->lastHeartbeat, t);
        // The slot becomes visible only after every field above has been written.
        stRelease<uint8_t>(&s->active, 1);
        slotIndex_ = i;
        claimed = true;
    }
    unlockBus();
    return claimed;
}

bool SharedMemoryManager::healOwnSlot(const std::string& displayName) {
    const busguard::Access access;
    // Without a slot, a mapping or the lock, the call still returns true: only a ring known to be
    // missing or overwritten asks the caller to place it again.
    if (!base_ || slotIndex_.load() < 0 || !lockBusWithRetries()) return true;
    bool ringOk = true;
    if (PluginInfo* s = ownSlot()) {
        if (!fieldEquals(s->hostId, hostId_)) writeField(s->hostId, hostId_);
        // The stored field holds at most 63 characters, so the comparison uses the name cut to
        // that length; otherwise a long name would be rewritten on every call.
        if (!displayName.empty() && !fieldEquals(s->displayName, displayName.substr(0, busfmt::kStringMaxChars)))
            writeField(s->displayName, displayName);
        // targetId and stopRequesterId can be written by other instances, so their terminators are
        // forced back.
        st<char>(&s->targetId[busfmt::kStringMaxChars], '\0');
        st<char>(&s->stopRequesterId[busfmt::kStringMaxChars], '\0');
        if (RingView* v = findView(pluginId_)) {
            if (v->slot != slotIndex_.load() || !v->ring.stillValid()) {
                forgetView(*v);  // overwritten: whatever is in the region now is not ours to empty
                ringOk = false;
            } else {
                // The slot's geometry is rewritten from the view, because getRingBufferForPlugin
                // in readers only attaches when the two match.
                if (ld<uint64_t>(&s->ringCapacity) != v->capacity) st<uint64_t>(&s->ringCapacity, v->capacity);
                if (ld<int32_t>(&s->ringChannels) != v->channels) st<int32_t>(&s->ringChannels, v->channels);
                if (ld<uint64_t>(&s->ringRequiredSize) != v->requiredSize)
                    st<uint64_t>(&s->ringRequiredSize, v->requiredSize);
                v->ring.clearStaleLock();
                // A cursor only an instance on the bus may hold: one whose id no active slot
                // carries (overwritten, or left by an instance gone) holds back nothing.
                v->ring.dropCursors([this](const std::string& reader) { return findSlot(reader) < 0; });
            }
        } else {
            ringOk = false;  // no own ring (never placed, or forgotten when the slot was taken afresh)
        }
    }
    unlockBus();
    return ringOk;
}

bool SharedMemoryManager::unregisterPluginPresence() {
    const busguard::Access access;
    // Only a try is made, so teardown never waits on the lock; slotIndex_ is cleared whether the
    // slot was still ours or not.
    if (!base_ || slotIndex_.load() < 0 || !tryLockBus()) return false;
    bool done = false;
    if (PluginInfo* s = ownSlot()) {
        if (RingView* v = findView(pluginId_)) releaseView(*v);  // empty our ring before the slot is free
        stRelease<uint8_t>(&s->active, 0);
        done = true;
    } else if (RingView* v = findView(pluginId_)) {
        forgetView(*v);
    }
    // True is returned only when the slot still carried our id; otherwise the view is just
    // forgotten.
    slotIndex_ = -1;
    unlockBus();
    return done;
}

std::vector<std::string> SharedMemoryManager::scanForOtherPlugins() const {
    const busguard::Access access;
    std::vector<std::string> ids;
    if (!slots_) return ids;
    const uint32_t t = now();
    const int own = slotIndex_.load();
    for (int i = 0; i < static_cast<int>(busfmt::kBusMaxPlugins); ++i) {
        if (i == own) continue;
        const PluginInfo* s = slotAt(i);
        if (!ld<uint8_t>(&s->active)) continue;
        // With t = 100 a heartbeat of 94 gives 6, which is older than 5 seconds, so that slot is
        // skipped.
        if (static_cast<uint32_t>(t - ld<uint32_t>(&s->lastHeartbeat)) > busfmt::kListMaxAgeSec) continue;
        // Only instances reporting the same host id are listed.
        if (!fieldEquals(s->hostId, hostId_)) continue;
        std::string id = boundedString(s->pluginId);
        if (!id.empty()) ids.push_back(std::move(id));
    }
    return ids;
}

void SharedMemoryManager::cleanDeadPlugins(unsigned maxAgeSec) {
    const busguard::Access access;
    if (!tryLockBus()) return;
    const uint32_t t = now();
    const int own = slotIndex_.load();
    for (int i = 0; i < static_cast<int>(busfmt::kBusMaxPlugins); ++i) {
        if (i == own) continue;
        PluginInfo* s = slotAt(i);
        // Only the active flag is cleared; the strings and ring geometry stay until the slot is
        // claimed again. Our own slot is never touched.
        if (ld<uint8_t>(&s->active) && static_cast<uint32_t>(t - ld<uint32_t>(&s->lastHeartbeat)) > maxAgeSec)
            st<uint8_t>(&s->active, 0);
    }
    unlockBus();
}

void SharedMemoryManager::signalReadyToReceive(const std::string& id, bool ready) {
    const busguard::Access access;
    if (!tryLockBus()) return;
    const int idx = findSlot(id);
    if (idx >= 0) {
        PluginInfo* s = slotAt(idx);
        st<uint8_t>(&s->readyToReceive, ready ? 1 : 0);
        // readySince is updated only when the instance becomes ready; becoming not ready leaves
        // the old time.
        if (ready) st<uint32_t>(&s->readySince, now());
    }
    unlockBus();
}

bool SharedMemoryManager::signalSetTarget(const std::string& senderId, const std::string& targetId) {
    const busguard::Access access;
    if (!tryLockBus()) return false;
    const int idx = findSlot(senderId);
    if (idx >= 0) {
        PluginInfo* s = slotAt(idx);
        // The id is written before the flag is published with release, so a reader that sees the
        // flag also sees the id.
        writeField(s->targetId, targetId);
        stRelease<uint8_t>(&s->targetRequested, 1);
    }
    unlockBus();
    // True means the lock was taken, even when no active slot carries senderId.
    return true;
}

bool SharedMemoryManager::checkForTargetRequest(std::string& outId) {
    const busguard::Access access;
    PluginInfo* s = ownSlot();
    // No bus lock is taken here. The acquire load pairs with the release store in signalSetTarget,
    // so the id read next is the one that goes with the flag.
    if (!s || !__atomic_load_n(&s->targetRequested, __ATOMIC_ACQUIRE)) return false;
    outId = boundedString(s->targetId);
    // The flag and the first byte of the id are cleared together.
    static_assert(offsetof(PluginInfo, targetRequested) % 2 == 0, "16-bit store of flag and id");
    stRelease<uint16_t>(&s->targetRequested, 0);
    return true;
}

void SharedMemoryManager::setLatCompEnabled(bool on) {
    const busguard::Access access;
    if (!tryLockBus()) return;
    if (PluginInfo* s = ownSlot()) st<uint8_t>(&s->latCompEnabled, on ? 1 : 0);
    unlockBus();
}

void SharedMemoryManager::broadcastLatCompEnabled(bool on) {
    const busguard::Access access;
    if (!tryLockBus()) return;
    const uint32_t t = now();
    const int own = slotIndex_.load();
    for (int i = 0; i < static_cast<int>(busfmt::kBusMaxPlugins); ++i) {
        if (i == own) continue;
        PluginInfo* s = slotAt(i);
        // Only other instances whose heartbeat is at most 5 seconds old are switched.
        if (ld<uint8_t>(&s->active) &&
            static_cast<uint32_t>(t - ld<uint32_t>(&s->lastHeartbeat)) <= busfmt::kListMaxAgeSec)
            st<uint8_t>(&s->latCompEnabled, on ? 1 : 0);
    }
    unlockBus();
}

bool SharedMemoryManager::readLatCompEnabled() {
    const busguard::Access access;
    if (slotIndex_.load() < 0) return false;
    // The last value read is kept, so a busy lock on the audio thread does not flip the switch.
    if (!tryLockBus()) return lastLatComp_.load();  // busy: keep what we last read
    if (const PluginInfo* s = ownSlot()) lastLatComp_.store(ld<uint8_t>(&s->latCompEnabled) != 0);
    const bool on = lastLatComp_.load();
    unlockBus();
    return on;
}

// ---------------------------------------------------------------------------------------------
// Ring views

SharedMemoryManager::RingView* SharedMemoryManager::findView(const std::string& id) {
    for (RingView& v : ringCache)
        if (v.used && fieldEquals(v.id, id)) return &v;
    return nullptr;
}

SharedMemoryManager::RingView* SharedMemoryManager::newView(const std::string& id) {
    // An id must have 1 to 63 characters so it fits the view's id field with a NUL.
    if (id.empty() || id.size() > busfmt::kStringMaxChars) return nullptr;
    RingView* pick = nullptr;
    for (RingView& v : ringCache)
        if (!v.used) {
            pick = &v;
            break;
        }
    if (!pick) {  // full: the source view used least recently makes room (never the own ring)
        for (RingView& v : ringCache)
            if (!fieldEquals(v.id, pluginId_) && (!pick || v.lastUse < pick->lastUse)) pick = &v;
        // Releasing the evicted view drops our cursor in that source's ring, so the source is not
        // held back by a reader that no longer exists.
        releaseView(*pick);
    }
    std::memset(pick->id, 0, sizeof pick->id);
    std::memcpy(pick->id, id.data(), id.size());
    pick->used = true;
    // lastUse stamps come from an increasing counter, so the lowest stamp marks the view used
    // least recently.
    pick->lastUse = ++useCounter_;
    return pick;
}

void SharedMemoryManager::forgetView(RingView& view) {
    // Only local state changes here; nothing in the segment is written.
    view.used = false;
    view.slot = -1;
    view.capacity = 0;
    view.channels = 0;
    view.requiredSize = 0;
    std::memset(view.id, 0, sizeof view.id);
    view.ring.detach();
}

void SharedMemoryManager::releaseView(RingView& view) {
    if (view.used && base_ && view.ring.stillValid()) {
        view.ring.clearStaleLock();
        const bool own = fieldEquals(view.id, pluginId_);
        if (own) {
            // Only while the region is still ours: our ring is emptied and loses every cursor.
            if (ownSlot() && view.slot == slotIndex_.load() && view.ring.lock()) {
                view.ring.reset();
                view.ring.unlock();
                view.ring.releaseAllReaders();
            }
        } else {
            view.ring.releaseReader(pluginId_);  // a source: only our own cursor goes
        }
    }
    forgetView(view);
}

ShmMultiReaderRingBuffer* SharedMemoryManager::getRingBufferForPlugin(const std::string& id) {
    const int s = findSlot(id);
    RingView* v = findView(id);
    // The caller holds the bus lock. An id with no active slot yields null even when a view is
    // cached.
    if (s < 0) return nullptr;
    const PluginInfo* slot = slotAt(s);
    const uint64_t cap = ld<uint64_t>(&slot->ringCapacity);
    const int32_t ch = ld<int32_t>(&slot->ringChannels);
    const uint64_t req = ld<uint64_t>(&slot->ringRequiredSize);
    // A cached view is reused only while the slot index and all three geometry fields still match
    // and the ring still checks out.
    if (v && v->slot == s && v->capacity == cap && v->channels == ch && v->requiredSize == req &&
        v->ring.stillValid()) {
        v->lastUse = ++useCounter_;
        v->ring.clearStaleLock();
        return &v->ring;
    }
    // Find the ring afresh from the slot's geometry, all of it checked against our own layout.
    if (req == 0 || req != ShmRingBuffer::getRequiredSize(layout_, cap, ch)) return nullptr;
    const uint64_t stride = busfmt::ringRegionStride(layoutSize_);
    const uint64_t off = busfmt::ringRegionOffset(layoutSize_, s);
    // The whole region must lie inside our mapping and hold the ring.
    if (stride == 0 || req > stride || off > mappedSize_ || mappedSize_ - off < stride) return nullptr;
    ShmMultiReaderRingBuffer ring(layout_, clock_);
    // The ring's own header must agree with the slot's capacity and channels.
    if (!ring.attach(base_ + off, stride) || ring.capacity() != cap || ring.numChannels() != ch) return nullptr;
    // A stale view for the same id is released first, which drops our cursor in the old ring.
    if (v) releaseView(*v);
    v = newView(id);
    if (!v) return nullptr;
    v->slot = s;
    v->capacity = cap;
    v->channels = ch;
    v->requiredSize = req;
    v->ring = ring;
    v->ring.clearStaleLock();
    return &v->ring;
}

unsigned long long SharedMemoryManager::ringCapacityThatFits(int channels) const {
    if (!base_) return 0;
    // The result is the capacity in frames that fits one region; 0 without a mapping.
    return ShmRingBuffer::capacityThatFits(layout_, busfmt::ringRegionStride(layoutSize_), channels);
}

bool SharedMemoryManager::createRingBufferForPlugin(const std::string& id, unsigned long long capacityFrames,
                                                    int channels, unsigned long long minFrames) {
    const busguard::Access access;
    if (!base_ || !tryLockBus()) return false;
    if (RingView* v = findView(id)) releaseView(*v);
    std::string error;
    bool ok = false;
    const int s = findSlot(id);
    // Only this instance's own id, in the slot it holds, may place a ring.
    if (s < 0 || id != pluginId_ || s != slotIndex_.load()) {
        error = "[SharedMem] Slot non trouve pour " + id;
    } else {
        const uint64_t stride = busfmt::ringRegionStride(layoutSize_);
        const uint64_t off = busfmt::ringRegionOffset(layoutSize_, s);
        const uint64_t fits = ShmRingBuffer::capacityThatFits(layout_, stride, channels);
        if (stride == 0 || off > mappedSize_ || mappedSize_ - off < stride ||
            (channels >= 1 && channels <= busfmt::kRingMaxChannels &&
             fits < std::max<uint64_t>(busfmt::kRingMinCapacity, minFrames + 1))) {
            error = "[SharedMem] Espace insuffisant pour RingBuffer de " + id;
        } else {
            // A larger request is cut to what the region holds.
            const uint64_t cap = std::min<uint64_t>(capacityFrames, fits);
            PluginInfo* slot = slotAt(s);
            // The geometry is written to the slot before initialize, and readers attach only when
            // slot and ring header agree.
            st<uint64_t>(&slot->ringCapacity, cap);
            st<int32_t>(&slot->ringChannels, channels);
            st<uint64_t>(&slot->ringRequiredSize, ShmRingBuffer::getRequiredSize(layout_, cap, channels));
            ShmMultiReaderRingBuffer ring(layout_, clock_);
            if (ring.initialize(base_ + off, stride, cap, channels)) {
                if (RingView* v = newView(id)) {
                    v->slot = s;
                    v->capacity = cap;
                    v->channels = channels;
                    v->requiredSize = ShmRingBuffer::getRequiredSize(layout_, cap, channels);
                    v->ring = ring;
                    ok = true;
                }
            }
            if (!ok) error = "[SharedMem] Echec init RingBuffer pour " + id;
        }
    }
    unlockBus();
    if (!error.empty()) Logger::log(Logger::Error, error, kCategory);
    return ok;
}

bool SharedMemoryManager::writeToRingBuffer(const TvAudioBuffer& block, long long samplePos) {
    // A busy lock drops the block and returns false, so the audio thread never waits.
    if (!base_ || block.numSamples <= 0 || !tryLockBus()) return false;
    bool ok = false;
    if (PluginInfo* s = ownSlot()) {
        if (ShmMultiReaderRingBuffer* ring = getRingBufferForPlugin(pluginId_)) ok = ring->write(block);
        // The writer's position is published only after a successful write, and only when the
        // caller knows it (samplePos of 0 or more).
        if (ok && samplePos >= 0) {
            st<int64_t>(&s->writerSamplePos, samplePos);
            st<int32_t>(&s->writerBlockSize, block.numSamples);
        }
    }
    unlockBus();
    return ok;
}

bool SharedMemoryManager::readFromRingBuffer(const std::string& writerId, TvAudioBuffer& out) {
    if (!base_ || !tryLockBus()) return false;
    bool ok = false;
    // Data is read through the cursor named by our own id.
    if (ShmMultiReaderRingBuffer* ring = getRingBufferForPlugin(writerId)) ok = ring->readForPlugin(pluginId_, out);
    unlockBus();
    return ok;
}

int SharedMemoryManager::readLatestFromRingBuffer(const std::string& writerId, TvAudioBuffer& out) {
    if (!base_ || !tryLockBus()) return kReadBusy;
    int n = kReadNoRing;
    if (ShmMultiReaderRingBuffer* ring = getRingBufferForPlugin(writerId)) {
        n = ring->readLatestForPlugin(pluginId_, out);
        // Busy is returned both when the lock is held and when the ring reports a negative count;
        // kReadNoRing means no usable ring was found.
        if (n < 0) n = kReadBusy;
    }
    unlockBus();
    return n;
}

unsigned long long SharedMemoryManager::getAvailableSamples(const std::string& writerId) {
    if (!base_ || !tryLockBus()) return 0;
    unsigned long long n = 0;
    // A busy lock and a missing ring both give 0.
    if (ShmMultiReaderRingBuffer* ring = getRingBufferForPlugin(writerId))
        n = ring->availableToReadForPlugin(pluginId_);
    unlockBus();
    return n;
}

void SharedMemoryManager::resetRingBuffers() {
    if (!base_ || !tryLockBus()) return;
    if (ownSlot()) {
        if (ShmMultiReaderRingBuffer* ring = getRingBufferForPlugin(pluginId_)) {
            // The reset runs under the ring's own lock; when that is held the reset is skipped.
            if (ring->lock()) {
                ring->reset();
                ring->unlock();
            }
        }
    }
    unlockBus();
}

void SharedMemoryManager::cleanupInactiveReaders(unsigned maxIdleSec) {
    const busguard::Access access;
    // This call waits for the lock, unlike the audio-thread reads. Only rings this instance has a
    // view of are swept.
    if (!base_ || !lockBusWithRetries()) return;
    for (RingView& v : ringCache) {
        if (!v.used || !v.ring.stillValid()) continue;
        v.ring.clearStaleLock();
        v.ring.cleanupInactiveReaders(maxIdleSec);
    }
    unlockBus();
}

void SharedMemoryManager::releaseSource(const std::string& writerId) {
    const busguard::Access access;
    // The own ring is never released through here; for a source, only our cursor is dropped and
    // the view freed.
    if (!base_ || writerId.empty() || writerId == pluginId_ || !lockBusWithRetries()) return;
    if (RingView* v = findView(writerId)) releaseView(*v);
    unlockBus();
}
