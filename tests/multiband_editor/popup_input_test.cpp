// The multiband popups' input over a real sharing plug-in with a private preset folder and a
// private bus segment, without a screen: the browser (apply, delete, scroll), the save dialog
// (proposals, typing, limits, failure), the delete confirmation (keys, the current preset,
// failure), the instance-name entry, the source menu as one undo step, and modality.
#include "tests/multiband_editor/RecordingPort.h"

#include "editions/Edition.h"
#include "editorkit/EditSession.h"
#include "editorkit/PresetBrowser.h"
#include "multiband/core/ZavJoxPreset.h"
#include "multiband/editor/BuildDrawState.h"
#include "multiband/editor/ControlLayout.h"
#include "multiband/editor/PopupInput.h"
#include "multiband/editor/PopupLayout.h"
#include "framework/TvUtf8.h"
#include "platform/TvWindow.h"
#include "tests/framework/FakeHost.h"
#include "tests/sharing/BusTestSupport.h"
#include "tests/singleband/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace zavcore;
using zavtest::RecordingPort;
using zavui::PopupInput;
using zavui::PopupKind;
using zavui::PopupState;
namespace popup = zavui::popup;

// A preset file of name in category (default values otherwise).
std::string presetText(const std::string& name, int bands)
{
    ZavJoxPreset p;
    p.name = name;
    p.category = "User";
    p.isFactory = 0;
    p.bandCount = bands;
    return FormatPresetFile(p, name, "ZavJoxQel");
}

std::string repeat(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

std::size_t chars(const std::string& s)
{
    return tvui::utf8CharCount(s.data(), s.size());
}

// Every preset file in folder: its name and band count, sorted; a file that does not read as a
// preset shows as an empty name.
std::vector<std::pair<std::string, int>> presetFiles(const std::string& folder)
{
    std::vector<std::pair<std::string, int>> out;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        ZavJoxPreset p;
        if (ParsePresetFile(sbtest::readFile(entry.path().string()), p))
            out.emplace_back(p.name, p.bandCount);
        else
            out.emplace_back(std::string(), 0);
    }
    std::sort(out.begin(), out.end());
    return out;
}

class PopupInputTest : public ::testing::Test {
protected:
    PopupInputTest()
    {
        // Two user presets before the plug-in scans its folder.
        sbtest::writeFile(folder() + "/Alpha.zavjoxpreset", presetText("Alpha", 2));
        sbtest::writeFile(folder() + "/Beta.zavjoxpreset", presetText("Beta", 3));
        bus.segmentName = segment.c_str();
        plugin = std::make_unique<ZavJoxQelPlugin>(iplug::InstanceInfo{}, bus);
        port = std::make_unique<RecordingPort<ZavJoxQelPlugin>>(*plugin);
        session = std::make_unique<tvkit::EditSession>(*port, zavui::MultiBandEditionData());
        input = std::make_unique<PopupInput>(*session, *port, state);
    }
    ~PopupInputTest() override
    {
        input.reset();
        session.reset();
        port.reset();
        plugin.reset();
        bustest::removeBus(segment);
    }

    std::string folder() const { return home.presetFolder("ZavJoxQel"); }
    zavui::MultiBandPresets& list() { return static_cast<zavui::MultiBandPresets&>(port->Presets()); }
    int indexOf(const std::string& name)
    {
        for (int i = 0; i < list().Size(); ++i)
            if (list().Name(i) == name)
                return i;
        return -1;
    }
    // Row of the open browser showing preset index.
    int rowOf(int presetIndex) const
    {
        for (std::size_t i = 0; i < state.browserRows.size(); ++i)
            if (!state.browserRows[i].isCategory && state.browserRows[i].presetIndex == presetIndex)
                return static_cast<int>(i);
        return -1;
    }
    // Middle of a browser row at its scroll.
    float rowY(int row) const { return tvkit::BrowserRowTop(zavui::kBrowser, state.browserRows, row, state.browserScroll) + 10; }
    // Centre of a popup cell as the frame draws it.
    void centre(int id, float& x, float& y) const
    {
        zavui::ZavDrawState ds;
        zavui::fillPopupFields(ds, state, 0.0);
        const zavui::Rect r = zavui::popupRect(id, ds);
        x = r.x + r.w / 2;
        y = r.y + r.h / 2;
    }
    bool pressCell(int id, int button = 0)
    {
        float x = 0, y = 0;
        centre(id, x, y);
        return input->Press(x, y, button);
    }
    void type(const std::string& utf8Chars)
    {
        for (std::size_t i = 0; i < utf8Chars.size();) {
            const std::size_t n = tvui::utf8CharOffset(utf8Chars.data() + i, utf8Chars.size() - i, 1);
            input->Text(utf8Chars.substr(i, n).c_str());
            i += n;
        }
    }
    double Plain(int index) const { return plugin->GetParam(index)->Value(); }

    sbtest::TempDataHome home;
    const std::string segment = bustest::uniqueBaseName();
    BusClientConfig bus = ZavJoxQelPlugin::DefaultBusConfig();
    std::unique_ptr<ZavJoxQelPlugin> plugin;
    std::unique_ptr<RecordingPort<ZavJoxQelPlugin>> port;
    std::unique_ptr<tvkit::EditSession> session;
    PopupState state;
    std::unique_ptr<PopupInput> input;
};

// ---- browser ----

TEST_F(PopupInputTest, BrowserRescansOnOpenAndAppliesTheRowPressed)
{
    sbtest::writeFile(folder() + "/Gamma.zavjoxpreset", presetText("Gamma \xE6\x97\xA5\xE6\x9C\xAC", 4));
    input->OpenBrowser();
    ASSERT_EQ(state.open, PopupKind::Browser);
    ASSERT_GE(indexOf("Gamma \xE6\x97\xA5\xE6\x9C\xAC"), 0);  // found by the rescan
    struct Case {
        const char* what;
        std::string name;
        float x;
        int bands;
    };
    const Case cases[] = {
        {"a factory row", "Gentle Master", 300, 3},
        {"a factory row at the delete mark's place", "Loud Master", 490, 3},
        {"a user row left of its mark", "Gamma \xE6\x97\xA5\xE6\x9C\xAC", 300, 4},
        {"another user row", "Alpha", 481, 2},
    };
    for (const Case& c : cases) {
        input->OpenBrowser();
        const int index = indexOf(c.name);
        const int row = rowOf(index);
        ASSERT_GE(row, 0) << c.what;
        // Rows further down are scrolled into the panel first.
        while (rowY(row) > 560)
            input->Scroll(-1);
        plugin->GetPresetManager()->modified = true;
        port->calls.clear();
        EXPECT_TRUE(input->Press(c.x, rowY(row), 0)) << c.what;
        EXPECT_EQ(state.open, PopupKind::None) << c.what;
        EXPECT_EQ(list().CurrentIndex(), index) << c.what;
        EXPECT_EQ(Plain(kBandCount), c.bands) << c.what;
        EXPECT_FALSE(plugin->GetPresetManager()->modified) << c.what;
        EXPECT_EQ(port->On(kBandCount), "bpe") << c.what;  // the host is told
    }
}

