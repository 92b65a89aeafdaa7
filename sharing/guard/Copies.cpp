#include "sharing/guard/Copies.h"

#include "sharing/guard/Accesses.h"
#include "sharing/guard/OwnCopy.h"

#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cstdint>
#include <mutex>

// What each copy of the guard exports. Plain C layout; a new layout takes a new name. Version 1 is
// what earlier builds export and use; version 2 adds the accesses of threads that block SIGBUS.
extern "C" {
struct TvBusGuardApi {
    uint32_t magic;
    uint32_t version;
    int (*protect)(void* base, size_t size, int fd);
    void (*release)(int ticket);
    int (*ensure)();
    int (*lost)(int ticket);
    void (*clearLost)(int ticket);
};
struct TvBusGuardApi2 {
    uint32_t magic;
    uint32_t version;
    uint32_t size;  // of this table: later layouts under this name may only grow
    int (*protect)(void* base, size_t size, int fd);
    void (*release)(int ticket);
    int (*ensure)();
    int (*lost)(int ticket);
    void (*clearLost)(int ticket);
    int (*enter)();
    void (*leave)(int cookie);
};
}

namespace busguard {
namespace {

constexpr uint32_t kMagic = 0x54564247;  // 'TVBG'
constexpr const char* kExportName = "TvBusGuardV1";
constexpr const char* kExportName2 = "TvBusGuardV2";

// Nothing here refers to the exported tables: with modules loaded into the global scope, such a
// reference could bind to another module's table. Our own functions' addresses tell copies apart.
constexpr Copy kOwnCopy = {&ownProtect, &ownRelease, &ownEnsure, &ownLost, &ownClearLost, &ownEnter, &ownLeave, nullptr};

bool usable(const TvBusGuardApi* g) {
    return g && g->magic == kMagic && g->version == 1 && g->protect && g->release && g->ensure && g->lost &&
           g->clearLost;
}
bool usable(const TvBusGuardApi2* g) {
    return g && g->magic == kMagic && g->version >= 2 && g->size >= sizeof(TvBusGuardApi2) && g->protect &&
           g->release && g->ensure && g->lost && g->clearLost && g->enter && g->leave;
}

// The copy the module behind `handle` exports; false when it exports none.
bool copyOf(void* handle, Copy& c) {
    if (!handle) return false;
    if (const auto* g = static_cast<const TvBusGuardApi2*>(dlsym(handle, kExportName2)); usable(g)) {
        c = {g->protect, g->release, g->ensure, g->lost, g->clearLost, g->enter, g->leave, g};
        return true;
    }
    if (const auto* g = static_cast<const TvBusGuardApi*>(dlsym(handle, kExportName)); usable(g)) {
        c = {g->protect, g->release, g->ensure, g->lost, g->clearLost, nullptr, nullptr, g};
        return true;
    }
    return false;
}

bool isOwn(const Copy& c) { return c.protect == &fwdProtect || c.protect == &ownProtect; }

// The copy of the module that holds `address`, in whichever namespace it was loaded; false when
// that module exports none. The module is opened by its own name in its own namespace (a module
// that is only another's dependency has no symbol scope of its own until it is opened).
bool copyAt(const void* address, Copy& c) {
    Dl_info info = {};
    struct link_map* map = nullptr;
    if (!dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) || !map || !map->l_name ||
        !map->l_name[0])
        return false;
    Lmid_t ns = LM_ID_BASE;
    if (dlinfo(map, RTLD_DI_LMID, &ns) != 0) return false;
    void* handle = dlmopen(ns, map->l_name, RTLD_LAZY | RTLD_NOLOAD);
    const bool found = copyOf(handle, c);
    if (handle) dlclose(handle);
    return found;
}

int firstModuleWithCopy(struct dl_phdr_info* info, size_t, void* found) {
    if (!info->dlpi_name || !info->dlpi_name[0]) return 0;
    void* handle = dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD);
    const bool has = copyOf(handle, *static_cast<Copy*>(found));
    if (handle) dlclose(handle);
    return has ? 1 : 0;
}

// The copy whose handler is installed now (also one in another namespace), else the copy of the
// module loaded first in this namespace (every copy finds the same one: modules are never
// unloaded), else our own.
Copy findCopy() {
    Copy c = {};
    if (otherCopyOf(installedAction(), c)) return c;
    if (dl_iterate_phdr(firstModuleWithCopy, &c) == 1 && !isOwn(c)) return c;
    return kOwnCopy;
}

std::atomic<const Copy*> gCopy{nullptr};
std::mutex gCopyMutex;
Copy gCopyStore;

} // namespace

bool otherCopyOf(const Action& a, Copy& c) {
    if (!(a.flags & SA_SIGINFO) || !isHandler(a)) return false;
    return copyAt(reinterpret_cast<const void*>(a.handler), c) && !isOwn(c);
}

const Copy& copy() {
    const Copy* c = gCopy.load(std::memory_order_acquire);
    if (c) return *c;
    std::lock_guard<std::mutex> lock(gCopyMutex);
    c = gCopy.load();
    if (!c) {
        gCopyStore = findCopy();
        gCopy.store(c = &gCopyStore, std::memory_order_release);
    }
    return *c;
}

int fwdProtect(void* base, size_t size, int fd) { return copy().protect(base, size, fd); }
void fwdRelease(int ticket) { copy().release(ticket); }
int fwdEnsure() { return copy().ensure(); }
int fwdLost(int ticket) { return ticket >= 0 && copy().lost(ticket); }
void fwdClearLost(int ticket) {
    if (ticket >= 0) copy().clearLost(ticket);
}
int fwdEnter() {
    const Copy& c = copy();
    return c.enter ? c.enter() : enterAccessBare();
}
void fwdLeave(int cookie) {
    const Copy& c = copy();
    c.leave ? c.leave(cookie) : leaveAccessBare(cookie);
}

} // namespace busguard

// Found through dlsym by the other modules' copies; each call goes to the copy this module uses.
// Nothing in this module refers to them, so a host that loads modules into the global scope binds
// nothing to another's.
extern "C" {
__attribute__((visibility("default"))) extern const TvBusGuardApi TvBusGuardV1;
const TvBusGuardApi TvBusGuardV1 = {busguard::kMagic,        1,
                                    &busguard::fwdProtect,   &busguard::fwdRelease,
                                    &busguard::fwdEnsure,    &busguard::fwdLost,
                                    &busguard::fwdClearLost};
__attribute__((visibility("default"))) extern const TvBusGuardApi2 TvBusGuardV2;
const TvBusGuardApi2 TvBusGuardV2 = {busguard::kMagic,      2,
                                     sizeof(TvBusGuardApi2), &busguard::fwdProtect,
                                     &busguard::fwdRelease, &busguard::fwdEnsure,
                                     &busguard::fwdLost,    &busguard::fwdClearLost,
                                     &busguard::fwdEnter,   &busguard::fwdLeave};
}
