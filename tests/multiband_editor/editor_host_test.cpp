// The multiband bundles in our VST3 host under Xvfb: the host creates a parent window, attaches the
// plug-in's editor view, resizes it through the view and closes; open/close cycles while audio runs
// on another thread; a parent destroyed before the view is removed.
#include <gtest/gtest.h>

#include "multiband/core/MultiBandParams.h"
#include "tests/singleband/TestSupport.h"
#include "tests/singleband_editor/BundleEditorHost.h"

#include <X11/keysym.h>

#include <filesystem>

#include <string>
#include <vector>

using namespace Steinberg;
using tvtest::HostWindow;
using tvtest::kLogoOrange;
using tvtest::Rgb;
using tvtest::editsOf;
using tvtest::waitUntil;

namespace {

// Inside the "Analyser" switch (on by default): the last bottom switch of each edition.
float analyserX(const std::string& bundle) { return bundle == "ZavJoxQel" ? 285.0f + 68 * 5 : 353.0f + 68 * 3; }

// One bundle's instance, processing a loud square wave on its own audio thread while it lives.
class MultiBandHost : public tvtest::BundleEditorHost {
protected:
    void SetUp() override { start(1050, 640, 0.9f); }
    // Runs the host's queued calls (the editor's edits reach the host through them).
    void pump() { module->host().runLoop().pump(0); }
    // The band count the host's controller holds.
    int bands() { return int(plugin->controller()->getParamNormalized(zavcore::kBandCount) * 5 + 1.5); }
};

TEST_P(MultiBandHost, AttachesDrawsTheOverviewFollowsTheHostSizeAndCloses)
{
    IPlugView* view = createView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kResultTrue);
    EXPECT_EQ(view->canResize(), kResultTrue);
    struct Proposal {
        int w, h, wantW, wantH;
    };
    for (const Proposal& p : {Proposal{300, 200, 525, 320}, Proposal{5000, 3000, 4200, 2560},
                              Proposal{1575, 900, 1575, 960}, Proposal{1050, 640, 1050, 640}}) {
        ViewRect rect(0, 0, p.w, p.h);
        EXPECT_EQ(view->checkSizeConstraint(&rect), kResultTrue);
        EXPECT_EQ(rect.getWidth(), p.wantW) << p.w << " x " << p.h;
        EXPECT_EQ(rect.getHeight(), p.wantH) << p.w << " x " << p.h;
    }

    ASSERT_EQ(attach(view), kResultOk);
    const Rgb on{0, 170, 85};
    const Rgb saveButton{39, 39, 54};  // idle "SAVE" left of its label
    EXPECT_TRUE(editorShows(24, 16, kLogoOrange));
    EXPECT_TRUE(editorShows(459, 17, saveButton));
    EXPECT_TRUE(editorShows(int(analyserX(GetParam())), 622, on));

    // Scale 2 (the screen shows the canvas's top-left quarter).
    hostResize(view, 2100, 1280);
    EXPECT_TRUE(editorShows(48, 32, kLogoOrange));
    EXPECT_TRUE(editorShows(918, 34, saveButton));
    ViewRect size;
    EXPECT_EQ(view->getSize(&size), kResultOk);
    EXPECT_EQ(size.getWidth(), 2100);

    EXPECT_EQ(view->removed(), kResultOk);
    EXPECT_TRUE(waitUntil([&] { return host.children().empty(); }));
    EXPECT_EQ(view->release(), 0u);
}

