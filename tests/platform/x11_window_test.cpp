// Window layer and presenters against private Xvfb servers: a test host window, a child
// view on its own thread, frames read back with XGetImage, resizing, input and teardown.
#include <gtest/gtest.h>  // before Xlib, whose macros clash with it

#include "platform/TvEditorWindow.h"
#include "platform/TvWindow.h"
#include "platform/TvX11Errors.h"
#include "tests/platform/EditorHarness.h"
#include "tests/platform/X11TestInput.h"
#include "tests/platform/XvfbServer.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

namespace {

// Mesa unloads its software GLX driver with each closed connection; holding it loaded keeps
// its small internal leaks attributable (and suppressed by name) in sanitizer builds.
const bool kDriverPinned = [] {
    // Runs once during static initialisation, before any test opens a connection. A missing driver
    // file just gives false.
    return ::dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE) != nullptr;
}();

using tvtest::EditorHarness;
using tvui::EventType;
using tvui::PresenterKind;

// Polls up to 1000 times, 10 ms apart, so it gives up after roughly ten seconds. It returns true
// as soon as the condition holds.
bool waitUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 1000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

struct Rgb {
    int r, g, b;
};

// The test host: its own connection and a top-level parent window.
class HostWindow {
public:
    bool open(const std::string& display, int w, int h) {
        // The host has its own connection, separate from the editor's, so reads and requests here
        // go through a different client.
        dpy = XOpenDisplay(display.c_str());
        if (!dpy) return false;
        parent = tvtest::createParentWindow(dpy, w, h);
        return true;
    }
    ~HostWindow() {
        // Closing the display also destroys the parent window created on it.
        if (dpy) XCloseDisplay(dpy);
    }

    Rgb pixel(Window w, int x, int y) {
        // Reads one pixel. The unpacking assumes a 24-bit layout with red in bits 16–23 (0xFF0000
        // gives {255, 0, 0}). A failed read returns −1 in every channel, which pixelIs never
        // accepts.
        XImage* img = XGetImage(dpy, w, x, y, 1, 1, AllPlanes, ZPixmap);
        if (!img) return {-1, -1, -1};
        const unsigned long p = XGetPixel(img, 0, 0);
        XDestroyImage(img);
        return {int((p >> 16) & 0xFF), int((p >> 8) & 0xFF), int(p & 0xFF)};
    }

    bool pixelIs(Window w, int x, int y, Rgb want) {
        const Rgb got = pixel(w, x, y);
        // Allows a difference of up to 2 in each channel.
        return std::abs(got.r - want.r) <= 2 && std::abs(got.g - want.g) <= 2 && std::abs(got.b - want.b) <= 2;
    }

    void geometry(Window w, int& width, int& height) {
        Window root;
        int x, y;
        // Width and height start at zero, so a failed XGetGeometry reports 0×0 instead of garbage.
        unsigned bw, depth, uw = 0, uh = 0;
        XGetGeometry(dpy, w, &root, &x, &y, &uw, &uh, &bw, &depth);
        width = int(uw);
        height = int(uh);
    }

    Display* dpy = nullptr;
    Window parent = 0;
};

const Rgb kClear{EditorHarness::kClearR, EditorHarness::kClearG, EditorHarness::kClearB};
const Rgb kMark{255, 0, 0};

struct PathCase {
    const char* name;
    // Extra Xvfb arguments. "-extension GLX" starts a server without GLX.
    std::vector<std::string> serverArgs;
    // Empty lets the editor choose its own path. A value forces that presenter.
    std::optional<PresenterKind> force;
    PresenterKind expected;
};

class PresentationPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(PresentationPath, ShowsTheFrameAndFollowsTheParentSize) {
    const PathCase& c = GetParam();
    tvtest::XvfbServer server;
    if (!server.start(c.serverArgs)) GTEST_SKIP() << "Xvfb cannot be started";
    HostWindow host;
    ASSERT_TRUE(host.open(server.display(), 300, 200));

    EditorHarness editor;
    editor.open(server.display(), host.parent, c.force);
    // Frames are presented from the editor's own thread, so the checks below wait for frames
    // instead of assuming them.
    ASSERT_TRUE(editor.waitFrames(2));
    EXPECT_EQ(editor.presenterKind(), c.expected) << tvui::presenterKindName(editor.presenterKind());
    const Window view = editor.viewWindow();
    ASSERT_NE(view, 0u);

