// The multiband editor window of a plug-in object in this process (the edition without sharing),
// attached through the framework's view to a parent window on a private Xvfb server: frames read
// back with XGetImage, following and centring, the analyser switch, a second open, close right
// after open; and the shared window life cycle holding its scale during a grip drag.
#include <gtest/gtest.h>

// The plug-in's headers come before Xlib's, whose macros (Bool, None) clash with them.
#include "multiband/core/ZavJoxPlugin.h"
#include "multiband/editor/MultiBandEditor.h"
#include "multiband/editor/OverviewLayout.h"
#include "platform/TvEditorWindow.h"
#include "pluginterfaces/gui/iplugview.h"
#include "tests/singleband/TestSupport.h"

#include "tests/singleband_editor/HostWindow.h"

#include <cstdint>
#include <memory>
#include <thread>

namespace {

using tvtest::HostWindow;
using tvtest::kLogoOrange;
using tvtest::Rgb;
using tvtest::waitUntil;

// Pixel of canvas point (x, y) in a view of width x height once the scale has settled.
void canvasToPixel(float x, float y, int width, int height, int& px, int& py)
{
    const float scale = zavui::fitScale(float(width), float(height));
    float offset[2];
    zavui::centreOffset(float(width), float(height), scale, offset);
    px = int((x + offset[0]) * scale);
    py = int((y + offset[1]) * scale);
}

constexpr float kLogoX = 24.0f, kLogoY = 16.0f;
// Inside the "Analyser" switch of the edition without sharing, left of its label.
constexpr float kAnalyserX = 353.0f + 68.0f * 3, kAnalyserY = 622.0f;
constexpr Rgb kSwitchOn{0, 170, 85};
constexpr Rgb kSwitchOff{42, 42, 60};

class MultiBandWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!host.open(1050, 640))
            GTEST_SKIP() << "Xvfb cannot be started";
        tvui::forceEditorPresenter(tvui::PresenterKind::XImage);
        plugin = std::make_unique<zavcore::ZavJoxPlugin>(iplug::InstanceInfo{});
        view = plugin->createView(Steinberg::Vst::ViewType::kEditor);
    }
    void TearDown() override
    {
        if (view) {
            view->removed();
            view->release();
        }
        plugin.reset();
        tvui::forceEditorPresenter(std::nullopt);
    }
    bool attach()
    {
        return view && view->attached(reinterpret_cast<void*>(std::uintptr_t(host.parent)),
                                      Steinberg::kPlatformTypeX11EmbedWindowID) == Steinberg::kResultOk;
    }
    bool waitFrames(std::uint64_t n)
    {
        return waitUntil([&] { return plugin->GetEditor() && plugin->GetEditor()->FramesDrawn() > n; });
    }
    ::testing::AssertionResult shows(float x, float y, int width, int height, Rgb want)
    {
        int px = 0, py = 0;
        canvasToPixel(x, y, width, height, px, py);
        return host.showsSoon(plugin->GetEditor()->ViewWindow(), px, py, want);
    }

    sbtest::TempDataHome home;
    HostWindow host;
    std::unique_ptr<zavcore::ZavJoxPlugin> plugin;
    Steinberg::IPlugView* view = nullptr;
};

TEST_F(MultiBandWindow, DrawsTheOverviewFollowsTheParentAndStoresItsSize)
{
    ASSERT_TRUE(attach());
    ASSERT_TRUE(waitFrames(0));
    EXPECT_TRUE(shows(kLogoX, kLogoY, 1050, 640, kLogoOrange));
    EXPECT_TRUE(shows(kAnalyserX, kAnalyserY, 1050, 640, kSwitchOn));
    EXPECT_TRUE(shows(3, 3, 1050, 640, Rgb{18, 18, 26}));

    // Half the width: scale 0.5, the canvas centred vertically.
    host.resize(525, 640);
    EXPECT_TRUE(waitUntil([&] { return plugin->GetEditor()->Scale() == 0.5f; }));
    EXPECT_TRUE(shows(kLogoX, kLogoY, 525, 640, kLogoOrange));
    EXPECT_TRUE(shows(kAnalyserX, kAnalyserY, 525, 640, kSwitchOn));
    EXPECT_TRUE(waitUntil([&] { return plugin->GetEditorWidth() == 525 && plugin->GetEditorHeight() == 640; }));

    // The analyser switch of the plug-in is drawn as it stands.
    plugin->SetAnalyserFeedEnabled(false);
    EXPECT_TRUE(shows(kAnalyserX, kAnalyserY, 525, 640, kSwitchOff));
}

