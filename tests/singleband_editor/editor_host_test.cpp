// The single-band bundles in our VST3 host under Xvfb: the host creates a parent window, attaches
// the plug-in's editor view, resizes it through the view, injects input and closes; open/close
// cycles while audio runs on another thread; a parent destroyed before the view is removed.
#include <gtest/gtest.h>

// The host's headers come before Xlib's, whose macros (Bool, None) clash with them.
#include "pluginterfaces/gui/iplugview.h"
#include "tools/vst3host/Vst3Host.h"

#include "singleband/editor/JoxLayout.h"
#include "tests/singleband_editor/HostWindow.h"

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

// The host parameter's begins, performs and ends in the order the host saw them, as a string.
std::string editsOf(const std::vector<tvhost::EditEvent>& events, Vst::ParamID id)
{
    std::string out;
    for (const tvhost::EditEvent& e : events)
        if (e.id == id && e.kind != tvhost::EditEvent::kRestart)
            out += e.kind == tvhost::EditEvent::kBegin ? 'b' : e.kind == tvhost::EditEvent::kEnd ? 'e' : 'p';
    return out;
}

// The host's plug-in frame: resize requests go back to the view, the run loop is the host's.
class TestFrame final : public IPlugFrame {
public:
    explicit TestFrame(tvhost::RunLoop& loop) : loop_(loop) {}
    tresult PLUGIN_API resizeView(IPlugView* view, ViewRect* rect) override
    {
        resizes.fetch_add(1);
        return view->onSize(rect);
    }
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual(iid, FUnknown::iid) || FUnknownPrivate::iidEqual(iid, IPlugFrame::iid)) {
            *obj = static_cast<IPlugFrame*>(this);
            return kResultOk;
        }
        if (FUnknownPrivate::iidEqual(iid, Linux::IRunLoop::iid)) {
            loop_.addRef();
            *obj = static_cast<Linux::IRunLoop*>(&loop_);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    std::atomic<int> resizes{0};

private:
    tvhost::RunLoop& loop_;
};

