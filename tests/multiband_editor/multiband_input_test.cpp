// The multiband editor's input without a screen: event sequences in canvas units injected into the
// dispatcher over a real plug-in of either edition, with a port that records what the host is told
// and which keys reach it. One table per group of behaviour.
#include "multiband/editor/MultiBandInput.h"

#include "multiband/editor/ControlLayout.h"
#include "multiband/editor/PopupState.h"
#include "platform/TvWindow.h"
#include "tests/multiband_editor/RecordingPort.h"
#include "tests/sharing/BusTestSupport.h"
#include "tests/singleband/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace zavcore;
using namespace zavui;
using zavtest::RecordingPort;

float centreX(const zavui::Rect& r) { return r.x + r.w / 2; }
float centreY(const zavui::Rect& r) { return r.y + r.h / 2; }

// A plug-in of one edition, its recording port and the input on it; a clock that moves on by a
// second between gestures unless a test asks for a quick second press.
template <class Plugin>
class InputRig {
public:
    explicit InputRig(std::unique_ptr<Plugin> p) : plugin(std::move(p)), port(*plugin), input(*plugin, port, popups)
    {
        plugin->SetSampleRate(48000);
        plugin->SetBlockSize(512);
        plugin->OnReset();
    }

    void Set(int index, double plain)
    {
        plugin->GetParam(index)->Set(plain);
        plugin->OnParamChange(index);
    }
    double Plain(int index) const { return plugin->GetParam(index)->Value(); }
    bool sharing() const { return port.HasSharing(); }

    void Click(float x, float y, int button = 0, double gap = 1.0)
    {
        now += gap;
        input.Press(x, y, button, 0, now);
        input.Release(x, y, button);
    }
    void DoubleClick(float x, float y)
    {
        Click(x, y);
        Click(x, y, 0, 0.1);
    }
    void Drag(float x0, float y0, float x1, float y1)
    {
        now += 1.0;
        input.Press(x0, y0, 0, 0, now);
        input.Motion((x0 + x1) / 2, (y0 + y1) / 2);
        input.Motion(x1, y1);
        input.Release(x1, y1, 0);
    }
    void Key(std::uint32_t key, std::uint32_t mods = 0, std::uint32_t keycode = 65)
    {
        input.KeyPress(key, keycode, mods, 0);
        input.KeyRelease(keycode, 0);
    }
    // Opens band's zoomed view by a double click in its region of the graph.
    void Zoom(int band)
    {
        float x0 = 0, x1 = 0;
        float xo[5];
        for (int k = 0; k < 5; ++k)
            xo[k] = static_cast<float>(Plain(kCrossover1 + k));
        bandEdges(band, static_cast<int>(Plain(kBandCount)), xo, x0, x1);
        DoubleClick((x0 + x1) / 2, 300);
    }
    zavui::Rect OverviewRect(int id) const { return cellRect(View::Overview, id, sharing()); }
    zavui::Rect ZoomRect(int id) const { return cellRect(View::Zoom, id, sharing()); }

    sbtest::TempDataHome home;
    std::unique_ptr<Plugin> plugin;
    RecordingPort<Plugin> port;
    PopupState popups;
    MultiBandInput input;
    double now = 100.0;
};

std::unique_ptr<ZavJoxPlugin> MakePlain() { return std::make_unique<ZavJoxPlugin>(iplug::InstanceInfo{}); }

// A bus segment of its own, removed once the plug-in on it has gone.
struct OwnSegment {
    std::string segment = bustest::uniqueBaseName();
    ~OwnSegment() { bustest::removeBus(segment); }
};

// The edition with sharing on a bus of its own.
class SharingRig : private OwnSegment, public InputRig<ZavJoxQelPlugin> {
public:
    SharingRig() : InputRig(Make(segment)) {}

private:
    static std::unique_ptr<ZavJoxQelPlugin> Make(const std::string& segment)
    {
        BusClientConfig bus = ZavJoxQelPlugin::DefaultBusConfig();
        bus.segmentName = segment.c_str();
        return std::make_unique<ZavJoxQelPlugin>(iplug::InstanceInfo{}, bus);
    }
};

// One housekeeping tick of the bus (none without sharing).
void BusTick(ZavJoxQelPlugin& p) { p.OnShmTimer(); }
void BusTick(ZavJoxPlugin&) {}

// Four bands at 80, 250, 1000 Hz.
void FourBands(InputRig<ZavJoxQelPlugin>& rig)
{
    rig.Set(kBandCount, 4);
    const double xo[5] = {80, 250, 1000, 4000, 10000};
    for (int k = 0; k < 5; ++k)
        rig.Set(kCrossover1 + k, xo[k]);
}

// ---- crossover drags ---------------------------------------------------------------------------

TEST(MultiBandInputCrossovers, DragsStayApartAndInsideTheAudioRange)
{
    struct Case {
        int k;
        float toHz;  // where the pointer goes (0: left of the graph, 1e6: right of it)
        double lowHz, highHz;  // where the crossover must end up
    };
    const Case cases[] = {
        {1, 50, 88, 89},          // down to 1.1 x the crossover below
        {1, 2000, 909, 910},      // up to the crossover above / 1.1 (1000 / 1.1)
        {0, 0, 20, 20.5},         // the first one down to 20 Hz
        {2, 1e6, 19999, 20000},   // the last one up to 20 kHz
        {1, 400, 395, 405},       // free in between
    };
    for (const Case& c : cases) {
        SharingRig rig;
        FourBands(rig);
        const int index = kCrossover1 + c.k;
        const float x0 = freqToX(static_cast<float>(rig.Plain(index)));
        const float x1 = c.toHz <= 0 ? 5.0f : c.toHz > 1e5f ? 1045.0f : freqToX(c.toHz);
        rig.Drag(x0, 300, x1, 300);
        EXPECT_GE(rig.Plain(index), c.lowHz) << c.k << " to " << c.toHz;
        EXPECT_LE(rig.Plain(index), c.highHz) << c.k << " to " << c.toHz;
        EXPECT_EQ(rig.port.On(index), "bppe");  // one gesture with its performs
        rig.input.Session().Undo();
        const double before[3] = {80, 250, 1000};
        EXPECT_EQ(rig.Plain(index), before[c.k]);
    }
}

