// The single-band bundles in our VST3 host under Xvfb: the host creates a parent window, attaches
// the plug-in's editor view, resizes it through the view, injects input and closes; open/close
// cycles while audio runs on another thread; a parent destroyed before the view is removed.
#include <gtest/gtest.h>

// The layout before the host (its Xlib macros clash with the layout's names).
#include "singleband/editor/JoxLayout.h"
#include "tests/singleband_editor/BundleEditorHost.h"

#include <X11/keysym.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Steinberg;
using tvtest::HostWindow;
using tvtest::kBackground;
using tvtest::kLogoOrange;
using tvtest::editsOf;
using tvtest::waitUntil;

namespace {

// One bundle's instance, processing silence-free noise on its own audio thread while it lives.
class EditorHost : public tvtest::BundleEditorHost {
protected:
    void SetUp() override { start(920, 580, 0.5f); }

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

    // Clicks the middle of the layout cell `id` of this bundle's edition (at scale 1 canvas units
    // are pixels).
    void clickCell(Window editor, int id)
    {
        const bool sharing = GetParam() == "JoxQel";
        for (const joxui::Cell& c : joxui::kAllCells) {
            if (c.id != id || !(c.editions & (sharing ? joxui::kInJoxQel : joxui::kInJox)))
                continue;
            const int x = int(c.r.x + c.r.w / 2), y = int(c.r.y + c.r.h / 2);
            tvtest::sendButtonPress(host.dpy, editor, x, y, Button1);
            tvtest::sendButton(host.dpy, editor, x, y, Button1, false, Button1Mask);
            return;
        }
        ADD_FAILURE() << "no cell " << id;
    }

    // With TV_EDITOR_SHOT_DIR set, writes what the editor window shows there as <bundle>_<name>.ppm.
    void shoot(const char* name)
    {
        const char* dir = std::getenv("TV_EDITOR_SHOT_DIR");
        const Window w = host.editorWindow();
        if (dir && w) {
            EXPECT_TRUE(host.writePpm(w, std::string(dir) + "/" + GetParam() + "_" + name + ".ppm"));
        }
    }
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
    shoot("scale1");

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
    openAndCloseWhileAudioRuns(50);
}

TEST_P(EditorHost, AParentDestroyedBeforeRemovedLeavesTheHostRunning)
{
    destroyParentBeforeRemoved(24, 16, kLogoOrange);
}

TEST_P(EditorHost, ADragOnAColumnIsOneGestureForTheHost)
{
    IPlugView* view = nullptr;
    Window editor = 0;
    ASSERT_NO_FATAL_FAILURE(openEditor(view, editor));

    // At scale 1 canvas units are pixels. The VCA button first (the first preset has the Type off,
    // which shows no columns), then a drag up the Threshold column.
    clickCell(editor, joxui::id::kTypeBase + 3);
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
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a few frames of the new state
    shoot("vca_threshold_drag");

    EXPECT_EQ(view->removed(), kResultOk);
    view->release();
}

// A wheel burst is one gesture that ends a moment after its last step, also when nothing on the
// panel moves any more (no analyser view, steady meters) and no frame is drawn.
TEST_P(EditorHost, AWheelBurstEndsItsGestureOnAnIdlePanel)
{
    IPlugView* view = nullptr;
    Window editor = 0;
    ASSERT_NO_FATAL_FAILURE(openEditor(view, editor));

    clickCell(editor, joxui::id::kTypeBase + 3);  // VCA shows the columns
    clickCell(editor, joxui::id::kNone);          // no analyser view
    XSync(host.dpy, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));  // the meters settle, frames stop
    plugin->handler().clear();
    const double before = plugin->controller()->getParamNormalized(joxcore::kThreshold);

    const int column = int(joxui::ColumnX(1) + joxui::ColumnWidth(1) / 2);
    for (int i = 0; i < 3; ++i) {
        tvtest::sendButtonPress(host.dpy, editor, column, 300, Button4);
        tvtest::sendButton(host.dpy, editor, column, 300, Button4, false, Button4Mask);
    }
    XSync(host.dpy, False);
    const Vst::ParamID threshold = joxcore::kThreshold;
    EXPECT_TRUE(waitUntil([&] {
        module->host().runLoop().pump(0);
        const std::string edits = editsOf(plugin->handler().events(), threshold);
        return !edits.empty() && edits.back() == 'e';
    })) << editsOf(plugin->handler().events(), threshold);
    const std::string edits = editsOf(plugin->handler().events(), threshold);
    ASSERT_GE(edits.size(), 3u) << edits;
    EXPECT_EQ(edits.front(), 'b');
    EXPECT_EQ(edits.find_first_not_of('p', 1), edits.size() - 1) << edits;
    EXPECT_NE(plugin->controller()->getParamNormalized(threshold), before);