// The host's window holds the keyboard focus: a click in the editor takes it, so keys reach the
// editor (which sends the ones it does not use on to the host's window); closing gives it back.
TEST_P(MultiBandHost, AClickTakesTheKeyboardFocusAndCloseGivesItBack)
{
    IPlugView* view = createView();
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(attach(view), kResultOk);
    ASSERT_TRUE(editorShows(24, 16, kLogoOrange));
    const Window editor = host.editorWindow();
    tvtest::holdFocus(host.dpy, host.parent);
    const KeyCode a = XKeysymToKeycode(host.dpy, XK_a);

    tvtest::sendKeyToFocus(host.dpy, editor, a, true);
    XSync(host.dpy, False);
    EXPECT_TRUE(hostGetsKeyFrom(editor, a));  // straight to the host: the editor has no focus yet

    tvtest::sendButtonPress(host.dpy, editor, 3, 3, Button1);  // the margin left of the top bar
    tvtest::sendButton(host.dpy, editor, 3, 3, Button1, false, Button1Mask);
    XSync(host.dpy, False);
    EXPECT_TRUE(waitUntil([&] { return tvtest::focusedWindow(host.dpy) == editor; }));
    tvtest::sendKeyToFocus(host.dpy, editor, a, true);
    XSync(host.dpy, False);
    EXPECT_TRUE(hostGetsKeyFrom(host.parent, a));  // through the editor's event handler
    EXPECT_FALSE(tvtest::takeKeyPressFrom(host.dpy, editor, a));

    EXPECT_EQ(view->removed(), kResultOk);
    EXPECT_EQ(tvtest::focusedWindow(host.dpy), host.parent);
    view->release();
}

TEST_P(MultiBandHost, OpensAndClosesThirtyTimesWhileAudioRuns)
{
    openAndCloseWhileAudioRuns(30);
}

TEST_P(MultiBandHost, AParentDestroyedBeforeRemovedLeavesTheHostRunning)
{
    destroyParentBeforeRemoved(24, 16, kLogoOrange);
}

// x of frequency hz on the graph (at scale 1 canvas units are pixels).
int graphX(double hz) { return int(16 + 1018 * (std::log10(hz) - 1.30103) / 3 + 0.5); }

// Clicks with button at (x, y) of the editor window.
void click(Display* dpy, Window editor, int x, int y, unsigned button, unsigned mask)
{
    tvtest::sendButtonPress(dpy, editor, x, y, button);
    tvtest::sendButton(dpy, editor, x, y, button, false, mask);
}

// A right click in the graph adds a band (OFF, passing its audio uncompressed); a double click
// zooms it; its VCA button makes it compress (the output's peak drops); a drag on its Threshold
// column reaches the host as one gesture.
TEST_P(MultiBandHost, ABandAddedByRightClickCompressesOnceACharacterIsPicked)
{
    using namespace zavcore;
    IPlugView* view = createView();
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(attach(view), kResultOk);
    ASSERT_TRUE(editorShows(24, 16, kLogoOrange));
    const Window editor = host.editorWindow();
    const int before = bands();
    ASSERT_LT(before, 6);
    plugin->handler().clear();

    click(host.dpy, editor, graphX(1000), 300, Button3, Button3Mask);
    XSync(host.dpy, False);
    ASSERT_TRUE(waitUntil([&] {
        pump();
        return editsOf(plugin->handler().events(), kBandCount) == "bpe";
    })) << editsOf(plugin->handler().events(), kBandCount);
    EXPECT_EQ(bands(), before + 1);
    plugin->handler().clear();
    const int band = before;  // the top band was split at 1 kHz: the new band is the top one
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const float uncompressed = outPeak.load();

    click(host.dpy, editor, graphX(3000), 300, Button1, Button1Mask);
    click(host.dpy, editor, graphX(3000), 300, Button1, Button1Mask);
    click(host.dpy, editor, int(12 + 128.75 * 3 + 62), 68, Button1, Button1Mask);  // VCA
    XSync(host.dpy, False);
    const Vst::ParamID comp = BandParamIndex(band, kBandCompEnabled);
    ASSERT_TRUE(waitUntil([&] {
        pump();
        return editsOf(plugin->handler().events(), comp) == "bpe";
    })) << editsOf(plugin->handler().events(), comp) << " type "
        << editsOf(plugin->handler().events(), BandParamIndex(band, kBandCompType));
    EXPECT_EQ(editsOf(plugin->handler().events(), BandParamIndex(band, kBandCompType)), "bpe");
    EXPECT_TRUE(waitUntil([&] { return outPeak.load() < 0.8f * uncompressed; }))
        << uncompressed << " -> " << outPeak.load();

    const int x = int(16 + 127.25 + 63);  // the Threshold column
    const Vst::ParamID threshold = BandParamIndex(band, kBandThreshold);
    tvtest::sendButtonPress(host.dpy, editor, x, 300, Button1);
    for (int y = 290; y >= 200; y -= 10)
        tvtest::sendMotion(host.dpy, editor, x, y, Button1Mask);
    tvtest::sendButton(host.dpy, editor, x, 200, Button1, false, Button1Mask);
    XSync(host.dpy, False);
    EXPECT_TRUE(waitUntil([&] {
        pump();
        const std::string edits = editsOf(plugin->handler().events(), threshold);
        return !edits.empty() && edits.back() == 'e';
    }));
    const std::string edits = editsOf(plugin->handler().events(), threshold);
    ASSERT_GE(edits.size(), 3u) << edits;
    EXPECT_EQ(edits.front(), 'b');
    EXPECT_EQ(edits.find_first_not_of('p', 1), edits.size() - 1) << edits;

    EXPECT_EQ(view->removed(), kResultOk);
    view->release();
}

