/*
 * Counts and swallows Xlib errors on registered connections, and passes errors on any other
 * connection to the handler that was installed before this one. Registration puts the display into
 * a free entry of a fixed table of 64 atomic pointers. The handler scans that table without taking
 * the mutex. The first registration installs the handler, and the last unregistration puts the
 * previous handler back.
 */
#include "platform/TvX11Errors.h"

#include <X11/Xlib.h>

#include <atomic>
#include <mutex>

namespace tvui {
namespace {

constexpr int kSlots = 64;
std::atomic<Display*> gDisplays[kSlots];
std::atomic<unsigned long> gErrors[kSlots];
XErrorHandler gPrevious = nullptr;
bool gInstalled = false;
int gUsers = 0;

std::mutex& installMutex() {
    static std::mutex m;
    return m;
}

int swallowOrChain(Display* display, XErrorEvent* error) {
    for (int i = 0; i < kSlots; ++i) {
        if (gDisplays[i].load(std::memory_order_acquire) == display) {
            gErrors[i].fetch_add(1, std::memory_order_relaxed);
            return 0;
        }
    }
    // With no earlier handler, the error is dropped and 0 is returned.
    return gPrevious ? gPrevious(display, error) : 0;
}

}  // namespace

void registerOwnDisplay(Display* display) {
    if (!display) return;
    std::lock_guard<std::mutex> lock(installMutex());
    for (int i = 0; i < kSlots; ++i) {
        Display* expected = nullptr;
        if (gDisplays[i].compare_exchange_strong(expected, display)) {
            // A reused entry starts from zero, so it does not inherit the count of an earlier
            // display.
            gErrors[i].store(0);
            break;
        }
    }
    ++gUsers;
    if (!gInstalled) {
        gPrevious = XSetErrorHandler(swallowOrChain);
        gInstalled = true;
    }
}

void unregisterOwnDisplay(Display* display) {
    if (!display) return;
    std::lock_guard<std::mutex> lock(installMutex());
    for (int i = 0; i < kSlots; ++i) {
        Display* expected = display;
        if (gDisplays[i].compare_exchange_strong(expected, nullptr)) break;
    }
    // The handler stays installed until the last registration is undone.
    if (--gUsers > 0 || !gInstalled) return;
    XErrorHandler current = XSetErrorHandler(gPrevious);
    if (current != swallowOrChain) {
        // Someone installed a handler over ours and may chain to it: leave theirs and ours in place.
        XSetErrorHandler(current);
        return;
    }
    gInstalled = false;
}

unsigned long ownDisplayErrorCount(Display* display) {
    for (int i = 0; i < kSlots; ++i) {
        if (gDisplays[i].load(std::memory_order_acquire) == display) return gErrors[i].load();
    }
    return 0;
}

}  // namespace tvui