TEST_F(MultiBandWindow, ASecondOpenReplacesTheFirstAndCloseIsIdempotent)
{
    ASSERT_TRUE(attach());
    ASSERT_TRUE(waitFrames(0));
    ASSERT_TRUE(waitUntil([&] { return host.children().size() == 1; }));
    plugin->OpenWindow(reinterpret_cast<void*>(std::uintptr_t(host.parent)));
    ASSERT_TRUE(waitFrames(0));
    EXPECT_EQ(host.children().size(), 1u);
    EXPECT_EQ(host.children()[0], plugin->GetEditor()->ViewWindow());
    plugin->CloseWindow();
    EXPECT_EQ(plugin->GetEditor(), nullptr);
    EXPECT_TRUE(waitUntil([&] { return host.children().empty(); }));
    plugin->CloseWindow();
}

TEST_F(MultiBandWindow, AnIdleEditorDrawsNothingAndAChangeDrawsAgain)
{
    ASSERT_TRUE(attach());
    ASSERT_TRUE(waitFrames(0));
    EXPECT_TRUE(shows(kAnalyserX, kAnalyserY, 1050, 640, kSwitchOn));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the server's first exposes are drawn
    const std::uint64_t settled = plugin->GetEditor()->FramesDrawn();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // about 18 turns with nothing new
    EXPECT_EQ(plugin->GetEditor()->FramesDrawn(), settled);
    plugin->SetAnalyserFeedEnabled(false);
    EXPECT_TRUE(waitFrames(settled));
    EXPECT_TRUE(shows(kAnalyserX, kAnalyserY, 1050, 640, kSwitchOff));
}

TEST_F(MultiBandWindow, CloseRightAfterOpenJoinsCleanly)
{
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(attach());
        EXPECT_EQ(view->removed(), Steinberg::kResultOk);
    }
    EXPECT_TRUE(waitUntil([&] { return host.children().empty(); }));
}

TEST_F(MultiBandWindow, OpensAtTheDefaultSizeWhenNoneIsStored)
{
    plugin->SetEditorSize(0, 0);
    plugin->OpenWindow(reinterpret_cast<void*>(std::uintptr_t(host.parent)));
    ASSERT_TRUE(waitFrames(0));
    EXPECT_TRUE(shows(kLogoX, kLogoY, 1050, 640, kLogoOrange));
    plugin->CloseWindow();
}

TEST(EditorWindowLifeCycle, AGripDragOwnsTheScaleWhileTheParentChangesSize)
{
    HostWindow host;
    if (!host.open(1050, 640))
        GTEST_SKIP() << "Xvfb cannot be started";
    tvui::forceEditorPresenter(tvui::PresenterKind::XImage);
    tvui::EditorWindow window(tvui::EditorCanvasSpec{"TvGripTest", 1050, 640});
    std::atomic<int> frames{0};
    window.Open(host.parent, 1050, 640, [&](tvui::View&, const tvui::Event& e) {
        if (e.type == tvui::EventType::buttonPress) {  // the grip drag starts
            window.SetResizing(true);
            window.SetScale(1.7f);
        } else if (e.type == tvui::EventType::buttonRelease) {
            window.SetResizing(false);
        } else if (e.type == tvui::EventType::expose && window.BeginFrame(tvui::Color::rgba(0, 0, 0))) {
            window.EndFrame();
            frames.fetch_add(1);
        }
    });
    ASSERT_TRUE(waitUntil([&] { return frames.load() > 0 && window.ViewWindow() != 0; }));
    tvtest::sendButtonPress(host.dpy, window.ViewWindow(), 1040, 630, Button1);
    XSync(host.dpy, False);
    ASSERT_TRUE(waitUntil([&] { return window.Scale() == 1.7f; }));
    const int seen = frames.load();
    host.resize(525, 320);
    ASSERT_TRUE(waitUntil([&] { return frames.load() > seen; }));  // the new size is drawn
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(window.Scale(), 1.7f);  // neither the frame step nor the parent following moved it
    window.Close();
    EXPECT_FALSE(window.IsRunning());
    window.Close();  // twice is harmless
    tvui::forceEditorPresenter(std::nullopt);
}

} // namespace