    // Waits for the first marked pixel. Later reads can then be checked at once.
    EXPECT_TRUE(waitUntil([&] { return host.pixelIs(view, 30, 20, kMark); }));
    EXPECT_TRUE(host.pixelIs(view, EditorHarness::kMarkX, EditorHarness::kMarkY, kMark));
    EXPECT_TRUE(host.pixelIs(view, EditorHarness::kMarkX + EditorHarness::kMarkW - 1,
                             EditorHarness::kMarkY + EditorHarness::kMarkH - 1, kMark));
    // One pixel past the mark's right edge must already show the clear colour.
    EXPECT_TRUE(host.pixelIs(view, EditorHarness::kMarkX + EditorHarness::kMarkW, 20, kClear));
    // The view's bottom-right pixel shows that the view covers the whole 300×200 parent.
    EXPECT_TRUE(host.pixelIs(view, 299, 199, kClear));
    EXPECT_TRUE(host.pixelIs(view, 200, 150, kClear));

    // The host resizes its window: the view follows and later frames fill the new area.
    XResizeWindow(host.dpy, host.parent, 420, 260);
    // Flushes the resize to the server before polling, so the wait measures the editor's reaction.
    XSync(host.dpy, False);
    EXPECT_TRUE(waitUntil([&] {
        int w = 0, h = 0;
        host.geometry(view, w, h);
        return w == 420 && h == 260;
    }));
    // Besides the window's geometry, the editor must have received a configure event with the new
    // size.
    EXPECT_TRUE(waitUntil([&] {
        for (const tvui::Event& e : editor.events())
            if (e.type == EventType::configure && e.width == 420 && e.height == 260) return true;
        return false;
    }));
    // The new bottom-right corner shows the clear colour once a frame has been drawn at the new
    // size.
    EXPECT_TRUE(waitUntil([&] { return host.pixelIs(view, 419, 259, kClear); }));
    EXPECT_TRUE(host.pixelIs(view, 30, 20, kMark));

    editor.close();
    EXPECT_FALSE(editor.failed());
}