TEST_F(PopupInputTest, BrowserPressesThatDoNotChoose)
{
    struct Case {
        const char* what;
        float x, y;
        int button;
        PopupKind after;
    };
    const Case cases[] = {
        {"a category row", 300, 50, 0, PopupKind::Browser},
        {"outside the panel", 100, 300, 0, PopupKind::None},
        {"outside, secondary button", 100, 300, 1, PopupKind::None},
        {"on a row with the secondary button", 300, 70, 1, PopupKind::Browser},
    };
    for (const Case& c : cases) {
        input->OpenBrowser();
        const int before = list().CurrentIndex();
        EXPECT_TRUE(input->Press(c.x, c.y, c.button)) << c.what;
        EXPECT_EQ(state.open, c.after) << c.what;
        EXPECT_EQ(list().CurrentIndex(), before) << c.what;
    }
    input->OpenBrowser();
    EXPECT_TRUE(input->Escape());
    EXPECT_EQ(state.open, PopupKind::None);
    EXPECT_FALSE(input->Escape());
}

TEST_F(PopupInputTest, BrowserHoverAndWheelScrollClampedToTheContent)
{
    input->OpenBrowser();
    const float content = tvkit::BrowserContentHeight(zavui::kBrowser, state.browserRows);
    const float end = std::max(0.0f, content - zavui::kBrowser.maxH);
    ASSERT_GT(end, 0.0f);  // 20 factory presets, 2 user presets, 11 categories
    EXPECT_TRUE(input->Scroll(3));  // up at the top
    EXPECT_EQ(state.browserScroll, 0.0f);
    input->Scroll(-1);
    EXPECT_EQ(state.browserScroll, 20.0f);
    for (int i = 0; i < 100; ++i)
        input->Scroll(-1);
    EXPECT_EQ(state.browserScroll, end);
    input->Scroll(1);
    EXPECT_EQ(state.browserScroll, end - 20.0f);
    // Hover follows preset rows only.
    state.browserScroll = 0;
    EXPECT_TRUE(input->Motion(300, 70));
    EXPECT_EQ(state.browserHover, 1);
    input->Motion(300, 50);  // a category row
    EXPECT_EQ(state.browserHover, -1);
    input->Motion(100, 70);  // outside
    EXPECT_EQ(state.browserHover, -1);
}

TEST_F(PopupInputTest, TheDeleteMarkOpensTheConfirmationNamingThePreset)
{
    input->OpenBrowser();
    const int index = indexOf("Beta");
    const int row = rowOf(index);
    while (rowY(row) > 560)
        input->Scroll(-1);
    input->Press(490, rowY(row), 0);
    EXPECT_EQ(state.open, PopupKind::DeleteConfirm);
    EXPECT_EQ(state.deletePresetName, "Beta");
    EXPECT_EQ(state.deletePresetIndex, index);
    EXPECT_EQ(list().CurrentIndex(), 0);  // nothing applied
}

// ---- delete confirmation ----

TEST_F(PopupInputTest, DeleteConfirmationKeysAndButtons)
{
    struct Case {
        const char* what;
        bool byKey;
        std::uint32_t key;
        int cell;
        bool deleted;
        bool open;
    };
    const Case cases[] = {
        {"Enter deletes", true, tvui::KeyEnter, 0, true, false},
        {"Escape cancels", true, tvui::KeyEscape, 0, false, false},
        {"another key does nothing", true, 'x', 0, false, true},
        {"Backspace does nothing", true, tvui::KeyBackspace, 0, false, true},
        {"Delete button", false, 0, popup::kDeleteOk, true, false},
        {"Cancel button", false, 0, popup::kDeleteCancel, false, false},
        {"the panel's text", false, 0, popup::kDeleteNote, false, true},
    };
    for (const Case& c : cases) {
        sbtest::writeFile(folder() + "/Doomed.zavjoxpreset", presetText("Doomed", 2));
        input->OpenBrowser();
        const int index = indexOf("Doomed");
        const int row = rowOf(index);
        while (rowY(row) > 560)
            input->Scroll(-1);
        input->Press(490, rowY(row), 0);
        ASSERT_EQ(state.open, PopupKind::DeleteConfirm) << c.what;
        if (c.byKey) {
            EXPECT_TRUE(input->KeyPress(c.key, 0)) << c.what;
            EXPECT_EQ(input->KeyRelease(), c.open) << c.what;
        } else {
            EXPECT_TRUE(pressCell(c.cell)) << c.what;
        }
        EXPECT_EQ(std::filesystem::exists(folder() + "/Doomed.zavjoxpreset"), !c.deleted) << c.what;
        EXPECT_EQ(state.open == PopupKind::DeleteConfirm, c.open) << c.what;
        input->CloseAll();
    }
}

TEST_F(PopupInputTest, DeletingTheCurrentUserPresetMakesPresetZeroCurrentAndAppliesIt)
{
    struct Case {
        const char* deleted;
        const char* current;  // current before; after: itself, or Init when deleted
    };
    const Case cases[] = {{"Alpha", "Alpha"}, {"Beta", "Beta"}, {"Alpha", "Beta"}};
    for (const Case& c : cases) {
        sbtest::writeFile(folder() + "/Alpha.zavjoxpreset", presetText("Alpha", 2));
        sbtest::writeFile(folder() + "/Beta.zavjoxpreset", presetText("Beta", 3));
        input->OpenBrowser();
        session->ChoosePreset(indexOf(c.current));
        const bool same = std::string(c.deleted) == c.current;
        input->OpenBrowser();
        const int row = rowOf(indexOf(c.deleted));
        while (rowY(row) > 560)
            input->Scroll(-1);
        input->Press(490, rowY(row), 0);
        input->KeyPress(tvui::KeyEnter, 0);
        EXPECT_EQ(state.open, PopupKind::None) << c.deleted;
        const std::string want = same ? "Init" : c.current;
        EXPECT_EQ(list().CurrentName(), want) << c.deleted;
        EXPECT_EQ(Plain(kBandCount), same ? 1.0 : 3.0) << c.deleted;  // applied, not just selected
        EXPECT_FALSE(plugin->GetPresetManager()->modified) << c.deleted;
        // SAVE now proposes the current preset's name, never the next user preset's.
        input->OpenSaveDialog();
        EXPECT_EQ(state.saveName, same ? "Init (Copy)" : want) << c.deleted;
        input->CloseAll();
    }
}

