#include "sharing/guard/OwnCopy.h"

#include "sharing/Logger.h"
#include "sharing/guard/Accesses.h"
#include "sharing/guard/Copies.h"
#include "sharing/guard/Levels.h"
#include "sharing/guard/Mappings.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace busguard {
namespace {

std::mutex gMutex;  // the guard mutex: protect, release and ensure

void logTakenOver() {
    Logger::log(Logger::Warning,
                "[BusGuard] every handler level is in use: the one used least recently now serves a new action",
                "SharedMemory");
}

// Another copy in front of ours that ours did not find when this module chose its copy (one loaded
// later into another namespace, seeing a host's handler in front then): rather than take turns in
// front with it, our mappings are registered with it too, and its handler repairs their faults.
struct JoinedCalls {
    int (*protect)(void*, size_t, int);
    void (*release)(int);
    int (*lost)(int);
    void (*clearLost)(int);
    int (*enter)();  // null: an earlier build's, whose handler holds nothing
    void (*leave)(int);
    const void* table;
};
JoinedCalls gJoined = {};                   // set once, before gHasJoined
std::atomic<bool> gHasJoined{false};
std::atomic<int> gJoinedTicket[kMappings];  // our mapping's ticket there, -1 none
bool gJoinedInit = false;                   // gMutex
// The last check left the copy we joined in front (ours is not): accesses go through that copy, so
// that its handler, which receives SIGBUS, finds the thread's window. Until the next check (a
// second) after a host changed SIGBUS, an access may thus go through the copy whose handler is not
// in front: SIGBUS is let through all the same, and a signal sent meanwhile goes on to the handler
// in front as it would without us. An access handed on never comes back round: a join hands the
// copy joined a mapping it does not hold yet (one of ours, or one it handed us at its own join),
// and that protect puts its handler in front and ends a join of its own.
std::atomic<bool> gJoinedInFront{false};

// Cookies of our accesses say whose leave undoes the enter: bit 0 set for the copy we joined, the
// other bits that copy's cookie, else ours.
int ownCookie(int inner) { return static_cast<int>(static_cast<unsigned>(inner) << 1); }
int joinedCookie(int inner) { return static_cast<int>((static_cast<unsigned>(inner) << 1) | 1u); }
bool isJoinedCookie(int cookie) { return (cookie & 1) != 0; }
int innerCookie(int cookie) { return (cookie - (cookie & 1)) / 2; }

// Registers our mappings with the copy whose handler `front` is, when it is another copy's: it stays
// in front. Called with gMutex held; lets it go around the other copy's calls (two copies never wait
// for each other). False when `front` is not another copy's, or it refused one of our mappings.
bool joinOtherCopy(std::unique_lock<std::mutex>& lock, const Action& front) {
    lock.unlock();
    Copy other;
    const bool found = otherCopyOf(front, other);
    lock.lock();
    if (!found) return false;
    if (!gJoinedInit) {
        for (auto& t : gJoinedTicket) t.store(-1);
        gJoined = {other.protect, other.release, other.lost, other.clearLost, other.enter, other.leave, other.table};
        gJoinedInit = true;
        gHasJoined.store(true, std::memory_order_release);
    } else if (gJoined.table != other.table) {
        return false;  // a third copy: ours goes in front of it
    }
    bool ok = true;
    for (int i = 0; i < kMappings; ++i) {
        Entry e;
        if (gJoinedTicket[i].load() >= 0 || !mappingAt(i, e)) continue;
        lock.unlock();
        const int there = gJoined.protect(reinterpret_cast<void*>(e.begin), e.end - e.begin, e.fd);
        lock.lock();
        Entry still;
        if (there >= 0 && mappingAt(i, still) && still.begin == e.begin && still.end == e.end) {
            gJoinedTicket[i].store(there);
        } else {
            if (there >= 0) {
                lock.unlock();
                gJoined.release(there);
                lock.lock();
            }
            ok = ok && there >= 0;
        }
    }
    return ok;
}

} // namespace

int ownProtect(void* base, size_t size, int fd) {
    const auto begin = reinterpret_cast<uintptr_t>(base);
    if (!base || size == 0 || fd < 0 || size > UINTPTR_MAX - begin) return -1;
    std::unique_lock<std::mutex> lock(gMutex);
    int ticket = -1;
    gJoinedInFront.store(false);  // ours goes in front
    if (ensureInstalled()) ticket = addMapping(begin, begin + size, fd);
    if (ticket < 0 && mappingsInUse() == 0) uninstall();
    const bool log = takeReuseNotice();
    lock.unlock();
    if (log) logTakenOver();
    return ticket;
}

void ownRelease(int ticket) {
    if (ticket < 0 || ticket >= kMappings) return;
    int there = -1;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        if (!removeMapping(ticket)) return;
        if (gJoinedInit) there = gJoinedTicket[ticket].exchange(-1);
        if (mappingsInUse() == 0) {
            gJoinedInFront.store(false);
            uninstall();
        }
    }
    if (there >= 0) gJoined.release(there);  // never call another copy with our mutex held
}

int ownEnsure() {
    std::unique_lock<std::mutex> lock(gMutex);
    if (mappingsInUse() == 0) return 1;
    const Action front = installedAction();
    if (levelOf(front) < 0 && joinOtherCopy(lock, front)) {
        gJoinedInFront.store(true, std::memory_order_release);
        return 1;
    }
    gJoinedInFront.store(false);
    const bool ok = ensureInstalled();
    const bool log = takeReuseNotice();
    lock.unlock();
    if (log) logTakenOver();
    return ok;
}

int ownLost(int ticket) {
    if (ticket < 0 || ticket >= kMappings) return 0;
    if (mappingLost(ticket)) return 1;
    const int there = gHasJoined.load(std::memory_order_acquire) ? gJoinedTicket[ticket].load() : -1;
    return there >= 0 && gJoined.lost(there);
}

void ownClearLost(int ticket) {
    if (ticket < 0 || ticket >= kMappings) return;
    clearMappingLost(ticket);
    const int there = gHasJoined.load(std::memory_order_acquire) ? gJoinedTicket[ticket].load() : -1;
    if (there >= 0) gJoined.clearLost(there);
}

int ownEnter() {
    if (!gJoinedInFront.load(std::memory_order_acquire)) return ownCookie(enterAccess());
    return joinedCookie(gJoined.enter ? gJoined.enter() : enterAccessBare());
}

void ownLeave(int cookie) {
    const int inner = innerCookie(cookie);
    if (!isJoinedCookie(cookie))
        leaveAccess(inner);
    else if (gJoined.leave)
        gJoined.leave(inner);
    else
        leaveAccessBare(inner);
}

} // namespace busguard
