// Injected pointer, wheel, key and text events on the editor's input side, without a screen: the
// fake port carries the real parameter table and preset list, the event times are the test's clock,
// and every position is taken from the edition's layout table.
#include <gtest/gtest.h>

#include "FakeEditPort.h"
#include "editions/Edition.h"
#include "editions/SingleBandEditions.h"
#include "platform/TvWindow.h"
#include "singleband/core/JoxPlugin.h"
#include "singleband/core/JoxQelPlugin.h"
#include "singleband/editor/EditorInput.h"
#include "singleband/editor/PluginEditPort.h"
#include "tests/framework/FakeHost.h"
#include "tests/sharing/BusTestSupport.h"
#include "tests/singleband/TestSupport.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace joxui;
using namespace joxcore;
using sbtest::FakeEditPort;

// Scrolls the open browser so that the row of preset index is in view; returns a y inside that row
// on the unscrolled list, -1 when the list has no row for it.
float scrollToBrowserRow(PanelUiState& ui, int index)
{
    float top = browser::kY + browser::kTopPad;
    float rowY = -1;
    for (const PopupItem& row : ui.popupItems) {
        if (!row.isCategory && row.presetIndex == index)
            rowY = top + 5;
        top += row.isCategory ? browser::kCategoryRowH : browser::kPresetRowH;
    }
    if (rowY > 0)
        ui.browserScroll = std::max(0.0f, rowY - 200);
    return rowY;
}

class EditorInputTest : public ::testing::Test {
protected:
    sbtest::TempDataHome home;
    FakeEditPort port;
    PanelUiState ui;
    std::unique_ptr<EditorInput> input;
    double now = 100.0;

    void SetUp() override
    {
        port.set(kCompressorType, 3);  // VCA
        input = std::make_unique<EditorInput>(port, ui);
    }

    DrawState state() const
    {
        DrawState s;
        s.edition = port.sharing ? Edition::JoxQel : Edition::Jox;
        s.compType = static_cast<int>(port.value(kCompressorType));
        s.hpOn = port.Param(kHighPassEnabled).Bool();
        s.balanceOn = ui.viewFlags[3];
        return s;
    }
    Rect rect(int id) const { return ControlRect(state().edition, id, state()); }
    float cx(int id) const { return rect(id).x + rect(id).w / 2; }
    float cy(int id) const { return rect(id).y + rect(id).h / 2; }

    // A click at the centre of control id, later than the last event by `gap` seconds.
    void click(int id, std::uint32_t mods = 0, double gap = 1.0)
    {
        now += gap;
        input->Press(cx(id), cy(id), mods, now);
        input->Release(cx(id), cy(id));
    }
    void drag(float x0, float y0, float x1, float y1)
    {
        now += 1.0;
        input->Press(x0, y0, 0, now);
        for (int i = 1; i <= 4; ++i)
            input->Motion(x0 + (x1 - x0) * i / 4, y0 + (y1 - y0) * i / 4);
        input->Release(x1, y1);
    }
    void key(std::uint32_t k, std::uint32_t mods = 0, std::uint32_t keycode = 30)
    {
        input->KeyPress(k, keycode, mods, 0);
        input->KeyRelease(keycode, 0);
    }
    // Presses the delete mark of the open browser's row of preset index, scrolled into view.
    void pressDeleteMark(int index)
    {
        const float rowY = scrollToBrowserRow(ui, index);
        ASSERT_GT(rowY, 0) << "no row for preset " << index;
        input->Press(browser::kDeleteMarkX + 4, rowY - ui.browserScroll, 0, now += 1);
    }
    void type(const char* text)
    {
        for (const char* c = text; *c; ++c) {
            const char one[2] = {*c, 0};
            input->Text(one);
        }
    }
};

// The list's presets themselves, to give a factory preset a long name.
struct ListAccess : PresetManager {
    static std::vector<Preset>& Of(PresetManager& list) { return list.*(&ListAccess::presets); }
};