// "default_on_software_glx" expects XImage because this server's GLX uses a software rasteriser.
// The two "-extension GLX" cases show that the default and the forced software path both work
// without GLX.
INSTANTIATE_TEST_SUITE_P(
    X11, PresentationPath,
    ::testing::Values(PathCase{"glx", {}, PresenterKind::Glx, PresenterKind::Glx},
                      PathCase{"default_on_software_glx", {}, std::nullopt, PresenterKind::XImage},
                      PathCase{"default_without_glx", {"-extension", "GLX"}, std::nullopt, PresenterKind::XImage},
                      PathCase{"osmesa", {}, PresenterKind::SoftwareGl, PresenterKind::SoftwareGl},
                      PathCase{"osmesa_without_glx", {"-extension", "GLX"}, PresenterKind::SoftwareGl,
                               PresenterKind::SoftwareGl},
                      PathCase{"ximage", {}, PresenterKind::XImage, PresenterKind::XImage}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

class X11Host : public ::testing::Test {
protected:
    void SetUp() override {
        // A machine without Xvfb skips the test instead of failing it.
        if (!server.start()) GTEST_SKIP() << "Xvfb cannot be started";
        ASSERT_TRUE(host.open(server.display(), 300, 200));
    }
    tvtest::XvfbServer server;
    HostWindow host;
};

TEST_F(X11Host, MouseAndKeyEventsReachTheViewAndUnhandledKeysReachTheHost) {
    EditorHarness editor;
    editor.open(server.display(), host.parent, PresenterKind::XImage);
    ASSERT_TRUE(editor.waitFrames(0));
    const Window view = editor.viewWindow();

    tvtest::sendButtonPress(host.dpy, view, 33, 44, Button1, ShiftMask);
    // Button 4 is the wheel, reported as a scroll with dy = 1, not as a button press.
    tvtest::sendButtonPress(host.dpy, view, 33, 44, Button4, ShiftMask);  // wheel up

    const KeyCode a = XKeysymToKeycode(host.dpy, XK_a);
    tvtest::sendKeyPress(host.dpy, view, a);
    XSync(host.dpy, False);

    auto find = [&](EventType type) -> std::optional<tvui::Event> {
        for (const tvui::Event& e : editor.events())
            if (e.type == type) return e;
        return std::nullopt;
    };
    // The key was sent last, so waiting for its text event leaves time for the button press and
    // the scroll to arrive.
    ASSERT_TRUE(waitUntil([&] { return find(EventType::text).has_value(); }));
    const auto press = find(EventType::buttonPress);
    ASSERT_TRUE(press.has_value());
    EXPECT_EQ(press->button, 1);
    EXPECT_EQ(press->px, 33.0);
    EXPECT_EQ(press->py, 44.0);
    EXPECT_EQ(press->mods, uint32_t(tvui::ModShift));
    const auto scroll = find(EventType::scroll);
    ASSERT_TRUE(scroll.has_value());
    EXPECT_EQ(scroll->dy, 1.0);
    const auto key = find(EventType::keyPress);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->key, uint32_t('a'));
    EXPECT_EQ(key->keycode, uint32_t(a));
    EXPECT_STREQ(find(EventType::text)->text, "a");

    // The harness forwards every key to the host's top-level window.
    XEvent got {};
    // XCheckTypedWindowEvent does not block, hence the polling. A forwarded key lands on the
    // host's parent window.
    EXPECT_TRUE(waitUntil([&] { return XCheckTypedWindowEvent(host.dpy, host.parent, KeyPress, &got) == True; }));
    EXPECT_EQ(got.xkey.keycode, unsigned(a));
    editor.close();
}

TEST_F(X11Host, ParentDestroyedBeforeCloseLeavesTheProcessAlive) {
    EditorHarness editor;
    editor.open(server.display(), host.parent, std::nullopt);
    ASSERT_TRUE(editor.waitFrames(2));
    // The parent is destroyed while the editor still draws into a child of it.
    XDestroyWindow(host.dpy, host.parent);
    XSync(host.dpy, False);
    // Frames keep running against the vanished window until the host closes the editor.
    const int seen = editor.frames();
    // At least ten more frames must arrive after the parent is gone.
    EXPECT_TRUE(editor.waitFrames(seen + 10));
    editor.close();
    EXPECT_FALSE(editor.failed());
}

TEST_F(X11Host, EditorsOnDifferentOpenGlPathsRunSideBySide) {
    // Each presenter keeps its own entry points: a software editor next to a GLX one breaks neither.
    const Window second = XCreateSimpleWindow(host.dpy, DefaultRootWindow(host.dpy), 320, 0, 300, 200, 0, 0, 0);
    XMapWindow(host.dpy, second);
    XSync(host.dpy, False);
    EditorHarness glx, software;
    glx.open(server.display(), host.parent, PresenterKind::Glx);
    software.open(server.display(), second, PresenterKind::SoftwareGl);
    ASSERT_TRUE(glx.waitFrames(2));
    ASSERT_TRUE(software.waitFrames(2));
    const int glxFrames = glx.frames();
    // Waits five more GLX frames after the software editor is running, to show GLX keeps drawing
    // with the other path active.
    ASSERT_TRUE(glx.waitFrames(glxFrames + 5));
    for (EditorHarness* e : {&glx, &software}) {
        const Window view = e->viewWindow();
        EXPECT_TRUE(waitUntil([&] { return host.pixelIs(view, 30, 20, kMark); }));
        EXPECT_TRUE(host.pixelIs(view, 200, 150, kClear));
    }
    glx.close();
    software.close();
}

TEST_F(X11Host, OpensAndClosesFiftyTimes) {
    // One harness object is reused for every round, so close must leave it ready to open again.
    EditorHarness editor;
    for (int i = 0; i < 50; ++i) {
        editor.open(server.display(), host.parent, std::nullopt);
        ASSERT_TRUE(editor.waitFrames(0)) << "round " << i;
        editor.close();
    }
}

TEST_F(X11Host, ViewFocusSizeAndDisplayScaleOnTheEditorThread) {
    // Here the test thread drives a World and a View directly, pumping events with update instead
    // of an editor thread.
    auto world = tvui::World::create("TvTest", server.display().c_str());
    ASSERT_NE(world, nullptr);
    // With no X resources set, the scale factor is 1.
    EXPECT_EQ(world->scaleFactor(), 1.0);
    std::vector<tvui::Event> seen;
    {
        tvui::View view(*world);
        view.setParent(host.parent);
        view.setEventHandler([&](tvui::View&, const tvui::Event& e) { seen.push_back(e); });
        ASSERT_TRUE(view.realize());
        view.show();
        int w = 0, h = 0;
        view.size(w, h);
        EXPECT_EQ(w, 300);  // follows the parent from the start
        EXPECT_EQ(h, 200);
        ASSERT_TRUE(view.parentSize(w, h));
        EXPECT_EQ(w, 300);

        view.grabFocus();
        // hasFocus is true straight after the request, before any event is pumped.
        EXPECT_TRUE(view.hasFocus());
        world->update(0.2);
        view.releaseFocus();
        EXPECT_FALSE(view.hasFocus());
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(host.dpy, &focus, &revert);
        // Releasing the focus hands the X input focus back to the host's parent.
        EXPECT_EQ(focus, host.parent);

        // The focus-in of the view's own request is marked as such; one the host gives is not.
        auto focusIns = [&] {
            std::vector<bool> own;
            for (const tvui::Event& e : seen)
                if (e.type == EventType::focusIn) own.push_back(e.ownRequest);
            return own;
        };
        for (int i = 0; i < 10; ++i) world->update(0.01);
        // Exactly one focus-in so far, and it comes from the view's own grab.
        EXPECT_EQ(focusIns(), std::vector<bool>{true});
        XSetInputFocus(host.dpy, view.nativeWindow(), RevertToParent, CurrentTime);
        XSync(host.dpy, False);
        for (int i = 0; i < 10; ++i) world->update(0.01);
        // The focus the host set adds a second focus-in, not marked as the view's own request.
        EXPECT_EQ(focusIns(), (std::vector<bool>{true, false}));
        view.releaseFocus();

        // Once the view stops following its parent, a larger parent leaves it at the size set
        // here.
        view.setFollowParent(false);
        view.setSize(120, 90);
        XResizeWindow(host.dpy, host.parent, 500, 400);
        XSync(host.dpy, False);
        for (int i = 0; i < 20; ++i) world->update(0.01);
        view.size(w, h);
        EXPECT_EQ(w, 120);
        EXPECT_EQ(h, 90);
        // Unrealized inside the scope, before the View is destroyed, so the unrealize event is
        // recorded.
        view.unrealize();
    }
    auto has = [&](EventType t) {
        for (const tvui::Event& e : seen)
            if (e.type == t) return true;
        return false;
    };
    EXPECT_TRUE(has(EventType::realize));
    EXPECT_TRUE(has(EventType::focusIn));
    EXPECT_TRUE(has(EventType::unrealize));

    // The scale factor comes from the X resources that desktops set.
    const char resources[] = "Xft.dpi:\t192\n";
    // Sets the resource string on the root window. A World created afterwards reads 192 dpi as a
    // scale factor of 2.
    XChangeProperty(host.dpy, DefaultRootWindow(host.dpy), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(resources), int(sizeof resources - 1));
    XSync(host.dpy, False);
    auto scaled = tvui::World::create("TvTest", server.display().c_str());
    ASSERT_NE(scaled, nullptr);
    EXPECT_EQ(scaled->scaleFactor(), 2.0);
}

TEST_F(X11Host, HeldKeysRepeatWithoutReleasesAndThePointerCrossingIsReported) {
    auto world = tvui::World::create("TvTest", server.display().c_str());
    ASSERT_NE(world, nullptr);
    std::vector<tvui::Event> seen;
    tvui::View view(*world);
    view.setParent(host.parent);
    view.setEventHandler([&](tvui::View&, const tvui::Event& e) { seen.push_back(e); });
    ASSERT_TRUE(view.realize());
    view.show();
    // One update first, so the window exists and is mapped before input is sent to it.
    world->update(0.05);
    const Window win = view.nativeWindow();
    const KeyCode a = XKeysymToKeycode(host.dpy, XK_a), b = XKeysymToKeycode(host.dpy, XK_b);
    // Detectable auto-repeat: presses without releases in between.
    tvtest::sendKey(host.dpy, win, a, true, 100);
    tvtest::sendKey(host.dpy, win, a, true, 130);
    tvtest::sendKey(host.dpy, win, a, true, 160);
    tvtest::sendKey(host.dpy, win, a, false, 200);
    // Servers that send a release + press pair per repeat, both at the same time.
    tvtest::sendKey(host.dpy, win, b, true, 300);
    tvtest::sendKey(host.dpy, win, b, false, 330);
    tvtest::sendKey(host.dpy, win, b, true, 330);
    tvtest::sendKey(host.dpy, win, b, false, 360);
    tvtest::sendKey(host.dpy, win, b, true, 360);
    tvtest::sendKey(host.dpy, win, b, false, 500);
    // A real release and a new press of the same key are no repeat.
    tvtest::sendKey(host.dpy, win, b, true, 600);
    tvtest::sendKey(host.dpy, win, b, false, 650);
    tvtest::sendCrossing(host.dpy, win, true, 5, 6);
    tvtest::sendCrossing(host.dpy, win, false, 290, 7);
    XSync(host.dpy, False);

    auto count = [&](EventType t) {
        int n = 0;
        for (const tvui::Event& e : seen) n += e.type == t;
        return n;
    };
    // The pointer-out is sent last, so updates stop once it appears, after at most 100 rounds.
    for (int i = 0; i < 100 && count(EventType::pointerOut) == 0; ++i) world->update(0.01);

    struct Want {
        EventType type;
        uint32_t key;
        bool repeat;
    };
    // Each press gives a key press followed by a text event, and a repeat is flagged on both. A
    // release that shares its time with the following press counts as a repeat and is never
    // reported. The b release at 500 and the press at 600 are 100 ms apart, so that press is not a
    // repeat.
    const Want want[] = {
        {EventType::keyPress, 'a', false}, {EventType::text, 0, false},  {EventType::keyPress, 'a', true},
        {EventType::text, 0, true},        {EventType::keyPress, 'a', true}, {EventType::text, 0, true},
        {EventType::keyRelease, 'a', false},
        {EventType::keyPress, 'b', false}, {EventType::text, 0, false},  {EventType::keyPress, 'b', true},
        {EventType::text, 0, true},        {EventType::keyPress, 'b', true}, {EventType::text, 0, true},
        {EventType::keyRelease, 'b', false},
        {EventType::keyPress, 'b', false}, {EventType::text, 0, false},  {EventType::keyRelease, 'b', false},
        {EventType::pointerIn, 0, false},  {EventType::pointerOut, 0, false},
    };
    // Keeps only key, text and crossing events, leaving out realize, configure, expose and the
    // rest.
    std::vector<tvui::Event> input;
    for (const tvui::Event& e : seen)
        if (e.type == EventType::keyPress || e.type == EventType::keyRelease || e.type == EventType::text ||
            e.type == EventType::pointerIn || e.type == EventType::pointerOut)
            input.push_back(e);
    ASSERT_EQ(input.size(), std::size(want));
    for (size_t i = 0; i < input.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "event " << i);
        EXPECT_EQ(input[i].type, want[i].type);
        EXPECT_EQ(input[i].repeat, want[i].repeat);
        // Text entries carry key 0 in the table, so their key is not compared.
        if (want[i].key) {
            EXPECT_EQ(input[i].key, want[i].key);
        }
    }
    // Entries 17 and 18 are the pointer entering and leaving. Their positions come from the
    // crossing events sent above.
    EXPECT_EQ(input[17].px, 5.0);
    EXPECT_EQ(input[17].py, 6.0);
    EXPECT_EQ(input[18].px, 290.0);
    view.unrealize();
}