// Another instance deletes the current user preset's file, or a project restores a preset whose
// file is gone. The rescan (or restore) keeps its name with the modified mark instead of making
// the next preset current, and SAVE proposes that name: Enter writes the preset's own file again
// and leaves the other preset's file as it was.
TEST_F(PopupInputTest, SaveAfterTheCurrentPresetsFileVanishedOverwritesNoOtherPreset)
{
    const std::string betaText = sbtest::readFile(folder() + "/Beta.zavjoxpreset");
    for (const bool restored : {false, true}) {
        SCOPED_TRACE(restored ? "restored" : "rescanned");
        sbtest::writeFile(folder() + "/Alpha.zavjoxpreset", presetText("Alpha", 2));
        input->OpenBrowser();
        input->CloseAll();
        session->ChoosePreset(indexOf("Alpha"));
        ASSERT_EQ(Plain(kBandCount), 2.0);
        iplug::IByteChunk chunk;
        plugin->SerializeState(chunk);
        std::filesystem::remove(folder() + "/Alpha.zavjoxpreset");
        if (restored) {
            list().Rescan();
            session->ChoosePreset(indexOf("Beta"));  // another preset, then the project is loaded
            ASSERT_GE(plugin->UnserializeState(chunk, 0), 0);
        } else {
            input->OpenBrowser();  // rescans
            input->CloseAll();
        }
        EXPECT_EQ(Plain(kBandCount), 2.0);
        const zavui::ZavDrawState ds = zavui::buildDrawState(plugin.get(), zavui::EditorViewState{});
        EXPECT_EQ(ds.presetName, "Alpha");  // the top bar: the name with the modified mark
        EXPECT_TRUE(ds.presetModified);
        EXPECT_FALSE(ds.presetIsFactory);

        input->OpenSaveDialog();
        EXPECT_EQ(state.saveName, "Alpha");
        input->KeyPress(tvui::KeyEnter, 0);
        EXPECT_EQ(state.open, PopupKind::None);
        EXPECT_EQ(sbtest::readFile(folder() + "/Beta.zavjoxpreset"), betaText);
        ASSERT_TRUE(std::filesystem::exists(folder() + "/Alpha.zavjoxpreset"));
        EXPECT_NE(sbtest::readFile(folder() + "/Alpha.zavjoxpreset").find("\nbandCount=2\n"), std::string::npos);
        EXPECT_EQ(list().CurrentName(), "Alpha");
        EXPECT_FALSE(plugin->GetPresetManager()->modified);
    }
}

TEST_F(PopupInputTest, AFailedDeleteKeepsTheConfirmationOpenWithAMessage)
{
    input->OpenBrowser();
    const int row = rowOf(indexOf("Alpha"));
    while (rowY(row) > 560)
        input->Scroll(-1);
    input->Press(490, rowY(row), 0);
    std::filesystem::remove(folder() + "/Alpha.zavjoxpreset");  // gone behind the editor's back
    input->KeyPress(tvui::KeyEnter, 0);
    EXPECT_EQ(state.open, PopupKind::DeleteConfirm);
    EXPECT_EQ(state.deleteMessage, tvkit::kDeleteFailedText);
    EXPECT_EQ(state.deletePresetName, "Alpha");
    input->KeyPress(tvui::KeyEscape, 0);
    EXPECT_EQ(state.open, PopupKind::None);
}

// ---- save dialog ----

TEST_F(PopupInputTest, SaveProposesTheNameOrACopy)
{
    const std::string long64 = repeat("\xC3\xBC", 64);  // 64 two-byte characters
    sbtest::writeFile(folder() + "/Long.zavjoxpreset", presetText(long64 + "tail beyond the limit", 2));
    list().Rescan();
    struct Case {
        const char* what;
        int index;  // -1: the named one below; -2: outside the list
        std::string name;
        std::string want;
    };
    const Case cases[] = {
        {"factory preset: a copy", 1, "", "Gentle Master (Copy)"},
        {"user preset: its own name", -1, "Beta", "Beta"},
        {"a user name read from a file is cut to 64 characters", -1, long64, long64},
        {"no current preset", -2, "", "Init (Copy)"},
    };
    for (const Case& c : cases) {
        int index = c.index;
        if (index == -1)
            index = indexOf(c.name);
        ASSERT_NE(index, -1) << c.what;
        plugin->GetPresetManager()->currentIndex = index == -2 ? 999 : index;
        input->OpenSaveDialog();
        EXPECT_EQ(state.open, PopupKind::SaveDialog) << c.what;
        EXPECT_EQ(state.saveName, c.want) << c.what;
        EXPECT_EQ(state.saveCaret, static_cast<int>(chars(c.want))) << c.what;
        EXPECT_LE(chars(state.saveName), 64u) << c.what;
        input->CloseAll();
    }
}

