// The multiband editions on the editor kit: their edition data, the preset adapter over the real
// list (stepping with wrap-around, the modified mark and the host's echo) and the edit port over
// the real plug-ins (gestures, per-band Wet/Dry links, per-band bus sources restored by undo).
#include "tests/multiband_editor/RecordingPort.h"

#include "editorkit/EditSession.h"
#include "tests/sharing/BusTestSupport.h"
#include "tests/singleband/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {

using namespace zavcore;
using zavtest::RecordingPort;

class MultiBandEditing : public ::testing::Test {
protected:
    sbtest::TempDataHome home;
    std::unique_ptr<ZavJoxPlugin> plugin = std::make_unique<ZavJoxPlugin>(iplug::InstanceInfo{});
    RecordingPort<ZavJoxPlugin> port{*plugin};
    tvkit::EditSession session{port, zavui::MultiBandEditionData()};

    double Plain(int index) const { return plugin->GetParam(index)->Value(); }
};

TEST(MultiBandEditionData, EveryBandHasItsPairAndItsSource)
{
    const tvkit::EditionData d = zavui::MultiBandEditionData();
    EXPECT_EQ(d.numParams, 163);
    EXPECT_EQ(d.recalled.first, 1);
    EXPECT_EQ(d.recalled.end, 163);
    EXPECT_EQ(d.presetSent.first, 0);
    ASSERT_EQ(d.links.size(), 6u);
    ASSERT_EQ(d.sources.size(), 6u);
    for (int b = 0; b < 6; ++b) {
        EXPECT_EQ(d.links[b].a, BandParamIndex(b, kBandWet));
        EXPECT_EQ(d.links[b].b, BandParamIndex(b, kBandDry));
        EXPECT_EQ(d.links[b].linkSwitch, kWetDryLinkBand1 + b);
        EXPECT_EQ(d.sources[b].typeParam, BandParamIndex(b, kBandSCType));
    }
}

TEST_F(MultiBandEditing, LinkedWetDryOfOneBandMovesOnlyItsOwnPartner)
{
    const int wet3 = BandParamIndex(2, kBandWet), dry3 = BandParamIndex(2, kBandDry);
    session.EditOnce(dry3, plugin->GetParam(dry3)->ToNormalized(30.0));
    session.ToggleLink(2);
    EXPECT_EQ(Plain(dry3), 0.0);  // Wet 100 -> Dry 0
    session.Undo();  // link and partner were one step
    EXPECT_FALSE(plugin->GetParam(kWetDryLinkBand1 + 2)->Bool());
    EXPECT_EQ(Plain(dry3), 30.0);
    session.Redo();
    EXPECT_EQ(Plain(dry3), 0.0);
    port.calls.clear();
    session.BeginGesture();
    session.EditPlain(wet3, 70.4);
    session.EditPlain(wet3, 62.6);
    session.EndGesture();
    EXPECT_EQ(Plain(wet3) + Plain(dry3), 100.0);
    EXPECT_EQ(port.On(wet3), "bppe");
    EXPECT_EQ(port.On(dry3), "bppe");
    EXPECT_EQ(Plain(BandParamIndex(1, kBandDry)), 0.0);  // band 2 unlinked, untouched
    session.Undo();
    EXPECT_EQ(Plain(wet3), 100.0);
    EXPECT_EQ(Plain(dry3), 0.0);
}

TEST_F(MultiBandEditing, PresetSteppingWrapsAndTheHostsEchoDoesNotMarkItModified)
{
    zavui::MultiBandPresets& list = static_cast<zavui::MultiBandPresets&>(port.Presets());
    const int n = list.Size();
    ASSERT_GT(n, 2);
    session.PrevPreset();  // from Init (0) to the last
    EXPECT_EQ(list.CurrentIndex(), n - 1);
    EXPECT_EQ(Plain(kBandCount), list.List().presets[static_cast<std::size_t>(n - 1)].bandCount);
    session.NextPreset();
    EXPECT_EQ(list.CurrentIndex(), 0);
    session.NextPreset();
    EXPECT_EQ(list.CurrentIndex(), 1);
    // The host echoes what the recall sent straight back: no modified mark.
    for (int i = 0; i < kNumMultiBandParams; ++i) {
        plugin->GetParam(i)->SetNormalized(plugin->GetParam(i)->GetNormalized());
        plugin->OnParamChange(i);
    }
    EXPECT_FALSE(list.List().modified.load());
    // A user's edit once the echo is over marks it.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    session.EditOnce(BandParamIndex(0, kBandThreshold), 0.2);
    EXPECT_TRUE(list.List().modified.load());
    // The recall tells the host every parameter, bypass included, each as its own gesture.
    port.calls.clear();
    session.NextPreset();
    EXPECT_EQ(port.On(kGlobalBypass), "bpe");
    EXPECT_EQ(port.On(kWetDryLinkBand6), "bpe");
    EXPECT_FALSE(list.List().modified.load());
}

TEST(MultiBandEditingBus, UndoAndAbRestoreEachBandsBusSource)
{
    sbtest::TempDataHome home;
    BusClientConfig bus = ZavJoxQelPlugin::DefaultBusConfig();
    const std::string segment = bustest::uniqueBaseName();
    bus.segmentName = segment.c_str();
    {
        auto p = std::make_unique<ZavJoxQelPlugin>(iplug::InstanceInfo{}, bus);
        RecordingPort<ZavJoxQelPlugin> port(*p);
        tvkit::EditSession session(port, zavui::MultiBandEditionData());
        EXPECT_TRUE(port.HasSharing());
        const std::vector<std::pair<std::string, std::string>> drawn = {{"kick-id", "Kick"}};
        session.ChooseSource(3, 2, drawn);
        EXPECT_EQ(p->GetBandShmSource(3), "kick-id");
        EXPECT_TRUE(p->GetBandShmSource(2).empty());
        session.Undo();
        EXPECT_TRUE(p->GetBandShmSource(3).empty());
        session.Redo();
        EXPECT_EQ(p->GetBandShmSource(3), "kick-id");
        session.SelectSlot(1);  // A keeps Kick, B starts as a copy
        session.ChooseSource(3, 0, drawn);
        EXPECT_TRUE(p->GetBandShmSource(3).empty());
        session.SelectSlot(0);
        EXPECT_EQ(p->GetBandShmSource(3), "kick-id");
        session.SelectSlot(1);
        EXPECT_TRUE(p->GetBandShmSource(3).empty());
    }
    bustest::removeBus(segment);
}

} // namespace