// Counts the errors that reach the handler the host installed before any World existed.
int gChainedErrors = 0;
int countingHandler(Display*, XErrorEvent*) {
    ++gChainedErrors;
    return 0;
}

TEST_F(X11Host, ErrorsOnOurConnectionsAreSwallowedAndOthersChained) {
    // The host's handler goes in first. The previous handler is put back at the end.
    XErrorHandler before = XSetErrorHandler(countingHandler);
    gChainedErrors = 0;
    const Window dead = XCreateSimpleWindow(host.dpy, host.parent, 0, 0, 5, 5, 0, 0, 0);
    // Creating and then destroying a window leaves an id that the server rejects with an error.
    XDestroyWindow(host.dpy, dead);
    XSync(host.dpy, False);
    {
        auto world = tvui::World::create("TvTest", server.display().c_str());
        ASSERT_NE(world, nullptr);
        // An error on the World's own connection is counted against that display and kept from the
        // host's handler.
        XResizeWindow(world->display(), dead, 10, 10);
        XSync(world->display(), False);
        EXPECT_EQ(tvui::ownDisplayErrorCount(world->display()), 1u);
        EXPECT_EQ(gChainedErrors, 0);

        // An error on a connection the World did not open is passed on to the host's handler.
        XResizeWindow(host.dpy, dead, 10, 10);  // the host's own connection
        XSync(host.dpy, False);
        EXPECT_EQ(gChainedErrors, 1);

        // A view whose parent is gone fails to realize instead of ending the process.
        tvui::View view(*world);
        view.setParent(dead);
        // realize reports failure for a view whose parent no longer exists.
        EXPECT_FALSE(view.realize());
    }
    // The last world gone, the host's handler is in place again.
    EXPECT_EQ(XSetErrorHandler(before), countingHandler);
}

