#pragma once
// The host side of the editor tests: a private Xvfb server (DISPLAY points at it, so the editor
// connects there), a top-level parent window on the host's own connection, and pixel read-back.
#include <gtest/gtest.h>  // before Xlib, whose macros clash with it

#include "tests/platform/X11TestInput.h"
#include "tests/platform/XvfbServer.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace tvtest {

// Polls done every 10 ms for up to about 10 s.
inline bool waitUntil(const std::function<bool()>& done, int tries = 1000)
{
    for (int i = 0; i < tries; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

struct Rgb {
    int r, g, b;
};

inline std::ostream& operator<<(std::ostream& os, const Rgb& c)
{
    return os << "(" << c.r << "," << c.g << "," << c.b << ")";
}

// Background (top and bottom of its vertical gradient) and logo colours of an editor frame.
constexpr Rgb kBackground{18, 18, 26};
constexpr Rgb kBackgroundBottom{14, 14, 22};
constexpr Rgb kLogoOrange{255, 140, 0};

// The test host's error handler: a read-back of a window that is not mapped yet fails quietly.
inline int ignoreHostErrors(Display*, XErrorEvent*)
{
    return 0;
}

// Keeps Mesa's software GLX driver loaded for the life of the process, as a real host would: when
// the last connection closes it is unloaded, and the few buffers it keeps for good would then
// show up in leak reports without a name that the Mesa suppressions can match.
inline void pinMesaDriver()
{
    static void* const handle =
        ::dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);
    (void)handle;
}

class HostWindow {
public:
    // Starts Xvfb with extra arguments and opens a parent window; false when Xvfb cannot run.
    bool open(int width, int height, const std::vector<std::string>& serverArgs = {})
    {
        if (!server.start(serverArgs))
            return false;
        ::setenv("DISPLAY", server.display().c_str(), 1);
        XSetErrorHandler(ignoreHostErrors);
        pinMesaDriver();
        dpy = XOpenDisplay(server.display().c_str());
        if (!dpy)
            return false;
        parent = createParentWindow(dpy, width, height);
        return true;
    }

    ~HostWindow()
    {
        if (dpy)
            XCloseDisplay(dpy);
    }

    // Children of the parent window (the editor's view once it exists).
    std::vector<Window> children()
    {
        std::vector<Window> out;
        Window root = 0, up = 0;
        Window* kids = nullptr;
        unsigned count = 0;
        if (parent && XQueryTree(dpy, parent, &root, &up, &kids, &count)) {
            out.assign(kids, kids + count);
            if (kids)
                XFree(kids);
        }
        return out;
    }

    // The only child of the parent, or 0.
    Window editorWindow()
    {
        const auto kids = children();
        return kids.size() == 1 ? kids[0] : 0;
    }

    Rgb pixel(Window w, int x, int y)
    {
        XImage* img = XGetImage(dpy, w, x, y, 1, 1, AllPlanes, ZPixmap);
        if (!img)
            return {-1, -1, -1};
        const unsigned long p = XGetPixel(img, 0, 0);
        XDestroyImage(img);
        return {int((p >> 16) & 0xFF), int((p >> 8) & 0xFF), int(p & 0xFF)};
    }

    // Writes what w shows as a binary PPM (to look at a window frame). False when it cannot be read or written.
    bool writePpm(Window w, const std::string& path)
    {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(dpy, w, &a) || a.width <= 0 || a.height <= 0)
            return false;
        XImage* img = XGetImage(dpy, w, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
        if (!img)
            return false;
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (f) {
            std::fprintf(f, "P6\n%d %d\n255\n", a.width, a.height);
            for (int y = 0; y < a.height; ++y)
                for (int x = 0; x < a.width; ++x) {
                    const unsigned long p = XGetPixel(img, x, y);
                    const unsigned char rgb[3] = {static_cast<unsigned char>((p >> 16) & 0xFF),
                                                  static_cast<unsigned char>((p >> 8) & 0xFF),
                                                  static_cast<unsigned char>(p & 0xFF)};
                    std::fwrite(rgb, 1, 3, f);
                }
            std::fclose(f);
        }
        XDestroyImage(img);
        return f != nullptr;
    }

    bool pixelIs(Window w, int x, int y, Rgb want)
    {
        const Rgb got = pixel(w, x, y);
        return std::abs(got.r - want.r) <= 3 && std::abs(got.g - want.g) <= 3 && std::abs(got.b - want.b) <= 3;
    }

    // Waits until pixel (x, y) of w shows want; adds the last colour seen to a failure.
    ::testing::AssertionResult showsSoon(Window w, int x, int y, Rgb want)
    {
        if (waitUntil([&] { return pixelIs(w, x, y, want); }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "pixel (" << x << "," << y << ") is " << pixel(w, x, y) << ", want "
                                             << want;
    }

    void resize(int width, int height)
    {
        XResizeWindow(dpy, parent, unsigned(width), unsigned(height));
        XSync(dpy, False);
    }

    void destroyParent()
    {
        XDestroyWindow(dpy, parent);
        XSync(dpy, False);
        parent = 0;
    }

    XvfbServer server;
    Display* dpy = nullptr;
    Window parent = 0;
};

} // namespace tvtest
