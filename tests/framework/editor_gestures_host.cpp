// Edit gestures of an editor as our VST3 host sees them: the test edition's scripted editor drags
// "Gain" (begin, three values, end) and leaves a drag of "Time" open; the host's UI thread (this
// test's thread, pumping the host's run loop) must receive beginEdit/performEdit/endEdit in order,
// and removing the view must end the open drag.
#include <gtest/gtest.h>

#include "pluginterfaces/gui/iplugview.h"
#include "tools/vst3host/Vst3Host.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Steinberg;
using tvhost::EditEvent;

namespace {

// Parameter indices and the scripted drag of the test edition (TestGainPlugin.h).
constexpr Vst::ParamID kGain = 0, kTime = 1, kView = 5;
constexpr double kDragGain[3] = {0.6, 0.7, 0.8};
constexpr double kDragTime = 0.3;

class Frame final : public IPlugFrame {
public:
    explicit Frame(tvhost::RunLoop& loop) : loop_(loop) {}
    tresult PLUGIN_API resizeView(IPlugView*, ViewRect*) override { return kResultOk; }
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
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

bool isPerform(const EditEvent& e, Vst::ParamID id) { return e.kind == EditEvent::kPerform && e.id == id; }

TEST(EditorGestures, ReachTheHostInOrderOnItsUiThreadAndCloseEndsOpenDrags) {
    std::string error;
    auto module = tvhost::Module::load(TV_TEST_BUNDLE, error);
    ASSERT_TRUE(module) << error;
    auto plugin = tvhost::Plugin::create(*module, *module->audioEffectClass(), error);
    ASSERT_TRUE(plugin) << error;
    ASSERT_EQ(plugin->initialize(), kResultOk);
    Vst::IEditController* ctrl = plugin->controller();
    ASSERT_EQ(ctrl->setParamNormalized(kView, 1.0), kResultOk);  // the scripted editor

    tvhost::RunLoop& loop = module->host().runLoop();
    Frame frame(loop);
    IPlugView* view = ctrl->createView(Vst::ViewType::kEditor);
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->setFrame(&frame), kResultOk);
    plugin->handler().clear();
    ASSERT_EQ(view->attached(nullptr, kPlatformTypeX11EmbedWindowID), kResultOk);

    // Pump as the host's UI thread until the open drag's value has arrived.
    auto seen = [&] {
        const auto ev = plugin->handler().events();
        return !ev.empty() && isPerform(ev.back(), kTime);
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!seen() && std::chrono::steady_clock::now() < deadline) loop.pump(5);
    ASSERT_TRUE(seen());
    EXPECT_EQ(plugin->handler().lastPerformThread(), std::this_thread::get_id());

    // begin Gain, performs of Gain (a queue may merge values but keeps the last), end Gain, begin Time, perform Time.
    const std::vector<EditEvent> ev = plugin->handler().events();
    ASSERT_GE(ev.size(), 5u);
    EXPECT_EQ(ev.front().kind, EditEvent::kBegin);
    EXPECT_EQ(ev.front().id, kGain);
    size_t i = 1;
    double last = 0.0;
    for (; i < ev.size() && isPerform(ev[i], kGain); ++i) {
        EXPECT_GT(ev[i].value, last);
        last = ev[i].value;
    }
    EXPECT_GE(i, 2u) << "at least one value inside the drag";
    EXPECT_DOUBLE_EQ(last, kDragGain[2]);
    ASSERT_EQ(ev.size(), i + 3) << "one begin and one end per drag";
    EXPECT_EQ(ev[i].kind, EditEvent::kEnd);
    EXPECT_EQ(ev[i].id, kGain);
    EXPECT_EQ(ev[i + 1].kind, EditEvent::kBegin);
    EXPECT_EQ(ev[i + 1].id, kTime);
    EXPECT_NEAR(ev[i + 2].value, kDragTime, 0.01);  // stepped to 0.1 ms
    EXPECT_DOUBLE_EQ(ctrl->getParamNormalized(kGain), kDragGain[2]);

    // Closing mid-drag ends it, once.
    plugin->handler().clear();
    EXPECT_EQ(view->removed(), kResultOk);
    for (int k = 0; k < 5; ++k) loop.pump(1);
    const std::vector<EditEvent> closing = plugin->handler().events();
    ASSERT_EQ(closing.size(), 1u);
    EXPECT_EQ(closing[0].kind, EditEvent::kEnd);
    EXPECT_EQ(closing[0].id, kTime);

    // A second editor session starts with no drag open: its own drags balance again.
    plugin->handler().clear();
    ASSERT_EQ(view->attached(nullptr, kPlatformTypeX11EmbedWindowID), kResultOk);
    const auto again = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!seen() && std::chrono::steady_clock::now() < again) loop.pump(5);
    ASSERT_TRUE(seen());
    view->release();  // removes itself, ending the open drag
    int begins = 0, ends = 0;
    for (const EditEvent& e : plugin->handler().events()) {
        begins += e.kind == EditEvent::kBegin;
        ends += e.kind == EditEvent::kEnd;
    }
    EXPECT_EQ(begins, 2);
    EXPECT_EQ(ends, 2);
    plugin->terminate();
}

}  // namespace