// An editor window on the host's parent that draws nothing but the clear colour, records the keys
// it gets and forwards every key but 'z' (its only shortcut) to the host, as the editors do.
class KeyRecordingEditor {
public:
    // Points DISPLAY at this test's server for the whole process, overwriting any existing value.
    explicit KeyRecordingEditor(const std::string& display) : window_(tvui::EditorCanvasSpec{"TvFocusTest", 300, 200}) {
        ::setenv("DISPLAY", display.c_str(), 1);
    }
    void open(Window parent) {
        // The handler runs on the editor's thread while got() reads from the test thread, hence
        // the mutex around keys_.
        window_.Open(parent, 300, 200, [this](tvui::View& v, const tvui::Event& e) {
            // Each expose draws only the black clear colour, and only when a frame could be begun.
            if (e.type == EventType::expose && window_.BeginFrame(tvui::Color::rgba(0, 0, 0))) {
                window_.EndFrame();
            } else if (e.type == EventType::keyPress) {
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    keys_.push_back(e.key);
                }
                // Every key but 'z' goes back to the host with its native keycode and state.
                if (e.key != 'z') v.forwardKeyToHost(e.keycode, e.nativeState, true);
            }
        });
    }
    // The editor counts as shown once its view exists and at least one frame has been drawn.
    bool waitShown() { return waitUntil([&] { return window_.ViewWindow() != 0 && window_.FramesDrawn() > 0; }); }
    bool got(uint32_t key) {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::find(keys_.begin(), keys_.end(), key) != keys_.end();
    }
    Window view() const { return window_.ViewWindow(); }
    tvui::EditorWindow& window() { return window_; }

