// The multiband popups without a screen: the cell table (inside the canvas and their panels, edges
// included), the topmost-first and modal hit test, browser rows and the scroll clamp, name repair
// and the " (Copy)" proposal at 64 characters, and the caret-keeping scroll of a text field.
#include "multiband/editor/BuildDrawState.h"
#include "multiband/editor/PopupLayout.h"
#include "multiband/editor/PopupState.h"
#include "framework/TvUtf8.h"
#include "tests/multiband_editor/OverviewScenes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace zavui;

// A draw state with every popup cell present (each dialog with a message).
ZavDrawState allOpen(const std::vector<tvkit::BrowserRow>& rows)
{
    // The state keeps only the address of rows, so the caller's vector must outlive the returned
    // draw state, as it does in each test below.
    ZavDrawState ds;
    ds.browserOpen = ds.saveDialogOpen = ds.deleteConfirmOpen = ds.instanceEditOpen = true;
    ds.browserRows = &rows;
    ds.popupCount = static_cast<int>(rows.size());
    // Both messages are non-empty, which makes the message cells present and grows the save and
    // delete panels to make room for them.
    ds.saveMessage = "Could not save";
    ds.deleteMessage = "Could not delete";
    return ds;
}

// Containment includes the edges: an inner rect whose right or bottom edge equals the outer one's
// still counts, e.g. {0,0,10,10} lies within {0,0,10,10}.
bool within(const Rect& inner, const Rect& outer)
{
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.w <= outer.x + outer.w &&
           inner.y + inner.h <= outer.y + outer.h;
}

TEST(PopupLayout, CellsLieInsideTheCanvasAndInsideTheirPanel)
{
    const std::vector<tvkit::BrowserRow> rows = zavtest::browserRows();
    const ZavDrawState ds = allOpen(rows);
    const Rect canvas{0, 0, kCanvasWidth, kCanvasHeight};
    // With every popup open and both messages set, each cell in the table must be present, so a
    // missing one stops the loop instead of measuring an absent rect.
    for (const PopupCell& c : kPopupCells) {
        ASSERT_TRUE(popupCellPresent(c, ds)) << c.id;
        const Rect r = popupCellRect(c, ds);
        EXPECT_TRUE(within(r, canvas)) << c.id;
        // Integer division drops the units digit, e.g. cell 23 belongs to panel 20; a panel's own
        // id maps to itself and is only checked against the canvas.
        const int panel = c.id / 10 * 10;  // cells of a popup share its tens
        if (panel != c.id) {
            EXPECT_TRUE(within(r, popupRect(panel, ds))) << c.id << " outside " << panel;
        }
    }
    // Message rows sit below the buttons, inside the panel grown for them.
    EXPECT_GT(popupRect(popup::kSaveMessage, ds).y, popupRect(popup::kSaveOk, ds).y + 22);
    EXPECT_GT(popupRect(popup::kDeleteMessage, ds).y, popupRect(popup::kDeleteOk, ds).y + 22);
    // A copy with both messages emptied gives the base layout to compare the grown panel against.
    ZavDrawState quiet = ds;
    quiet.saveMessage.clear();
    quiet.deleteMessage.clear();
    EXPECT_EQ(popupRect(popup::kSavePanel, quiet).h, 100.0f);
    EXPECT_EQ(popupRect(popup::kSavePanel, ds).h, 100.0f + kMessageRoom);
    // With no save message the message cell drops out of the table, so a draw pass would skip it.
    EXPECT_FALSE(popupCellPresent(*findPopupCell(popup::kSaveMessage), quiet));
}

