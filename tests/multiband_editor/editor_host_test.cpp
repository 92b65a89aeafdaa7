// The multiband bundles in our VST3 host under Xvfb: the host creates a parent window, attaches the
// plug-in's editor view, resizes it through the view and closes; open/close cycles while audio runs
// on another thread; a parent destroyed before the view is removed.
#include <gtest/gtest.h>

#include "tests/singleband_editor/BundleEditorHost.h"

#include <X11/keysym.h>

#include <string>
#include <vector>

using namespace Steinberg;
using tvtest::HostWindow;
using tvtest::kLogoOrange;
using tvtest::Rgb;
using tvtest::waitUntil;

namespace {

// Inside the "Analyser" switch (on by default): the last bottom switch of each edition.
float analyserX(const std::string& bundle) { return bundle == "ZavJoxQel" ? 285.0f + 68 * 5 : 353.0f + 68 * 3; }

// One bundle's instance, processing a loud square wave on its own audio thread while it lives.
class MultiBandHost : public tvtest::BundleEditorHost {
protected:
    void SetUp() override { start(1050, 640, 0.9f); }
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

INSTANTIATE_TEST_SUITE_P(MultiBand, MultiBandHost, ::testing::Values("ZavJox", "ZavJoxQel"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

} // namespace