// SAVE on a factory preset proposes "<name> (Copy)", numbered past the copies the user has (also
// copies another instance wrote since the list was read), so that Enter never replaces a preset the
// user did not name; a long name is cut at a character so that the mark stays whole within 64
// characters. A name typed over an existing preset's still replaces that one.
TEST_F(PopupInputTest, SaveOnAFactoryPresetProposesTheFirstFreeCopyAndKeepsEveryCopy)
{
    const std::string ascii = repeat("L", 63);
    const std::string umlauts = repeat("\xC3\xBC", 62) + "!";  // 63 characters, 125 bytes
    const std::string emoji = repeat("\xF0\x9F\x8E\xB5", 60);  // 60 characters, 240 bytes
    struct Case {
        const char* what;
        std::string factory;               // empty: "Init", preset 0
        std::vector<std::string> already;  // user presets written by another instance
        std::vector<std::string> proposals;
    };
    const Case cases[] = {
        {"no copy yet", "", {}, {"Init (Copy)", "Init (Copy 2)", "Init (Copy 3)"}},
        {"the second copy taken", "", {"Init (Copy 2)"}, {"Init (Copy)", "Init (Copy 3)", "Init (Copy 4)"}},
        {"a long name", ascii, {}, {repeat("L", 57) + " (Copy)", repeat("L", 55) + " (Copy 2)", repeat("L", 55) + " (Copy 3)"}},
        {"a long name with its copy taken", ascii, {repeat("L", 57) + " (Copy)"},
         {repeat("L", 55) + " (Copy 2)", repeat("L", 55) + " (Copy 3)", repeat("L", 55) + " (Copy 4)"}},
        {"two-byte characters", umlauts, {},
         {repeat("\xC3\xBC", 57) + " (Copy)", repeat("\xC3\xBC", 55) + " (Copy 2)", repeat("\xC3\xBC", 55) + " (Copy 3)"}},
        {"four-byte characters", emoji, {repeat("\xF0\x9F\x8E\xB5", 57) + " (Copy)"},
         {repeat("\xF0\x9F\x8E\xB5", 55) + " (Copy 2)", repeat("\xF0\x9F\x8E\xB5", 55) + " (Copy 3)",
          repeat("\xF0\x9F\x8E\xB5", 55) + " (Copy 4)"}},
    };
    std::vector<ZavJoxPreset>& presets = plugin->GetPresetManager()->presets;
    const std::string original = presets[1].name;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(folder());
        std::filesystem::create_directories(folder());
        const int factory = c.factory.empty() ? 0 : 1;
        presets[1].name = c.factory.empty() ? original : c.factory;
        list().Rescan();
        // Written behind the list's back, as another instance saves.
        std::vector<std::pair<std::string, int>> want;
        for (std::size_t i = 0; i < c.already.size(); ++i) {
            sbtest::writeFile(folder() + "/other" + std::to_string(i) + ".zavjoxpreset", presetText(c.already[i], 6));
            want.emplace_back(c.already[i], 6);
        }
        for (std::size_t k = 0; k < c.proposals.size(); ++k) {
            session->ChoosePreset(factory);
            const int bands = 2 + static_cast<int>(k);
            plugin->GetParam(kBandCount)->Set(bands);  // edited
            input->OpenSaveDialog();
            ASSERT_EQ(state.open, PopupKind::SaveDialog);
            EXPECT_EQ(state.saveName, c.proposals[k]) << k;
            input->KeyPress(tvui::KeyEnter, 0);
            EXPECT_EQ(state.open, PopupKind::None);
            EXPECT_EQ(list().CurrentName(), c.proposals[k]) << k;
            want.emplace_back(c.proposals[k], bands);
        }
        std::sort(want.begin(), want.end());
        EXPECT_EQ(presetFiles(folder()), want);  // one file per save, none replaced

        // The first proposal typed over a fresh one replaces that preset's file, as any typed name does.
        session->ChoosePreset(factory);
        plugin->GetParam(kBandCount)->Set(5);
        input->OpenSaveDialog();
        for (int i = 0; i < 64; ++i)
            input->KeyPress(tvui::KeyBackspace, 0);
        type(c.proposals[0]);
        input->KeyPress(tvui::KeyEnter, 0);
        EXPECT_EQ(state.open, PopupKind::None);
        for (auto& file : want)
            if (file.first == c.proposals[0])
                file.second = 5;
        EXPECT_EQ(presetFiles(folder()), want);
    }
    presets[1].name = original;
}

// The dialog opens with a user preset's own name whole, up to the 64 characters a name has, in
// any script; Enter on that name updates the preset's own file.
TEST_F(PopupInputTest, SaveKeepsALongUserPresetsNameWholeAndUpdatesItsOwnFile)
{
    const std::string names[] = {repeat("N", 64), repeat("\xE9\x9F\xB3", 64), repeat("\xF0\x9F\x8E\xB5", 64)};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        std::filesystem::remove_all(folder());
        std::filesystem::create_directories(folder());
        sbtest::writeFile(folder() + "/long.zavjoxpreset", presetText(name, 2));
        list().Rescan();
        session->ChoosePreset(indexOf(name));
        ASSERT_EQ(list().CurrentName(), name);
        plugin->GetParam(kBandCount)->Set(4);
        plugin->GetPresetManager()->modified = true;

        input->OpenSaveDialog();
        EXPECT_EQ(state.saveName, name);
        EXPECT_EQ(state.saveCaret, 64);
        type("x");  // a 65th character is not taken
        EXPECT_EQ(state.saveName, name);
        input->KeyPress(tvui::KeyEnter, 0);
        EXPECT_EQ(state.open, PopupKind::None);
        const std::vector<std::pair<std::string, int>> want = {{name, 4}};
        EXPECT_EQ(presetFiles(folder()), want);  // its own file updated, no new one
        EXPECT_EQ(list().CurrentName(), name);
        EXPECT_FALSE(plugin->GetPresetManager()->modified);
    }
}

TEST_F(PopupInputTest, SaveNameTypingAndEditingKeys)
{
    plugin->GetPresetManager()->currentIndex = indexOf("Beta");
    const int grabs = port->focusGrabs;
    input->OpenSaveDialog();
    EXPECT_GT(port->focusGrabs, grabs);
    struct Step {
        const char* what;
        const char* text;  // typed, or null for key
        std::uint32_t key;
        std::uint32_t mods;
        std::string name;
        int caret;
    };
    const Step steps[] = {
        {"capitals and symbols", "X!", 0, 0, "BetaX!", 6},
        {"any script", "\xE6\x97\xA5", 0, 0, "BetaX!\xE6\x97\xA5", 7},
        {"Left by a whole character", nullptr, tvui::KeyLeft, 0, "BetaX!\xE6\x97\xA5", 6},
        {"Delete removes the whole character", nullptr, tvui::KeyDelete, 0, "BetaX!", 6},
        {"Home", nullptr, tvui::KeyHome, 0, "BetaX!", 0},
        {"Delete at the start", nullptr, tvui::KeyDelete, 0, "etaX!", 0},
        {"Backspace at the start does nothing", nullptr, tvui::KeyBackspace, 0, "etaX!", 0},
        {"Right", nullptr, tvui::KeyRight, 0, "etaX!", 1},
        {"typed at the caret", "\xC3\xA9", 0, 0, "e\xC3\xA9taX!", 2},
        {"End", nullptr, tvui::KeyEnd, 0, "e\xC3\xA9taX!", 6},
        {"Backspace", nullptr, tvui::KeyBackspace, 0, "e\xC3\xA9taX", 5},
        {"a control character is not typed", "\x1b", 0, 0, "e\xC3\xA9taX", 5},
        {"other keys are taken and ignored", nullptr, 'z', 0, "e\xC3\xA9taX", 5},
        {"Ctrl+Z too", nullptr, 'z', tvui::ModCtrl, "e\xC3\xA9taX", 5},
    };
    for (const Step& s : steps) {
        if (s.text)
            type(s.text);
        else
            EXPECT_TRUE(input->KeyPress(s.key, s.mods)) << s.what;
        EXPECT_EQ(state.saveName, s.name) << s.what;
        EXPECT_EQ(state.saveCaret, s.caret) << s.what;
    }
    EXPECT_TRUE(input->KeyRelease());
    // Escape throws the name away.
    input->KeyPress(tvui::KeyEscape, 0);
    EXPECT_EQ(state.open, PopupKind::None);
    EXPECT_EQ(indexOf("e\xC3\xA9taX"), -1);
}