TEST(PopupLayout, HitTestIsTopmostFirstModalAndIncludesEdges)
{
    const std::vector<tvkit::BrowserRow> rows = zavtest::browserRows();
    ZavDrawState ds = allOpen(rows);
    // Cleared messages keep the panels at their base height, which the expected coordinates below
    // assume.
    ds.saveMessage.clear();
    ds.deleteMessage.clear();
    struct Case {
        const char* what;
        bool instance, del, save, browser;
        float x, y;
        PopupKind popup;
        int id;
    };
    const PopupKind None = PopupKind::None, B = PopupKind::Browser, S = PopupKind::SaveDialog,
                    D = PopupKind::DeleteConfirm;
    // Each case opens some popups and gives a point; -1 means the topmost popup's panel was hit
    // between cells, kOutside means the point missed the topmost popup, and the entry field wins
    // over every other popup while reporting no popup kind.
    const Case cases[] = {
        {"nothing open: the overview takes it", false, false, false, false, 300, 100, None, -1},
        {"entry over everything, inside", true, true, true, true, 777, 580, None, popup::kInstanceEntry},
        {"entry right-bottom edge", true, false, false, false, 985, 614, None, popup::kInstanceEntry},
        {"entry: a point just outside", true, false, false, false, 985.5f, 600, None, popup::kOutside},
        {"entry: its old wider hit area is outside", true, false, false, false, 1020, 600, None, popup::kOutside},
        {"delete over save and browser", false, true, true, true, 460, 340, D, popup::kDeleteOk},
        {"delete: Cancel right edge", false, true, false, false, 593, 353, D, popup::kDeleteCancel},
        {"delete: on the panel between buttons", false, true, false, false, 525, 340, D, -1},
        {"delete: a browser row under it is not hit", false, true, false, true, 300, 100, D, popup::kOutside},
        {"save: OK left-top corner", false, false, true, true, 457, 336, S, popup::kSaveOk},
        {"save: OK right edge", false, false, true, false, 517, 350, S, popup::kSaveOk},
        {"save: one past OK", false, false, true, false, 518, 350, S, -1},
        {"save: the field", false, false, true, false, 649, 326, S, popup::kSaveField},
        {"save: outside", false, false, true, false, 100, 100, S, popup::kOutside},
        {"browser: inside", false, false, false, true, 300, 100, B, popup::kBrowserPanel},
        {"browser: right edge", false, false, false, true, 512, 100, B, popup::kBrowserPanel},
        {"browser: outside", false, false, false, true, 513, 100, B, popup::kOutside},
    };
    // Every case writes all four open flags, so no case inherits the previous one's popups.
    for (const Case& c : cases) {
        ds.instanceEditOpen = c.instance;
        ds.deleteConfirmOpen = c.del;
        ds.saveDialogOpen = c.save;
        ds.browserOpen = c.browser;
        const PopupHit hit = hitTestPopups(ds, c.x, c.y);
        EXPECT_EQ(hit.instanceEntry, c.instance) << c.what;
        EXPECT_EQ(hit.popup, c.popup) << c.what;
        EXPECT_EQ(hit.id, c.id) << c.what;
    }
}

TEST(PopupLayout, BrowserRowsAndTheDeleteMark)
{
    const std::vector<tvkit::BrowserRow> rows = zavtest::browserRows();
    const int n = static_cast<int>(rows.size());
    ZavDrawState ds = allOpen(rows);
    ds.instanceEditOpen = ds.saveDialogOpen = ds.deleteConfirmOpen = false;
    // Six categories and 40 presets: 4 + 96 + 800 units of content.
    EXPECT_EQ(tvkit::BrowserContentHeight(kBrowser, rows), 900.0f);
    // The browser shows 530 of the 900 units of content, so the scroll can reach at most 900 - 530
    // = 370, the end checked below.
    EXPECT_EQ(tvkit::BrowserShownHeight(kBrowser, tvkit::BrowserContentHeight(kBrowser, rows)), 530.0f);
    // Row 0 is a category (44..59), row 1 the first preset (60..79).
    struct Case {
        float scroll, x, y;
        int row;
        bool mark;
    };
    // Counted back from the last row, since user presets come after the factory ones.
    const int user = n - 5;  // the second user preset row
    // Scrolled to the end.
    const float end = tvkit::BrowserClampScroll(kBrowser, rows, 1e9f);
    // Ten units below the row's top puts the point well inside that row at the end scroll.
    const float userY = tvkit::BrowserRowTop(kBrowser, rows, user, end) + 10;
    ASSERT_EQ(end, 370.0f);
    // Scrolling by 20 moves row 1 from 60..79 to 40..59, and the part above 44 is cut off, so y 44
    // hits it; the mark spans x 482 to at least 490, and 481 misses it.
    const Case cases[] = {
        {0, 300, 44, -1, false},         {0, 300, 59.5f, -1, false},         {0, 300, 60, 1, false},  // a category row is no row
        {0, 490, 70, 1, false},          // a factory row has no mark
        {0, 300, 43, -1, false},         // above the first row, inside the panel
        {20, 300, 44, 1, false},         // scrolled: the first preset row reaches up to the top
        {end, 490, userY, user, true}, {end, 481, userY, user, false}, {end, 482, userY, user, true},
    };
    for (const Case& c : cases) {
        bool mark = false;
        // The mark flag is an out-parameter, reset before each call so a stale true cannot pass.
        EXPECT_EQ(tvkit::BrowserRowAt(kBrowser, rows, c.scroll, c.x, c.y, &mark), c.row) << c.scroll << "," << c.y;
        EXPECT_EQ(mark, c.mark) << c.scroll << "," << c.x;
    }
    // Below the panel nothing is a row, even with rows there.
    EXPECT_EQ(tvkit::BrowserRowAt(kBrowser, rows, 0, 300, 573, nullptr), -1);
    // Going through hitTestPopups with the draw state's scroll must report the same row and mark
    // as the direct browser call.
    ds.browserScroll = end;
    const PopupHit hit = hitTestPopups(ds, 490, userY);
    EXPECT_EQ(hit.row, user);
    EXPECT_TRUE(hit.deleteMark);
}

