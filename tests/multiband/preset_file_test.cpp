/*
 * Checks the text preset format written by FormatPresetFile and read by ParsePresetFile. The
 * format is a comment header followed by key=value lines for name, category, band count,
 * crossovers, each band parameter as B<band>_<name>, and the three global switches. A round trip,
 * a comma-locale run and a table of malformed inputs pin down how parsing handles missing names,
 * clamping, odd keys, duplicates, bad numbers, line endings and control characters.
 * ParsePresetFile returns whether a nonempty name was found, and the tests check the filled fields
 * either way.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <functional>
#include <string>

#include "multiband/core/ZavJoxPreset.h"

using namespace zavcore;

namespace {
// Counts line feeds only, so a last line without one is not counted.
int CountLines(const std::string& s) {
    int n = 0;
    for (char c : s) n += c == '\n';
    return n;
}
} // namespace

TEST(MultiBandPresetFile, RoundTripWritesAllKeysAndReadsThemBack) {
    ZavJoxPreset p;
    p.category = "Drums";
    p.bandCount = 5;
    // 0.3 and 19999 show that crossovers are written and read back as given, without reordering or
    // clamping.
    const double xo[5] = {55.5, 300, 1234, 0.3, 19999};
    for (int i = 0; i < 5; ++i) p.crossover[i] = xo[i];
    for (int b = 0; b < kNumBands; ++b)
        for (int k = 0; k < kNumBandParams; ++k) p.band[b][k] = b * 100 + k + 0.25;
    p.globalAutoMakeup = true;
    p.globalMidSide = true;

    const std::string text = FormatPresetFile(p, "Kick: Tight/Punch", "ZavJox");
    // 156 lines are the header, name, category and band count, 5 crossovers, 6 bands of 24
    // parameters and 3 globals: 4 + 5 + 144 + 3.
    EXPECT_EQ(CountLines(text), 156);
    EXPECT_EQ(text.rfind("# ZavJox Preset v1\nname=Kick: Tight/Punch\ncategory=Drums\nbandCount=5\ncrossover0=55.5\n", 0),
              0u);
    EXPECT_NE(text.find("\nB0_CompType=0.25\n"), std::string::npos);
    EXPECT_NE(text.find("\nB5_CompEnabled=523.25\n"), std::string::npos);
    EXPECT_NE(text.find("\nglobalAutoMakeup=1\nglobalMasterMode=0\nglobalMidSide=1\n"), std::string::npos);

    ZavJoxPreset q;
    ASSERT_TRUE(ParsePresetFile(text, q));
    EXPECT_EQ(q.name, "Kick: Tight/Punch");
    EXPECT_EQ(q.category, "Drums");
    // A parsed preset is never marked as a factory preset.
    EXPECT_EQ(q.isFactory, 0);
    EXPECT_EQ(q.bandCount, 5);
    for (int i = 0; i < 5; ++i) EXPECT_DOUBLE_EQ(q.crossover[i], xo[i]);
    for (int b = 0; b < kNumBands; ++b)
        for (int k = 0; k < kNumBandParams; ++k) EXPECT_DOUBLE_EQ(q.band[b][k], p.band[b][k]);
    EXPECT_TRUE(q.globalAutoMakeup);
    EXPECT_FALSE(q.globalMasterMode);
    EXPECT_TRUE(q.globalMidSide);
}

TEST(MultiBandPresetFile, NumbersUseTheStreamNotationWhateverTheLocale) {
    // The current numeric locale is saved so it can be restored at the end.
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = old ? old : "C";
    // If this locale is not installed, setlocale fails and the test runs in the locale it already
    // had.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");  // a comma locale where one is installed
    ZavJoxPreset p;
    const double values[] = {80, 10000, 0.3, -20, 2.5, 0.00001, 1234567, 1.0 / 3};
    // Numbers follow the default stream form with 6 significant digits and a dot. For example,
    // 1234567 becomes 1.23457e+06 and 1/3 becomes 0.333333.
    const char* texts[] = {"80", "10000", "0.3", "-20", "2.5", "1e-05", "1.23457e+06", "0.333333"};
    for (int i = 0; i < 8; ++i) p.band[0][i] = values[i];
    const std::string text = FormatPresetFile(p, "n", "ZavJox");
    for (int i = 0; i < 8; ++i)
        EXPECT_NE(text.find(std::string("B0_") + bandParamNames[i] + "=" + texts[i] + "\n"), std::string::npos)
            << texts[i];
    ZavJoxPreset q;
    // The dot in "2.5" still parses while the comma locale is active.
    ASSERT_TRUE(ParsePresetFile("name=n\nB0_Ratio=2.5\n", q));
    EXPECT_DOUBLE_EQ(q.band[0][kBandRatio], 2.5);
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(MultiBandPresetFile, ParsingCases) {
    struct Case {
        const char* what;
        std::string text;
        bool named;
        std::function<void(const ZavJoxPreset&)> check;
    };
    // A default preset whose crossovers serve as the expected values when keys are ignored.
    const ZavJoxPreset d;
    const Case cases[] = {
        {"comment and name only: defaults, category User", "# c\nname=X\n", true,
         [&](const ZavJoxPreset& p) {
             EXPECT_EQ(p.name, "X");
             EXPECT_EQ(p.category, "User");
             EXPECT_EQ(p.bandCount, 1);
             // Bands the file never mentions keep kPresetBandDefaults.
             for (int k = 0; k < kNumBandParams; ++k) EXPECT_EQ(p.band[3][k], kPresetBandDefaults[k]);
         }},
        {"no name is dropped", "category=A\nbandCount=3\n", false, nullptr},
        {"empty name is dropped", "name=\n", false, nullptr},
        {"band count clamps high", "name=a\nbandCount=9\n", true, [](auto& p) { EXPECT_EQ(p.bandCount, 6); }},
        {"band count unreadable", "name=a\nbandCount=abc\n", true, [](auto& p) { EXPECT_EQ(p.bandCount, 1); }},
        {"band count negative", "name=a\nbandCount=-4\n", true, [](auto& p) { EXPECT_EQ(p.bandCount, 1); }},
        {"crossover not clamped", "name=a\ncrossover1=30000\n", true,
         [](auto& p) { EXPECT_EQ(p.crossover[1], 30000); }},
        {"band 6 does not exist in files", "name=a\nB6_Ratio=2\n", true,
         [&](auto& p) { for (auto& b : p.band) EXPECT_EQ(b[kBandRatio], 4); }},
        {"negative band, padded band and bad crossover keys are ignored",
         "name=a\nB-1_Ratio=2\nB 00_Ratio=2\nB00_Ratio=2\nB0_Ratio =2\nB0_RatioX=2\ncrossover5=7\ncrossover-1=7\n"
         "crossover01=7\ncrossover=7\n",
         true,
         [&](auto& p) {
             // 4 is the default ratio, so none of the malformed keys reached any band.
             for (auto& b : p.band) EXPECT_EQ(b[kBandRatio], 4);
             for (int i = 0; i < 5; ++i) EXPECT_EQ(p.crossover[i], d.crossover[i]);
         }},
        {"blanks around = make another key", "name = Bass\nname=N\n", true,
         [](auto& p) { EXPECT_EQ(p.name, "N"); }},
        {"last duplicate wins, text after a number ignored", "name=a\nB2_Knee=10\nB2_Knee=33.5dB\n", true,
         [](auto& p) { EXPECT_EQ(p.band[2][kBandKnee], 33.5); }},
        {"malformed number reads 0", "name=a\nB1_Threshold=loud\n", true,
         [](auto& p) { EXPECT_EQ(p.band[1][kBandThreshold], 0); }},
        {"non-finite numbers keep the default", "name=a\nB1_Threshold=nan\nB2_Ratio=inf\ncrossover2=-inf\nB3_Wet=1e999\n",
         true,
         [&](auto& p) {
             // The defaults stay: -20, 4, 1000 and 100. 1e999 overflows to infinity and is treated
             // like the other non-finite values.
             EXPECT_EQ(p.band[1][kBandThreshold], -20);
             EXPECT_EQ(p.band[2][kBandRatio], 4);
             EXPECT_EQ(p.crossover[2], 1000);
             EXPECT_EQ(p.band[3][kBandWet], 100);
         }},
        {"CRLF lines and control characters in names", "name=Bass\r\ncategory=Lo\tw\r\nB0_Ratio=3\r\n", true,
         [](auto& p) {
             // The trailing carriage returns are dropped, and the tab inside the category is
             // removed, leaving "Low".
             EXPECT_EQ(p.name, "Bass");
             EXPECT_EQ(p.category, "Low");
             EXPECT_EQ(p.band[0][kBandRatio], 3);
         }},
        {"last line without line feed", "name=a\nglobalMasterMode=2", true,
         [](auto& p) { EXPECT_TRUE(p.globalMasterMode); }},
        {"line without = is ignored", "name=a\ngarbage\nglobalMidSide=0\n", true,
         [](auto& p) { EXPECT_FALSE(p.globalMidSide); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZavJoxPreset p;
        // When the text has no name, only the return value and any given check are tested.
        EXPECT_EQ(ParsePresetFile(c.text, p), c.named);
        if (c.check) c.check(p);
    }
}

// Line breaks in the name or category are removed on writing, so neither can add a line of its
// own.
TEST(MultiBandPresetFile, NameWithLineBreakCannotAddLines) {
    ZavJoxPreset p;
    p.category = "A\nbandCount=6";
    const std::string text = FormatPresetFile(p, "X\nbandCount=6", "ZavJox");
    // Still 156 lines, the same as a preset with plain names.
    EXPECT_EQ(CountLines(text), 156);
    ZavJoxPreset q;
    ASSERT_TRUE(ParsePresetFile(text, q));
    // The injected text becomes part of the name, and the band count keeps its default of 1.
    EXPECT_EQ(q.name, "XbandCount=6");
    EXPECT_EQ(q.bandCount, 1);
}