TEST_F(PopupInputTest, SaveNamesKeepWithin64CharactersAndSaveUnderAWholeCharacterFileName)
{
    struct Case {
        const char* what;
        std::string unit;  // one character
    };
    const Case cases[] = {
        {"ASCII", "a"}, {"two bytes", "\xC3\xBC"}, {"three bytes", "\xE9\x9F\xB3"}, {"four bytes", "\xF0\x9F\x8E\xB5"}};
    for (const Case& c : cases) {
        plugin->GetPresetManager()->currentIndex = 0;
        input->OpenSaveDialog();
        for (int i = 0; i < 12; ++i)
            input->KeyPress(tvui::KeyBackspace, 0);  // "Init (Copy)" gone
        ASSERT_EQ(state.saveName, "") << c.what;
        type(repeat(c.unit, 65));  // the 65th is not taken
        EXPECT_EQ(state.saveName, repeat(c.unit, 64)) << c.what;
        EXPECT_TRUE(input->KeyPress(tvui::KeyEnter, 0)) << c.what;
        EXPECT_EQ(state.open, PopupKind::None) << c.what;
        const int index = indexOf(repeat(c.unit, 64));
        ASSERT_GE(index, 0) << c.what;
        EXPECT_EQ(list().CurrentIndex(), index) << c.what;
        EXPECT_FALSE(list().IsFactory(index)) << c.what;
        // The file name is cut at a character boundary.
        for (const auto& entry : std::filesystem::directory_iterator(folder())) {
            const std::string file = entry.path().filename().string();
            EXPECT_TRUE(tvui::isValidUtf8(file.data(), file.size())) << c.what << ": " << file;
        }
    }
}

TEST_F(PopupInputTest, SaveButtonsHoverAndAnEmptyName)
{
    input->OpenSaveDialog();
    float x = 0, y = 0;
    centre(popup::kSaveOk, x, y);
    EXPECT_TRUE(input->Motion(x, y));
    EXPECT_EQ(state.saveHover, 0);
    centre(popup::kSaveCancel, x, y);
    input->Motion(x, y);
    EXPECT_EQ(state.saveHover, 1);
    input->Motion(10, 10);
    EXPECT_EQ(state.saveHover, -1);
    // Cancel saves nothing.
    const int n = list().Size();
    pressCell(popup::kSaveCancel);
    EXPECT_EQ(state.open, PopupKind::None);
    EXPECT_EQ(list().Size(), n);
    // OK saves the proposal.
    input->OpenSaveDialog();
    pressCell(popup::kSaveOk);
    EXPECT_EQ(state.open, PopupKind::None);
    EXPECT_EQ(list().CurrentName(), "Init (Copy)");
    // An empty name closes without saving.
    input->OpenSaveDialog();
    input->KeyPress(tvui::KeyHome, 0);
    for (int i = 0; i < 20; ++i)
        input->KeyPress(tvui::KeyDelete, 0);
    const int size = list().Size();
    input->KeyPress(tvui::KeyEnter, 0);
    EXPECT_EQ(state.open, PopupKind::None);
    EXPECT_EQ(list().Size(), size);
}

TEST_F(PopupInputTest, AFailedSaveKeepsTheDialogOpenWithTheTypedName)
{
    // The preset folder cannot be made: a file stands in its place.
    std::filesystem::remove_all(folder());
    sbtest::writeFile(folder(), "not a folder");
    input->OpenSaveDialog();
    type("!");
    const std::string typed = state.saveName;
    input->KeyPress(tvui::KeyEnter, 0);
    EXPECT_EQ(state.open, PopupKind::SaveDialog);
    EXPECT_EQ(state.saveMessage, tvkit::kSaveFailedText);
    EXPECT_EQ(state.saveName, typed);
    // Typing goes on; the message goes once the name changes.
    type("x");
    EXPECT_EQ(state.saveMessage, "");
    pressCell(popup::kSaveOk);
    EXPECT_EQ(state.saveMessage, tvkit::kSaveFailedText);
}

// ---- instance-name entry ----

TEST_F(PopupInputTest, InstanceNameEntryAppliesByEnterOrAPressOutsideAndEscapeDiscards)
{
    struct Case {
        const char* what;
        int how;  // 0 Enter, 1 press outside, 2 Escape, 3 press inside (stays open)
        bool applied, open;
    };
    const Case cases[] = {
        {"Enter applies", 0, true, false},
        {"a press outside applies", 1, true, false},
        {"Escape discards", 2, false, false},
        {"a press inside keeps it open", 3, false, true},
    };
    for (const Case& c : cases) {
        plugin->SetInstanceName("Bus A");
        const int grabs = port->focusGrabs;
        input->OpenInstanceEntry();
        EXPECT_TRUE(state.instanceEditOpen) << c.what;
        EXPECT_EQ(state.instanceEdit, "Bus A") << c.what;
        EXPECT_GT(port->focusGrabs, grabs) << c.what;  // the keyboard comes to the view
        type(" \xC3\x9C" "2");
        EXPECT_EQ(state.instanceEdit, "Bus A \xC3\x9C" "2") << c.what;
        switch (c.how) {
        case 0: EXPECT_TRUE(input->KeyPress(tvui::KeyEnter, 0)); break;
        case 1: EXPECT_TRUE(input->Press(300, 300, 0)); break;
        case 2: EXPECT_TRUE(input->KeyPress(tvui::KeyEscape, 0)); break;
        case 3: EXPECT_TRUE(input->Press(800, 597, 0)); break;
        }
        EXPECT_EQ(plugin->GetInstanceName(), c.applied ? "Bus A \xC3\x9C" "2" : "Bus A") << c.what;
        EXPECT_EQ(state.instanceEditOpen, c.open) << c.what;
        input->CloseAll();
        EXPECT_EQ(plugin->GetInstanceName(), c.applied ? "Bus A \xC3\x9C" "2" : "Bus A") << c.what;
    }
}