// ---- adding a band -----------------------------------------------------------------------------

TEST(MultiBandInputAddBand, SettingsFollowTheirBandsAndTheNewBandCompressesOnceACharacterIsPicked)
{
    struct Case {
        float hz;        // where the right click lands
        int newBand;     // the band it makes
        int zoomBefore;  // zoomed band while adding (-1 overview)
        int zoomAfter;
    };
    const Case cases[] = {
        {40, 1, -1, -1},    // inside the first band
        {600, 3, -1, -1},   // inside the third
        {6000, 4, -1, -1},  // inside the top band
        {40, 1, 2, 3},      // from the zoomed view of band 2 (it moves up with its band)
    };
    for (const Case& c : cases) {
        SharingRig rig;
        FourBands(rig);
        for (int b = 0; b < 4; ++b)
            rig.Set(BandParamIndex(b, kBandThreshold), -10.0 - b);  // a mark per band
        rig.port.inner.SetBandSource(2, "kick-id");
        if (c.zoomBefore >= 0)
            rig.Zoom(c.zoomBefore);
        rig.port.calls.clear();
        rig.Click(freqToX(c.hz), 300, 1);
        ASSERT_EQ(rig.Plain(kBandCount), 5) << c.hz;
        EXPECT_EQ(rig.input.ZoomBand(), c.zoomAfter);
        for (int b = 0; b < 5; ++b) {
            if (b == c.newBand)
                continue;
            const int old = b < c.newBand ? b : b - 1;
            EXPECT_EQ(rig.Plain(BandParamIndex(b, kBandThreshold)), -10.0 - old) << c.hz << " band " << b;
            EXPECT_EQ(rig.plugin->GetBandShmSource(b), old == 2 ? "kick-id" : "") << c.hz << " band " << b;
        }
        EXPECT_EQ(rig.Plain(BandParamIndex(c.newBand, kBandCompType)), 0);
        EXPECT_EQ(rig.Plain(BandParamIndex(c.newBand, kBandCompEnabled)), 0);
        EXPECT_TRUE(rig.plugin->GetBandShmSource(c.newBand).empty());
        EXPECT_EQ(rig.port.On(kBandCount), "bpe");  // one gesture for the whole insert
        // Undo takes the band away again, bus sources with it.
        rig.input.Session().Undo();
        EXPECT_EQ(rig.Plain(kBandCount), 4);
        EXPECT_EQ(rig.plugin->GetBandShmSource(2), "kick-id");
    }
}

// Every band an insert moves keeps its whole block, its Wet/Dry link and its bus source, whatever the
// links of the slots it moves through (linked pairs that do not sum to 100 % included); undo and
// redo give back the states before and after.
TEST(MultiBandInputAddBand, MovedBandsKeepWetDryLinksAndSourcesForEveryLinkPattern)
{
    struct BandState {
        std::vector<double> block;
        double link;
        std::string source;
        bool operator==(const BandState& o) const { return block == o.block && link == o.link && source == o.source; }
    };
    const double wetDry[4][2] = {{100, 50}, {60, 40}, {30, 30}, {90, 25}};
    const float insertHz[] = {40, 150, 600, 6000};  // inside bands 0, 1, 2, 3
    SharingRig rig;
    auto state = [&rig](int b) {
        BandState s;
        for (int k = 0; k < kNumBandParams; ++k)
            s.block.push_back(rig.Plain(BandParamIndex(b, k)));
        s.link = rig.Plain(kWetDryLinkBand1 + b);
        s.source = rig.plugin->GetBandShmSource(b);
        return s;
    };
    auto all = [&] {
        std::vector<BandState> v;
        for (int b = 0; b < kNumBands; ++b)
            v.push_back(state(b));
        return v;
    };
    for (int links = 0; links < 16; ++links) {
        for (int at = 0; at < 4; ++at) {
            FourBands(rig);
            for (int b = 0; b < kNumBands; ++b) {
                rig.Set(kWetDryLinkBand1 + b, b < 4 ? (links >> b) & 1 : 0);
                rig.Set(BandParamIndex(b, kBandWet), b < 4 ? wetDry[b][0] : 100);
                rig.Set(BandParamIndex(b, kBandDry), b < 4 ? wetDry[b][1] : 0);
                rig.Set(BandParamIndex(b, kBandThreshold), -10.0 - b);
                rig.port.inner.SetBandSource(b, b == 1 || b == 3 ? "src-" + std::to_string(b) : "");
            }
            const std::vector<BandState> before = all();
            rig.Click(freqToX(insertHz[at]), 300, 1);
            ASSERT_EQ(rig.Plain(kBandCount), 5);
            const std::vector<BandState> after = all();
            const int fresh = at + 1;
            for (int b = 0; b < 5; ++b) {
                if (b == fresh)
                    continue;
                EXPECT_TRUE(after[b] == before[b < fresh ? b : b - 1])
                    << "links " << links << " insert in band " << at << ": band " << b << " Wet "
                    << after[b].block[kBandWet] << " Dry " << after[b].block[kBandDry] << " link " << after[b].link;
            }
            EXPECT_EQ(after[fresh].block[kBandWet], 100);
            EXPECT_EQ(after[fresh].block[kBandDry], 0);
            EXPECT_TRUE(after[fresh].source.empty());
            rig.input.Session().Undo();
            EXPECT_EQ(rig.Plain(kBandCount), 4);
            EXPECT_TRUE(all() == before) << "undo, links " << links << " insert in band " << at;
            rig.input.Session().Redo();
            EXPECT_TRUE(all() == after) << "redo, links " << links << " insert in band " << at;
        }
    }
}

