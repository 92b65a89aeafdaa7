// The editor window of a plug-in object in this process, attached through the framework's view
// to a parent window on a private Xvfb server: frames on each presentation path read back with
// XGetImage, following and centring, input, a second open, and a parent destroyed under it.
#include <gtest/gtest.h>

// The plug-in's headers come before Xlib's, whose macros (Bool, None) clash with them.
#include "pluginterfaces/gui/iplugview.h"
#include "singleband/core/JoxPlugin.h"
#include "singleband/core/JoxQelPlugin.h"
#include "singleband/editor/JoxQelUI.h"
#include "singleband/editor/JoxUI.h"

#include "tests/singleband_editor/HostWindow.h"

#include <X11/keysym.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <memory>
#include <optional>

namespace {

using tvtest::HostWindow;
using tvtest::kBackground;
using tvtest::kBackgroundBottom;
using tvtest::kLogoOrange;
using tvtest::waitUntil;
using tvui::PresenterKind;

// Pixel of canvas point (x, y) in a view of width x height once the scale has settled.
void canvasToPixel(float x, float y, int width, int height, int& px, int& py)
{
    const float scale = joxui::FitScale(float(width), float(height));
    float offset[2];
    joxui::CentreOffset(float(width), float(height), scale, offset);
    px = int((x + offset[0]) * scale);
    py = int((y + offset[1]) * scale);
}

// A point well inside the logo, in canvas units.
constexpr float kLogoX = 24.0f, kLogoY = 16.0f;

// An instance (JoxQel unless told) with its editor view attached to the host's parent window.
template <class Plugin>
class AttachedEditorOf {
public:
    explicit AttachedEditorOf(HostWindow& host) : host_(host)
    {
        plugin_ = std::make_unique<Plugin>(iplug::InstanceInfo{});
        view_ = plugin_->createView(Steinberg::Vst::ViewType::kEditor);
    }
    ~AttachedEditorOf()
    {
        if (view_) {
            view_->removed();
            view_->release();
        }
    }
    bool attach()
    {
        return view_ && view_->attached(reinterpret_cast<void*>(std::uintptr_t(host_.parent)),
                                        Steinberg::kPlatformTypeX11EmbedWindowID) == Steinberg::kResultOk;
    }
    // Waits until the editor has drawn more than n frames.
    bool waitFrames(std::uint64_t n)
    {
        return waitUntil([&] { return editor() && editor()->FramesDrawn() > n; });
    }
    auto* editor() const { return plugin_->GetEditor(); }
    Plugin& plugin() { return *plugin_; }
    Steinberg::IPlugView* view() { return view_; }

private:
    HostWindow& host_;
    std::unique_ptr<Plugin> plugin_;
    Steinberg::IPlugView* view_ = nullptr;
};
using AttachedEditor = AttachedEditorOf<JoxQelPlugin>;

struct PathCase {
    const char* name;
    std::vector<std::string> serverArgs;
    std::optional<PresenterKind> force;
    PresenterKind expected;
};

class PresentationPath : public ::testing::TestWithParam<PathCase> {
protected:
    void TearDown() override { joxui::ForcePresenter(std::nullopt); }
};

TEST_P(PresentationPath, ShowsBackgroundAndLogoAndCentresAfterAParentResize)
{
    const PathCase& c = GetParam();
    HostWindow host;
    if (!host.open(920, 580, c.serverArgs))
        GTEST_SKIP() << "Xvfb cannot be started";
    joxui::ForcePresenter(c.force);
    AttachedEditor attached(host);
    ASSERT_TRUE(attached.attach());
    ASSERT_TRUE(attached.waitFrames(0));
    ASSERT_EQ(attached.editor()->PresentationPath(), c.expected);
    const Window view = attached.editor()->ViewWindow();
    ASSERT_NE(view, 0u);

    int px = 0, py = 0;
    canvasToPixel(kLogoX, kLogoY, 920, 580, px, py);
    EXPECT_TRUE(host.showsSoon(view, px, py, kLogoOrange));
    EXPECT_TRUE(host.showsSoon(view, 5, 5, kBackground));
    EXPECT_TRUE(host.showsSoon(view, 919, 579, kBackgroundBottom));

    // Half the width: scale 0.5 and the canvas centred vertically, the logo moved down with it.
    host.resize(460, 580);
    EXPECT_TRUE(waitUntil([&] { return attached.editor()->Scale() == 0.5f; }));
    canvasToPixel(kLogoX, kLogoY, 460, 580, px, py);
    EXPECT_GT(py, 290 / 2);
    EXPECT_TRUE(host.showsSoon(view, px, py, kLogoOrange));
    EXPECT_TRUE(host.showsSoon(view, px, int(kLogoY * 0.5f), kBackground));
    // The size the window took is stored as the editor size.
    EXPECT_TRUE(waitUntil([&] {
        return attached.plugin().GetEditorWidth() == 460 && attached.plugin().GetEditorHeight() == 580;
    }));
}

INSTANTIATE_TEST_SUITE_P(
    Xvfb, PresentationPath,
    ::testing::Values(PathCase{"glx", {}, PresenterKind::Glx, PresenterKind::Glx},
                      PathCase{"default_on_software_glx", {}, std::nullopt, PresenterKind::XImage},
                      PathCase{"default_without_glx", {"-extension", "GLX"}, std::nullopt, PresenterKind::XImage},
                      PathCase{"osmesa", {}, PresenterKind::SoftwareGl, PresenterKind::SoftwareGl},
                      PathCase{"ximage", {}, PresenterKind::XImage, PresenterKind::XImage}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

// Waits until no frame has been drawn for `quiet` seconds; returns the frame count then.
template <class Editor>
std::uint64_t settledFrames(Editor* editor, double quiet)
{
    std::uint64_t last = editor->FramesDrawn();
    auto since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - since < std::chrono::duration<double>(quiet)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const std::uint64_t now = editor->FramesDrawn();
        if (now != last) {
            last = now;
            since = std::chrono::steady_clock::now();
        }
    }
    return last;
}

class EditorWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!host.open(920, 580))
            GTEST_SKIP() << "Xvfb cannot be started";
        joxui::ForcePresenter(PresenterKind::XImage);
    }
    void TearDown() override { joxui::ForcePresenter(std::nullopt); }
    HostWindow host;
};