// One bundle's instance, processing silence-free noise on its own audio thread while it lives.
class EditorHost : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        if (!host.open(920, 580))
            GTEST_SKIP() << "Xvfb cannot be started";
        std::string error;
        module = tvhost::Module::load(std::string(TV_BUNDLE_DIR) + "/" + GetParam() + ".vst3", error);
        ASSERT_TRUE(module) << error;
        ASSERT_NE(module->audioEffectClass(), nullptr);
        plugin = tvhost::Plugin::create(*module, *module->audioEffectClass(), error);
        ASSERT_TRUE(plugin) << error;
        ASSERT_EQ(plugin->initialize(), kResultOk);
        ASSERT_EQ(plugin->prepare(tvhost::ProcessOptions{}), kResultOk);
        frame = std::make_unique<TestFrame>(module->host().runLoop());
        audio = std::thread([this] {
            std::vector<float> l(256), r(256), ol(256), orr(256);
            for (size_t i = 0; i < l.size(); ++i)
                l[i] = r[i] = (i % 32 < 16) ? 0.5f : -0.5f;
            const std::vector<std::vector<float*>> ins{{l.data(), r.data()}};
            const std::vector<std::vector<float*>> outs{{ol.data(), orr.data()}};
            while (!stopAudio.load()) {
                if (plugin->process(256, ins, outs) != kResultOk)
                    audioFailures.fetch_add(1);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }

    void TearDown() override
    {
        stopAudio.store(true);
        if (audio.joinable())
            audio.join();
        EXPECT_EQ(audioFailures.load(), 0);
        if (plugin) {
            plugin->stop();
            plugin->terminate();
        }
        plugin.reset();
        module.reset();
    }

    // A new editor view with the host's frame, or null.
    IPlugView* createView()
    {
        IPlugView* view = plugin->controller()->createView(Vst::ViewType::kEditor);
        if (view)
            view->setFrame(frame.get());
        return view;
    }

    tresult attach(IPlugView* view)
    {
        return view->attached(reinterpret_cast<void*>(std::uintptr_t(host.parent)), kPlatformTypeX11EmbedWindowID);
    }

    // Waits for pixel (x, y) of the editor's window to show want, running the host's loop meanwhile.
    ::testing::AssertionResult editorShows(int x, int y, tvtest::Rgb want)
    {
        const bool ok = waitUntil([&] {
            module->host().runLoop().pump(0);
            const Window w = host.editorWindow();
            return w && host.pixelIs(w, x, y, want);
        });
        if (ok)
            return ::testing::AssertionSuccess();
        const Window w = host.editorWindow();
        return ::testing::AssertionFailure() << "editor window " << w << " pixel (" << x << "," << y << ") is "
                                             << (w ? host.pixel(w, x, y) : tvtest::Rgb{-1, -1, -1}) << ", want "
                                             << want;
    }

    // Attaches a new editor view, waits for its first frame and forgets the edits made so far.
    void openEditor(IPlugView*& view, Window& editor)
    {
        view = createView();
        ASSERT_NE(view, nullptr);
        ASSERT_EQ(attach(view), kResultOk);
        ASSERT_TRUE(editorShows(24, 16, kLogoOrange));
        editor = host.editorWindow();
        ASSERT_NE(editor, 0u);
        plugin->handler().clear();
    }

    // The host applies a new size: its window first, then the view.
    void hostResize(IPlugView* view, int width, int height)
    {
        host.resize(width, height);
        ViewRect rect(0, 0, width, height);
        EXPECT_EQ(view->onSize(&rect), kResultOk);
    }

    HostWindow host;
    std::unique_ptr<tvhost::Module> module;
    std::unique_ptr<tvhost::Plugin> plugin;
    std::unique_ptr<TestFrame> frame;
    std::thread audio;
    std::atomic<bool> stopAudio{false};
    std::atomic<int> audioFailures{0};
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
    EXPECT_TRUE(editorShows(232, 3, kBackground));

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
    for (int round = 0; round < 50; ++round) {
        IPlugView* view = createView();
        ASSERT_NE(view, nullptr);
        ASSERT_EQ(attach(view), kResultOk) << "round " << round;
        ASSERT_TRUE(waitUntil([&] {
            module->host().runLoop().pump(0);
            return host.editorWindow() != 0;
        })) << "round " << round;
        EXPECT_EQ(view->removed(), kResultOk);
        view->release();
    }
    EXPECT_TRUE(waitUntil([&] { return host.children().empty(); }));
    std::vector<uint8_t> state;
    EXPECT_TRUE(plugin->getState(state));
}

TEST_P(EditorHost, AParentDestroyedBeforeRemovedLeavesTheHostRunning)
{
    IPlugView* view = createView();
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(attach(view), kResultOk);
    ASSERT_TRUE(editorShows(24, 16, kLogoOrange));
    host.destroyParent();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // frames run against the lost window
    EXPECT_EQ(view->removed(), kResultOk);
    view->release();
    std::vector<uint8_t> state;
    EXPECT_TRUE(plugin->getState(state));
}

TEST_P(EditorHost, ADragOnAColumnIsOneGestureForTheHost)
{
    IPlugView* view = nullptr;
    Window editor = 0;
    ASSERT_NO_FATAL_FAILURE(openEditor(view, editor));

    // At scale 1 canvas units are pixels. The VCA button first (the first preset has the Type off,
    // which shows no columns), then a drag up the Threshold column.
    joxui::Rect vca;
    for (const joxui::Cell& c : joxui::kAllCells)
        if (c.id == joxui::id::kTypeBase + 3)
            vca = c.r;
    tvtest::sendButtonPress(host.dpy, editor, int(vca.x + vca.w / 2), int(vca.y + vca.h / 2), Button1);
    tvtest::sendButton(host.dpy, editor, int(vca.x + vca.w / 2), int(vca.y + vca.h / 2), Button1, false, Button1Mask);
    const int x = int(joxui::ColumnX(1) + joxui::ColumnWidth(1) / 2);
    tvtest::sendButtonPress(host.dpy, editor, x, 300, Button1);
    for (int y = 290; y >= 200; y -= 10)
        tvtest::sendMotion(host.dpy, editor, x, y, Button1Mask);
    tvtest::sendButton(host.dpy, editor, x, 200, Button1, false, Button1Mask);
    XSync(host.dpy, False);

    const Vst::ParamID threshold = joxcore::kThreshold;
    EXPECT_TRUE(waitUntil([&] {
        module->host().runLoop().pump(0);
        const std::string edits = editsOf(plugin->handler().events(), threshold);
        return !edits.empty() && edits.back() == 'e';
    }));
    const std::vector<tvhost::EditEvent> events = plugin->handler().events();
    EXPECT_EQ(editsOf(events, joxcore::kCompressorType), "bpe");
    const std::string edits = editsOf(events, threshold);
    ASSERT_GE(edits.size(), 3u) << edits;
    EXPECT_EQ(edits.front(), 'b');
    EXPECT_EQ(edits.back(), 'e');
    EXPECT_EQ(edits.find_first_not_of('p', 1), edits.size() - 1) << edits;
    // 1 - (200 - 128) / 310 of the range -60..0 dB.
    EXPECT_NEAR(plugin->controller()->getParamNormalized(threshold), 1.0 - 72.0 / 310.0, 0.01);

    EXPECT_EQ(view->removed(), kResultOk);
    view->release();
}

TEST_P(EditorHost, EverySwitchReactsWhereItIsDrawn)
{
    IPlugView* view = nullptr;
    Window editor = 0;
    ASSERT_NO_FATAL_FAILURE(openEditor(view, editor));

    const bool sharing = GetParam() == "JoxQel";
    auto clickCell = [&](int id) {
        for (const joxui::Cell& c : joxui::kAllCells) {
            if (c.id != id || !(c.editions & (sharing ? joxui::kInJoxQel : joxui::kInJox)))
                continue;
            const int x = int(c.r.x + c.r.w / 2), y = int(c.r.y + c.r.h / 2);
            tvtest::sendButtonPress(host.dpy, editor, x, y, Button1);
            tvtest::sendButton(host.dpy, editor, x, y, Button1, false, Button1Mask);
            return;
        }
        ADD_FAILURE() << "no cell " << id;
    };
    // A Type first: the switches of the bottom row show only while the compressor is on.
    clickCell(joxui::id::kTypeBase + 4);
    const std::pair<int, Vst::ParamID> switches[] = {
        {joxui::id::kHp, joxcore::kHighPassEnabled}, {joxui::id::kMidSide, joxcore::kMidSide},
        {joxui::id::kMixMaster, joxcore::kMasterMode}, {joxui::id::kAutoGain, joxcore::kAutoMakeup},
        {joxui::id::kBypass, joxcore::kBypass}};
    for (const auto& [id, param] : switches)
        clickCell(id);
    XSync(host.dpy, False);
    EXPECT_TRUE(waitUntil([&] {
        module->host().runLoop().pump(0);
        return editsOf(plugin->handler().events(), joxcore::kBypass) == "bpe";
    }));
    const std::vector<tvhost::EditEvent> events = plugin->handler().events();
    EXPECT_EQ(editsOf(events, joxcore::kCompressorType), "bpe");
    for (const auto& [id, param] : switches) {
        EXPECT_EQ(editsOf(events, param), "bpe") << "control " << id;
        EXPECT_EQ(plugin->controller()->getParamNormalized(param), 1.0) << "control " << id;
    }

    EXPECT_EQ(view->removed(), kResultOk);
    view->release();
}

TEST_P(EditorHost, AGripDragResizesThroughTheHost)
{
    IPlugView* view = nullptr;
    Window editor = 0;
    ASSERT_NO_FATAL_FAILURE(openEditor(view, editor));
    // Half a canvas width to the right: scale 1.5, 1380 x 870; the host is told during the drag and at the release.
    tvtest::sendButtonPress(host.dpy, editor, 912, 572, Button1);
    for (int dx = 46; dx <= 460; dx += 46)
        tvtest::sendMotion(host.dpy, editor, 912 + dx, 572, Button1Mask);
    tvtest::sendButton(host.dpy, editor, 912 + 460, 572, Button1, false, Button1Mask);
    XSync(host.dpy, False);
    ViewRect size;
    EXPECT_TRUE(waitUntil([&] {
        module->host().runLoop().pump(0);
        return view->getSize(&size) == kResultOk && size.getWidth() == 1380 && size.getHeight() == 870;
    })) << size.getWidth() << " x " << size.getHeight();
    EXPECT_GE(frame->resizes.load(), 1);
    // The canvas follows at one and a half times the size.
    EXPECT_TRUE(editorShows(36, 24, kLogoOrange));

    EXPECT_EQ(view->removed(), kResultOk);
    view->release();
}

INSTANTIATE_TEST_SUITE_P(SingleBand, EditorHost, ::testing::Values("Jox", "JoxQel"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

} // namespace