TEST(MultiBandInputAddBand, TheNewBandCompressesAfterACharacterPress)
{
    InputRig<ZavJoxPlugin> rig(MakePlain());
    rig.Set(kBandCount, 2);
    rig.Set(kCrossover1, 80);
    rig.Click(freqToX(1000), 300, 1);
    ASSERT_EQ(rig.Plain(kBandCount), 3);
    auto loudBlocks = [&rig] {
        std::vector<double> l(512), r(512), sl(512), sr(512), ol(512), orr(512);
        double* in[4] = {l.data(), r.data(), sl.data(), sr.data()};
        double* out[2] = {ol.data(), orr.data()};
        for (int block = 0; block < 40; ++block) {
            for (int i = 0; i < 512; ++i)
                l[i] = r[i] = 0.9 * std::sin(2 * M_PI * 3000.0 * (block * 512 + i) / 48000.0);
            rig.plugin->ProcessBlock(in, out, 512);
        }
        return rig.plugin->GetBandGrDb(2);
    };
    EXPECT_LT(loudBlocks(), 0.1f);  // OFF: no compression
    rig.Zoom(2);
    ASSERT_EQ(rig.input.ZoomBand(), 2);
    const zavui::Rect vca = rig.ZoomRect(zm::kTypeBase + 3);
    rig.Click(centreX(vca), centreY(vca));
    EXPECT_EQ(rig.Plain(BandParamIndex(2, kBandCompType)), 3);
    EXPECT_EQ(rig.Plain(BandParamIndex(2, kBandCompEnabled)), 1);
    EXPECT_GT(loudBlocks(), 1.0f);
}

TEST(MultiBandInputAddBand, RefusedWithoutRoomOrWithSixBands)
{
    SharingRig rig;
    rig.Set(kBandCount, 3);
    rig.Set(kCrossover1, 80);
    rig.Set(kCrossover2, 88);
    rig.Click(freqToX(84), 300, 1);
    EXPECT_EQ(rig.Plain(kBandCount), 3);
    EXPECT_EQ(rig.input.StatusText(), kNoRoomForBandText);
    EditorViewState view;
    rig.input.FillView(view);
    EXPECT_EQ(view.statusText, kNoRoomForBandText);
    rig.Click(500, 10);  // the next press clears it
    EXPECT_TRUE(rig.input.StatusText().empty());
    rig.Set(kBandCount, 6);
    rig.port.calls.clear();
    rig.Click(freqToX(15000), 300, 1);
    EXPECT_EQ(rig.Plain(kBandCount), 6);
    EXPECT_TRUE(rig.port.calls.empty());
    EXPECT_TRUE(rig.input.StatusText().empty());
}

// ---- character press ---------------------------------------------------------------------------

TEST(MultiBandInputCharacter, EachTypeButtonSetsTypeAndCompressionTogether)
{
    SharingRig rig;
    rig.Zoom(0);
    ASSERT_EQ(rig.input.ZoomBand(), 0);
    for (int position : {3, 0, 1, 5, 7, 0, 6, 2, 4}) {
        const int type = kUiToParam[position];
        const zavui::Rect r = cellRect(View::Zoom, zm::kTypeBase + type, true);
        rig.port.calls.clear();
        rig.Click(centreX(r), centreY(r));
        EXPECT_EQ(rig.Plain(BandParamIndex(0, kBandCompType)), type);
        EXPECT_EQ(rig.Plain(BandParamIndex(0, kBandCompEnabled)), type > 0 ? 1 : 0);
        EXPECT_EQ(rig.port.On(BandParamIndex(0, kBandCompType)), "bpe");
    }
    // A quick second press on another type button is a press of its own.
    const zavui::Rect tube = cellRect(View::Zoom, 1, true), fet = cellRect(View::Zoom, 4, true);
    rig.Click(centreX(tube), centreY(tube));
    rig.Click(centreX(fet), centreY(fet), 0, 0.1);
    EXPECT_EQ(rig.Plain(BandParamIndex(0, kBandCompType)), 4);
}

// ---- zoom in and out, BACK and BYPASS ----------------------------------------------------------

TEST(MultiBandInputZoom, InOutAndTheBackGuard)
{
    SharingRig rig;
    FourBands(rig);
    struct Step {
        const char* what;
        int zoomAfter;
        bool bypassAfter;
    };
    // A double click on one band zooms it; two quick presses on different bands do not.
    rig.Click(freqToX(40), 300);
    rig.Click(freqToX(500), 300, 0, 0.1);
    EXPECT_EQ(rig.input.ZoomBand(), -1);
    rig.Click(freqToX(500), 300, 0, 0.1);
    EXPECT_EQ(rig.input.ZoomBand(), 2);
    // BACK leaves; a quick second press there (BYPASS on the overview) does nothing.
    rig.Click(995, 26);
    EXPECT_EQ(rig.input.ZoomBand(), -1);
    rig.Click(995, 26, 0, 0.1);
    EXPECT_EQ(rig.Plain(kGlobalBypass), 0);
    rig.Click(995, 26, 0, 0.5);
    EXPECT_EQ(rig.Plain(kGlobalBypass), 1);
    rig.Click(995, 26);
    EXPECT_EQ(rig.Plain(kGlobalBypass), 0);
    // The logo and Escape leave too; a band count that drops under the zoomed band brings the
    // overview back at the next frame.
    rig.Zoom(3);
    rig.Click(centreX(kZoomLogoRect), centreY(kZoomLogoRect));
    EXPECT_EQ(rig.input.ZoomBand(), -1);
    rig.Zoom(3);
    rig.Key(tvui::KeyEscape);
    EXPECT_EQ(rig.input.ZoomBand(), -1);
    rig.Zoom(3);
    rig.Set(kBandCount, 2);
    rig.input.Tick(rig.now + 2);
    EXPECT_EQ(rig.input.ZoomBand(), -1);
    // While bypassed the zoomed view still answers.
    rig.Zoom(1);
    rig.Set(kGlobalBypass, 1);
    const zavui::Rect mute = rig.ZoomRect(zm::kMute);
    rig.Click(centreX(mute), centreY(mute));
    EXPECT_EQ(rig.Plain(BandParamIndex(1, kBandMute)), 1);
}