// The zoomed band's source menu opens with one click whatever held the keyboard focus: with the
// host's window holding it, the click on SC takes the focus and the next click chooses DAW.
TEST_P(MultiBandHost, OneClickOpensTheSourceMenuWhileTheHostHoldsTheFocus)
{
    using namespace zavcore;
    if (GetParam() != "ZavJoxQel")
        GTEST_SKIP() << "the source menu is the sharing edition's";
    IPlugView* view = createView();
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(attach(view), kResultOk);
    ASSERT_TRUE(editorShows(24, 16, kLogoOrange));
    const Window editor = host.editorWindow();
    // Zoom the lowest band and give it a Type (SC shows only then).
    click(host.dpy, editor, graphX(40), 300, Button1, Button1Mask);
    click(host.dpy, editor, graphX(40), 300, Button1, Button1Mask);
    click(host.dpy, editor, int(12 + 128.75 * 3 + 62), 68, Button1, Button1Mask);  // VCA
    XSync(host.dpy, False);
    ASSERT_TRUE(waitUntil([&] {
        pump();
        return editsOf(plugin->handler().events(), BandParamIndex(0, kBandCompType)) == "bpe";
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    tvtest::holdFocus(host.dpy, host.parent);
    plugin->handler().clear();
    click(host.dpy, editor, 1010 + 18, 576 + 10, Button1, Button1Mask);  // SC
    XSync(host.dpy, False);
    ASSERT_TRUE(waitUntil([&] { return tvtest::focusedWindow(host.dpy) == editor; }));
    // The menu (two rows without other instances) sits at x 890, its bottom at 616; row 1 is DAW.
    click(host.dpy, editor, 890 + 74, 616 - 4 - 22 / 2, Button1, Button1Mask);
    XSync(host.dpy, False);
    EXPECT_TRUE(waitUntil([&] {
        pump();
        return editsOf(plugin->handler().events(), BandParamIndex(0, kBandSCType)) == "bpe";
    })) << editsOf(plugin->handler().events(), BandParamIndex(0, kBandSCType));

    EXPECT_EQ(view->removed(), kResultOk);
    view->release();
}

// A drag started by the middle or a side button ends on that button's release, gesture and all: the
// pointer moving on afterwards changes nothing and the next primary press acts. A release of
// another button in between, or with nothing started, does nothing.
TEST_P(MultiBandHost, ADragEndsOnTheReleaseOfTheButtonThatStartedIt)
{
    using namespace zavcore;
    IPlugView* view = createView();
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(attach(view), kResultOk);
    ASSERT_TRUE(editorShows(24, 16, kLogoOrange));
    const Window editor = host.editorWindow();
    const bool sharing = GetParam() == "ZavJoxQel";
    const int outX = sharing ? 729 : 661, autoX = sharing ? 311 : 379, barY = 628;
    // What the host heard of index once its last gesture ended (or what it heard when that timed out).
    auto heard = [&](Vst::ParamID index) {
        waitUntil([&] {
            pump();
            const std::string e = editsOf(plugin->handler().events(), index);
            return !e.empty() && e.back() == 'e';
        });
        return editsOf(plugin->handler().events(), index);
    };
    // Two bands, the crossover at 1 kHz.
    plugin->handler().clear();
    click(host.dpy, editor, graphX(1000), 300, Button3, Button3Mask);
    XSync(host.dpy, False);
    ASSERT_EQ(heard(kBandCount), "bpe");
    int xc = graphX(1000);
    struct Case {
        unsigned button, mask;
    };
    for (const Case c : {Case{Button2, Button2Mask}, Case{8, 0}, Case{9, 0}}) {
        plugin->handler().clear();
        tvtest::sendButton(host.dpy, editor, outX, barY, 2, false, 0);  // a stray release: nothing started
        tvtest::sendButtonPress(host.dpy, editor, outX, barY, c.button);
        tvtest::sendMotion(host.dpy, editor, outX, barY - 20, c.mask);
        tvtest::sendMotion(host.dpy, editor, outX, barY - 40, c.mask);
        tvtest::sendButton(host.dpy, editor, outX, barY - 40, c.button, false, c.mask);
        tvtest::sendMotion(host.dpy, editor, outX, barY - 80, 0);  // no button held: Output stays
        click(host.dpy, editor, autoX, barY, Button1, Button1Mask);
        XSync(host.dpy, False);
        EXPECT_EQ(heard(kGlobalAutoMakeup), "bpe") << "button " << c.button;  // the primary press acted
        // One gesture, ended by the button's own release: nothing after its end.
        const std::string output = heard(kGlobalOutputGain);
        EXPECT_TRUE(output.size() >= 3 && output.front() == 'b' && output.find('e') == output.size() - 1)
            << "button " << c.button << ": " << output;
        // The crossover drag of the same button ends as well, and only on that button's release.
        plugin->handler().clear();
        tvtest::sendButtonPress(host.dpy, editor, xc, 300, c.button);
        tvtest::sendMotion(host.dpy, editor, xc + 15, 300, c.mask);
        tvtest::sendButton(host.dpy, editor, xc + 15, 300, Button1, false, c.mask);  // not its button
        tvtest::sendMotion(host.dpy, editor, xc + 30, 300, c.mask);
        tvtest::sendButton(host.dpy, editor, xc + 30, 300, c.button, false, c.mask);
        tvtest::sendMotion(host.dpy, editor, xc + 90, 300, 0);
        xc += 30;
        XSync(host.dpy, False);
        const std::string crossover = heard(kCrossover1);
        EXPECT_TRUE(crossover.size() >= 3 && crossover.front() == 'b' && crossover.find('e') == crossover.size() - 1)
            << "button " << c.button << ": " << crossover;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pump();
        EXPECT_EQ(editsOf(plugin->handler().events(), kCrossover1), crossover) << "button " << c.button;
    }
    EXPECT_EQ(view->removed(), kResultOk);
    view->release();
}

// A keycode that types keysym: one the keyboard has, else a free one mapped to it. The mapping
// is made before an editor opens, so the editor's connection reads it with the keyboard.
KeyCode keyFor(Display* dpy, KeySym keysym)
{
    if (const KeyCode kc = XKeysymToKeycode(dpy, keysym))
        return kc;
    int lo = 0, hi = 0;
    XDisplayKeycodes(dpy, &lo, &hi);
    int per = 0;
    KeySym* map = XGetKeyboardMapping(dpy, KeyCode(lo), hi - lo + 1, &per);
    KeyCode free = 0;
    for (int kc = hi; kc >= lo && free == 0; --kc) {
        bool empty = true;
        for (int i = 0; i < per; ++i)
            empty = empty && map[(kc - lo) * per + i] == NoSymbol;
        if (empty)
            free = KeyCode(kc);
    }
    XFree(map);
    if (free != 0) {
        KeySym both[2] = {keysym, keysym};
        XChangeKeyboardMapping(dpy, free, 2, both, 1);
        XSync(dpy, False);
    }
    return free;
}

// Presses and releases keycode (with modifier state) at the keyboard focus.
void tap(Display* dpy, Window editor, KeyCode kc, unsigned state = 0)
{
    tvtest::sendKeyToFocus(dpy, editor, kc, true, state);
    tvtest::sendKeyToFocus(dpy, editor, kc, false, state);
}

// A private preset folder for the instance the fixture makes.
class MultiBandPresetHost : public MultiBandHost {
protected:
    sbtest::TempDataHome home;
};

// The preset actions as a new user would take them, each seen by the host: a user preset saved
// under a name typed with a non-ASCII letter, a step away with the arrow, the preset chosen in the
// browser, deleted from it while current (preset 0 comes back), and a band added then undone.
TEST_P(MultiBandPresetHost, SaveStepChooseDeleteAndUndoReachTheHost)
{
    using namespace zavcore;
    const KeyCode uUmlaut = keyFor(host.dpy, XK_udiaeresis);
    ASSERT_NE(uUmlaut, 0);
    IPlugView* view = createView();
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(attach(view), kResultOk);
    ASSERT_TRUE(editorShows(24, 16, kLogoOrange));
    const Window editor = host.editorWindow();
    const std::string folder = home.presetFolder(GetParam());
    const std::string file = folder + "/Init (Copy)\xC3\xBC.zavjoxpreset";
    auto scrollDown = [&](int steps) {
        for (int i = 0; i < steps; ++i) {
            tvtest::sendButtonPress(host.dpy, editor, 300, 300, Button5);
            tvtest::sendButton(host.dpy, editor, 300, 300, Button5, false, Button5Mask);
        }
    };
    // 11 categories and 21 presets: the user row is the last, at 620 before scrolling, 540 after 4 steps.
    const int userRowY = 550;

    // SAVE, type "ü", Enter: the file is written under the typed name.
    click(host.dpy, editor, 474, 26, Button1, Button1Mask);
    tap(host.dpy, editor, uUmlaut);
    tap(host.dpy, editor, XKeysymToKeycode(host.dpy, XK_Return));
    XSync(host.dpy, False);
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(file); })) << file;

    // What the host heard of the band count since the last step, once that step has ended
    // (its end reached the host) with n bands; the record is cleared for the next step.
    auto heard = [&](int n) {
        const bool ok = waitUntil([&] {
            pump();
            const std::string e = editsOf(plugin->handler().events(), kBandCount);
            return !e.empty() && e.back() == 'e' && bands() == n;
        });
        const std::string e = editsOf(plugin->handler().events(), kBandCount);
        plugin->handler().clear();
        return ok ? e : "timed out with " + e + " at " + std::to_string(bands()) + " bands";
    };
    plugin->handler().clear();

    // The saved preset is current and last: the left arrow steps to "DBR Glue Mix" (3 bands).
    click(host.dpy, editor, 283, 26, Button1, Button1Mask);
    XSync(host.dpy, False);
    ASSERT_EQ(heard(3), "bpe");

    // The browser: scrolled to the end, the user row chosen; the host hears its one band.
    click(host.dpy, editor, 360, 26, Button1, Button1Mask);
    scrollDown(4);
    click(host.dpy, editor, 300, userRowY, Button1, Button1Mask);
    XSync(host.dpy, False);
    ASSERT_EQ(heard(1), "bpe");

    // Make the current preset differ from Init so that its re-application is heard.
    click(host.dpy, editor, graphX(1000), 300, Button3, Button3Mask);
    XSync(host.dpy, False);
    ASSERT_EQ(heard(2), "bpe");

    // Its delete mark, then Enter: the file goes, preset 0 (one band) is applied and the host told.
    click(host.dpy, editor, 360, 26, Button1, Button1Mask);
    scrollDown(4);
    click(host.dpy, editor, 490, userRowY, Button1, Button1Mask);
    tap(host.dpy, editor, XKeysymToKeycode(host.dpy, XK_Return));
    XSync(host.dpy, False);
    ASSERT_EQ(heard(1), "bpe");
    EXPECT_FALSE(std::filesystem::exists(file));

    // A band added by a right click, then Ctrl+Z: the host hears the band count go back.
    click(host.dpy, editor, graphX(1000), 300, Button3, Button3Mask);
    XSync(host.dpy, False);
    ASSERT_EQ(heard(2), "bpe");
    tap(host.dpy, editor, XKeysymToKeycode(host.dpy, XK_z), ControlMask);
    XSync(host.dpy, False);
    EXPECT_EQ(heard(1), "bpe");

    EXPECT_EQ(view->removed(), kResultOk);
    view->release();
}

INSTANTIATE_TEST_SUITE_P(MultiBand, MultiBandPresetHost, ::testing::Values("ZavJox", "ZavJoxQel"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

INSTANTIATE_TEST_SUITE_P(MultiBand, MultiBandHost, ::testing::Values("ZavJox", "ZavJoxQel"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

} // namespace
