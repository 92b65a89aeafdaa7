// The single-band edition on the kit's edit paths without a screen: gestures, the Wet/Dry link,
// undo/redo, A/B, presets and the source choice over the real parameter table and preset list.
#include <gtest/gtest.h>

#include "FakeEditPort.h"
#include "editorkit/EditSession.h"
#include "singleband/editor/SingleBandEditing.h"
#include "tests/singleband/TestSupport.h"

#include <cmath>
#include <functional>

namespace {

using namespace joxui;
using namespace joxcore;
using tvkit::EditSession;
using tvkit::kWheelBurstGap;
using tvkit::UndoHistory;
using sbtest::FakeEditPort;

class EditSessionTest : public ::testing::Test {
protected:
    sbtest::TempDataHome home;
    FakeEditPort port;
    EditSession session{port, SingleBandEditionData()};

    // One drag of index through the given normalized values.
    void drag(int index, std::initializer_list<double> values)
    {
        session.BeginGesture();
        for (double v : values)
            session.Edit(index, v);
        session.EndGesture();
    }
};

TEST_F(EditSessionTest, EveryEditPathIsOneHostGesturePerParameter)
{
    drag(kThreshold, {0.1, 0.2, 0.3, 0.4});
    EXPECT_EQ(port.begins(kThreshold), 1);
    EXPECT_EQ(port.calls.front().kind, 'b');
    EXPECT_EQ(port.calls.back().kind, 'e');

    port.calls.clear();
    session.ResetToDefault(kRatio);
    EXPECT_EQ(port.begins(kRatio), 1);
    EXPECT_DOUBLE_EQ(port.value(kRatio), 4.0);

    // A wheel burst on one control is one gesture; a pause or another control starts the next.
    port.calls.clear();
    for (int i = 0; i < 5; ++i)
        session.Wheel(1, kThreshold, 1.0, 10.0 + 0.1 * i);
    EXPECT_EQ(port.begins(kThreshold), 1);
    EXPECT_TRUE(session.InGesture());
    session.Tick(10.4 + kWheelBurstGap / 2);
    EXPECT_TRUE(session.InGesture());
    session.Tick(10.4 + kWheelBurstGap * 2);
    EXPECT_FALSE(session.InGesture());
    session.Wheel(1, kThreshold, 1.0, 20.0);
    session.Wheel(2, kRatio, 1.0, 20.1);
    session.Tick(30.0);
    EXPECT_EQ(port.begins(kThreshold), 2);
    EXPECT_EQ(port.begins(kRatio), 1);
    EXPECT_TRUE(port.balanced());
}

TEST_F(EditSessionTest, WheelStepsOnePercentAndClamps)
{
    port.set(kKnee, 50);
    session.Wheel(3, kKnee, 1.0, 0.0);
    EXPECT_DOUBLE_EQ(port.value(kKnee), 51);
    session.Wheel(3, kKnee, -300.0, 0.1);
    EXPECT_DOUBLE_EQ(port.value(kKnee), 0);
}

TEST_F(EditSessionTest, WetDryLinkKeepsThePairAtHundredOnEveryPath)
{
    port.set(kWet, 80);
    port.set(kDry, 0);
    session.ToggleLink(0);  // turning it on sets Dry from Wet
    EXPECT_TRUE(port.Param(kWetDryLink).Bool());
    EXPECT_DOUBLE_EQ(port.value(kDry), 20);

    struct Path {
        const char* name;
        std::function<void()> run;
    };
    const Path paths[] = {
        {"drag wet", [&] { drag(kWet, {0.55, 0.705}); }},
        {"drag dry", [&] { drag(kDry, {0.333}); }},
        {"wheel wet", [&] { session.Wheel(7, kWet, 3.0, 1.0); session.Tick(5.0); }},
        {"wheel dry", [&] { session.Wheel(8, kDry, -7.0, 6.0); session.Tick(9.0); }},
        {"entry wet", [&] { session.EditPlain(kWet, 64); session.EndGesture(); }},
        {"reset dry", [&] { session.ResetToDefault(kDry); }},
        {"reset wet", [&] { session.ResetToDefault(kWet); }},
    };
    for (const Path& p : paths) {
        p.run();
        EXPECT_DOUBLE_EQ(port.value(kWet) + port.value(kDry), 100.0) << p.name;
    }
    EXPECT_TRUE(port.balanced());

    session.ToggleLink(0);  // off: the pair moves apart again
    drag(kWet, {0.3});
    EXPECT_DOUBLE_EQ(port.value(kWet), 30);
    EXPECT_DOUBLE_EQ(port.value(kDry), 0);  // stays where the last reset left it
}

TEST_F(EditSessionTest, UndoRedoOverTenGestures)
{
    for (int i = 1; i <= 10; ++i)
        drag(kThreshold, {1.0 - i / 20.0});
    const UndoHistory& h = session.History();
    EXPECT_EQ(h.Count(), 20);
    EXPECT_EQ(h.Index(), 19);
    EXPECT_NEAR(port.value(kThreshold), -30, 1e-9);

    // Two steps back per gesture: the older gesture's "after" equals the newer one's "before".
    session.Undo();
    EXPECT_NEAR(port.value(kThreshold), -27, 1e-9);
    session.Undo();
    EXPECT_NEAR(port.value(kThreshold), -27, 1e-9);
    session.Undo();
    EXPECT_NEAR(port.value(kThreshold), -24, 1e-9);
    session.Redo();
    session.Redo();
    session.Redo();
    EXPECT_NEAR(port.value(kThreshold), -30, 1e-9);
    session.Redo();  // at the end: nothing
    EXPECT_EQ(h.Index(), 19);

    // The eleventh gesture drops the two oldest entries.
    drag(kRatio, {0.5});
    EXPECT_EQ(h.Count(), 20);
    EXPECT_NEAR(h.Entry(0)[kThreshold], -3, 1e-9);

    // A new gesture after undo steps discards what redo could have reached.
    session.Undo();
    session.Undo();
    drag(kKnee, {0.5});
    EXPECT_EQ(h.Count(), 20);
    EXPECT_EQ(h.Index(), 19);
    EXPECT_NEAR(h.Entry(19)[kKnee], 50, 1e-9);
    EXPECT_TRUE(port.balanced());
}

TEST_F(EditSessionTest, GesturesThatChangeNoRecalledValueAddNothing)
{
    drag(kThreshold, {0.5});
    const int count = session.History().Count();
    // Output and the averaging time are in no snapshot; a drag that ends where it started and a
    // reset of a value at its default change nothing a recall restores.
    drag(kOutputGain, {0.2, 0.9});
    drag(kBalanceAvg, {0.7});
    drag(kRatio, {0.9, port.Param(kRatio).GetNormalized()});
    session.ResetToDefault(kKnee);
    session.EditOnce(kBypass, 1.0);
    EXPECT_EQ(session.History().Count(), count);
    // So undo still reaches the real edit.
    session.Undo();
    EXPECT_NEAR(port.value(kThreshold), -20, 1e-9);

}

TEST_F(EditSessionTest, SwitchesTheLinkAndTypeButtonsAreOneStepEach)
{
    port.set(kWet, 80);
    const double typeBefore = port.value(kCompressorType);
    session.EditOnce(kMidSide, 1.0);
    session.ToggleLink(0);  // moves Dry to 20 %
    session.EditOnce(kCompressorType, 3.0 / 7.0);
    EXPECT_EQ(session.History().Count(), 6);
    session.Undo();
    EXPECT_EQ(port.value(kCompressorType), typeBefore);
    session.Undo();
    session.Undo();
    EXPECT_DOUBLE_EQ(port.value(kDry), 0);
    session.Undo();
    session.Undo();
    EXPECT_DOUBLE_EQ(port.value(kMidSide), 0);
}

TEST_F(EditSessionTest, UndoAtTheStartDoesNothingAndRecallsLeaveNonPresetParameters)
{
    session.Undo();
    session.Redo();
    EXPECT_TRUE(port.calls.empty());

    drag(kThreshold, {0.5});
    port.set(kBypass, 1);
    port.set(kOutputGain, 6);
    port.set(kWetDryLink, 1);
    port.set(kDisplayMode, 2);
    port.set(kBalanceAvg, 900);
    port.calls.clear();
    session.Undo();
    for (const FakeEditPort::Call& c : port.calls)
        EXPECT_TRUE(c.index >= 1 && c.index <= 20) << c.index;
    EXPECT_EQ(port.value(kBypass), 1);
    EXPECT_EQ(port.value(kOutputGain), 6);
    EXPECT_TRUE(port.balanced());
}

TEST_F(EditSessionTest, AbSlotsStoreAndRecall)
{
    port.set(kThreshold, -10);
    session.SelectSlot(0);  // A while A is active: nothing
    EXPECT_FALSE(session.Slots().Valid(0));
    port.calls.clear();
    session.SelectSlot(1);  // first visit of B: both slots take the current values, nothing is sent
    EXPECT_TRUE(port.calls.empty());
    EXPECT_TRUE(session.Slots().Valid(0));
    EXPECT_TRUE(session.Slots().Valid(1));
    port.set(kThreshold, -40);
    session.SelectSlot(0);
    EXPECT_DOUBLE_EQ(port.value(kThreshold), -10);
    session.SelectSlot(1);
    EXPECT_DOUBLE_EQ(port.value(kThreshold), -40);
    session.CopySlot();
    session.SelectSlot(0);
    EXPECT_DOUBLE_EQ(port.value(kThreshold), -40);
    EXPECT_EQ(session.History().Count(), 0);  // switching slots records nothing
    EXPECT_TRUE(port.balanced());
}

TEST_F(EditSessionTest, PresetSteppingWrapsAndApplies)
{
    PresetManager& list = port.presets;
    const int n = list.Size();
    ASSERT_GT(n, 2);
    list.SelectPreset(n - 1);
    list.SetModified(true);
    session.NextPreset();
    EXPECT_EQ(list.GetCurrentIndex(), 0);
    EXPECT_FALSE(list.IsModified());
    const Preset p0 = list.GetPreset(0);
    for (int i = 1; i < kNumPresetValues; ++i)
        EXPECT_DOUBLE_EQ(port.value(i), port.Param(i).Constrain(p0.values[static_cast<std::size_t>(i)])) << i;
    EXPECT_EQ(port.applyingCalls, (std::vector<bool>{true, false}));

    session.PrevPreset();
    EXPECT_EQ(list.GetCurrentIndex(), n - 1);
    session.ChoosePreset(1);
    EXPECT_EQ(list.GetCurrentIndex(), 1);
    EXPECT_TRUE(port.balanced());
}

TEST_F(EditSessionTest, SaveAndDeleteReportTheirOutcome)
{
    port.set(kThreshold, -33);
    ASSERT_TRUE(session.SavePreset("Mine"));
    PresetManager& list = port.presets;
    const int mine = list.FindByName("Mine");
    ASSERT_GE(mine, 0);
    EXPECT_EQ(list.GetCurrentIndex(), mine);

    // Deleting the current user preset makes preset 0 current and applies it.
    EXPECT_TRUE(session.DeletePreset(mine));
    EXPECT_EQ(list.GetCurrentIndex(), 0);
    EXPECT_DOUBLE_EQ(port.value(kThreshold), port.Param(kThreshold).Constrain(list.GetPreset(0).values[kThreshold]));
    // A factory preset and an index outside the list are refused.
    EXPECT_FALSE(session.DeletePreset(0));
    EXPECT_FALSE(session.DeletePreset(9999));
    // A name that makes no file name is refused.
    EXPECT_FALSE(session.SavePreset(""));
    EXPECT_FALSE(session.SavePreset("\x01\x02"));
}

TEST_F(EditSessionTest, SourceChoiceUsesTheDrawnList)
{
    const std::vector<std::pair<std::string, std::string>> drawn = {{"a_1", "First"}, {"b_2", "Second"}};
    port.instances = {{"b_2", "Second"}};  // the bus changed after the menu was drawn
    session.ChooseSource(0, 3, drawn);
    EXPECT_EQ(port.source, "b_2");
    EXPECT_EQ(port.value(kSidechainType), 0);
    session.ChooseSource(0, 1, drawn);
    EXPECT_EQ(port.source, "");
    EXPECT_EQ(port.value(kSidechainType), 1);
    session.ChooseSource(0, 4, drawn);  // below the drawn rows: nothing
    EXPECT_EQ(port.value(kSidechainType), 1);
    EXPECT_TRUE(port.balanced());
}

TEST_F(EditSessionTest, UndoRedoAndSlotsRestoreTheBusSourceWithTheSidechainType)
{
    const std::vector<std::pair<std::string, std::string>> drawn = {{"a_1", "First"}, {"b_2", "Second"}};
    struct Step {
        const char* name;
        std::function<void()> run;
        const char* source;
        double type;
    };
    const Step steps[] = {
        {"choose a", [&] { session.ChooseSource(0, 2, drawn); }, "a_1", 0},
        {"choose b", [&] { session.ChooseSource(0, 3, drawn); }, "b_2", 0},  // only the source moved
        {"choose DAW", [&] { session.ChooseSource(0, 1, drawn); }, "", 1},
        {"undo DAW", [&] { session.Undo(); }, "b_2", 0},
        {"undo b", [&] { session.Undo(); session.Undo(); }, "a_1", 0},
        {"undo a", [&] { session.Undo(); session.Undo(); }, "", 0},
        {"redo a", [&] { session.Redo(); }, "a_1", 0},
        {"redo b", [&] { session.Redo(); session.Redo(); }, "b_2", 0},
        {"B copies", [&] { session.SelectSlot(1); }, "b_2", 0},
        {"B takes a", [&] { session.ChooseSource(0, 2, drawn); }, "a_1", 0},
        {"back to A", [&] { session.SelectSlot(0); }, "b_2", 0},
        {"back to B", [&] { session.SelectSlot(1); }, "a_1", 0},
    };
    for (const Step& s : steps) {
        s.run();
        EXPECT_EQ(port.source, s.source) << s.name;
        EXPECT_EQ(port.value(kSidechainType), s.type) << s.name;
    }
    EXPECT_TRUE(port.balanced());
}

} // namespace