private:
    tvui::EditorWindow window_;
    std::mutex mutex_;
    std::vector<uint32_t> keys_;
};

// Waits for a key press on the host's connection; true when one came for window `from`.
bool hostGetsKeyFrom(Display* dpy, Window from, unsigned keycode) {
    // Each poll checks the host's connection for a press of that keycode from that window.
    return waitUntil([&] { return tvtest::takeKeyPressFrom(dpy, from, keycode); });
}

TEST_F(X11Host, APressTakesTheKeyboardFocusAndCloseGivesItBack) {
    struct Case {
        const char* name;
        bool otherHolds;         // another top-level window of the host holds the focus, else the parent
        bool holderGoneAtClose;  // that window is destroyed before the editor closes
    };
    const Case cases[] = {
        {"the parent holds the focus", false, false},
        {"another host window holds it", true, false},
        {"the holder is gone at close: the host's top-level", true, true},
    };
    const KeyCode z = XKeysymToKeycode(host.dpy, XK_z), a = XKeysymToKeycode(host.dpy, XK_a);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Window holder = host.parent;
        if (c.otherHolds) {
            // A top-level window of the host, listening for key presses, made to hold the focus in
            // place of the parent.
            holder = XCreateSimpleWindow(host.dpy, DefaultRootWindow(host.dpy), 400, 300, 100, 100, 0, 0, 0);
            XSelectInput(host.dpy, holder, KeyPressMask);
            XMapWindow(host.dpy, holder);
        }
        tvtest::holdFocus(host.dpy, holder);
        KeyRecordingEditor editor(server.display());
        editor.open(host.parent);
        ASSERT_TRUE(editor.waitShown());
        const Window view = editor.view();

        // Before any click the keys go where the host's focus is.
        tvtest::sendKeyToFocus(host.dpy, view, z, true, ControlMask);
        XSync(host.dpy, False);
        // Without a click, the key goes to the host and the editor never sees it.
        EXPECT_TRUE(hostGetsKeyFrom(host.dpy, view, z));
        EXPECT_FALSE(editor.got('z'));

        // A click anywhere takes the focus: the shortcut reaches the editor, other keys the host.
        tvtest::sendButtonPress(host.dpy, view, 150, 100, Button1);
        XSync(host.dpy, False);
        // A button press moves the X input focus to the view.
        ASSERT_TRUE(waitUntil([&] { return tvtest::focusedWindow(host.dpy) == view; }));
        tvtest::sendKeyToFocus(host.dpy, view, z, true, ControlMask);
        tvtest::sendKeyToFocus(host.dpy, view, a, true);
        XSync(host.dpy, False);
        EXPECT_TRUE(waitUntil([&] { return editor.got('z') && editor.got('a'); }));
        // 'a' is not the shortcut, so the editor forwards it and it reaches the host's parent.
        EXPECT_TRUE(hostGetsKeyFrom(host.dpy, host.parent, a));  // forwarded to the top-level

        if (c.holderGoneAtClose) {
            XDestroyWindow(host.dpy, holder);
            XSync(host.dpy, False);
        }
        editor.window().Close();
        // Closing gives the focus back to the window that held it, or to the host's parent once
        // that window is gone.
        EXPECT_EQ(tvtest::focusedWindow(host.dpy), c.holderGoneAtClose ? host.parent : holder);
        // The extra holder is destroyed so the next case starts with only the parent.
        if (c.otherHolds && !c.holderGoneAtClose) XDestroyWindow(host.dpy, holder);
        XSync(host.dpy, False);
    }
}