TEST_F(PopupInputTest, InstanceNamesKeepWithin60CharactersAnd63Bytes)
{
    struct Case {
        const char* what;
        std::string unit;
        int taken;  // characters that fit
    };
    const Case cases[] = {
        {"ASCII: 60 characters", "a", 60},
        {"two bytes: 31 characters (62 bytes)", "\xC3\xBC", 31},
        {"three bytes: 21 characters (63 bytes)", "\xE9\x9F\xB3", 21},
        {"four bytes: 15 characters (60 bytes)", "\xF0\x9F\x8E\xB5", 15},
    };
    for (const Case& c : cases) {
        plugin->SetInstanceName("");
        input->OpenInstanceEntry();
        type(repeat(c.unit, 70));
        EXPECT_EQ(state.instanceEdit, repeat(c.unit, c.taken)) << c.what;
        input->KeyPress(tvui::KeyEnter, 0);
        EXPECT_EQ(plugin->GetInstanceName(), repeat(c.unit, c.taken)) << c.what;
    }
    // A longer name from the bus is cut at a character boundary within 63 bytes when opened.
    plugin->SetInstanceName(repeat("\xC3\xBC", 31));
    input->OpenInstanceEntry();
    EXPECT_LE(state.instanceEdit.size(), 63u);
    EXPECT_TRUE(tvui::isValidUtf8(state.instanceEdit.data(), state.instanceEdit.size()));
}

// ---- source menu ----

TEST_F(PopupInputTest, SourceMenuChoiceIsOneUndoStepWithItsType)
{
    const std::vector<std::pair<std::string, std::string>> drawn = {{"id-kick", "Kick"}, {"id-bass", "Bass"}};
    const int band = 2;
    const int scType = BandParamIndex(band, kBandSCType);
    struct Case {
        const char* what;
        int row;
        double type;
        std::string source;
    };
    const Case cases[] = {
        {"DAW Sidechain", 1, 1.0, ""},
        {"an instance", 3, 0.0, "id-bass"},
        {"Off", 0, 0.0, ""},
    };
    for (const Case& c : cases) {
        const double typeBefore = Plain(scType);
        const std::string sourceBefore = port->BandSource(band);
        const int steps = session->History().Count();
        input->OpenSourceMenu(band);
        ASSERT_TRUE(input->SourceMenuOpen()) << c.what;
        input->SetDrawnSources(drawn);
        const zavui::SourceMenu menu = zavui::placeSourceMenu(state.sourceMenuX, state.sourceMenuY, 4);
        const float y = menu.panel.y + 4 + 22 * c.row + 11;
        EXPECT_TRUE(input->Motion(menu.panel.x + 40, y)) << c.what;
        EXPECT_EQ(state.sourceMenuHover, c.row) << c.what;
        EXPECT_TRUE(input->Press(menu.panel.x + 40, y, 0)) << c.what;
        EXPECT_FALSE(input->SourceMenuOpen()) << c.what;
        EXPECT_EQ(Plain(scType), c.type) << c.what;
        EXPECT_EQ(port->BandSource(band), c.source) << c.what;
        EXPECT_GT(session->History().Count(), steps) << c.what;
        // Its undo brings back type and source together.
        session->Undo();
        EXPECT_EQ(Plain(scType), typeBefore) << c.what;
        EXPECT_EQ(port->BandSource(band), sourceBefore) << c.what;
        session->Redo();
        EXPECT_EQ(port->BandSource(band), c.source) << c.what;
    }
}

TEST_F(PopupInputTest, SourceMenuResolvesAgainstTheListLastDrawnAndAnyPressClosesIt)
{
    const int band = 0;
    input->OpenSourceMenu(band);
    input->SetDrawnSources({{"id-a", "A"}, {"id-b", "B"}, {"id-c", "C"}});
    // Five rows drawn: placed up and left as drawn.
    const zavui::SourceMenu menu = zavui::placeSourceMenu(state.sourceMenuX, state.sourceMenuY, 5);
    EXPECT_EQ(menu.panel.x, 890.0f);
    EXPECT_EQ(menu.panel.y, 498.0f);
    input->Press(menu.panel.x + 40, menu.panel.y + 4 + 22 * 4 + 11, 0);
    EXPECT_EQ(port->BandSource(band), "id-c");
    struct Case {
        const char* what;
        float x, y;
        int button;
    };
    const Case cases[] = {
        {"outside, primary", 100, 100, 0},
        {"on a row, secondary", menu.panel.x + 40, menu.panel.y + 15, 1},
        {"outside, middle", 100, 100, 2},
    };
    for (const Case& c : cases) {
        input->OpenSourceMenu(band);
        input->SetDrawnSources({{"id-a", "A"}, {"id-b", "B"}, {"id-c", "C"}});
        const int steps = session->History().Count();
        EXPECT_TRUE(input->Press(c.x, c.y, c.button)) << c.what;
        EXPECT_FALSE(input->SourceMenuOpen()) << c.what;
        EXPECT_EQ(port->BandSource(band), "id-c") << c.what;
        EXPECT_EQ(session->History().Count(), steps) << c.what;
    }
    input->OpenSourceMenu(band);
    EXPECT_TRUE(input->Escape());
    EXPECT_FALSE(input->SourceMenuOpen());
}

// ---- modality ----

