// The editors' text pieces without a screen: decimal text, the entry box, the save dialog's
// name, the caret over multi-byte text, the rename box and the cut at a character boundary.
#include <gtest/gtest.h>

#include "editorkit/TextFields.h"
#include "framework/TvUtf8.h"
#include "platform/TvWindow.h"
#include "tests/singleband/TestSupport.h"

#include <string>
#include <vector>

namespace {

using namespace tvkit;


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
    e.Open(2, 2, 4.0, 1, 0, 0);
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
    SaveDialog d{48, 48};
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
    EXPECT_LE(d.name.Text().size(), d.maxBytes);
    EXPECT_GE(d.name.Text().size(), d.maxBytes - 2);
}

// A factory preset's copy is numbered past the user presets' names and its mark is never cut; the
// name before it is cut at a character so that the whole keeps within the limits. A user preset's
// own name is proposed whole, also where typing stops earlier.
TEST(SaveDialogName, ProposesTheFirstFreeCopyWithinTheLimits)
{
    const std::string w60(60, 'W');
    const std::string u10 = "\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC";
    std::vector<std::string> copies = {"X (Copy)"};
    std::vector<std::string> longCopies = {w60.substr(0, 57) + " (Copy)"};
    for (int k = 2; k <= 9; ++k) {
        copies.push_back("X (Copy " + std::to_string(k) + ")");
        longCopies.push_back(w60.substr(0, 55) + " (Copy " + std::to_string(k) + ")");
    }
    struct Case {
        const char* what;
        std::string name;
        bool factory;
        std::vector<std::string> userNames;
        std::size_t maxChars, maxBytes;
        std::string want;
    };
    const Case cases[] = {
        {"a user preset keeps its own name", "X (Copy)", false, copies, 64, 256, "X (Copy)"},
        {"the first copy", "X", true, {"X", "x (Copy)", "X (Copy)x"}, 64, 256, "X (Copy)"},
        {"a gap is filled first", "X", true, {"X (Copy)", "X (Copy 3)"}, 64, 256, "X (Copy 2)"},
        {"the tenth copy", "X", true, copies, 64, 256, "X (Copy 10)"},
        {"the tenth copy of a long name is cut further", w60, true, longCopies, 64, 256, w60.substr(0, 54) + " (Copy 10)"},
        {"cut by bytes at a character", u10, true, {}, 64, 20, u10.substr(0, 12) + " (Copy)"},
        {"cut by bytes, copy taken", u10, true, {u10.substr(0, 12) + " (Copy)"}, 64, 20, u10.substr(0, 10) + " (Copy 2)"},
        {"no room for the mark", "X", true, {}, 6, 256, ""},
        // The lists' own name rule: C1 characters stay, control codes (below 32, and 127) go.
        {"a user preset keeps its C1 characters", "A\xC2\x85" "B", false, {}, 64, 256, "A\xC2\x85" "B"},
        {"a copy keeps them too", "\xC2\x80X\xC2\x9F", true, {}, 64, 256, "\xC2\x80X\xC2\x9F (Copy)"},
        {"control codes go", "A\x01\x1F\x7F" "B", false, {}, 64, 256, "AB"},
    };
    for (const Case& c : cases) {
        const std::string got = ProposedSaveName(c.name, c.factory, c.userNames, c.maxChars, c.maxBytes);
        EXPECT_EQ(got, c.want) << c.what;
        EXPECT_TRUE(tvui::isValidUtf8(got.data(), got.size())) << c.what;
    }

    SaveDialog d{48, 48};
    const std::string long64(64, 'N');
    d.Open(long64, false);
    EXPECT_EQ(d.name.Text(), long64);
    d.Type("x");
    EXPECT_EQ(d.name.Text(), long64);
    d.Open(w60, true, longCopies);
    EXPECT_EQ(d.name.Text(), w60.substr(0, 54) + " (Copy 10)");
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

TEST(TextFieldScroll, KeepsTheCaretInsideTheField)
{
    // 10 units per character (counted in characters, so multi-byte text measures like the font would).
    const MeasureText measure = [](const char* t, std::size_t n) {
        return 10.0f * static_cast<float>(tvui::utf8CharCount(t, n));
    };
    const std::string longText(30, 'x');                   // 300 units
    const std::string wide = std::string(20, 'a') + "\xc3\xa9\xc3\xa9";  // 22 characters, 24 bytes
    struct Case {
        const std::string* text;
        std::size_t caretByte;
        float width;
        float scroll;
    };
    const Case cases[] = {
        {&longText, 0, 100, 0},     // caret at the start: no scroll
        {&longText, 10, 100, 0},    // caret just at the right edge
        {&longText, 11, 100, 10},   // one past it: the text moves one character left
        {&longText, 30, 100, 200},  // caret at the end of long text: it sits at the right edge
        {&longText, 99, 100, 200},  // a caret past the end counts as the end
        {&wide, 24, 100, 120},      // multi-byte characters measured whole
        {&longText, 5, 0, 50},      // no room at all: the caret still is the right edge
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(TextScrollOffset(*c.text, c.caretByte, c.width, measure), c.scroll) << c.caretByte;
}

} // namespace

// Names cut to a width: whole characters (a multi-byte character is never split), trailing spaces
// dropped before the ellipsis, and the modified mark kept whatever the width. Each character
// measures one unit here (the editors measure with their loaded font).
TEST(FittedNames, CutWholeCharactersBeforeAnEllipsisAndKeepTheModifiedMark)
{
    const tvkit::MeasureText chars = [](const char* text, std::size_t bytes) {
        float n = 0;
        for (std::size_t i = 0; i < bytes; ++i)
            n += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        return n;
    };
    const std::string e = tvkit::kEllipsis;
    const struct {
        std::string text;
        float width;
        std::string fitted;
    } cases[] = {
        {"Short", 5, "Short"},
        {"Shorter", 5, "Shor" + e},
        {"Ab cd", 4, "Ab" + e},                                   // "Ab " + ellipsis: the space goes
        {"\u0428\u0428\u0428\u0428", 3, "\u0428\u0428" + e},      // two-byte characters stay whole
        {"WW", 0.5f, ""},                                         // not even the ellipsis fits
    };
    for (const auto& c : cases)
        EXPECT_EQ(tvkit::FitText(c.text, c.width, chars), c.fitted) << c.text << " in " << c.width;
    EXPECT_EQ(tvkit::ShownPresetName("Vocal De-ess + Body (Copy)", true, 10, chars), "* Vocal D" + e);
    EXPECT_EQ(tvkit::ShownPresetName("Vocal", true, 3, chars), "* " + e);
    EXPECT_EQ(tvkit::ShownPresetName("Vocal", false, 5, chars), "Vocal");
}