// Undo and redo of a band added from the zoomed view: the view stays on its band (or returns to the
// overview when its band is the one taken away).
TEST(MultiBandInputZoom, TheZoomedViewFollowsItsBandThroughUndoAndRedo)
{
    struct Case {
        int zoom;        // band zoomed before the insert
        float hz;        // where the right click adds a band
        int afterAdd, afterUndo, afterRedo;
    };
    const Case cases[] = {
        {2, 40, 3, 2, 3},    // added below: the view moves up with its band and back
        {2, 6000, 2, 2, 2},  // added above: nothing moves
        {1, 150, 1, 1, 1},   // the zoomed band itself split: it keeps its lower part
        {3, 600, 4, 3, 4},
    };
    for (const Case& c : cases) {
        SharingRig rig;
        FourBands(rig);
        for (int b = 0; b < 4; ++b)
            rig.Set(BandParamIndex(b, kBandThreshold), -10.0 - b);
        rig.Zoom(c.zoom);
        ASSERT_EQ(rig.input.ZoomBand(), c.zoom);
        rig.Click(freqToX(c.hz), 300, 1);
        ASSERT_EQ(rig.Plain(kBandCount), 5);
        EXPECT_EQ(rig.input.ZoomBand(), c.afterAdd) << c.hz;
        rig.Key('z', tvui::ModCtrl);
        EXPECT_EQ(rig.Plain(kBandCount), 4);
        EXPECT_EQ(rig.input.ZoomBand(), c.afterUndo) << c.hz;
        EXPECT_EQ(rig.Plain(BandParamIndex(rig.input.ZoomBand(), kBandThreshold)), -10.0 - c.zoom) << c.hz;
        rig.Key('z', tvui::ModCtrl | tvui::ModShift);
        EXPECT_EQ(rig.Plain(kBandCount), 5);
        EXPECT_EQ(rig.input.ZoomBand(), c.afterRedo) << c.hz;
        EXPECT_EQ(rig.Plain(BandParamIndex(rig.input.ZoomBand(), kBandThreshold)), -10.0 - c.zoom) << c.hz;
    }
    // Zoomed into the added band itself, its undo brings the overview back.
    SharingRig rig;
    FourBands(rig);
    rig.Click(freqToX(600), 300, 1);
    rig.Zoom(3);
    ASSERT_EQ(rig.input.ZoomBand(), 3);
    rig.Key('z', tvui::ModCtrl);
    EXPECT_EQ(rig.Plain(kBandCount), 4);
    EXPECT_EQ(rig.input.ZoomBand(), -1);
}

// The source menu owns the pointer while it is open: the SC button that opened it is no longer
// hovered (nor its tooltip shown), also when the pointer moves over the menu or back over the button.
TEST(MultiBandInputZoom, TheOpenSourceMenuTakesTheHoverFromTheScButton)
{
    SharingRig rig;
    rig.Set(BandParamIndex(0, kBandCompType), 1);
    rig.Zoom(0);
    const zavui::Rect sc = rig.ZoomRect(zm::kSidechain);
    rig.input.Motion(centreX(sc), centreY(sc));
    ASSERT_EQ(rig.input.ZoomHoverId(), zm::kSidechain);
    rig.Click(centreX(sc), centreY(sc));
    ASSERT_TRUE(rig.popups.sourceMenuOpen);
    EXPECT_EQ(rig.input.ZoomHoverId(), -1);
    for (const float y : {centreY(sc), 560.0f, 500.0f}) {
        rig.input.Motion(centreX(sc), y);
        EXPECT_EQ(rig.input.ZoomHoverId(), -1) << y;
    }
    EditorViewState view;
    rig.input.FillView(view);
    EXPECT_EQ(view.zoomHoverId, -1);
}

// ---- value columns, knobs, high-pass -----------------------------------------------------------

TEST(MultiBandInputZoomEdits, DragsAndDoubleClickResets)
{
    struct Case {
        int id;         // control
        int type;       // band Type for the test
        float dy;       // pointer moves this far down (negative: up)
        int offset;     // parameter
        double before;  // value set first
        double after;   // value after the drag
    };
    const Case cases[] = {
        {zm::kColumnBase + 1, 1, -1000, kBandThreshold, -20, 0},     // Thresh to the top
        {zm::kColumnBase + 0, 1, 1000, kBandInputGain, 0, -24},      // Input to the bottom
        {zm::kColumnBase + 6, 3, -1000, kBandMakeupGain, 0, 24},     // Makeup
        {zm::kSaturation, 1, -125, kBandSaturation, 0, 50},          // 250 units cover the knob
        {zm::kHarmonics, 1, -1000, kBandHarmonics, 30, 100},
        {zm::kCharacter, 4, 125, kBandCharacter, 80, 30},
    };
    for (const Case& c : cases) {
        SharingRig rig;
        rig.Set(BandParamIndex(0, kBandCompType), c.type);
        rig.Set(BandParamIndex(0, c.offset), c.before);
        rig.Zoom(0);
        const zavui::Rect r = rig.ZoomRect(c.id);
        const int index = BandParamIndex(0, c.offset);
        rig.port.calls.clear();
        rig.Drag(centreX(r), centreY(r), centreX(r), centreY(r) + c.dy);
        EXPECT_NEAR(rig.Plain(index), c.after, 0.01) << c.id;
        EXPECT_EQ(rig.port.On(index), "bppe") << c.id;
        // A double click on the same control resets it.
        rig.DoubleClick(centreX(r), centreY(r));
        EXPECT_EQ(rig.Plain(index), rig.plugin->GetParam(index)->GetDefault()) << c.id;
    }
}