TEST_F(PopupInputTest, OpenPopupsTakeEveryButtonWheelAndMotion)
{
    using Open = void (*)(PopupInput&);
    struct Case {
        const char* what;
        Open open;
        bool motion;  // motion taken too
    };
    const Case cases[] = {
        {"browser", [](PopupInput& p) { p.OpenBrowser(); }, true},
        {"save dialog", [](PopupInput& p) { p.OpenSaveDialog(); }, true},
        {"instance entry", [](PopupInput& p) { p.OpenInstanceEntry(); }, false},
        {"source menu", [](PopupInput& p) { p.OpenSourceMenu(1); }, true},
    };
    for (int button = 0; button < 3; ++button) {
        EXPECT_FALSE(input->Press(600, 200, button));  // nothing open: the editor takes it
        for (const Case& c : cases) {
            c.open(*input);
            // A press on the graph area that no popup control covers.
            EXPECT_TRUE(input->Press(700, 450, button)) << c.what << " button " << button;
            input->CloseAll();
            c.open(*input);
            EXPECT_TRUE(input->Scroll(1)) << c.what;
            EXPECT_EQ(input->Motion(700, 450), c.motion) << c.what;
            input->CloseAll();
            EXPECT_FALSE(input->AnyOpen()) << c.what;
            EXPECT_FALSE(input->SourceMenuOpen()) << c.what;
        }
    }
    EXPECT_FALSE(input->Scroll(1));
    EXPECT_FALSE(input->Motion(700, 450));
    EXPECT_FALSE(input->KeyPress('a', 0));
    EXPECT_FALSE(input->KeyRelease());
    EXPECT_FALSE(input->Text("a"));
}

// A plug-in of either multiband edition with the popups' input over it.
template <class Plugin>
struct EditorOn {
    std::unique_ptr<Plugin> plugin;
    std::unique_ptr<RecordingPort<Plugin>> port;
    std::unique_ptr<tvkit::EditSession> session;
    PopupState state;
    std::unique_ptr<PopupInput> input;

    explicit EditorOn(std::unique_ptr<Plugin> p) : plugin(std::move(p))
    {
        port = std::make_unique<RecordingPort<Plugin>>(*plugin);
        session = std::make_unique<tvkit::EditSession>(*port, zavui::MultiBandEditionData());
        input = std::make_unique<PopupInput>(*session, *port, state);
    }
    ~EditorOn()
    {
        input.reset();
        session.reset();
        port.reset();
        plugin.reset();
    }
    tvkit::PresetAdapter& list() { return port->Presets(); }
    ZavJoxQelPresetManager& manager() { return *plugin->GetPresetManager(); }
    int indexOf(const std::string& name)
    {
        for (int i = 0; i < list().Size(); ++i)
            if (list().Name(i) == name)
                return i;
        return -1;
    }
    // SAVE as the user saves: the dialog's proposal taken with Enter; returns the proposal.
    std::string saveAsProposed()
    {
        input->OpenSaveDialog();
        const std::string proposed = state.saveName;
        input->KeyPress(tvui::KeyEnter, 0);
        return proposed;
    }
    // Opens the browser and presses preset index's row on its name, or on its delete mark and then
    // confirms with Enter.
    void pressRow(int index, bool deleteIt)
    {
        input->OpenBrowser();
        int row = -1;
        for (std::size_t i = 0; i < state.browserRows.size(); ++i)
            if (!state.browserRows[i].isCategory && state.browserRows[i].presetIndex == index)
                row = static_cast<int>(i);
        ASSERT_GE(row, 0) << "no row for preset " << index;
        const auto rowY = [&] { return tvkit::BrowserRowTop(zavui::kBrowser, state.browserRows, row, state.browserScroll) + 10; };
        while (rowY() > 560)
            input->Scroll(-1);
        input->Press(deleteIt ? 490 : 300, rowY(), 0);
        if (deleteIt) {
            ASSERT_EQ(state.open, PopupKind::DeleteConfirm);
            input->KeyPress(tvui::KeyEnter, 0);
        }
    }
};

// A project saved while the current preset's file was gone reopens with that preset's name, none
// current and marked modified, in a new instance and in one where another user preset is current;
// a rescan keeps it so, and SAVE then writes that name's own file and no other preset's. Then a
// chunk without a name (older builds) of an edited user preset whose index now names another
// preset: none current, through a rescan and through another save and restore.
template <class Plugin>
void expectVanishedPresetsComeBackWithTheProject(const std::function<std::unique_ptr<Plugin>()>& make,
                                                 const std::string& folder)
{
    for (const bool betaCurrent : {false, true}) {
        SCOPED_TRACE(betaCurrent ? "Beta current" : "new instance");
        std::filesystem::remove_all(folder);
        sbtest::writeFile(folder + "/Alpha.zavjoxpreset", presetText("Alpha", 2));
        sbtest::writeFile(folder + "/Beta.zavjoxpreset", presetText("Beta", 3));
        const std::string betaText = sbtest::readFile(folder + "/Beta.zavjoxpreset");

        EditorOn<Plugin> a(make());
        a.session->ChoosePreset(a.indexOf("Alpha"));
        ASSERT_EQ(a.plugin->GetParam(kBandCount)->Value(), 2.0);
        std::filesystem::remove(folder + "/Alpha.zavjoxpreset");
        a.list().Rescan();
        ASSERT_EQ(a.list().CurrentIndex(), -1);
        iplug::IByteChunk chunk;
        a.plugin->SerializeState(chunk);

        EditorOn<Plugin> b(make());
        if (betaCurrent)
            b.session->ChoosePreset(b.indexOf("Beta"));
        ASSERT_EQ(b.plugin->UnserializeState(chunk, 0), chunk.Size());
        for (const bool rescanned : {false, true}) {
            if (rescanned)
                b.list().Rescan();
            EXPECT_EQ(b.list().CurrentIndex(), -1) << rescanned;
            EXPECT_EQ(b.list().CurrentName(), "Alpha") << rescanned;
            EXPECT_TRUE(b.manager().modified) << rescanned;
            EXPECT_FALSE(b.list().CurrentIsFactory()) << rescanned;
        }
        EXPECT_EQ(b.saveAsProposed(), "Alpha");
        EXPECT_EQ(b.state.open, PopupKind::None);
        EXPECT_EQ(sbtest::readFile(folder + "/Beta.zavjoxpreset"), betaText);
        EXPECT_NE(sbtest::readFile(folder + "/Alpha.zavjoxpreset").find("\nbandCount=2\n"), std::string::npos);
        EXPECT_EQ(b.list().CurrentName(), "Alpha");
        EXPECT_FALSE(b.manager().modified);
    }

    std::filesystem::remove_all(folder);
    sbtest::writeFile(folder + "/Alpha.zavjoxpreset", presetText("Alpha", 2));
    sbtest::writeFile(folder + "/Beta.zavjoxpreset", presetText("Beta", 3));
    EditorOn<Plugin> a(make());
    a.session->ChoosePreset(a.indexOf("Alpha"));
    a.plugin->SendParameterValueFromUI(BandParamIndex(0, kBandThreshold), 0.25);
    iplug::IByteChunk chunk;
    a.plugin->SerializeState(chunk);
    const int nameSection = chunk.Size() - 8 - 5;  // the marker and "Alpha"
    ASSERT_TRUE(chunk.HasTagAt(nameSection, editions::kPresetNameMarker));
    chunk.Resize(nameSection);
    std::filesystem::remove(folder + "/Alpha.zavjoxpreset");  // Beta now has Alpha's index

    EditorOn<Plugin> b(make());
    ASSERT_EQ(b.plugin->UnserializeState(chunk, 0), chunk.Size());
    ASSERT_EQ(b.list().CurrentIndex(), -1);
    b.list().Rescan();
    EXPECT_EQ(b.list().CurrentIndex(), -1);
    EXPECT_TRUE(b.manager().modified);
    iplug::IByteChunk again;
    b.plugin->SerializeState(again);
    EditorOn<Plugin> c(make());
    c.session->ChoosePreset(c.indexOf("Beta"));
    ASSERT_EQ(c.plugin->UnserializeState(again, 0), again.Size());
    EXPECT_EQ(c.list().CurrentIndex(), -1);
    EXPECT_NE(c.list().CurrentName(), "Beta");
    EXPECT_TRUE(c.manager().modified);
}