TEST(PopupLayout, BrowserScrollIsClampedToTheContent)
{
    const std::vector<tvkit::BrowserRow> many = zavtest::browserRows();      // 900 units: up to 370
    // Five rows fit in the shown height, so their only valid scroll is 0.
    const std::vector<tvkit::BrowserRow> few(std::begin(many), std::begin(many) + 5);  // fits
    struct Case {
        const std::vector<tvkit::BrowserRow>* rows;
        float scroll, want;
    };
    // Negative scrolls clamp to 0 and scrolls past 370 clamp to 370; a NaN scroll also gives 0,
    // and content that fits allows no scroll at all.
    const Case cases[] = {
        {&many, 0, 0},     {&many, -20, 0},    {&many, 100, 100}, {&many, 370, 370},
        {&many, 371, 370}, {&many, 1e9f, 370}, {&few, 20, 0},     {&few, -5, 0},
        {&many, std::nanf(""), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tvkit::BrowserClampScroll(kBrowser, *c.rows, c.scroll), c.want) << c.scroll;
    // The draw state never carries a scroll past the content.
    PopupState p;
    p.open = PopupKind::Browser;
    p.browserRows = many;
    p.browserScroll = 5000;
    ZavDrawState ds;
    // Filling the draw state clamps the popup's 5000 to the content's end of 370.
    fillPopupFields(ds, p, 0);
    EXPECT_EQ(ds.browserScroll, 370.0f);
}

// Characters in s (well-formed UTF-8 expected).
size_t chars(const std::string& s)
{
    // Counts code points rather than bytes, so the limits below are checked in characters.
    return tvui::utf8CharCount(s.data(), s.size());
}

TEST(PopupNames, RepairAndCutAtACharacterBoundary)
{
    const std::string a64(64, 'a');
    std::string umlauts;  // 64 two-byte characters
    for (int i = 0; i < 64; ++i)
        umlauts += "\xC3\xBC";
    std::string cjk;  // 65 three-byte characters
    for (int i = 0; i < 65; ++i)
        cjk += "\xE9\x9F\xB3";
    struct Case {
        const char* what;
        std::string raw;
        int max;
        std::string want;
    };
    // Limits count characters: 64 umlauts, 128 bytes, are kept whole, and 65 three-byte characters
    // are cut to 192 bytes. Invalid bytes become the three-byte replacement character, control
    // characters vanish, and the 60 limit cuts the same 64 a's shorter.
    const Case cases[] = {
        {"plain", "Glue", 64, "Glue"},
        {"64 ASCII kept", a64, 64, a64},
        {"65th ASCII cut", a64 + "b", 64, a64},
        {"64 two-byte characters kept whole (128 bytes)", umlauts, 64, umlauts},
        {"65 three-byte characters cut to 64", cjk, 64, cjk.substr(0, 64 * 3)},
        {"a lone continuation byte repaired", "Bad\x80name", 64, "Bad\xEF\xBF\xBDname"},
        {"a truncated sequence at the end repaired", "Cut\xE9\x9F", 64, "Cut\xEF\xBF\xBD"},
        {"control characters dropped", "Tab\there\nnow", 64, "Tabherenow"},
        {"instance limit 60", a64, 60, std::string(60, 'a')},
    };
    // Every result must be valid UTF-8 and no longer than the limit in characters, whatever the
    // raw input was.
    for (const Case& c : cases) {
        const std::string got = cleanName(c.raw, c.max);
        EXPECT_EQ(got, c.want) << c.what;
        EXPECT_TRUE(tvui::isValidUtf8(got.data(), got.size())) << c.what;
        EXPECT_LE(chars(got), static_cast<size_t>(c.max)) << c.what;
    }
}

TEST(PopupNames, SaveProposalKeepsCopyWholeWithin64Characters)
{
    std::string umlauts60;
    for (int i = 0; i < 60; ++i)
        umlauts60 += "\xC3\xBC";
    struct Case {
        const char* what;
        std::string name;
        bool valid, factory;
        std::string want;
    };
    // " (Copy)" is seven characters, so a factory name keeps at most 57 and the whole proposal
    // stays at 64. An invalid current preset proposes an Init copy, and a user name is only
    // repaired and cut, which drops both the trailing bad byte and the extra u's.
    const Case cases[] = {
        {"user preset: its own name", "My Glue", true, false, "My Glue"},
        {"factory preset: a copy", "Glue", true, true, "Glue (Copy)"},
        {"no current preset", "whatever", false, false, "Init (Copy)"},
        {"57 characters and the copy mark make 64", std::string(57, 'x'), true, true, std::string(57, 'x') + " (Copy)"},
        {"a longer factory name is shortened for the mark", std::string(64, 'x'), true, true,
         std::string(57, 'x') + " (Copy)"},
        {"multi-byte name shortened at a character", umlauts60, true, true, umlauts60.substr(0, 57 * 2) + " (Copy)"},
        {"a user name read from a file: repaired and cut", std::string(70, 'u') + "\xFF", true, false,
         std::string(64, 'u')},
    };
    for (const Case& c : cases) {
        // The check is on characters, so a multi-byte name may exceed 64 bytes.
        const std::string got = proposedSaveName(c.name, c.valid, c.factory);
        EXPECT_EQ(got, c.want) << c.what;
        EXPECT_LE(chars(got), 64u) << c.what;
    }
}

TEST(PopupDrawState, ShownChangesRedrawIdleAndHiddenOnesDoNot)
{
    // One base state per kind of popup, each with enough content that a visible change alters what
    // is drawn.
    PopupState browser;
    browser.open = PopupKind::Browser;
    browser.browserRows = zavtest::browserRows();
    PopupState save;
    save.open = PopupKind::SaveDialog;
    save.saveName = "Glue";
    save.saveCaret = 4;
    PopupState del;
    del.open = PopupKind::DeleteConfirm;
    del.deletePresetName = "Glue";
    PopupState entry;
    entry.instanceEditOpen = true;
    entry.instanceEdit = "Bus";
    entry.instanceCaret = 3;
    // Fills a fresh draw state from the popup state at time t and reduces it to a signal; equal
    // signals mean no redraw is needed.
    auto signal = [](const PopupState& p, double t = 0.25) {
        ZavDrawState ds;
        fillPopupFields(ds, p, t);
        return drawStateSignal(ds, 1.0f);
    };
    struct Case {
        const char* what;
        const PopupState* base;
        std::function<void(PopupState&)> change;
        bool redraws;
    };
    // Changes to fields the open popup shows must alter the signal. Edits to fields of a closed
    // popup, such as the save name while the browser is open, must leave it unchanged.
    const Case cases[] = {
        {"browser hover", &browser, [](PopupState& p) { p.browserHover = 3; }, true},
        {"browser scroll by a unit", &browser, [](PopupState& p) { p.browserScroll = 1; }, true},
        {"a row renamed by a rescan", &browser, [](PopupState& p) { p.browserRows[2].label = "New"; }, true},
        {"browser closed", &browser, [](PopupState& p) { p.open = PopupKind::None; }, true},
        {"save name typed", &save, [](PopupState& p) { p.saveName += "x"; }, true},
        {"save caret moved", &save, [](PopupState& p) { p.saveCaret = 2; }, true},
        {"save hover", &save, [](PopupState& p) { p.saveHover = 1; }, true},
        {"save failure message", &save, [](PopupState& p) { p.saveMessage = "Failed"; }, true},
        {"delete name", &del, [](PopupState& p) { p.deletePresetName = "Other"; }, true},
        {"delete hover", &del, [](PopupState& p) { p.deleteHover = 1; }, true},
        {"delete failure message", &del, [](PopupState& p) { p.deleteMessage = "Failed"; }, true},
        {"instance text typed", &entry, [](PopupState& p) { p.instanceEdit += "s"; }, true},
        {"instance caret moved", &entry, [](PopupState& p) { p.instanceCaret = 0; }, true},
        {"nothing changed", &browser, [](PopupState&) {}, false},
        {"a closed dialog's name", &browser, [](PopupState& p) { p.saveName = "Hidden"; }, false},
        {"a closed browser's scroll", &save, [](PopupState& p) { p.browserScroll = 40; }, false},
    };
    for (const Case& c : cases) {
        // Each case edits a copy, so the base states stay untouched for later cases.
        PopupState changed = *c.base;
        c.change(changed);
        EXPECT_EQ(signal(changed) != signal(*c.base), c.redraws) << c.what;
    }
    // The save caret's blink redraws twice a second; within a half second nothing changes.
    EXPECT_EQ(signal(save, 10.1), signal(save, 10.4));
    EXPECT_NE(signal(save, 10.4), signal(save, 10.6));
    // The browser has no caret, so time alone never changes its signal.
    EXPECT_EQ(signal(browser, 10.4), signal(browser, 10.6));
}

} // namespace