TEST_F(EditorWindow, MapsThePointerToCanvasUnitsAndForwardsKeysToTheHost)
{
    AttachedEditor attached(host);
    ASSERT_TRUE(attached.attach());
    ASSERT_TRUE(attached.waitFrames(0));
    host.resize(460, 580);  // scale 0.5, canvas shifted down by 290 units
    ASSERT_TRUE(waitUntil([&] { return attached.editor()->Scale() == 0.5f; }));
    settledFrames(attached.editor(), 0.2);  // the frame at the new scale has been drawn
    const Window view = attached.editor()->ViewWindow();

    tvtest::sendButtonPress(host.dpy, view, 100, 200, Button1);

    const KeyCode a = XKeysymToKeycode(host.dpy, XK_a);
    tvtest::sendKeyPress(host.dpy, view, a);
    XSync(host.dpy, False);

    float x = 0, y = 0;
    EXPECT_TRUE(waitUntil([&] {
        attached.editor()->LastPointer(x, y);
        return x == 200.0f && y == 400.0f - 290.0f;
    })) << x << ", " << y;
    XEvent got{};
    EXPECT_TRUE(waitUntil([&] { return XCheckTypedWindowEvent(host.dpy, host.parent, KeyPress, &got) == True; }));
    EXPECT_EQ(got.xkey.keycode, unsigned(a));
}

TEST_F(EditorWindow, ASecondOpenWithoutCloseReplacesTheFirstEditor)
{
    AttachedEditor attached(host);
    ASSERT_TRUE(attached.attach());
    ASSERT_TRUE(attached.waitFrames(0));
    JoxQelPlugin& plugin = attached.plugin();
    ASSERT_TRUE(waitUntil([&] { return host.children().size() == 1; }));

    // The host opens again without closing: the first editor's thread has ended and its window is
    // gone, so the parent holds only the new editor's view.
    plugin.OpenWindow(reinterpret_cast<void*>(std::uintptr_t(host.parent)));
    ASSERT_TRUE(attached.waitFrames(0));
    EXPECT_EQ(host.children().size(), 1u);
    EXPECT_EQ(host.children()[0], attached.editor()->ViewWindow());
    plugin.CloseWindow();
    EXPECT_EQ(plugin.GetEditor(), nullptr);
    EXPECT_TRUE(waitUntil([&] { return host.children().empty(); }));
    plugin.CloseWindow();  // nothing open: nothing happens
}