// What a project stores of an instance outside its parameters includes the current preset. Each
// change the editor makes to it that moves no parameter (SAVE, DELETE of the current preset, choosing
// a preset of the same values) tells the host the project changed, once, in both editions; an action
// that changes nothing, or a recall that moves parameters (the host sees those edits), adds nothing.
template <class Plugin>
void expectPresetChangesToTellTheHost(const std::function<std::unique_ptr<Plugin>()>& make, const std::string& folder)
{
    std::filesystem::remove_all(folder);
    EditorOn<Plugin> e(make());
    tvtest::Handler handler;
    Steinberg::Vst::IEditController& controller = *e.plugin;
    ASSERT_EQ(controller.setComponentHandler(&handler), Steinberg::kResultOk);
    const std::string copy = "Init (Copy)";
    struct Step {
        const char* what;
        std::function<void()> act;
        bool moves;  // a parameter moves
        int dirties;
    };
    const Step steps[] = {
        {"SAVE of the unedited first preset as its copy", [&] { EXPECT_EQ(e.saveAsProposed(), copy); }, false, 1},
        {"SAVE of that copy under its own name again", [&] { EXPECT_EQ(e.saveAsProposed(), copy); }, false, 0},
        {"choosing the first preset, which holds the copy's values", [&] { e.pressRow(0, false); }, false, 1},
        {"choosing the copy", [&] { e.pressRow(e.indexOf(copy), false); }, false, 1},
        {"DELETE of the current copy, the first preset applied again", [&] { e.pressRow(e.indexOf(copy), true); }, false, 1},
        {"choosing a preset of other values", [&] { e.pressRow(1, false); }, true, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        iplug::IByteChunk before;
        e.plugin->SerializeParams(before);
        const int dirties = handler.dirties;
        step.act();
        iplug::IByteChunk after;
        e.plugin->SerializeParams(after);
        EXPECT_EQ(!before.IsEqual(after), step.moves);
        EXPECT_EQ(handler.dirties - dirties, step.dirties);
    }
    EXPECT_EQ(e.indexOf(copy), -1);
    controller.setComponentHandler(nullptr);
}

TEST_F(PopupInputTest, PresetChangesThatMoveNoParameterTellTheHostTheProjectChanged)
{
    {
        SCOPED_TRACE("ZavJoxQel");
        expectPresetChangesToTellTheHost<ZavJoxQelPlugin>(
            [&] { return std::make_unique<ZavJoxQelPlugin>(iplug::InstanceInfo{}, bus); }, folder());
    }
    SCOPED_TRACE("ZavJox");
    expectPresetChangesToTellTheHost<ZavJoxPlugin>(
        [] { return std::make_unique<ZavJoxPlugin>(iplug::InstanceInfo{}); }, home.presetFolder("ZavJox"));
}

// A user preset whose name holds a C1 character (the lists keep U+0080..U+009F) is proposed under
// its own name, and Enter updates its own file, in both editions.
template <class Plugin>
void expectC1NameProposedAndItsFileUpdated(const std::function<std::unique_ptr<Plugin>()>& make, const std::string& folder)
{
    const std::string name = "A\xC2\x85" "B";
    std::filesystem::remove_all(folder);
    sbtest::writeFile(folder + "/" + name + ".zavjoxpreset", presetText(name, 2));
    EditorOn<Plugin> e(make());
    e.session->ChoosePreset(e.indexOf(name));
    ASSERT_EQ(e.list().CurrentName(), name);
    e.plugin->SendParameterValueFromUI(kBandCount, e.plugin->GetParam(kBandCount)->ToNormalized(4));  // edited

    EXPECT_EQ(e.saveAsProposed(), name);
    EXPECT_EQ(e.state.open, PopupKind::None);
    const std::vector<std::pair<std::string, int>> want = {{name, 4}};
    EXPECT_EQ(presetFiles(folder), want);  // its own file updated, no new one
    EXPECT_EQ(e.list().CurrentName(), name);
    EXPECT_FALSE(e.manager().modified);
}

TEST_F(PopupInputTest, SaveProposesAUserPresetsOwnNameWithC1CharactersAndUpdatesItsFile)
{
    {
        SCOPED_TRACE("ZavJoxQel");
        expectC1NameProposedAndItsFileUpdated<ZavJoxQelPlugin>(
            [&] { return std::make_unique<ZavJoxQelPlugin>(iplug::InstanceInfo{}, bus); }, folder());
    }
    SCOPED_TRACE("ZavJox");
    expectC1NameProposedAndItsFileUpdated<ZavJoxPlugin>(
        [] { return std::make_unique<ZavJoxPlugin>(iplug::InstanceInfo{}); }, home.presetFolder("ZavJox"));
}

TEST_F(PopupInputTest, AVanishedPresetsNameComesBackWithTheProject)
{
    {
        SCOPED_TRACE("ZavJoxQel");
        expectVanishedPresetsComeBackWithTheProject<ZavJoxQelPlugin>(
            [&] { return std::make_unique<ZavJoxQelPlugin>(iplug::InstanceInfo{}, bus); }, folder());
    }
    SCOPED_TRACE("ZavJox");
    expectVanishedPresetsComeBackWithTheProject<ZavJoxPlugin>(
        [] { return std::make_unique<ZavJoxPlugin>(iplug::InstanceInfo{}); }, home.presetFolder("ZavJox"));
}

} // namespace