// Every preset file in folder: its name and its Ratio, in file order; a file that does not read
// as a preset shows as an empty name.
std::vector<std::pair<std::string, double>> presetFiles(const std::string& folder)
{
    std::vector<std::pair<std::string, double>> out;
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        paths.push_back(entry.path().string());
    std::sort(paths.begin(), paths.end());
    for (const std::string& path : paths) {
        Preset p;
        if (ParsePresetText(sbtest::readFile(path), kNumPresetValues, p))
            out.emplace_back(p.name, p.values[kRatio]);
        else
            out.emplace_back(std::string(), 0.0);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string repeated(const std::string& unit, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += unit;
    return out;
}

TEST_F(EditorInputTest, ColumnDragIsOneGestureAndOneUndoStep)
{
    const Rect r = rect(1);  // Threshold
    drag(cx(1), r.y + r.h * 0.5f, cx(1), r.y + r.h * 0.25f);
    EXPECT_NEAR(port.Param(kThreshold).GetNormalized(), 0.75, 0.002);
    EXPECT_EQ(port.begins(kThreshold), 1);
    EXPECT_TRUE(port.balanced());
    EXPECT_EQ(input->Session().History().Count(), 2);

    // With the link on, dragging Wet moves Dry so that they add up to 100 %.
    click(id::kWetDryLink);
    const Rect wet = rect(7);
    drag(cx(7), wet.y + 10, cx(7), wet.y + wet.h * 0.3f);
    EXPECT_NEAR(port.value(kWet), 70, 0.5);
    EXPECT_DOUBLE_EQ(port.value(kWet) + port.value(kDry), 100);
    EXPECT_TRUE(port.balanced());
}

TEST_F(EditorInputTest, DoubleClickResetsOnlyTheSameControl)
{
    port.set(kRatio, 10);
    port.set(kKnee, 40);
    click(2, 0, 1.0);
    click(3, 0, 0.1);  // another column within 0.35 s: no reset
    EXPECT_EQ(port.value(kRatio), 10);
    EXPECT_EQ(port.value(kKnee), 40);
    click(3, 0, 0.2);
    EXPECT_EQ(port.value(kKnee), 0);
    click(2, 0, 1.0);
    click(2, 0, 0.5);  // too slow
    EXPECT_EQ(port.value(kRatio), 10);
    click(2, 0, 0.3);
    EXPECT_EQ(port.value(kRatio), 4);
    EXPECT_EQ(port.begins(kRatio), 1);
    EXPECT_TRUE(port.balanced());
}

TEST_F(EditorInputTest, KnobDragMovesByTravelAndStereoUnlinkClickToggles)
{
    port.set(kCharacter, 50);
    drag(cx(id::kCharacter), cy(id::kCharacter), cx(id::kCharacter), cy(id::kCharacter) - 50);
    EXPECT_NEAR(port.value(kCharacter), 70, 0.5);  // 0.004 per unit, up increases
    EXPECT_EQ(port.begins(kCharacter), 1);

    click(id::kUnlink);
    EXPECT_EQ(port.value(kStereoUnlink), 100);
    click(id::kUnlink);
    EXPECT_EQ(port.value(kStereoUnlink), 0);
    drag(cx(id::kUnlink), cy(id::kUnlink), cx(id::kUnlink), cy(id::kUnlink) - 25);
    EXPECT_NEAR(port.value(kStereoUnlink), 10, 0.5);
    EXPECT_TRUE(port.balanced());

    // Knobs of another type are not there: the press falls through to nothing.
    port.set(kCompressorType, 6);
    const double before = port.value(kCharacter);
    drag(460, 535, 460, 485);
    EXPECT_EQ(port.value(kCharacter), before);
}

TEST_F(EditorInputTest, WheelStepsTheControlUnderThePointerAsOneBurst)
{
    port.set(kKnee, 50);
    for (int i = 0; i < 3; ++i) {
        now += 0.05;
        input->Scroll(cx(3), cy(3), 1.0, now);
    }
    input->Tick(now + 1.0);
    EXPECT_EQ(port.value(kKnee), 53);
    EXPECT_EQ(port.begins(kKnee), 1);
    EXPECT_EQ(input->Session().History().Count(), 2);
    // Outside every wheel control nothing reacts; with the Type off neither do the columns.
    input->Scroll(cx(id::kSave), cy(id::kSave), 1.0, now += 2);
    port.set(kCompressorType, 0);
    input->Scroll(cx(3), 300, 1.0, now += 2);
    input->Tick(now + 1.0);
    EXPECT_EQ(port.value(kKnee), 53);
    EXPECT_TRUE(port.balanced());
}

TEST_F(EditorInputTest, SwitchesAndCharacterButtonsAreUndoable)
{
    for (int i = 0; i < 8; ++i) {
        const int value = kCompTypeUiToParam[i];
        click(id::kTypeBase + value);
        EXPECT_EQ(port.value(kCompressorType), value) << i;
    }
    click(id::kTypeBase + 3);
    click(id::kMidSide);
    EXPECT_TRUE(port.Param(kMidSide).Bool());
    click(id::kUndo);
    click(id::kUndo);
    EXPECT_FALSE(port.Param(kMidSide).Bool());
    EXPECT_EQ(port.value(kCompressorType), 3);
    click(id::kUndo);
    click(id::kUndo);
    EXPECT_EQ(port.value(kCompressorType), 6);  // DIGI, the last button before VCA
    EXPECT_TRUE(port.balanced());
}

TEST_F(EditorInputTest, BypassLeavesOnlyTheBypassButton)
{
    click(id::kBypass);
    ASSERT_TRUE(port.Param(kBypass).Bool());
    click(id::kMidSide);
    click(id::kTooMuch);
    input->Scroll(cx(3), cy(3), 5.0, now += 1);
    input->Motion(cx(3), cy(3));
    EXPECT_FALSE(port.Param(kMidSide).Bool());
    EXPECT_FALSE(ui.tooMuchOn);
    EXPECT_EQ(input->HoverId(), -1);
    input->Motion(cx(id::kBypass), cy(id::kBypass));
    EXPECT_EQ(input->HoverId(), id::kBypass);
    click(id::kBypass);
    EXPECT_FALSE(port.Param(kBypass).Bool());
}

TEST_F(EditorInputTest, EntryBoxSendsOnlyConvertedDigitsClampedToTheRange)
{
    struct Case {
        int column;
        const char* typed;
        int param;
        double expected;  // plain value after Enter
    };
    port.set(kThreshold, -20);
    const Case cases[] = {
        {2, "25", kRatio, 20},  {1, "-", kThreshold, -20}, {1, "abc", kThreshold, -20}, {1, "-.", kThreshold, -20},
        {1, "-12.5", kThreshold, -12.5}, {1, "5", kThreshold, 0}, {3, "33", kKnee, 33},
    };
    for (const Case& c : cases) {
        click(c.column, tvui::ModShift);
        ASSERT_TRUE(ui.entryOpen) << c.typed;
        for (int i = 0; i < 12; ++i)
            key(tvui::KeyBackspace);
        type(c.typed);
        key(tvui::KeyEnter);
        EXPECT_FALSE(ui.entryOpen) << c.typed;
        EXPECT_DOUBLE_EQ(port.value(c.param), c.expected) << c.typed;
    }
    EXPECT_TRUE(port.balanced());

    // Ratio shows one decimal, Knee none; Escape leaves the value.
    click(2, tvui::ModShift);
    EXPECT_EQ(ui.entryText, "20.0");
    key(tvui::KeyEscape);
    click(3, tvui::ModShift);
    EXPECT_EQ(ui.entryText, "33");
    // Ctrl+Z goes to the open box, not to undo.
    const int index = input->Session().History().Index();
    key('z', tvui::ModCtrl);
    EXPECT_EQ(input->Session().History().Index(), index);
    // A press without Shift elsewhere drops the box.
    click(id::kTooMuch);
    EXPECT_FALSE(ui.entryOpen);
}

TEST_F(EditorInputTest, EntryBoxWorksUnderACommaLocale)
{
    sbtest::CommaLocale comma;
    if (!comma.ok())
        GTEST_SKIP() << "no comma locale";
    click(2, tvui::ModShift);
    EXPECT_EQ(ui.entryText, "4.0");
    key(tvui::KeyBackspace);
    key(tvui::KeyBackspace);
    key(tvui::KeyBackspace);
    type("7.5");
    key(tvui::KeyEnter);
    EXPECT_DOUBLE_EQ(port.value(kRatio), 7.5);
}

TEST_F(EditorInputTest, SaveDialogNamesSavesAndKeepsTheNameOnFailure)
{
    port.presets.SelectPreset(0);
    const std::string factory = port.presets.GetCurrentName();
    click(id::kSave);
    ASSERT_TRUE(ui.saveOpen);
    EXPECT_EQ(ui.saveName, factory + " (Copy)");
    // Control characters are not taken; typed text is.
    input->Text("\x1b");
    input->Text("\t");
    type(" B");
    EXPECT_EQ(ui.saveName, factory + " (Copy) B");
    key(tvui::KeyEnter);
    EXPECT_FALSE(ui.saveOpen);
    EXPECT_EQ(port.presets.GetCurrentName(), factory + " (Copy) B");
    EXPECT_FALSE(port.presets.IsCurrentFactory());

    // A user preset offers its own name.
    click(id::kSave);
    EXPECT_EQ(ui.saveName, factory + " (Copy) B");
    key(tvui::KeyEscape);
    EXPECT_FALSE(ui.saveOpen);

    // A save that fails keeps the dialog open with a message and the typed name.
    const std::string blocked = home.root() + "/TuvoAudio";
    std::filesystem::remove_all(blocked);
    sbtest::writeFile(blocked, "not a folder");
    click(id::kSave);
    type("X");
    key(tvui::KeyEnter);
    EXPECT_TRUE(ui.saveOpen);
    EXPECT_EQ(ui.saveName, factory + " (Copy) BX");
    EXPECT_EQ(ui.saveMessage, kSaveFailedText);
    // Clicking Cancel closes it; a press outside the box too.
    input->Press(cx(id::kSave), 0, 0, now += 1);
    EXPECT_FALSE(ui.saveOpen);
}

TEST_F(EditorInputTest, BrowserScrollsSelectsAndDeletes)
{
    ASSERT_TRUE(port.presets.SaveUserPreset("Zed", input->Session().Current().values.data(), kNumPresetValues));
    click(id::kPresetName);
    ASSERT_TRUE(ui.browserOpen);
    ASSERT_FALSE(ui.popupItems.empty());
    // The wheel scrolls within the content.
    input->Scroll(400, 100, -1000.0, now += 1);
    EXPECT_GT(ui.browserScroll, 0.0f);
    const float bottom = ui.browserScroll;
    input->Scroll(400, 100, -5.0, now += 1);
    EXPECT_EQ(ui.browserScroll, bottom);
    input->Scroll(400, 100, 1000.0, now += 1);
    EXPECT_EQ(ui.browserScroll, 0.0f);

    // The first row is a header, the second the first preset: a press applies it.
    port.set(kThreshold, -59);
    const float firstPresetY = browser::kY + browser::kTopPad + browser::kCategoryRowH + 5;
    input->Motion(400, firstPresetY);
    EXPECT_EQ(ui.browserHover, ui.popupItems[1].presetIndex);
    const int chosen = ui.popupItems[1].presetIndex;
    input->Press(400, firstPresetY, 0, now += 1);
    EXPECT_FALSE(ui.browserOpen);
    EXPECT_EQ(port.presets.GetCurrentIndex(), chosen);
    EXPECT_NE(port.value(kThreshold), -59);

    // The delete mark of the user row opens the confirmation; Enter deletes.
    click(id::kPresetName);
    ASSERT_NO_FATAL_FAILURE(pressDeleteMark(port.presets.FindByName("Zed")));
    ASSERT_TRUE(ui.deleteOpen);
    EXPECT_EQ(ui.deletePresetName, "Zed");
    key(tvui::KeyEnter);
    EXPECT_FALSE(ui.deleteOpen);
    EXPECT_EQ(port.presets.FindByName("Zed"), -1);
}

// Another instance deletes the current user preset's file. The browser's rescan keeps its name
// with the modified mark instead of making the next preset current, and SAVE proposes that name:
// Enter writes the preset's own file again and leaves the other preset's file as it was.
TEST_F(EditorInputTest, SaveAfterTheCurrentPresetsFileVanishedOverwritesNoOtherPreset)
{
    std::vector<double> values = input->Session().Current().values;
    values[kRatio] = 2;
    ASSERT_TRUE(port.presets.SaveUserPreset("Foo", values.data(), kNumPresetValues));
    values[kRatio] = 8;
    ASSERT_TRUE(port.presets.SaveUserPreset("Goo", values.data(), kNumPresetValues));
    const std::string folder = port.presets.PresetFolder();
    const std::string gooText = sbtest::readFile(folder + "/Goo.joxqelpreset");
    input->Session().ChoosePreset(port.presets.FindByName("Foo"));
    ASSERT_EQ(port.value(kRatio), 2);

    std::filesystem::remove(folder + "/Foo.joxqelpreset");
    click(id::kPresetName); // the browser rescans
    click(id::kPresetName);
    ASSERT_FALSE(ui.browserOpen);
    EXPECT_EQ(port.presets.GetCurrentName(), "Foo"); // what the top bar shows, with the mark
    EXPECT_TRUE(port.presets.IsModified());

    click(id::kSave);
    ASSERT_TRUE(ui.saveOpen);
    EXPECT_EQ(ui.saveName, "Foo");
    key(tvui::KeyEnter);
    EXPECT_FALSE(ui.saveOpen);
    EXPECT_EQ(sbtest::readFile(folder + "/Goo.joxqelpreset"), gooText);
    EXPECT_NE(sbtest::readFile(folder + "/Foo.joxqelpreset").find("\nRatio=2\n"), std::string::npos);
    EXPECT_EQ(port.presets.GetCurrentName(), "Foo");
    EXPECT_FALSE(port.presets.IsModified());
}

// SAVE on a factory preset proposes "<name> (Copy)", numbered past the copies the user has (also
// copies another instance wrote since the list was read), so that Enter never replaces a preset the
// user did not name; a long name is cut at a character so that the mark stays whole within 64
// characters. A name typed over an existing preset's still replaces that one.
TEST_F(EditorInputTest, SaveOnAFactoryPresetProposesTheFirstFreeCopyAndKeepsEveryCopy)
{
    const std::string folder = port.presets.PresetFolder();
    const std::string ascii = repeated("L", 63);
    const std::string umlauts = repeated("\xC3\xBC", 62) + "!";  // 63 characters, 125 bytes
    const std::string kana = repeated("\xE3\x81\x8B", 60);      // 60 characters, 180 bytes
    struct Case {
        const char* what;
        std::string factory;               // empty: preset 0's own name
        std::vector<std::string> already;  // user presets written by another instance
        std::vector<std::string> proposals;
    };
    const std::string init = port.presets.GetPreset(0).name;
    const Case cases[] = {
        {"no copy yet", "", {}, {init + " (Copy)", init + " (Copy 2)", init + " (Copy 3)"}},
        {"the second copy taken", "", {init + " (Copy 2)"}, {init + " (Copy)", init + " (Copy 3)", init + " (Copy 4)"}},
        {"a long name", ascii, {}, {repeated("L", 57) + " (Copy)", repeated("L", 55) + " (Copy 2)", repeated("L", 55) + " (Copy 3)"}},
        {"a long name with its copy taken", ascii, {repeated("L", 57) + " (Copy)"},
         {repeated("L", 55) + " (Copy 2)", repeated("L", 55) + " (Copy 3)", repeated("L", 55) + " (Copy 4)"}},
        {"two-byte characters", umlauts, {},
         {repeated("\xC3\xBC", 57) + " (Copy)", repeated("\xC3\xBC", 55) + " (Copy 2)", repeated("\xC3\xBC", 55) + " (Copy 3)"}},
        {"three-byte characters", kana, {repeated("\xE3\x81\x8B", 57) + " (Copy)"},
         {repeated("\xE3\x81\x8B", 55) + " (Copy 2)", repeated("\xE3\x81\x8B", 55) + " (Copy 3)", repeated("\xE3\x81\x8B", 55) + " (Copy 4)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        const int factory = c.factory.empty() ? 0 : 1;
        const std::string original = port.presets.GetPreset(1).name;
        if (!c.factory.empty())
            ListAccess::Of(port.presets)[1].name = c.factory;
        port.presets.ScanUserPresets();
        // Written behind the list's back, as another instance saves.
        std::vector<std::pair<std::string, double>> want;
        for (std::size_t i = 0; i < c.already.size(); ++i) {
            const double ratio = 11 + static_cast<double>(i);
            std::vector<double> values = input->Session().Current().values;
            values[kRatio] = ratio;
            sbtest::writeFile(folder + "/other" + std::to_string(i) + ".joxqelpreset",
                              FormatPresetText("JoxQel", c.already[i], values.data(), kNumPresetValues));
            want.emplace_back(c.already[i], ratio);
        }
        for (std::size_t k = 0; k < c.proposals.size(); ++k) {
            input->Session().ChoosePreset(factory);
            const double ratio = 2 + static_cast<double>(k);
            port.set(kRatio, ratio);  // edited
            click(id::kSave);
            ASSERT_TRUE(ui.saveOpen);
            EXPECT_EQ(ui.saveName, c.proposals[k]) << k;
            key(tvui::KeyEnter);
            EXPECT_FALSE(ui.saveOpen);
            EXPECT_EQ(port.presets.GetCurrentName(), c.proposals[k]) << k;
            want.emplace_back(c.proposals[k], ratio);
        }
        std::sort(want.begin(), want.end());
        EXPECT_EQ(presetFiles(folder), want);  // one file per save, none replaced

        // The first proposal typed over a fresh one replaces that preset's file, as any typed name does.
        if (c.factory.empty()) {
            input->Session().ChoosePreset(factory);
            port.set(kRatio, 9);
            click(id::kSave);
            for (int i = 0; i < 64; ++i)
                key(tvui::KeyBackspace);
            type(c.proposals[0].c_str());
            key(tvui::KeyEnter);
            EXPECT_FALSE(ui.saveOpen);
            for (auto& file : want)
                if (file.first == c.proposals[0])
                    file.second = 9;
            EXPECT_EQ(presetFiles(folder), want);
        }
        ListAccess::Of(port.presets)[1].name = original;
    }
}

// The dialog opens with a user preset's own name whole, however long (a listed name has up to 64
// characters), although typing stops at 48 bytes; Enter on that name updates the preset's own file.
TEST_F(EditorInputTest, SaveKeepsALongUserPresetsNameWholeAndUpdatesItsOwnFile)
{
    const std::string folder = port.presets.PresetFolder();
    const std::string german = "Gro\xC3\x9F" "e Tr\xC3\xA4ume \xC3\xBC" "ber dem Flu\xC3\x9F: S\xC3\xBC\xC3\x9F" "e Kl\xC3\xA4nge f\xC3\xBCr \xC3\x84rger ohne";
    ASSERT_EQ(german.size(), 63u);  // the 48th byte ends "f", just before a two-byte character
    const std::string names[] = {repeated("N", 64), german, repeated("\xE9\x9F\xB3", 64)};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        std::filesystem::remove_all(folder);
        std::vector<double> values = input->Session().Current().values;
        values[kRatio] = 2;
        ASSERT_TRUE(port.presets.SaveUserPreset(name.c_str(), values.data(), kNumPresetValues));
        input->Session().ChoosePreset(port.presets.FindByName(name));
        ASSERT_EQ(port.presets.GetCurrentName(), name);
        port.set(kRatio, 7);
        port.presets.SetModified(true);

        click(id::kSave);
        ASSERT_TRUE(ui.saveOpen);
        EXPECT_EQ(ui.saveName, name);
        EXPECT_EQ(ui.saveCaret, static_cast<int>(name.size()));
        type("x");  // past 48 bytes typing inserts nothing
        EXPECT_EQ(ui.saveName, name);
        key(tvui::KeyEnter);
        EXPECT_FALSE(ui.saveOpen);
        const std::vector<std::pair<std::string, double>> want = {{name, 7.0}};
        EXPECT_EQ(presetFiles(folder), want);  // its own file updated, no new one
        EXPECT_EQ(port.presets.GetCurrentName(), name);
        EXPECT_FALSE(port.presets.IsModified());
    }
    // Typing into an emptied name still stops at 48 bytes.
    click(id::kSave);
    for (int i = 0; i < 64; ++i)
        key(tvui::KeyBackspace);
    ASSERT_EQ(ui.saveName, "");
    type(repeated("a", 60).c_str());
    EXPECT_EQ(ui.saveName, repeated("a", 48));
    key(tvui::KeyEscape);
}

TEST_F(EditorInputTest, PresetArrowsWrapAround)
{
    const int n = port.presets.Size();
    port.presets.SelectPreset(n - 1);
    click(id::kNextPreset);
    EXPECT_EQ(port.presets.GetCurrentIndex(), 0);
    click(id::kPrevPreset);
    EXPECT_EQ(port.presets.GetCurrentIndex(), n - 1);
}

TEST_F(EditorInputTest, AbButtonsStoreAndRecall)
{
    port.set(kThreshold, -10);
    click(id::kSlotB);
    EXPECT_EQ(ui.activeSlot, 1);
    port.set(kThreshold, -40);
    click(id::kSlotA);
    EXPECT_EQ(port.value(kThreshold), -10);
    click(id::kSlotB);
    EXPECT_EQ(port.value(kThreshold), -40);
}

TEST_F(EditorInputTest, RenameBoxTakesTypedTextAndCommitsOnEnterOrOutside)
{
    click(id::kInstanceName);
    click(id::kInstanceName, 0, 0.2);
    ASSERT_TRUE(ui.renameOpen);
    key(tvui::KeyHome);
    key(tvui::KeyDelete);
    input->Text("Q");            // a capital, as typed with Shift
    input->Text("\xc3\xa4");     // ä
    key('a', tvui::ModShift);  // a key press adds nothing: text comes from text events
    key(tvui::KeyEnter);
    EXPECT_FALSE(ui.renameOpen);
    EXPECT_EQ(port.instanceName, "Q\xc3\xa4oxQel #1");

    click(id::kInstanceName);
    click(id::kInstanceName, 0, 0.2);
    input->Text("!");
    now += 1;
    input->Press(600, 300, 0, now);  // outside: the typed name is kept
    EXPECT_EQ(port.instanceName, "Q\xc3\xa4oxQel #1!");
    click(id::kInstanceName);
    click(id::kInstanceName, 0, 0.2);
    input->Text("?");
    key(tvui::KeyEscape);
    EXPECT_EQ(port.instanceName, "Q\xc3\xa4oxQel #1!");
}

TEST_F(EditorInputTest, SourceMenuResolvesAgainstTheDrawnList)
{
    port.instances = {{"a_1", "First"}, {"b_2", "Second"}};
    click(id::kSourceBox);
    ASSERT_TRUE(ui.scDropdownOpen);
    input->SetDrawnSources({{"a_1", "First"}, {"b_2", "Second"}});
    port.instances = {{"b_2", "Second"}};  // the bus changed since the frame drew the menu
    const DropdownBox box = ScDropdownBox(ui.scDropdownX, ui.scDropdownY, 2);
    const float row3 = box.y + 4 + 3 * kDropdownRowHeight + 5;
    input->Press(box.x + 20, row3, 0, now += 1);
    EXPECT_FALSE(ui.scDropdownOpen);
    EXPECT_EQ(port.source, "b_2");
    EXPECT_EQ(port.value(kSidechainType), 0);
}

TEST_F(EditorInputTest, KeysTheEditorUsesAreNotForwardedNorTheirReleases)
{
    key('a', 0, 38);
    key('z', tvui::ModCtrl, 52);
    click(2, tvui::ModShift);
    key(tvui::KeyEnter, 0, 36);
    key(tvui::KeyEscape, 0, 9);  // no field open: forwarded
    const std::vector<std::pair<std::uint32_t, bool>> expected = {{38, true}, {38, false}, {9, true}, {9, false}};
    EXPECT_EQ(port.forwarded, expected);
}

// Popups are modal for the wheel as for presses: under the save dialog, the numeric entry, the
// rename box, the delete confirmation or the source menu the wheel over a column moves nothing
// (and a save then stores the value as it was); once the popup is closed it works again.
TEST_F(EditorInputTest, TheWheelChangesNoParameterWhileADialogEntryOrMenuIsOpen)
{
    ASSERT_TRUE(port.presets.SaveUserPreset("Gone", input->Session().Current().values.data(), kNumPresetValues));
    struct Case {
        const char* name;
        std::function<void()> open;
        const bool* shown;
    };
    const Case cases[] = {
        {"save dialog", [&] { click(id::kSave); }, &ui.saveOpen},
        {"numeric entry", [&] { click(1, tvui::ModShift); }, &ui.entryOpen},
        {"rename box", [&] { click(id::kInstanceName); click(id::kInstanceName, 0, 0.2); }, &ui.renameOpen},
        {"delete confirmation",
         [&] {
             click(id::kPresetName);
             pressDeleteMark(port.presets.FindByName("Gone"));
         },
         &ui.deleteOpen},
        {"source menu", [&] { click(id::kSourceBox); }, &ui.scDropdownOpen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        port.set(kThreshold, -20);
        const int begins = port.begins(kThreshold);
        c.open();
        ASSERT_TRUE(*c.shown);
        for (int i = 0; i < 3; ++i)
            input->Scroll(cx(1), cy(1), 1.0, now += 0.05);
        input->Tick(now += 1.0);
        EXPECT_EQ(port.value(kThreshold), -20);
        EXPECT_EQ(port.begins(kThreshold), begins);
        key(tvui::KeyEscape);
        ASSERT_FALSE(*c.shown);
    }
    // With nothing open the same wheel moves Threshold.
    input->Scroll(cx(1), cy(1), 1.0, now += 1);
    input->Tick(now += 1.0);
    EXPECT_GT(port.value(kThreshold), -20);
    EXPECT_TRUE(port.balanced());
}

TEST_F(EditorInputTest, AFailedDeleteKeepsTheConfirmationWithAMessage)
{
    ASSERT_TRUE(port.presets.SaveUserPreset("Gone", input->Session().Current().values.data(), kNumPresetValues));
    const int index = port.presets.FindByName("Gone");
    click(id::kPresetName);
    ASSERT_TRUE(ui.browserOpen);
    ASSERT_NO_FATAL_FAILURE(pressDeleteMark(index));
    ASSERT_TRUE(ui.deleteOpen);
    // Someone else removed the file meanwhile: the delete fails and says so.
    std::filesystem::remove(port.presets.GetPreset(index).filePath);
    key(tvui::KeyEnter);
    EXPECT_TRUE(ui.deleteOpen);
    EXPECT_EQ(ui.deleteMessage, kDeleteFailedText);
    EXPECT_EQ(ui.deletePresetName, "Gone");
    // Cancel closes it.
    input->Press(dialog::kDeleteCancel.x + 5, dialog::kDeleteCancel.y + 5, 0, now += 1);
    EXPECT_FALSE(ui.deleteOpen);
}

// Real plug-ins of both editions with the editor's input over them (the running editor's edit
// port), on a private bus, in a private preset folder holding Foo (Ratio 2) and Goo (Ratio 8).
class PluginEditorInputTest : public ::testing::Test {
protected:
    sbtest::TempDataHome home;
    std::string base = bustest::uniqueBaseName();
    void TearDown() override { bustest::removeBus(base); }

    // A plug-in of one edition with an editor's input over it.
    struct Editor {
        std::unique_ptr<iplug::IPlugVST3> plugin;
        std::unique_ptr<EditPort> port;
        PanelUiState ui;
        std::unique_ptr<EditorInput> input;
        std::function<PresetManager&()> list;
        Edition edition = Edition::Jox;
        double now = 100.0;

        ~Editor()
        {
            input.reset();
            port.reset();
            plugin.reset();
        }
        void click(int id)
        {
            DrawState s;
            s.edition = edition;
            const Rect r = ControlRect(edition, id, s);
            now += 1.0;
            input->Press(r.x + r.w / 2, r.y + r.h / 2, 0, now);
            input->Release(r.x + r.w / 2, r.y + r.h / 2);
        }
        // SAVE as the user saves: the dialog's proposal taken with Enter; returns the proposal.
        std::string saveAsProposed()
        {
            click(id::kSave);
            if (!ui.saveOpen)
                return "(no dialog)";
            const std::string proposed = ui.saveName;
            input->KeyPress(tvui::KeyEnter, 30, 0, 0);
            input->KeyRelease(30, 0);
            return proposed;
        }
        // Opens the browser and presses preset index's row on its name, or on its delete mark and
        // then confirms with Enter.
        void pressRow(int index, bool deleteIt)
        {
            click(id::kPresetName);
            const float rowY = scrollToBrowserRow(ui, index);
            ASSERT_GT(rowY, 0) << "no row for preset " << index;
            input->Press(deleteIt ? browser::kDeleteMarkX + 4 : browser::kX + 20, rowY - ui.browserScroll, 0, now += 1);
            if (deleteIt) {
                ASSERT_TRUE(ui.deleteOpen);
                input->KeyPress(tvui::KeyEnter, 30, 0, 0);
                input->KeyRelease(30, 0);
            }
        }
    };
    template <class Plugin>
    void wire(Editor& e, std::unique_ptr<Plugin> p, Edition edition)
    {
        Plugin& plug = *p;
        e.port = std::make_unique<PluginEditPort<Plugin>>(plug);
        e.plugin = std::move(p);
        e.input = std::make_unique<EditorInput>(*e.port, e.ui);
        e.list = [&plug]() -> PresetManager& { return plug.GetPresetManager(); };
        e.edition = edition;
    }
    std::unique_ptr<Editor> make(bool sharing)
    {
        auto e = std::make_unique<Editor>();
        if (sharing) {
            BusClientConfig bus = JoxQelPlugin::DefaultBusConfig();
            bus.segmentName = base.c_str();
            wire(*e, std::make_unique<JoxQelPlugin>(iplug::InstanceInfo{}, bus), Edition::JoxQel);
        } else {
            wire(*e, std::make_unique<JoxPlugin>(iplug::InstanceInfo{}), Edition::Jox);
        }
        return e;
    }
    static std::string folderOf(bool sharing, const sbtest::TempDataHome& h)
    {
        return h.presetFolder(sharing ? "JoxQel" : "Jox");
    }
    static std::string ext(bool sharing) { return sharing ? ".joxqelpreset" : ".joxpreset"; }
    static iplug::IByteChunk save(const iplug::IPlugVST3& p)
    {
        iplug::IByteChunk chunk;
        p.SerializeState(chunk);
        return chunk;
    }
};

// A project saved while the current preset's file was gone reopens with that preset's name, none
// current and marked modified, in a new instance and in one where another user preset is current;
// a rescan keeps it so, and SAVE then writes that name's own file and no other preset's.
TEST_F(PluginEditorInputTest, AVanishedPresetsNameComesBackWithTheProject)
{
    for (const bool sharing : {false, true}) {
        for (const bool gooCurrent : {false, true}) {
            SCOPED_TRACE(testing::Message() << (sharing ? "JoxQel" : "Jox")
                                            << (gooCurrent ? ", Goo current" : ", new instance"));
            const std::string folder = folderOf(sharing, home);
            std::filesystem::remove_all(folder);
            sbtest::writeFile(folder + "/Foo" + ext(sharing), "name=Foo\nRatio=2\n");
            sbtest::writeFile(folder + "/Goo" + ext(sharing), "name=Goo\nRatio=8\n");
            const std::string gooText = sbtest::readFile(folder + "/Goo" + ext(sharing));

            auto a = make(sharing);
            a->input->Session().ChoosePreset(a->list().FindByName("Foo"));
            ASSERT_EQ(a->plugin->GetParam(kRatio)->Value(), 2);
            std::filesystem::remove(folder + "/Foo" + ext(sharing));
            a->list().ScanUserPresets();
            ASSERT_EQ(a->list().GetCurrentIndex(), -1);
            const iplug::IByteChunk chunk = save(*a->plugin);

            auto b = make(sharing);
            if (gooCurrent) {
                b->input->Session().ChoosePreset(b->list().FindByName("Goo"));
                ASSERT_EQ(b->list().GetCurrentName(), "Goo");
            }
            ASSERT_EQ(b->plugin->UnserializeState(chunk, 0), chunk.Size());
            for (const bool rescanned : {false, true}) {
                if (rescanned)
                    b->list().ScanUserPresets();
                EXPECT_EQ(b->list().GetCurrentIndex(), -1) << rescanned;
                EXPECT_EQ(b->list().GetCurrentName(), "Foo") << rescanned;
                EXPECT_TRUE(b->list().IsModified()) << rescanned;
                EXPECT_FALSE(b->list().IsCurrentFactory()) << rescanned;
            }
            EXPECT_EQ(b->saveAsProposed(), "Foo");
            EXPECT_FALSE(b->ui.saveOpen);
            EXPECT_EQ(sbtest::readFile(folder + "/Goo" + ext(sharing)), gooText);
            EXPECT_NE(sbtest::readFile(folder + "/Foo" + ext(sharing)).find("\nRatio=2\n"), std::string::npos);
            EXPECT_EQ(b->list().GetCurrentName(), "Foo");
            EXPECT_FALSE(b->list().IsModified());
        }
    }
}

// What a project stores of an instance outside its parameters includes the current preset. Each
// change the editor makes to it that moves no parameter (SAVE, DELETE of the current preset, choosing
// a preset of the same values) tells the host the project changed, once, in both editions; an action
// that changes nothing, or a recall that moves parameters (the host sees those edits), adds nothing.
TEST_F(PluginEditorInputTest, PresetChangesThatMoveNoParameterTellTheHostTheProjectChanged)
{
    for (const bool sharing : {false, true}) {
        SCOPED_TRACE(sharing ? "JoxQel" : "Jox");
        std::filesystem::remove_all(folderOf(sharing, home));
        auto e = make(sharing);
        tvtest::Handler handler;
        Steinberg::Vst::IEditController& controller = *e->plugin;
        ASSERT_EQ(controller.setComponentHandler(&handler), Steinberg::kResultOk);
        const std::string copy = e->list().GetPreset(0).name + " (Copy)";
        const auto copyIndex = [&] { return e->list().FindByName(copy); };
        struct Step {
            const char* what;
            std::function<void()> act;
            bool moves;  // a parameter moves
            int dirties;
        };
        const Step steps[] = {
            {"SAVE of the unedited first preset as its copy", [&] { EXPECT_EQ(e->saveAsProposed(), copy); }, false, 1},
            {"SAVE of that copy under its own name again", [&] { EXPECT_EQ(e->saveAsProposed(), copy); }, false, 0},
            {"choosing the first preset, which holds the copy's values", [&] { e->pressRow(0, false); }, false, 1},
            {"choosing the copy", [&] { e->pressRow(copyIndex(), false); }, false, 1},
            {"DELETE of the current copy, the first preset applied again", [&] { e->pressRow(copyIndex(), true); }, false, 1},
            {"choosing a preset of other values", [&] { e->pressRow(1, false); }, true, 0},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.what);
            iplug::IByteChunk before;
            e->plugin->SerializeParams(before);
            const int dirties = handler.dirties;
            step.act();
            iplug::IByteChunk after;
            e->plugin->SerializeParams(after);
            EXPECT_EQ(!before.IsEqual(after), step.moves);
            EXPECT_EQ(handler.dirties - dirties, step.dirties);
        }
        EXPECT_EQ(copyIndex(), -1);
        controller.setComponentHandler(nullptr);
    }
}

// A user preset whose name holds a C1 character (the lists keep U+0080..U+009F) is proposed under
// its own name, and Enter updates its own file, in both editions.
TEST_F(PluginEditorInputTest, SaveProposesAUserPresetsOwnNameWithC1CharactersAndUpdatesItsFile)
{
    const std::string name = "A\xC2\x85" "B";
    for (const bool sharing : {false, true}) {
        SCOPED_TRACE(sharing ? "JoxQel" : "Jox");
        const std::string folder = folderOf(sharing, home);
        std::filesystem::remove_all(folder);
        sbtest::writeFile(folder + "/" + name + ext(sharing), "name=" + name + "\nRatio=2\n");
        auto e = make(sharing);
        e->input->Session().ChoosePreset(e->list().FindByName(name));
        ASSERT_EQ(e->list().GetCurrentName(), name);
        e->plugin->SendParameterValueFromUI(kRatio, 0.5);  // edited
        const double ratio = e->plugin->GetParam(kRatio)->Value();
        ASSERT_NE(ratio, 2.0);

        EXPECT_EQ(e->saveAsProposed(), name);
        EXPECT_FALSE(e->ui.saveOpen);
        const std::vector<std::pair<std::string, double>> want = {{name, ratio}};
        EXPECT_EQ(presetFiles(folder), want);  // its own file updated, no new one
        EXPECT_EQ(e->list().GetCurrentName(), name);
        EXPECT_FALSE(e->list().IsModified());
    }
}

// A chunk written before chunks held the preset's name, of an edited user preset whose index now
// names another preset: none is current and stays so through a rescan and through a save and
// restore of the project into an instance where another preset is current.
TEST_F(PluginEditorInputTest, NoneCurrentStaysNoneCurrent)
{
    const std::string folder = folderOf(true, home);
    sbtest::writeFile(folder + "/Foo.joxqelpreset", "name=Foo\nRatio=2\n");
    sbtest::writeFile(folder + "/Goo.joxqelpreset", "name=Goo\nRatio=8\n");
    auto a = make(true);
    a->input->Session().ChoosePreset(a->list().FindByName("Foo"));
    a->plugin->SendParameterValueFromUI(kThreshold, 0.25);
    iplug::IByteChunk chunk = save(*a->plugin);
    const int nameSection = chunk.Size() - 8 - 3;  // the marker and "Foo"
    ASSERT_TRUE(chunk.HasTagAt(nameSection, editions::kPresetNameMarker));
    chunk.Resize(nameSection);
    std::filesystem::remove(folder + "/Foo.joxqelpreset");  // Goo now has Foo's index

    auto b = make(true);
    ASSERT_EQ(b->plugin->UnserializeState(chunk, 0), chunk.Size());
    ASSERT_EQ(b->list().GetCurrentIndex(), -1);
    b->list().ScanUserPresets();
    EXPECT_EQ(b->list().GetCurrentIndex(), -1);
    EXPECT_TRUE(b->list().IsModified());

    const iplug::IByteChunk again = save(*b->plugin);
    auto c = make(true);
    c->input->Session().ChoosePreset(c->list().FindByName("Goo"));
    ASSERT_EQ(c->plugin->UnserializeState(again, 0), again.Size());
    EXPECT_EQ(c->list().GetCurrentIndex(), -1);
    EXPECT_NE(c->list().GetCurrentName(), "Goo");
    EXPECT_TRUE(c->list().IsModified());
}

} // namespace
