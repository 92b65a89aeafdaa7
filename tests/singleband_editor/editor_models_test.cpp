// The editor's edit paths and text pieces without a screen: gestures, undo/redo, A/B, presets,
// the entry box, the save dialog, delete, the rename box and key forwarding.
#include <gtest/gtest.h>

#include "FakeEditPort.h"
#include "singleband/editor/EditSession.h"
#include "singleband/editor/TextFields.h"
#include "platform/TvUtf8.h"
#include "platform/TvWindow.h"
#include "tests/singleband/TestSupport.h"

#include <clocale>
#include <cmath>
#include <functional>

namespace {

using namespace joxui;
using namespace joxcore;
using sbtest::FakeEditPort;

class EditSessionTest : public ::testing::Test {
protected:
    sbtest::TempDataHome home;
    FakeEditPort port;
    EditSession session{port};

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
    session.ToggleWetDryLink();  // turning it on sets Dry from Wet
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

    session.ToggleWetDryLink();  // off: the pair moves apart again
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
    session.ToggleWetDryLink();  // moves Dry to 20 %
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
    session.ChooseSource(3, drawn);
    EXPECT_EQ(port.source, "b_2");
    EXPECT_EQ(port.value(kSidechainType), 0);
    session.ChooseSource(1, drawn);
    EXPECT_EQ(port.source, "");
    EXPECT_EQ(port.value(kSidechainType), 1);
    session.ChooseSource(4, drawn);  // below the drawn rows: nothing
    EXPECT_EQ(port.value(kSidechainType), 1);
    EXPECT_TRUE(port.balanced());
}

TEST_F(EditSessionTest, ReleaseIsForwardedOnlyForAForwardedPress)
{
    struct Step {
        bool press;
        uint32_t keycode;
        bool forward;  // press: whether the editor forwards it
    };
    const Step steps[] = {
        {true, 38, true},   {false, 38, false},  // a forwarded key: press and release go on
        {true, 52, false},  {false, 52, false},  // Ctrl+Z used for undo: its release stays
        {true, 9, false},   {false, 9, false},   // Escape that closed a field
        {false, 40, false},                      // a release without a press
        {true, 38, true},   {true, 38, true},    {false, 38, false},  // auto-repeat then release
    };
    for (const Step& s : steps) {
        if (s.press)
            session.KeyPress(s.keycode, 0, s.forward);
        else
            session.KeyRelease(s.keycode, 0);
    }
    const std::vector<std::pair<uint32_t, bool>> expected = {
        {38, true}, {38, false}, {38, true}, {38, true}, {38, false}};
    EXPECT_EQ(port.forwarded, expected);
}

// ---- text pieces ----

TEST(NumericEntryText, ParsesOnlyWhenADigitConverts)
{
    struct Case {
        const char* text;
        bool converts;
        double value;
    };
    const Case cases[] = {
        {"25", true, 25},  {"-12.5", true, -12.5}, {".5", true, 0.5}, {"-.5", true, -0.5}, {"5.", true, 5},
        {"3.x", true, 3},  {"", false, 0},         {"-", false, 0},   {".", false, 0},     {"-.", false, 0},
        {"--5", false, 0}, {"abc", false, 0},      {"+5", false, 0},
    };
    for (const Case& c : cases) {
        const auto v = ParseDecimal(c.text);
        EXPECT_EQ(v.has_value(), c.converts) << c.text;
        if (v && c.converts) {
            EXPECT_DOUBLE_EQ(*v, c.value) << c.text;
        }
    }
}

TEST(NumericEntryText, IgnoresTheProcessLocale)
{
    sbtest::CommaLocale comma;
    if (!comma.ok())
        GTEST_SKIP() << "no comma locale";
    EXPECT_EQ(FormatDecimal(4.0, 1), "4.0");
    EXPECT_EQ(FormatDecimal(-12.25, 1), "-12.2");
    EXPECT_EQ(FormatDecimal(100.0, 0), "100");
    EXPECT_DOUBLE_EQ(*ParseDecimal("2.5"), 2.5);
}

TEST(NumericEntryText, TakesDigitsOneMinusAtTheStartAndOnePoint)
{
    NumericEntry e;
    e.Open(kRatio, 2, 4.0, 1, 0, 0);
    EXPECT_EQ(e.line.Text(), "4.0");
    EXPECT_EQ(e.line.Caret(), 3);
    e.Type("-");  // caret not at 0
    e.Type(".");  // second point
    e.Type("a");
    e.Type("5");
    EXPECT_EQ(e.line.Text(), "4.05");
    e.line.EditKey(tvui::KeyHome);
    for (int i = 0; i < 4; ++i)
        e.Key(tvui::KeyLeft);
    e.Type("-");
    e.Type("-");
    EXPECT_EQ(e.line.Text(), "-4.05");
    for (int i = 0; i < 20; ++i)
        e.Type("9");
    EXPECT_EQ(e.line.Text().size(), NumericEntry::kMaxChars);  // the thirteenth character is ignored
    EXPECT_EQ(e.Key(tvui::KeyEnter), FieldKey::kConfirm);
    EXPECT_EQ(e.Key(tvui::KeyEscape), FieldKey::kCancel);
    EXPECT_EQ(e.Key('z'), FieldKey::kUsed);
}

TEST(SaveDialogName, OpensWithCopyForFactoryAndKeepsLimits)
{
    SaveDialog d;
    d.Open("Vocal Glue", true);
    EXPECT_EQ(d.name.Text(), "Vocal Glue (Copy)");
    d.Open("Mine", false);
    EXPECT_EQ(d.name.Text(), "Mine");
    EXPECT_EQ(d.name.Caret(), 4);

    struct Case {
        const char* typed;
        bool taken;
    };
    const Case cases[] = {{"A", true},      {"~", true},    {"\xc3\xa9", true},  {"\x7f", false}, {"\x1b", false},
                          {"\n", false},    {"\xc2\x85", false}, {"\xff", false}, {"ab", false},   {"", false}};
    for (const Case& c : cases) {
        const std::string before = d.name.Text();
        d.Type(c.typed);
        EXPECT_EQ(d.name.Text() != before, c.taken) << static_cast<int>(static_cast<unsigned char>(c.typed[0]));
    }
    for (int i = 0; i < 60; ++i)
        d.Type("\xe2\x82\xac");  // three bytes each
    EXPECT_LE(d.name.Text().size(), SaveDialog::kMaxBytes);
    EXPECT_GE(d.name.Text().size(), SaveDialog::kMaxBytes - 2);
}

TEST(TextLineCaret, MovesAndDeletesWholeCharacters)
{
    TextLine t;
    t.Set("a\xc3\xa9\xe2\x82\xac" "b");  // a é € b
    EXPECT_EQ(t.Length(), 4);
    EXPECT_EQ(t.Caret(), 4);
    t.EditKey(tvui::KeyLeft);
    t.EditKey(tvui::KeyBackspace);  // removes €
    EXPECT_EQ(t.Text(), "a\xc3\xa9" "b");
    EXPECT_EQ(t.Caret(), 2);
    EXPECT_EQ(t.CaretByte(), 3u);
    t.EditKey(tvui::KeyLeft);
    t.EditKey(tvui::KeyDelete);  // removes é
    EXPECT_EQ(t.Text(), "ab");
    t.EditKey(tvui::KeyHome);
    t.EditKey(tvui::KeyBackspace);
    EXPECT_EQ(t.Text(), "ab");
    t.EditKey(tvui::KeyEnd);
    t.EditKey(tvui::KeyDelete);
    EXPECT_EQ(t.Text(), "ab");
    t.Set("x\xff");
    EXPECT_TRUE(tvui::isValidUtf8(t.Text().data(), t.Text().size()));
}

TEST(RenameBoxText, TakesTypedTextWithCapitalsAndMultiByteWithinTheBusField)
{
    RenameBox r;
    r.Open("JoxQel #1");
    for (int i = 0; i < 9; ++i)
        r.Key(tvui::KeyBackspace);
    for (const char* c : {"D", "r", "u", "m", "s", " ", "\xc3\x9c", "!", "#"})
        r.Type(c);
    EXPECT_EQ(r.line.Text(), "Drums \xc3\x9c!#");
    r.Type("\x01");
    r.Type("\x7f");
    EXPECT_EQ(r.line.Text(), "Drums \xc3\x9c!#");
    EXPECT_EQ(r.Key(tvui::KeyEnter), FieldKey::kConfirm);

    // 60 characters at most, and never more than the bus's 63 bytes, cut between characters.
    r.Open("");
    for (int i = 0; i < 100; ++i)
        r.Type("a");
    EXPECT_EQ(r.line.Length(), 60);
    r.Open("");
    for (int i = 0; i < 40; ++i)
        r.Type("\xc3\xa9");
    EXPECT_EQ(r.Name().size(), 62u);
    EXPECT_TRUE(tvui::isValidUtf8(r.Name().data(), r.Name().size()));
    r.Open(std::string(70, 'x') + "\xc3\xa9");
    EXPECT_EQ(r.Name().size(), 63u);
}

TEST(RenameBoxText, CutsLongNamesAtACharacterBoundary)
{
    std::string s = std::string(62, 'a') + "\xe2\x82\xac";  // 65 bytes, the euro sign straddles 63
    EXPECT_EQ(CutAtCharBoundary(s, 63), std::string(62, 'a'));
    EXPECT_EQ(CutAtCharBoundary("short", 63), "short");
}

} // namespace
