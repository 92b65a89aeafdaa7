// tveditorrate: frames per second and CPU of a bundle's editor in our VST3 host while audio plays.
//   tveditorrate BUNDLE [--scale S] [--seconds T] [--presenter glx|osmesa|ximage] [--click X,Y] [--press X,Y]
// Runs on $DISPLAY (start an Xvfb with a screen large enough for the scale). The host opens a
// top-level window of S times the editor's default size, attaches the editor view, feeds 256-frame
// blocks of a moving test signal on an audio thread of its own at the real-time rate, and after a
// second of warm-up counts the frames put on screen (every XPutImage / XShmPutImage call of the
// process, counted by wrapping both functions here) and the CPU time of every thread over T seconds.
// --click clicks once at (X, Y) of the editor's default size (times S) after the warm-up, e.g. to
// switch an effect on; --press clicks there every half second while measuring and reports the time
// from each press to the first edit the host receives after it.
#include "pluginterfaces/gui/iplugview.h"
#include "tools/vst3host/Vst3Host.h"
#include "tests/platform/X11TestInput.h"

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <dirent.h>
#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<std::uint64_t> gPuts{0};
std::atomic<std::int64_t> gLastPutNs{0};  // steady clock of the last put, 0 before the first
std::atomic<std::int64_t> gLongestGapNs{0};  // longest time between two puts while measuring

// Counts a put and, while measuring, the time since the previous one.
void notePut()
{
    gPuts.fetch_add(1, std::memory_order_relaxed);
    const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch()).count();
    const std::int64_t last = gLastPutNs.exchange(now);
    if (last == 0)
        return;
    std::int64_t longest = gLongestGapNs.load();
    while (now - last > longest && !gLongestGapNs.compare_exchange_weak(longest, now - last)) {
    }
}

// The library's own definition of name (not this executable's wrapper).
template <class Fn>
Fn librarySymbol(const char* library, const char* name)
{
    void* handle = ::dlopen(library, RTLD_NOW | RTLD_GLOBAL);
    return handle ? reinterpret_cast<Fn>(::dlsym(handle, name)) : nullptr;
}

} // namespace

// The executable exports these (ENABLE_EXPORTS), so the loaded module's calls land here first.
extern "C" int XPutImage(Display* dpy, Drawable d, GC gc, XImage* image, int sx, int sy, int dx, int dy,
                         unsigned w, unsigned h)
{
    static const auto real = librarySymbol<int (*)(Display*, Drawable, GC, XImage*, int, int, int, int, unsigned,
                                                unsigned)>("libX11.so.6", "XPutImage");
    notePut();
    return real(dpy, d, gc, image, sx, sy, dx, dy, w, h);
}

extern "C" Bool XShmPutImage(Display* dpy, Drawable d, GC gc, XImage* image, int sx, int sy, int dx, int dy,
                             unsigned w, unsigned h, Bool sendEvent)
{
    static const auto real = librarySymbol<Bool (*)(Display*, Drawable, GC, XImage*, int, int, int, int, unsigned,
                                                 unsigned, Bool)>("libXext.so.6", "XShmPutImage");
    notePut();
    return real(dpy, d, gc, image, sx, sy, dx, dy, w, h, sendEvent);
}

namespace {

struct ThreadTimes {
    std::string name;
    double seconds = 0.0;  // user + system
};

// CPU seconds of every thread of this process, by thread id.
std::map<long, ThreadTimes> threadTimes()
{
    std::map<long, ThreadTimes> out;
    const double tick = double(::sysconf(_SC_CLK_TCK));
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir)
        return out;
    while (dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/stat");
        std::string line;
        if (!std::getline(f, line))
            continue;
        const size_t open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 2));
        std::string field;
        unsigned long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14)
                utime = std::stoul(field);
            if (i == 15)
                stime = std::stoul(field);
        }
        out[std::atol(e->d_name)] = {line.substr(open + 1, close - open - 1), double(utime + stime) / tick};
    }
    ::closedir(dir);
    return out;
}