TEST_F(X11Host, AFocusedEditorWhoseParentIsGoneClosesCleanly) {
    tvtest::holdFocus(host.dpy, host.parent);
    KeyRecordingEditor editor(server.display());
    editor.open(host.parent);
    ASSERT_TRUE(editor.waitShown());
    const Window view = editor.view();
    tvtest::sendButtonPress(host.dpy, view, 150, 100, Button1);
    XSync(host.dpy, False);
    ASSERT_TRUE(waitUntil([&] { return tvtest::focusedWindow(host.dpy) == view; }));
    // The parent is destroyed while the view holds the focus, so Close must end the editor with
    // the focus window already gone.
    XDestroyWindow(host.dpy, host.parent);
    XSync(host.dpy, False);
    editor.window().Close();
    EXPECT_FALSE(editor.window().IsRunning());
    const Window focus = tvtest::focusedWindow(host.dpy);
    // Neither the view nor the parent exists any more, so neither can hold the focus.
    EXPECT_NE(focus, view);
    EXPECT_NE(focus, host.parent);
}

// ctest runs this once more with the variable set to "osmesa": editor windows then take the path
// it names; without it, the choice on this server (GLX on a software rasteriser) is XImage.
TEST_F(X11Host, EditorWindowsTakeThePathTheEnvironmentNames) {
    // getenv gives null when the variable is unset, and a null name gives no kind, so the
    // expectation falls back to XImage.
    const auto named = tvui::presenterKindFromName(std::getenv(tvui::kPresenterEnvironmentVariable));
    KeyRecordingEditor editor(server.display());
    editor.open(host.parent);
    ASSERT_TRUE(editor.waitShown());
    EXPECT_EQ(editor.window().PresentationPath(), named.value_or(PresenterKind::XImage));
    // The black clear colour at the centre shows that frames reach the screen on the chosen path.
    EXPECT_TRUE(waitUntil([&] { return host.pixelIs(editor.view(), 150, 100, Rgb{0, 0, 0}); }));
    editor.window().Close();
}