TEST(MultiBandInputZoomEdits, HighPassSwitchAndSlider)
{
    SharingRig rig;
    rig.Zoom(0);
    const int on = BandParamIndex(0, kBandHPEnabled), hz = BandParamIndex(0, kBandHPFreq);
    const zavui::Rect slider = rig.ZoomRect(zm::kHpFreq);
    rig.Click(centreX(slider), centreY(slider));  // not drawn while the switch is off
    EXPECT_EQ(rig.port.On(hz), "");
    const zavui::Rect sw = rig.ZoomRect(zm::kHp);
    rig.Click(centreX(sw), centreY(sw));
    EXPECT_EQ(rig.Plain(on), 1);
    rig.Drag(hpXFromFreq(100), centreY(slider), hpXFromFreq(1000), centreY(slider));
    EXPECT_NEAR(rig.Plain(hz), 1000, 15);
    EXPECT_EQ(rig.port.On(hz), "bpppe");  // the press sets it at once, then each move
}

TEST(MultiBandInputZoomEdits, TheScButtonWithoutSharingTogglesTheHostsSidechain)
{
    InputRig<ZavJoxPlugin> rig(MakePlain());
    rig.Zoom(0);
    const int sc = BandParamIndex(0, kBandSCType);
    const zavui::Rect r = rig.ZoomRect(zm::kSidechain);
    EXPECT_EQ(r.w, 28);
    for (double want : {1.0, 0.0, 1.0}) {
        rig.port.calls.clear();
        rig.Click(centreX(r), centreY(r), 0, 0.1);  // quick presses are presses of their own
        EXPECT_EQ(rig.Plain(sc), want);
        EXPECT_EQ(rig.port.On(sc), "bpe");
    }
    EXPECT_TRUE(rig.plugin->GetBandScOn(0));
}

// ---- the Wet/Dry link --------------------------------------------------------------------------

TEST(MultiBandInputLink, TheIconWinsOverTheColumnsAndThePairSumsTo100)
{
    for (bool sharing : {true, false}) {
        std::unique_ptr<SharingRig> qel = sharing ? std::make_unique<SharingRig>() : nullptr;
        std::unique_ptr<InputRig<ZavJoxPlugin>> plain = sharing ? nullptr : std::make_unique<InputRig<ZavJoxPlugin>>(MakePlain());
        auto run = [](auto& rig) {
            rig.Set(BandParamIndex(1, kBandDry), 30);
            rig.Set(kBandCount, 2);
            rig.Zoom(1);
            const zavui::Rect link = rig.ZoomRect(zoomLinkId(rig.sharing()));
            rig.DoubleClick(centreX(link), centreY(link));  // on, off: never a reset of Wet or Dry
            EXPECT_EQ(rig.Plain(kWetDryLinkBand1 + 1), 0);
            EXPECT_EQ(rig.Plain(BandParamIndex(1, kBandWet)), 100);
            rig.Click(centreX(link), centreY(link));
            EXPECT_EQ(rig.Plain(kWetDryLinkBand1 + 1), 1);
            EXPECT_EQ(rig.Plain(BandParamIndex(1, kBandDry)), 0);
            const zavui::Rect wet = rig.ZoomRect(zm::kColumnBase + kZoomWetColumn);
            for (float y : {200.3f, 311.7f, 421.1f}) {
                rig.Drag(centreX(wet), 300, centreX(wet), y);
                EXPECT_EQ(rig.Plain(BandParamIndex(1, kBandWet)) + rig.Plain(BandParamIndex(1, kBandDry)), 100) << y;
            }
            rig.DoubleClick(centreX(wet), 300);  // Wet back to 100 %, Dry follows
            EXPECT_EQ(rig.Plain(BandParamIndex(1, kBandWet)), 100);
            EXPECT_EQ(rig.Plain(BandParamIndex(1, kBandDry)), 0);
        };
        if (qel)
            run(*qel);
        else
            run(*plain);
    }
}

// ---- Output, switches, band strip --------------------------------------------------------------

TEST(MultiBandInputOverview, OutputDragAndReset)
{
    SharingRig rig;
    const zavui::Rect out = rig.OverviewRect(ov::kOutput);
    const double start = rig.plugin->GetParam(kGlobalOutputGain)->GetNormalized();
    rig.Drag(centreX(out), centreY(out), centreX(out), centreY(out) + 50);  // 50 down: -0.25
    EXPECT_NEAR(rig.plugin->GetParam(kGlobalOutputGain)->GetNormalized(), start - 0.25, 1e-3);
    EXPECT_EQ(rig.port.On(kGlobalOutputGain), "bppe");
    rig.DoubleClick(centreX(out), centreY(out));
    EXPECT_EQ(rig.Plain(kGlobalOutputGain), rig.plugin->GetParam(kGlobalOutputGain)->GetDefault());
    // The two presses of the reset may land anywhere on the field, but within 0.35 s.
    struct Case {
        float x0, x1;
        double gap;
        bool resets;
    };
    const Case cases[] = {
        {out.x + 2, out.right() - 2, 0.1, true},
        {out.right() - 1, out.x + 1, 0.3, true},
        {out.x + 2, out.right() - 2, 0.5, false},
    };
    for (const Case& c : cases) {
        rig.Drag(centreX(out), centreY(out), centreX(out), centreY(out) - 30);
        const double moved = rig.Plain(kGlobalOutputGain);
        ASSERT_NE(moved, rig.plugin->GetParam(kGlobalOutputGain)->GetDefault());
        rig.Click(c.x0, centreY(out));
        rig.Click(c.x1, centreY(out), 0, c.gap);
        EXPECT_EQ(rig.Plain(kGlobalOutputGain), c.resets ? rig.plugin->GetParam(kGlobalOutputGain)->GetDefault() : moved)
            << c.x0 << " then " << c.x1 << " after " << c.gap;
    }
}

