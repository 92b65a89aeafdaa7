#pragma once
// A built bundle in our VST3 host under Xvfb, for the editor host tests: the host's parent window,
// the module and its instance processing a square wave on an audio thread of its own, the host's
// plug-in frame, and helpers to attach, resize and read the editor's pixels.
#include <gtest/gtest.h>

// The host's headers come before Xlib's, whose macros (Bool, None) clash with them.
#include "pluginterfaces/gui/iplugview.h"
#include "tools/vst3host/Vst3Host.h"

#include "tests/singleband_editor/HostWindow.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tvtest {

// The host's plug-in frame: resize requests go back to the view, the run loop is the host's.
class TestFrame final : public Steinberg::IPlugFrame {
public:
    explicit TestFrame(tvhost::RunLoop& loop) : loop_(loop) {}
    Steinberg::tresult PLUGIN_API resizeView(Steinberg::IPlugView* view, Steinberg::ViewRect* rect) override
    {
        resizes.fetch_add(1);
        return view->onSize(rect);
    }
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override
    {
        using namespace Steinberg;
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
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    std::atomic<int> resizes{0};

private:
    tvhost::RunLoop& loop_;
};

// The bundle named by the test parameter, in TV_BUNDLE_DIR.
// The host parameter's begins, performs and ends in the order the host saw them, as a string.
inline std::string editsOf(const std::vector<tvhost::EditEvent>& events, Steinberg::Vst::ParamID id)
{
    std::string out;
    for (const tvhost::EditEvent& e : events)
        if (e.id == id && e.kind != tvhost::EditEvent::kRestart && e.kind != tvhost::EditEvent::kDirty)
            out += e.kind == tvhost::EditEvent::kBegin ? 'b' : e.kind == tvhost::EditEvent::kEnd ? 'e' : 'p';
    return out;
}

class BundleEditorHost : public ::testing::TestWithParam<std::string> {
protected:
    // Opens a parent window of width x height, loads and prepares the bundle and starts the audio
    // thread on a square wave of the given amplitude; skips the test when Xvfb cannot run.
    void start(int width, int height, float amplitude)
    {
        if (!host.open(width, height))
            GTEST_SKIP() << "Xvfb cannot be started";
        std::string error;
        module = tvhost::Module::load(std::string(TV_BUNDLE_DIR) + "/" + GetParam() + ".vst3", error);
        ASSERT_TRUE(module) << error;
        ASSERT_NE(module->audioEffectClass(), nullptr);
        plugin = tvhost::Plugin::create(*module, *module->audioEffectClass(), error);
        ASSERT_TRUE(plugin) << error;
        ASSERT_EQ(plugin->initialize(), Steinberg::kResultOk);
        ASSERT_EQ(plugin->prepare(tvhost::ProcessOptions{}), Steinberg::kResultOk);
        frame = std::make_unique<TestFrame>(module->host().runLoop());
        audio = std::thread([this, amplitude] {
            std::vector<float> l(256), r(256), ol(256), orr(256);
            for (size_t i = 0; i < l.size(); ++i)
                l[i] = r[i] = (i % 32 < 16) ? amplitude : -amplitude;
            const std::vector<std::vector<float*>> ins{{l.data(), r.data()}};
            const std::vector<std::vector<float*>> outs{{ol.data(), orr.data()}};
            while (!stopAudio.load()) {
                if (plugin->process(256, ins, outs) != Steinberg::kResultOk)
                    audioFailures.fetch_add(1);
                float peak = 0.0f;
                for (float v : ol)
                    peak = std::max(peak, std::fabs(v));
                outPeak.store(peak);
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
    Steinberg::IPlugView* createView()
    {
        Steinberg::IPlugView* view = plugin->controller()->createView(Steinberg::Vst::ViewType::kEditor);
        if (view)
            view->setFrame(frame.get());
        return view;
    }

    Steinberg::tresult attach(Steinberg::IPlugView* view)
    {
        return view->attached(reinterpret_cast<void*>(std::uintptr_t(host.parent)),
                              Steinberg::kPlatformTypeX11EmbedWindowID);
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

    // The host applies a new size: its window first, then the view.
    void hostResize(Steinberg::IPlugView* view, int width, int height)
    {
        host.resize(width, height);
        Steinberg::ViewRect rect(0, 0, width, height);
        EXPECT_EQ(view->onSize(&rect), Steinberg::kResultOk);
    }

    // Waits for a key press of keycode on the host's connection for window `from` (the window the
    // key was sent to: the host's focus window got it directly; the parent: the editor forwarded it).
    bool hostGetsKeyFrom(Window from, unsigned keycode)
    {
        return waitUntil([&] { return takeKeyPressFrom(host.dpy, from, keycode); });
    }

    // Attaches and removes a new editor view `rounds` times while audio runs; the state saves after.
    void openAndCloseWhileAudioRuns(int rounds)
    {
        for (int round = 0; round < rounds; ++round) {
            Steinberg::IPlugView* view = createView();
            ASSERT_NE(view, nullptr);
            ASSERT_EQ(attach(view), Steinberg::kResultOk) << "round " << round;
            ASSERT_TRUE(waitUntil([&] {
                module->host().runLoop().pump(0);
                return host.editorWindow() != 0;
            })) << "round " << round;
            EXPECT_EQ(view->removed(), Steinberg::kResultOk);
            view->release();
        }
        EXPECT_TRUE(waitUntil([&] { return host.children().empty(); }));
        std::vector<uint8_t> state;
        EXPECT_TRUE(plugin->getState(state));
    }

    // Attaches an editor, waits for pixel (x, y) to show want, destroys the host's window under it,
    // then removes the view: nothing fails and the state still saves.
    void destroyParentBeforeRemoved(int x, int y, Rgb want)
    {
        Steinberg::IPlugView* view = createView();
        ASSERT_NE(view, nullptr);
        ASSERT_EQ(attach(view), Steinberg::kResultOk);
        ASSERT_TRUE(editorShows(x, y, want));
        host.destroyParent();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // frames run against the lost window
        EXPECT_EQ(view->removed(), Steinberg::kResultOk);
        view->release();
        std::vector<uint8_t> state;
        EXPECT_TRUE(plugin->getState(state));
    }

    HostWindow host;
    std::unique_ptr<tvhost::Module> module;
    std::unique_ptr<tvhost::Plugin> plugin;
    std::unique_ptr<TestFrame> frame;
    std::thread audio;
    std::atomic<bool> stopAudio{false};
    std::atomic<int> audioFailures{0};
    std::atomic<float> outPeak{0.0f};  // the left output's peak in the last block
};

} // namespace tvtest