TEST_F(EditorWindow, AParentDestroyedBeforeRemovedLeavesTheProcessRunning)
{
    joxui::ForcePresenter(std::nullopt);
    AttachedEditor attached(host);
    ASSERT_TRUE(attached.attach());
    ASSERT_TRUE(attached.waitFrames(0));
    host.destroyParent();
    // The editor goes on until the host closes it: a change of what it shows still draws.
    const std::uint64_t seen = attached.editor()->FramesDrawn();
    attached.plugin().GetParam(joxcore::kThreshold)->SetNormalized(0.75);
    EXPECT_TRUE(attached.waitFrames(seen));
    EXPECT_TRUE(attached.editor()->IsRunning());
    EXPECT_EQ(attached.view()->removed(), Steinberg::kResultOk);
    EXPECT_EQ(attached.editor(), nullptr);
}

// The edition without sharing: the sharing edition also redraws when the machine's shared bus
// changes (its connection, other instances coming and going), which no test controls.
TEST_F(EditorWindow, AnIdleEditorDrawsNothingAndEachChangeDrawsOneFrame)
{
    AttachedEditorOf<JoxPlugin> attached(host);
    ASSERT_TRUE(attached.attach());
    ASSERT_TRUE(attached.waitFrames(0));
    const std::uint64_t idle = settledFrames(attached.editor(), 0.3);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // 30 turns
    EXPECT_EQ(attached.editor()->FramesDrawn(), idle);

    // A parameter the host changes: one frame.
    attached.plugin().GetParam(joxcore::kThreshold)->SetNormalized(0.75);  // not Bypass: its veil dims the logo
    EXPECT_TRUE(attached.waitFrames(idle));
    EXPECT_EQ(settledFrames(attached.editor(), 0.2), idle + 1);

    // An expose from the server: one frame, and the window shows the panel again.
    XClearArea(host.dpy, attached.editor()->ViewWindow(), 0, 0, 0, 0, True);
    XFlush(host.dpy);
    EXPECT_TRUE(attached.waitFrames(idle + 1));
    EXPECT_EQ(settledFrames(attached.editor(), 0.2), idle + 2);

    // Projects naming presets that are no longer in the folder: none is current either time, and
    // the top bar shows each one's name.
    auto& presets = attached.plugin().GetPresetManager();
    const auto unlike = [](const joxcore::Preset&) { return false; };
    presets.RestoreCurrent(0, "Gone One", unlike);
    EXPECT_TRUE(attached.waitFrames(idle + 2));
    const std::uint64_t first = settledFrames(attached.editor(), 0.2);
    presets.RestoreCurrent(0, "Gone Two", unlike);
    ASSERT_EQ(presets.GetCurrentIndex(), -1);
    EXPECT_TRUE(attached.waitFrames(first));
    EXPECT_EQ(settledFrames(attached.editor(), 0.2), first + 1);
    int px = 0, py = 0;
    canvasToPixel(kLogoX, kLogoY, 920, 580, px, py);
    EXPECT_TRUE(host.showsSoon(attached.editor()->ViewWindow(), px, py, kLogoOrange));
}

TEST_F(EditorWindow, AHostWindowThatIsAlreadyGoneLeavesTheEditorEmptyUntilClosed)
{
    const Window gone = XCreateSimpleWindow(host.dpy, host.parent, 0, 0, 5, 5, 0, 0, 0);
    XDestroyWindow(host.dpy, gone);
    XSync(host.dpy, False);
    auto plugin = std::make_unique<JoxQelPlugin>(iplug::InstanceInfo{});
    EXPECT_EQ(plugin->OpenWindow(reinterpret_cast<void*>(std::uintptr_t(gone))),
              reinterpret_cast<void*>(std::uintptr_t(gone)));
    ASSERT_NE(plugin->GetEditor(), nullptr);
    EXPECT_TRUE(waitUntil([&] { return !plugin->GetEditor()->IsRunning(); }));
    EXPECT_EQ(plugin->GetEditor()->FramesDrawn(), 0u);
    plugin->CloseWindow();
    EXPECT_EQ(plugin->GetEditor(), nullptr);
}

TEST_F(EditorWindow, CloseRightAfterOpenJoinsCleanly)
{
    AttachedEditor attached(host);
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(attached.attach());
        EXPECT_EQ(attached.view()->removed(), Steinberg::kResultOk);
    }
    EXPECT_TRUE(waitUntil([&] { return host.children().empty(); }));
}

} // namespace