TEST(MultiBandInputOverview, BottomSwitchesOfEachEdition)
{
    struct Case {
        bool sharing;
        int id;
        int param;  // -1: a plug-in member
    };
    const Case cases[] = {
        {true, ov::kAutoGain, kGlobalAutoMakeup}, {true, ov::kMixMaster, kGlobalMasterMode},
        {true, ov::kMidSide, kGlobalMidSide},     {true, ov::kSend, -1},
        {true, ov::kLatComp, -1},                 {true, ov::kAnalyser, -1},
        {false, ov::kAutoGain, kGlobalAutoMakeup}, {false, ov::kMixMaster, kGlobalMasterMode},
        {false, ov::kMidSide, kGlobalMidSide},     {false, ov::kAnalyser, -1},
    };
    for (const Case& c : cases) {
        std::unique_ptr<SharingRig> qel = c.sharing ? std::make_unique<SharingRig>() : nullptr;
        std::unique_ptr<InputRig<ZavJoxPlugin>> plain = c.sharing ? nullptr : std::make_unique<InputRig<ZavJoxPlugin>>(MakePlain());
        auto run = [&c](auto& rig) {
            auto state = [&] {
                if (c.param >= 0) {
                    return rig.Plain(c.param) >= 0.5;
                }
                if (c.id == ov::kAnalyser)
                    return rig.plugin->GetAnalyserFeedEnabled();
                return c.id == ov::kSend ? rig.port.SendOn() : rig.port.LatencyCompOn();
            };
            const bool before = state();
            const zavui::Rect r = rig.OverviewRect(c.id);
            rig.Click(centreX(r), centreY(r));
            if (c.id == ov::kLatComp)
                BusTick(*rig.plugin);  // the bus mirrors the switch at its next tick
            EXPECT_NE(state(), before) << c.sharing << " id " << c.id;
            if (c.param >= 0) {
                EXPECT_EQ(rig.port.On(c.param), "bpe");
            }
        };
        if (qel)
            run(*qel);
        else
            run(*plain);
    }
    // Without sharing, id 15 is the Output field: a press there toggles nothing.
    InputRig<ZavJoxPlugin> rig(MakePlain());
    const zavui::Rect out = rig.OverviewRect(ov::kPlainOutput);
    EXPECT_EQ(out.x, 621);
    rig.Drag(centreX(out), centreY(out), centreX(out), centreY(out) - 20);
    EXPECT_EQ(rig.port.On(kGlobalOutputGain), "bppe");
}

// Buttons past the secondary one act as the primary one from the bottom bar on, never on the top
// bar; the wheel only scrolls the open browser (no control takes it).
TEST(MultiBandInputOverview, FurtherButtonsAndTheWheel)
{
    InputRig<ZavJoxPlugin> rig(MakePlain());
    struct Case {
        int id;
        int param;  // what the press toggles, -1 nothing
    };
    const Case cases[] = {
        {ov::kAutoGain, kGlobalAutoMakeup},
        {ov::kMidSide, kGlobalMidSide},
        {ov::kBypass, -1},
        {ov::kTooMuch, -1},
        {ov::kNextPreset, -1},
    };
    for (const Case& c : cases) {
        const double before = c.param >= 0 ? rig.Plain(c.param) : 0.0;
        const int presetBefore = rig.plugin->GetPresetManager()->currentIndex;
        const zavui::Rect r = rig.OverviewRect(c.id);
        rig.Click(centreX(r), centreY(r), 2);
        if (c.param >= 0) {
            EXPECT_NE(rig.Plain(c.param), before) << "id " << c.id;
        }
        EXPECT_EQ(rig.Plain(kGlobalBypass), 0.0) << "id " << c.id;
        EXPECT_FALSE(rig.input.TooMuchOn()) << "id " << c.id;
        EXPECT_EQ(rig.plugin->GetPresetManager()->currentIndex, presetBefore) << "id " << c.id;
    }
    // The wheel over Output and over a zoomed column changes nothing.
    const double output = rig.Plain(kGlobalOutputGain);
    const zavui::Rect out = rig.OverviewRect(ov::kPlainOutput);
    rig.input.Scroll(centreX(out), centreY(out), 3.0, rig.now += 1.0);
    EXPECT_EQ(rig.Plain(kGlobalOutputGain), output);
    rig.Set(BandParamIndex(0, kBandCompType), 3);
    rig.Zoom(0);
    ASSERT_EQ(rig.input.ZoomBand(), 0);
    const double threshold = rig.Plain(BandParamIndex(0, kBandThreshold));
    const zavui::Rect column = rig.ZoomRect(zm::kColumnBase + 1);
    rig.input.Scroll(centreX(column), centreY(column), 3.0, rig.now += 1.0);
    rig.input.Tick(rig.now += 1.0);
    EXPECT_EQ(rig.Plain(BandParamIndex(0, kBandThreshold)), threshold);
}

