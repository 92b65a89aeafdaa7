// The multiband bundles in our VST3 host under Xvfb: the host creates a parent window, attaches the
// plug-in's editor view, resizes it through the view and closes; open/close cycles while audio runs
// on another thread; a parent destroyed before the view is removed.
#include <gtest/gtest.h>

// The host's headers come before Xlib's, whose macros (Bool, None) clash with them.
#include "pluginterfaces/gui/iplugview.h"
#include "tools/vst3host/Vst3Host.h"

#include "tests/singleband_editor/HostWindow.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Steinberg;
using tvtest::HostWindow;
using tvtest::kLogoOrange;
using tvtest::Rgb;
using tvtest::waitUntil;

namespace {

// The host's plug-in frame: resize requests go back to the view, the run loop is the host's.
class TestFrame final : public IPlugFrame {
public:
    explicit TestFrame(tvhost::RunLoop& loop) : loop_(loop) {}
    tresult PLUGIN_API resizeView(IPlugView* view, ViewRect* rect) override { return view->onSize(rect); }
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

private:
    tvhost::RunLoop& loop_;
};

// Inside the "Analyser" switch (on by default): the last bottom switch of each edition.
float analyserX(const std::string& bundle) { return bundle == "ZavJoxQel" ? 285.0f + 68 * 5 : 353.0f + 68 * 3; }

// One bundle's instance, processing a loud square wave on its own audio thread while it lives.
class MultiBandHost : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        if (!host.open(1050, 640))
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
                l[i] = r[i] = (i % 32 < 16) ? 0.9f : -0.9f;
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
    ::testing::AssertionResult editorShows(int x, int y, Rgb want)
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
                                             << (w ? host.pixel(w, x, y) : Rgb{-1, -1, -1}) << ", want " << want;
    }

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

TEST_P(MultiBandHost, OpensAndClosesThirtyTimesWhileAudioRuns)
{
    for (int round = 0; round < 30; ++round) {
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

TEST_P(MultiBandHost, AParentDestroyedBeforeRemovedLeavesTheHostRunning)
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

INSTANTIATE_TEST_SUITE_P(MultiBand, MultiBandHost, ::testing::Values("ZavJox", "ZavJoxQel"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

} // namespace
