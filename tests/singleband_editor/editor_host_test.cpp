// The single-band bundles in our VST3 host under Xvfb: the host creates a parent window, attaches
// the plug-in's editor view, resizes it through the view, injects input and closes; open/close
// cycles while audio runs on another thread; a parent destroyed before the view is removed.
#include <gtest/gtest.h>

#include "tests/singleband_editor/BundleEditorHost.h"

#include <X11/keysym.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Steinberg;
using tvtest::HostWindow;
using tvtest::kBackground;
using tvtest::kLogoOrange;
using tvtest::waitUntil;

namespace {

// One bundle's instance, processing silence-free noise on its own audio thread while it lives.
class EditorHost : public tvtest::BundleEditorHost {
protected:
    void SetUp() override { start(920, 580, 0.5f); }
};

TEST_P(EditorHost, AttachesFollowsTheHostSizeTakesInputAndCloses)
{
    IPlugView* view = createView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kResultTrue);
    EXPECT_EQ(view->canResize(), kResultTrue);

    struct Proposal {
        int w, h, wantW, wantH;
    };
    for (const Proposal& p : {Proposal{100, 50, 460, 290}, Proposal{1840, 1000, 1840, 1160},
                              Proposal{5000, 10, 3680, 2320}, Proposal{921, 581, 921, 581}}) {
        ViewRect rect(0, 0, p.w, p.h);
        EXPECT_EQ(view->checkSizeConstraint(&rect), kResultTrue);
        EXPECT_EQ(rect.getWidth(), p.wantW) << p.w << " x " << p.h;
        EXPECT_EQ(rect.getHeight(), p.wantH) << p.w << " x " << p.h;
    }

    ASSERT_EQ(attach(view), kResultOk);
    // Scale 1: background, and the logo at canvas (24, 16).
    EXPECT_TRUE(editorShows(5, 5, kBackground));
    EXPECT_TRUE(editorShows(24, 16, kLogoOrange));

    // Twice the size: scale 2.
    hostResize(view, 1840, 1160);
    EXPECT_TRUE(editorShows(48, 32, kLogoOrange));
    EXPECT_TRUE(editorShows(20, 10, kBackground));
    ViewRect size;
    EXPECT_EQ(view->getSize(&size), kResultOk);
    EXPECT_EQ(size.getWidth(), 1840);
    EXPECT_EQ(size.getHeight(), 1160);

    // Too low for half size: the scale stops at 0.5 and the canvas is centred (offset 460, -10).
    hostResize(view, 920, 280);
    EXPECT_TRUE(editorShows(241, 3, kLogoOrange));
    EXPECT_TRUE(editorShows(236, 3, kBackground));

    // A click and a key on the editor: the key it does not handle reaches the host's window.
    const Window editor = host.editorWindow();
    ASSERT_NE(editor, 0u);
    tvtest::sendButtonPress(host.dpy, editor, 30, 20, Button1);
    const KeyCode space = XKeysymToKeycode(host.dpy, XK_space);
    tvtest::sendKeyPress(host.dpy, editor, space);
    XSync(host.dpy, False);
    XEvent got{};
    EXPECT_TRUE(waitUntil([&] { return XCheckTypedWindowEvent(host.dpy, host.parent, KeyPress, &got) == True; }));
    EXPECT_EQ(got.xkey.keycode, unsigned(space));
    EXPECT_TRUE(editorShows(241, 3, kLogoOrange));

    EXPECT_EQ(view->removed(), kResultOk);
    EXPECT_TRUE(waitUntil([&] { return host.children().empty(); }));
    EXPECT_EQ(view->release(), 0u);
}

TEST_P(EditorHost, OpensAndClosesFiftyTimesWhileAudioRuns)
{
    openAndCloseWhileAudioRuns(50);
}

TEST_P(EditorHost, AParentDestroyedBeforeRemovedLeavesTheHostRunning)
{
    destroyParentBeforeRemoved(24, 16, kLogoOrange);
}

INSTANTIATE_TEST_SUITE_P(SingleBand, EditorHost, ::testing::Values("Jox", "JoxQel"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

} // namespace