int usage()
{
    std::fprintf(stderr, "usage: tveditorrate BUNDLE [--scale S] [--seconds T] [--presenter glx|osmesa|ximage] "
                         "[--click X,Y] [--press X,Y]\n");
    return 2;
}

// "X,Y" into x and y; false when it is not two numbers.
bool parsePoint(const char* text, double& x, double& y)
{
    return std::sscanf(text, "%lf,%lf", &x, &y) == 2;
}

// The editor's window: the first child of the host's window (0 when there is none yet).
Window editorWindow(Display* dpy, Window parent)
{
    Window root = 0, up = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(dpy, parent, &root, &up, &children, &count))
        return 0;
    const Window w = count > 0 ? children[0] : 0;
    if (children)
        XFree(children);
    return w;
}

// A press and release of the left button at (x, y) of window, as the server would deliver them.
void click(Display* dpy, Window window, int x, int y)
{
    tvtest::sendButton(dpy, window, x, y, Button1, true, 0);
    tvtest::sendButton(dpy, window, x, y, Button1, false, Button1Mask);
    XSync(dpy, False);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    const std::string bundle = argv[1];
    double scale = 1.0, seconds = 10.0;
    double clickX = -1.0, clickY = -1.0, pressX = -1.0, pressY = -1.0;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "--scale")
            scale = std::atof(argv[i + 1]);
        else if (opt == "--seconds")
            seconds = std::atof(argv[i + 1]);
        else if (opt == "--presenter")
            ::setenv("TV_EDITOR_PRESENTER", argv[i + 1], 1);
        else if (opt == "--click") {
            if (!parsePoint(argv[i + 1], clickX, clickY))
                return usage();
        } else if (opt == "--press") {
            if (!parsePoint(argv[i + 1], pressX, pressY))
                return usage();
        }
        else
            return usage();
    }
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "tveditorrate: no display\n");
        return 1;
    }

    std::string error;
    auto module = tvhost::Module::load(bundle, error);
    if (!module || !module->audioEffectClass()) {
        std::fprintf(stderr, "tveditorrate: %s\n", module ? "no audio class" : error.c_str());
        return 1;
    }
    auto plugin = tvhost::Plugin::create(*module, *module->audioEffectClass(), error);
    if (!plugin || plugin->initialize() != Steinberg::kResultOk ||
        plugin->prepare(tvhost::ProcessOptions{}) != Steinberg::kResultOk) {
        std::fprintf(stderr, "tveditorrate: the plug-in does not start: %s\n", error.c_str());
        return 1;
    }

    // Audio: a swept tone under a slow level envelope, in real time.
    std::atomic<bool> stop{false};
    std::atomic<long> audioTid{0};
    std::thread audio([&] {
        audioTid.store(long(::syscall(SYS_gettid)));
        constexpr int kBlock = 256;
        std::vector<float> l(kBlock), r(kBlock), ol(kBlock), orr(kBlock);
        const std::vector<std::vector<float*>> ins{{l.data(), r.data()}};
        const std::vector<std::vector<float*>> outs{{ol.data(), orr.data()}};
        const double rate = plugin->options().sampleRate;
        double phase = 0.0, t = 0.0;
        auto next = std::chrono::steady_clock::now();
        while (!stop.load()) {
            for (int i = 0; i < kBlock; ++i, t += 1.0 / rate) {
                const double freq = 60.0 * std::pow(200.0, 0.5 + 0.5 * std::sin(0.7 * t));
                const double level = 0.05 + 0.85 * (0.5 + 0.5 * std::sin(2.3 * t));
                phase += 2.0 * M_PI * freq / rate;
                l[size_t(i)] = r[size_t(i)] = float(level * std::sin(phase));
            }
            plugin->process(kBlock, ins, outs);
            next += std::chrono::microseconds(int64_t(1e6 * kBlock / rate));
            std::this_thread::sleep_until(next);
        }
    });

    Steinberg::IPlugView* view = plugin->controller()->createView(Steinberg::Vst::ViewType::kEditor);
    Steinberg::ViewRect size;
    if (!view || view->getSize(&size) != Steinberg::kResultOk) {
        std::fprintf(stderr, "tveditorrate: no editor view\n");
        stop.store(true);
        audio.join();
        return 1;
    }
    const int width = int(std::lround(size.getWidth() * scale)), height = int(std::lround(size.getHeight() * scale));
    const int screen = DefaultScreen(dpy);
    const Window parent = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 0, 0, unsigned(width), unsigned(height), 0,
                                              BlackPixel(dpy, screen), BlackPixel(dpy, screen));
    XMapWindow(dpy, parent);
    XSync(dpy, False);

    const auto before = threadTimes();
    view->attached(reinterpret_cast<void*>(std::uintptr_t(parent)), Steinberg::kPlatformTypeX11EmbedWindowID);
    Steinberg::ViewRect rect(0, 0, width, height);
    view->onSize(&rect);

    auto pumpFor = [&](double s) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(s);
        while (std::chrono::steady_clock::now() < end)
            module->host().runLoop().pump(10);
    };
    pumpFor(1.0);  // warm-up: the editor thread and any rasteriser threads start, caches fill
    const Window editor = editorWindow(dpy, parent);
    if (clickX >= 0.0 && editor) {
        click(dpy, editor, int(clickX * scale), int(clickY * scale));
        pumpFor(1.0);
    }
    const auto start = threadTimes();
    const std::uint64_t putsStart = gPuts.load();
    gLongestGapNs.store(0);
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<double> latencies;  // seconds from a press to the host's next edit
    int unanswered = 0;
    if (pressX >= 0.0 && editor) {
        const auto end = t0 + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
            const size_t before = plugin->handler().events().size();
            const auto sent = std::chrono::steady_clock::now();
            click(dpy, editor, int(pressX * scale), int(pressY * scale));
            bool answered = false;
            while (!answered && std::chrono::steady_clock::now() < sent + std::chrono::seconds(5)) {
                module->host().runLoop().pump(1);
                answered = plugin->handler().events().size() > before;
            }
            if (answered)
                latencies.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count());
            else
                ++unanswered;
            while (std::chrono::steady_clock::now() < next)
                module->host().runLoop().pump(10);
        }
    } else {
        pumpFor(seconds);
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const std::uint64_t puts = gPuts.load() - putsStart;
    const auto end = threadTimes();

    view->removed();
    view->release();
    stop.store(true);
    audio.join();
    plugin->stop();
    plugin->terminate();
    XDestroyWindow(dpy, parent);
    XCloseDisplay(dpy);

    const char* presenter = std::getenv("TV_EDITOR_PRESENTER");
    std::printf("%s scale %.2g (%d x %d), presenter %s: %.1f frames/s over %.1f s\n",
                tvhost::bundleName(bundle).c_str(), scale, width, height, presenter ? presenter : "default",
                double(puts) / elapsed, elapsed);
    // Threads the editor started (its own and any rasteriser threads); the host's main and audio threads apart.
    double editorTotal = 0.0;
    for (const auto& [tid, times] : end) {
        if (tid == long(::getpid()) || tid == audioTid.load())
            continue;
        const auto was = start.find(tid);
        const double cpu = 100.0 * (times.seconds - (was == start.end() ? 0.0 : was->second.seconds)) / elapsed;
        if (before.count(tid) || cpu < 0.05)
            continue;
        std::printf("  thread %ld %-16s %6.1f %% of one core\n", tid, times.name.c_str(), cpu);
        editorTotal += cpu;
    }
    std::printf("  editor threads in all %6.1f %%\n", editorTotal);
    std::printf("  longest time between frames %.1f ms\n", 1e-6 * double(gLongestGapNs.load()));
    if (pressX >= 0.0) {
        std::sort(latencies.begin(), latencies.end());
        if (latencies.empty())
            std::printf("  presses: none reached the host\n");
        else
            std::printf("  press to host edit: %zu presses, min %.1f ms, median %.1f ms, max %.1f ms, %d unanswered\n",
                        latencies.size(), 1e3 * latencies.front(), 1e3 * latencies[latencies.size() / 2],
                        1e3 * latencies.back(), unanswered);
    }
    return 0;
}