// While a dialog, an entry or a menu is open the wheel changes no parameter, wherever it turns;
// the open preset browser still scrolls.
TEST(MultiBandInputOverview, TheWheelEditsNothingUnderAnOpenPopup)
{
    enum class Open { Browser, Save, InstanceName, SourceMenu };
    for (const Open open : {Open::Browser, Open::Save, Open::InstanceName, Open::SourceMenu}) {
        SharingRig rig;
        FourBands(rig);
        rig.Set(BandParamIndex(2, kBandCompType), 3);
        const zavui::Rect out = rig.OverviewRect(ov::kOutput);
        std::vector<std::pair<float, float>> under = {{centreX(out), centreY(out)}, {freqToX(500), 300}, {525, 592}};
        switch (open) {
        case Open::Browser: {
            const zavui::Rect r = rig.OverviewRect(ov::kPresetName);
            rig.Click(centreX(r), centreY(r));
            ASSERT_EQ(rig.popups.open, PopupKind::Browser);
            break;
        }
        case Open::Save: {
            const zavui::Rect r = rig.OverviewRect(ov::kSave);
            rig.Click(centreX(r), centreY(r));
            ASSERT_EQ(rig.popups.open, PopupKind::SaveDialog);
            break;
        }
        case Open::InstanceName: {
            const zavui::Rect r = rig.OverviewRect(ov::kInstanceName);
            rig.Click(centreX(r), centreY(r));
            ASSERT_TRUE(rig.popups.instanceEditOpen);
            break;
        }
        case Open::SourceMenu: {
            rig.Zoom(2);
            const zavui::Rect sc = rig.ZoomRect(zm::kSidechain);
            rig.Click(centreX(sc), centreY(sc));
            ASSERT_TRUE(rig.popups.sourceMenuOpen);
            const zavui::Rect column = rig.ZoomRect(zm::kColumnBase + 1);
            under = {{centreX(column), centreY(column)}, {centreX(sc), centreY(sc)}, {200, 300}};
            break;
        }
        }
        rig.port.calls.clear();
        for (const auto& [x, y] : under)
            for (double dy : {-1.0, -1.0, 1.0, -1.0})
                rig.input.Scroll(x, y, dy, rig.now += 0.05);
        rig.input.Tick(rig.now += 1.0);
        EXPECT_TRUE(rig.port.calls.empty()) << static_cast<int>(open);
        if (open == Open::Browser) {
            EXPECT_GT(rig.popups.browserScroll, 0.0f);
        }
    }
}

TEST(MultiBandInputOverview, BandStripButtonsAndWhatIsNotDrawn)
{
    SharingRig rig;
    FourBands(rig);
    ZavDrawState ds;
    ds.numBands = 4;
    const float xo[5] = {80, 250, 1000, 4000, 10000};
    std::copy(xo, xo + 5, ds.crossoverHz);
    const int offsets[3] = {kBandMute, kBandSolo, kBandBypass};
    for (int b = 0; b < 4; ++b)
        for (int k = 0; k < 3; ++k) {
            const zavui::Rect r = bandButtonRect(ds, b, k);
            rig.Click(centreX(r), centreY(r));
            EXPECT_EQ(rig.Plain(BandParamIndex(b, offsets[k])), 1) << b << " " << k;
        }
    // A band of a few units on the graph (here the top one, its crossover at 20 kHz) keeps a cell
    // of its own in the strip: its buttons answer there and a double click on the cell zooms it.
    rig.Set(kCrossover3, 20000);
    ds.crossoverHz[2] = 20000;
    for (int k = 0; k < 3; ++k) {
        const zavui::Rect r = bandButtonRect(ds, 3, k);
        EXPECT_LE(r.right(), 1032) << k;
        rig.Click(centreX(r), centreY(r));
        EXPECT_EQ(rig.Plain(BandParamIndex(3, offsets[k])), 0) << k;  // toggled back off
    }
    const zavui::StripCell cell = stripCell(3, 4, ds.crossoverHz);
    rig.DoubleClick(cell.cx, 540);
    EXPECT_EQ(rig.input.ZoomBand(), 3);
}

TEST(MultiBandInputOverview, HiddenZoomControlsOfABandThatIsOff)
{
    SharingRig rig;
    rig.Set(BandParamIndex(0, kBandCompType), 0);
    rig.Zoom(0);
    for (int id : {zm::kColumnBase + 1, zm::kColumnBase + 7, zm::kLink, zm::kHp, zm::kMute, zm::kSidechain}) {
        const zavui::Rect r = rig.ZoomRect(id);
        rig.port.calls.clear();
        rig.Drag(centreX(r), centreY(r), centreX(r), centreY(r) - 40);
        rig.DoubleClick(centreX(r), centreY(r));
        EXPECT_TRUE(rig.port.calls.empty()) << id;
        rig.input.Motion(centreX(r), centreY(r));
        EXPECT_EQ(rig.input.ZoomHoverId(), -1) << id;
    }
}

// ---- bypass ------------------------------------------------------------------------------------

TEST(MultiBandInputBypass, OnlyBypassAnswersWhileBypassed)
{
    SharingRig rig;
    FourBands(rig);
    rig.Set(kGlobalBypass, 1);
    const int preset = rig.port.Presets().CurrentIndex();
    rig.port.calls.clear();
    for (int id : {ov::kPrevPreset, ov::kNextPreset, ov::kAutoGain, ov::kOutput, ov::kUndo}) {
        const zavui::Rect r = rig.OverviewRect(id);
        rig.Click(centreX(r), centreY(r));
        rig.input.Motion(centreX(r), centreY(r));
        EXPECT_EQ(rig.input.HoverId(), -1) << id;
    }
    rig.Click(freqToX(500), 300, 1);  // no band added
    rig.Drag(freqToX(250), 300, freqToX(400), 300);
    EXPECT_TRUE(rig.port.calls.empty());
    EXPECT_EQ(rig.port.Presets().CurrentIndex(), preset);
    const zavui::Rect bypass = rig.OverviewRect(ov::kBypass);
    rig.input.Motion(centreX(bypass), centreY(bypass));
    EXPECT_EQ(rig.input.HoverId(), ov::kBypass);
    rig.input.Motion(1040, 632);  // the grip does not light up either
    EXPECT_EQ(rig.input.HoverId(), -1);
    rig.Click(centreX(bypass), centreY(bypass));
    EXPECT_EQ(rig.Plain(kGlobalBypass), 0);
    rig.input.Motion(1040, 632);
    EXPECT_EQ(rig.input.HoverId(), ov::kGrip);
}

// ---- hover -------------------------------------------------------------------------------------