// An editor window whose every frame shows something new and takes `cost` seconds (longer than
// any pacing interval); it notes how many frames had begun when each press was handled, and when.
class SlowFrameEditor {
public:
    SlowFrameEditor(const std::string& display, double cost)
        : cost_(cost), window_(tvui::EditorCanvasSpec{"TvSlowTest", 300, 200}) {
        ::setenv("DISPLAY", display.c_str(), 1);
    }
    void open(Window parent) {
        window_.Open(
            parent, 300, 200,
            [this](tvui::View&, const tvui::Event& e) {
                if (e.type == EventType::expose && window_.BeginFrame(tvui::Color::rgba(0, 0, 0))) {
                    // Counted before the sleep, so a press handled after this frame shows it as
                    // begun.
                    framesBegun_.fetch_add(1);
                    std::this_thread::sleep_for(std::chrono::duration<double>(cost_));
                    window_.EndFrame();
                } else if (e.type == EventType::buttonPress) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    presses_.push_back({framesBegun_.load(), tvui::World::time()});
                }
            },
            [this] { return ++signal_; });
    }
    struct Press {
        int framesBegun;  // frames begun when the press was handled
        double time;
    };
    std::vector<Press> presses() {
        std::lock_guard<std::mutex> lock(mutex_);
        // Returns a copy taken under the lock, so the test thread never reads the vector while the
        // editor thread appends to it.
        return presses_;
    }
    int framesBegun() const { return framesBegun_.load(); }
    tvui::EditorWindow& window() { return window_; }

private:
    const double cost_;
    tvui::EditorWindow window_;
    std::atomic<int> framesBegun_{0};
    std::uint64_t signal_ = 0;
    std::mutex mutex_;
    std::vector<Press> presses_;
};

TEST_F(X11Host, PressesAreHandledBetweenFramesThatCostMoreThanTheInterval) {
    constexpr double kCost = 0.06;  // beyond both the 60 and the 30 Hz interval
    SlowFrameEditor editor(server.display(), kCost);
    editor.open(host.parent);
    // Three frames must have begun before any press is sent.
    ASSERT_TRUE(waitUntil([&] { return editor.window().ViewWindow() != 0 && editor.framesBegun() >= 3; }));
    const Window view = editor.window().ViewWindow();
    double worst = 0.0;
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const double sent = tvui::World::time();
        tvtest::sendButtonPress(host.dpy, view, 150, 100, Button1);
        // The release carries Button1Mask because the button is still down at that moment.
        tvtest::sendButton(host.dpy, view, 150, 100, Button1, false, Button1Mask);
        XSync(host.dpy, False);
        // The frame running now may finish; the next one begins only after the press was read.
        const int running = editor.framesBegun();
        ASSERT_TRUE(waitUntil([&] { return int(editor.presses().size()) > i; })) << "the press was never handled";
        const auto press = editor.presses()[size_t(i)];
        EXPECT_LE(press.framesBegun, running + 1);
        worst = std::max(worst, press.time - sent);
        // Growing pauses of 37, 74, 111 … ms make each press land at a different point within a
        // frame.
        std::this_thread::sleep_for(std::chrono::milliseconds(37 * (i + 1)));  // lands elsewhere in a frame
    }
    // Within one frame's cost plus one interval (and some room for a loaded machine).
    EXPECT_LT(worst, kCost + tvui::FramePacer::kSlowInterval + 0.1);
    std::printf("slowest press to handling with %.0f ms frames: %.1f ms\n", kCost * 1e3, worst * 1e3);
    // Frames must keep being drawn while presses are handled between them.
    EXPECT_GT(editor.window().FramesDrawn(), 5u) << "frames go on";
    editor.window().Close();
}

TEST_F(X11Host, UpdateWaitsForEventsAndReturnsOnWake) {
    auto world = tvui::World::create("TvTest", server.display().c_str());
    ASSERT_NE(world, nullptr);
    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Wakes the World from another thread while update is blocked waiting for events.
        world->wake();
    });
    const double t0 = tvui::World::time();
    // Would block for up to 30 s if the wake did not end the wait.
    world->update(30.0);
    const double waited = tvui::World::time() - t0;
    waker.join();
    EXPECT_LT(waited, 10.0);  // woken, not timed out
}

}  // namespace