    EXPECT_EQ(view->removed(), kResultOk);
    view->release();
}

TEST_P(EditorHost, EverySwitchReactsWhereItIsDrawn)
{
    IPlugView* view = nullptr;
    Window editor = 0;
    ASSERT_NO_FATAL_FAILURE(openEditor(view, editor));

    // A Type first: the switches of the bottom row show only while the compressor is on.
    clickCell(editor, joxui::id::kTypeBase + 4);
    const std::pair<int, Vst::ParamID> switches[] = {
        {joxui::id::kHp, joxcore::kHighPassEnabled}, {joxui::id::kMidSide, joxcore::kMidSide},
        {joxui::id::kMixMaster, joxcore::kMasterMode}, {joxui::id::kAutoGain, joxcore::kAutoMakeup},
        {joxui::id::kBypass, joxcore::kBypass}};
    for (const auto& [id, param] : switches)
        clickCell(editor, id);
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

// Send is no parameter: each click on it marks the host's project as changed, through the host's
// run loop on its own thread. (Lat.Comp would switch every instance on the machine's bus.)
TEST_P(EditorHost, SendClicksMarkTheProjectChanged)
{
    if (GetParam() != "JoxQel")
        GTEST_SKIP() << "sharing controls only";
    IPlugView* view = nullptr;
    Window editor = 0;
    ASSERT_NO_FATAL_FAILURE(openEditor(view, editor));
    int expected = 0;
    for (int click = 0; click < 2; ++click) {
        clickCell(editor, joxui::id::kSend);
        XSync(host.dpy, False);
        ++expected;
        EXPECT_TRUE(waitUntil([&] {
            module->host().runLoop().pump(0);
            return plugin->handler().dirtyCount() == expected;
        }));
    }
    EXPECT_EQ(plugin->handler().lastDirtyThread(), std::this_thread::get_id()) << "on the host's thread";
    EXPECT_EQ(view->removed(), kResultOk);
    view->release();
}

// The host's window holds the keyboard focus (as when one of its entry boxes was used last): the
// undo keys go to the host until a click in the editor; from then on they undo and redo that
// click's edit, keys the editor does not use still reach the host, and closing gives the focus back.
TEST_P(EditorHost, AClickTakesTheKeyboardFocusForTheShortcutsAndCloseGivesItBack)
{
    IPlugView* view = nullptr;
    Window editor = 0;
    ASSERT_NO_FATAL_FAILURE(openEditor(view, editor));
    tvtest::holdFocus(host.dpy, host.parent);
    const KeyCode z = XKeysymToKeycode(host.dpy, XK_z), a = XKeysymToKeycode(host.dpy, XK_a);
    const Vst::ParamID type = joxcore::kCompressorType;
    const double before = plugin->controller()->getParamNormalized(type);

    tvtest::sendKeyToFocus(host.dpy, editor, z, true, ControlMask);
    XSync(host.dpy, False);
    EXPECT_TRUE(hostGetsKeyFrom(editor, z));

    clickCell(editor, joxui::id::kTypeBase + 4);
    XSync(host.dpy, False);
    EXPECT_TRUE(waitUntil([&] { return tvtest::focusedWindow(host.dpy) == editor; }));
    ASSERT_TRUE(waitUntil([&] {
        module->host().runLoop().pump(0);
        return editsOf(plugin->handler().events(), type) == "bpe";
    }));
    const double fet = plugin->controller()->getParamNormalized(type);
    ASSERT_NE(fet, before);

    struct Step {
        unsigned state;
        double want;
    };
    for (const Step& step : {Step{ControlMask, before}, Step{ControlMask | ShiftMask, fet}}) {
        tvtest::sendKeyToFocus(host.dpy, editor, z, true, step.state);
        tvtest::sendKeyToFocus(host.dpy, editor, z, false, step.state);
        XSync(host.dpy, False);
        EXPECT_TRUE(waitUntil([&] {
            module->host().runLoop().pump(0);
            return plugin->controller()->getParamNormalized(type) == step.want;
        })) << "modifiers " << step.state;
    }
    EXPECT_FALSE(tvtest::takeKeyPressFrom(host.dpy, editor, z));
    EXPECT_FALSE(tvtest::takeKeyPressFrom(host.dpy, host.parent, z));

    tvtest::sendKeyToFocus(host.dpy, editor, a, true);
    XSync(host.dpy, False);
    EXPECT_TRUE(hostGetsKeyFrom(host.parent, a));

    EXPECT_EQ(view->removed(), kResultOk);
    EXPECT_EQ(tvtest::focusedWindow(host.dpy), host.parent);
    view->release();
}

// One click on the source box opens the menu whatever held the keyboard focus: the focus-in that
// the click itself brings closes nothing, so the next click chooses a row (DAW, Off, DAW in turn).
// Focus the host takes back, as when the user clicked into it, still closes the menu.
TEST_P(EditorHost, OneClickOpensTheSourceMenuWhateverHadTheFocus)
{
    if (GetParam() != "JoxQel")
        GTEST_SKIP() << "the source menu is the sharing edition's";
    IPlugView* view = nullptr;
    Window editor = 0;
    ASSERT_NO_FATAL_FAILURE(openEditor(view, editor));
    const Vst::ParamID type = joxcore::kSidechainType;
    ASSERT_EQ(plugin->controller()->getParamNormalized(type), 0.0);
    // At scale 1 canvas units are pixels; the menu opens under the box, its rows 22 high.
    joxui::Rect box{};
    for (const joxui::Cell& c : joxui::kAllCells)
        if (c.id == joxui::id::kSourceBox)
            box = c.r;
    const float menuY = box.y + box.h + 2;
    auto rowY = [&](int row) { return int(menuY + 4 + joxui::kDropdownRowHeight * (float(row) + 0.5f)); };
    const int rowX = int(box.x + joxui::kDropdownWidth / 2);

    struct Case {
        const char* name;
        Window focus;  // holds the keyboard focus before the click (0: the editor, from an earlier click)
        int row;
        double want;
    };
    const Case cases[] = {
        {"the host holds the focus", host.parent, 1, 1.0},
        {"the editor holds it", 0, 0, 0.0},
        {"the host took it back", host.parent, 1, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.focus)
            tvtest::holdFocus(host.dpy, c.focus);
        plugin->handler().clear();
        clickCell(editor, joxui::id::kSourceBox);
        XSync(host.dpy, False);
        // The focus-in reaches the editor before anything sent from here on.
        ASSERT_TRUE(waitUntil([&] { return tvtest::focusedWindow(host.dpy) == editor; }));
        tvtest::sendButtonPress(host.dpy, editor, rowX, rowY(c.row), Button1);
        tvtest::sendButton(host.dpy, editor, rowX, rowY(c.row), Button1, false, Button1Mask);
        XSync(host.dpy, False);
        EXPECT_TRUE(waitUntil([&] {
            module->host().runLoop().pump(0);
            return plugin->controller()->getParamNormalized(type) == c.want;
        }));
        EXPECT_EQ(editsOf(plugin->handler().events(), joxcore::kThreshold), "") << "the press went through the menu";
    }

    // An open menu closes when the focus comes back from elsewhere (the host's own window took it).
    clickCell(editor, joxui::id::kSourceBox);
    XSync(host.dpy, False);
    ASSERT_TRUE(waitUntil([&] { return tvtest::focusedWindow(host.dpy) == editor; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    tvtest::holdFocus(host.dpy, host.parent);
    XSetInputFocus(host.dpy, editor, RevertToParent, CurrentTime);
    XSync(host.dpy, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    plugin->handler().clear();
    tvtest::sendButtonPress(host.dpy, editor, rowX, rowY(0), Button1);
    tvtest::sendButton(host.dpy, editor, rowX, rowY(0), Button1, false, Button1Mask);
    XSync(host.dpy, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    module->host().runLoop().pump(0);
    EXPECT_EQ(plugin->controller()->getParamNormalized(type), 1.0) << "the closed menu chose nothing";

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
    // The size is stored at once; the host hears of it on its own loop's next turn.
    ViewRect size;
    EXPECT_TRUE(waitUntil([&] {
        module->host().runLoop().pump(0);
        return view->getSize(&size) == kResultOk && size.getWidth() == 1380 && size.getHeight() == 870 &&
               frame->resizes.load() >= 1;
    })) << size.getWidth() << " x " << size.getHeight() << ", host resizes " << frame->resizes.load();
    // The canvas follows at one and a half times the size.
    EXPECT_TRUE(editorShows(36, 24, kLogoOrange));

    EXPECT_EQ(view->removed(), kResultOk);
    view->release();
}

INSTANTIATE_TEST_SUITE_P(SingleBand, EditorHost, ::testing::Values("Jox", "JoxQel"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

} // namespace