TEST(MultiBandInputHover, EveryControlOfTheTablesIsHovered)
{
    SharingRig rig;
    FourBands(rig);
    for (const Cell& c : viewCells(View::Overview)) {
        if (!(c.editions & kInSharing))
            continue;
        rig.input.Motion(centreX(c.r), centreY(c.r));
        EXPECT_EQ(rig.input.HoverId(), c.id);
    }
    rig.input.Motion(freqToX(250), 300);
    EXPECT_EQ(rig.input.HoverCrossover(), 1);
    rig.Set(BandParamIndex(0, kBandCompType), 1);
    rig.Set(BandParamIndex(0, kBandHPEnabled), 1);
    rig.Zoom(0);
    for (const Cell& c : viewCells(View::Zoom)) {
        if (!(c.editions & kInSharing) || (c.when == When::VcaFet))
            continue;
        rig.input.Motion(centreX(c.r), centreY(c.r));
        EXPECT_EQ(rig.input.ZoomHoverId(), c.id) << c.id;
    }
    rig.input.Leave();
    EXPECT_EQ(rig.input.ZoomHoverId(), -1);
}

// ---- keys --------------------------------------------------------------------------------------

TEST(MultiBandInputKeys, UnusedKeysGoToTheHostWithTheirReleases)
{
    struct Case {
        std::uint32_t key, mods;
        bool forwarded;
    };
    const Case cases[] = {
        {' ', 0, true},
        {'a', tvui::ModShift, true},
        {'z', tvui::ModCtrl, false},
        {'z', tvui::ModCtrl | tvui::ModShift, false},
        {tvui::KeyEscape, 0, false},
        {tvui::KeyLeft, 0, true},
    };
    for (const Case& c : cases) {
        SharingRig rig;
        rig.Key(c.key, c.mods, 40);
        if (c.forwarded) {
            ASSERT_EQ(rig.port.keys.size(), 2u) << c.key;
            EXPECT_TRUE(rig.port.keys[0].press);
            EXPECT_FALSE(rig.port.keys[1].press);
        } else {
            EXPECT_TRUE(rig.port.keys.empty()) << c.key;
        }
    }
}

// ---- undo, redo, A/B, presets from the buttons -------------------------------------------------

TEST(MultiBandInputHistory, UndoRedoButtonsKeysAndTheCap)
{
    SharingRig rig;
    const zavui::Rect mid = rig.OverviewRect(ov::kMidSide);
    for (int i = 0; i < 25; ++i)
        rig.Click(centreX(mid), centreY(mid));
    EXPECT_EQ(rig.Plain(kGlobalMidSide), 1);
    EXPECT_EQ(rig.input.Session().History().Count(), 20);
    int undos = 0;
    const zavui::Rect undo = rig.OverviewRect(ov::kUndo);
    while (rig.input.Session().History().Index() > 0) {
        rig.Click(centreX(undo), centreY(undo));
        ++undos;
    }
    EXPECT_EQ(undos, 19);  // 20 entries: the oldest five gestures are gone
    const double oldest = rig.Plain(kGlobalMidSide);
    rig.Key('z', tvui::ModCtrl | tvui::ModShift);
    EXPECT_NE(rig.Plain(kGlobalMidSide), oldest);
    rig.Key('z', tvui::ModCtrl);
    EXPECT_EQ(rig.Plain(kGlobalMidSide), oldest);
    // A press without a change adds nothing.
    const int count = rig.input.Session().History().Count();
    const zavui::Rect out = rig.OverviewRect(ov::kOutput);
    rig.Drag(centreX(out), centreY(out), centreX(out), centreY(out));
    EXPECT_EQ(rig.input.Session().History().Count(), count);
}

TEST(MultiBandInputHistory, CtrlZDuringADragEndsItsGestureFirst)
{
    SharingRig rig;
    FourBands(rig);
    const int index = kCrossover2;
    rig.now += 1;
    rig.input.Press(freqToX(250), 300, 0, 0, rig.now);
    rig.input.Motion(freqToX(400), 300);
    rig.Key('z', tvui::ModCtrl);
    EXPECT_EQ(rig.Plain(index), 250);
    const std::string calls = rig.port.On(index);
    EXPECT_EQ(calls.substr(0, 3), "bpe");  // the drag ended before the undo sent its value
    rig.input.Motion(freqToX(600), 300);   // the drag is over
    rig.input.Release(freqToX(600), 300, 0);
    EXPECT_EQ(rig.Plain(index), 250);
}

TEST(MultiBandInputHistory, AbButtonsAndPresetArrows)
{
    SharingRig rig;
    const zavui::Rect a = rig.OverviewRect(ov::kSlotA), b = rig.OverviewRect(ov::kSlotB);
    const zavui::Rect copy = rig.OverviewRect(ov::kCopy), auto_ = rig.OverviewRect(ov::kAutoGain);
    rig.Click(centreX(b), centreY(b));  // B starts as a copy
    rig.Click(centreX(auto_), centreY(auto_));
    EXPECT_EQ(rig.Plain(kGlobalAutoMakeup), 1);
    rig.Click(centreX(a), centreY(a));
    EXPECT_EQ(rig.Plain(kGlobalAutoMakeup), 0);
    EditorViewState view;
    rig.input.FillView(view);
    EXPECT_EQ(view.abSlot, 0);
    rig.Click(centreX(b), centreY(b));
    EXPECT_EQ(rig.Plain(kGlobalAutoMakeup), 1);
    rig.Click(centreX(copy), centreY(copy));
    rig.Click(centreX(a), centreY(a));
    EXPECT_EQ(rig.Plain(kGlobalAutoMakeup), 1);

    const int n = rig.port.Presets().Size();
    const zavui::Rect prev = rig.OverviewRect(ov::kPrevPreset), next = rig.OverviewRect(ov::kNextPreset);
    rig.Click(centreX(prev), centreY(prev));
    EXPECT_EQ(rig.port.Presets().CurrentIndex(), n - 1);
    rig.Click(centreX(next), centreY(next));
    EXPECT_EQ(rig.port.Presets().CurrentIndex(), 0);
}

} // namespace
