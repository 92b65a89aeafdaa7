// Single-band preset records, preset files and the preset list.
#include "singleband/core/PresetManager.h"
#include "framework/AppFiles.h"
#include "tests/singleband/TestSupport.h"
#include "tests/support/HostileNames.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>

// Lets a test make rename(2) fail; every other call goes to the kernel.
static std::atomic<bool> gFailRename{false};
// Replaces the C library's rename for the whole test binary, so the code under test reaches this
// function whenever it renames a file. While gFailRename is set, every rename reports failure;
// otherwise the call is passed straight to the kernel.
extern "C" int rename(const char* from, const char* to)
{
    // A failing rename returns -1 before touching the file system, so neither the source nor the
    // target path changes.
    if (gFailRename.load())
        return -1;
    // Goes through syscall with SYS_rename instead of calling rename again, which would land back
    // in this same function.
    return static_cast<int>(::syscall(SYS_rename, from, to));
}

namespace {

namespace fs = std::filesystem;
using joxcore::Preset;
using sbtest::readFile;
using sbtest::writeFile;

// Builds the baseline values from MakePresetDefaults, kNumPresetValues entries long. Each expected
// vector in these tests starts from it, so any value a text does not set must stay at its default.
std::vector<double> defaults()
{
    constexpr joxcore::PresetDefaults d = joxcore::MakePresetDefaults();
    return std::vector<double>(d.values, d.values + joxcore::kNumPresetValues);
}

// Table-driven: each case lists the text, whether the parser accepts it, the expected name and
// category, and only the values that differ from the defaults.
TEST(PresetText, ParsesTheFileCases)
{
    struct Case {
        const char* what;
        std::string text;
        bool listed;
        const char* name;
        const char* category;
        std::vector<std::pair<int, double>> changed; // values that differ from the defaults
    };
    // The cases show how the parser reads text. Mix is read into kWet. Leading digits are taken,
    // so "2.5abc" gives 2.5, while "abc" gives 0. Non-finite results keep the default. A missing
    // category becomes "User". In the last case the category is 63 'c' and then two-byte
    // characters. The cut keeps the 63 'c' plus one "\xC3\xA9", which is 64 characters in 65
    // bytes. So the limit counts characters, and it never splits a multi-byte sequence.
    const Case cases[] = {
        {"alias and trailing text", "name=Soft\nMix=40\nRatio=2.5abc\n", true, "Soft", "User",
         {{joxcore::kWet, 40}, {joxcore::kRatio, 2.5}}},
        {"CRLF and no final newline", "# Jox Preset v1\r\nname=Crlf\r\ncategory=Drums\r\nThreshold=-12.5", true,
         "Crlf", "Drums", {{joxcore::kThreshold, -12.5}}},
        {"unknown keys, comments and lines without =", "junk\n#name=Hidden\nname=K\nFoo=3\n=4\nKnee=12\n", true, "K",
         "User", {{joxcore::kKnee, 12}}},
        {"leading blanks, no number", "name=N\nAttack=   0.5\nRelease=abc\n", true, "N", "User",
         {{joxcore::kAttack, 0.5}, {joxcore::kRelease, 0}}},
        {"non-finite numbers are refused", "name=Bad\nRatio=nan\nThreshold=inf\nKnee=1e999\nDry=5\n", true, "Bad",
         "User", {{joxcore::kDry, 5}}},
        {"control characters leave the name", "name=Tab\tName\x1b\n", true, "TabName", "User", {}},
        {"name after the values", "Ratio=3\nname=Late\n", true, "Late", "User", {{joxcore::kRatio, 3}}},
        {"no name line", "Ratio=3\n", false, "", "", {}},
        {"empty name", "name=\nRatio=3\n", false, "", "", {}},
        {"name of control characters only", "name=\x01\x02\n", false, "", "", {}},
        {"empty file", "", false, "", "", {}},
        {"names and categories are cut to 64 characters, at a character boundary",
         "name=" + std::string(60000, 'N') + "\ncategory=" + std::string(63, 'c') + "\xC3\xA9\xC3\xA9tail\n", true,
         "NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN",
         "ccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc\xC3\xA9", {}},
    };
    for (const Case& c : cases) {
        Preset p;
        // The sentinel name shows that a refused text leaves the preset's name as it was.
        p.name = "untouched";
        // The second argument tells the parser how many values the preset holds.
        const bool listed = joxcore::ParsePresetText(c.text, joxcore::kNumPresetValues, p);
        EXPECT_EQ(listed, c.listed) << c.what;
        // For refused texts only the name is checked; the other fields are not compared.
        if (!c.listed) {
            EXPECT_EQ(p.name, "untouched") << c.what;
            continue;
        }
        EXPECT_EQ(p.name, c.name) << c.what;
        EXPECT_EQ(p.category, c.category) << c.what;
        // Anything read from text is a user preset, never a factory one.
        EXPECT_FALSE(p.isFactory);
        // The whole vector is compared. An index set by the text but missing from the case's
        // changed list, or the reverse, fails the case.
        std::vector<double> expected = defaults();
        for (const auto& [index, value] : c.changed)
            expected[static_cast<std::size_t>(index)] = value;
        EXPECT_EQ(p.values, expected) << c.what;
    }
}

// Writing and reading must not depend on the process locale. The expected "Ratio=2.5" uses a dot
// even while a comma locale is active.
TEST(PresetText, RoundTripsInAnyLocale)
{
    sbtest::CommaLocale comma; // also meaningful without it: then the C locale is tested
    std::vector<double> values = defaults();
    values[joxcore::kCompressorType] = 7;
    values[joxcore::kRatio] = 2.5;
    values[joxcore::kAttack] = 0.3;
    values[joxcore::kThreshold] = -17.3;
    values[joxcore::kHighPassFreq] = 1234;
    values[joxcore::kMidSide] = 1;
    // "Jox" appears in the header line. The newline inside the name is dropped from the written
    // name, giving "RoundTrip".
    const std::string text = joxcore::FormatPresetText("Jox", "Round\nTrip", values.data(), int(values.size()));
    // rfind with position 0 tests only for a prefix. The header, name, category and then the
    // values in index order, starting with Bypass, must open the text.
    EXPECT_EQ(text.rfind("# Jox Preset v1\nname=RoundTrip\ncategory=User\nBypass=0\n", 0), 0u) << text;
    EXPECT_NE(text.find("\nRatio=2.5\n"), std::string::npos) << text;
    Preset p;
    // Values must come back exactly equal, so the written text holds enough digits for values such
    // as -17.3 and 1234 to read back unchanged.
    ASSERT_TRUE(joxcore::ParsePresetText(text, joxcore::kNumPresetValues, p));
    EXPECT_EQ(p.name, "RoundTrip");
    EXPECT_EQ(p.values, values);
}

// A preset list over a temporary data folder.
class PresetList : public ::testing::Test {
protected:
    // Each test gets a preset folder inside its own temporary data home, so no test sees another
    // test's files.
    void SetUp() override { folder = home.presetFolder("JoxQel"); }
    // A failed assertion can leave gFailRename set. Clearing it here keeps later tests' renames
    // working.
    void TearDown() override { gFailRename = false; }

    // A fresh list of the sharing edition, filled as the plug-in fills it.
    std::unique_ptr<joxcore::JoxQelPresetManager> makeList()
    {
        // Follows the plug-in's order: factory presets first, then the user files, then select the
        // first entry.
        auto m = std::make_unique<joxcore::JoxQelPresetManager>();
        m->LoadFactoryPresets();
        m->ScanUserPresets();
        m->SelectPreset(0);
        return m;
    }
    // Path of the file a preset of that base name would have in this edition's folder.
    std::string file(const std::string& base) const { return folder + "/" + base + ".joxqelpreset"; }
    // User presets always follow the factory ones, so they occupy the indices from FactoryCount up
    // to Size.
    std::vector<std::string> userNames(const joxcore::PresetManager& m) const
    {
        std::vector<std::string> names;
        for (int i = m.FactoryCount(); i < m.Size(); ++i)
            names.push_back(m.GetPreset(i).name);
        return names;
    }

    // Declared before folder and values, so the temporary data home exists before SetUp asks it
    // for the folder.
    sbtest::TempDataHome home;
    std::string folder;
    // Starts at the defaults in each test. Tests change single entries before saving.
    std::vector<double> values = defaults();
};

// The two editions load different factory lists, 29 and 26 entries, which already differ at index
// 22.
TEST_F(PresetList, FactoryListsOfBothEditions)
{
    joxcore::JoxQelPresetManager qel;
    qel.LoadFactoryPresets();
    joxcore::JoxPresetManager jox;
    jox.LoadFactoryPresets();
    ASSERT_EQ(qel.Size(), 29);
    ASSERT_EQ(jox.Size(), 26);
    EXPECT_EQ(qel.FactoryCount(), 29);
    EXPECT_EQ(jox.FactoryCount(), 26);
    EXPECT_EQ(qel.GetPreset(22).name, "SHM Ducking");
    EXPECT_EQ(jox.GetPreset(22).name, "DBR Bus Glue");
    EXPECT_EQ(jox.GetPreset(25).name, "DBR Mix Buss");
    // Index 0 is the Init preset, holding exactly the default values.
    const Preset init = qel.GetPreset(0);
    EXPECT_TRUE(init.isFactory);
    EXPECT_EQ(init.values, defaults());
    const Preset room = qel.GetPreset(7);
    EXPECT_EQ(room.values[joxcore::kCompressorType], 3);
    EXPECT_EQ(room.values[joxcore::kHighPassEnabled], 1);
    EXPECT_EQ(room.values[joxcore::kDry], 20);
    EXPECT_EQ(room.values[joxcore::kAutoMakeup], 1);
    EXPECT_EQ(room.values[joxcore::kWet], 100);

    // Category names are compared as one ordered list, so both their order and their count are
    // checked.
    std::vector<std::string> categories;
    for (const auto& c : qel.BuildCategoryList())
        categories.push_back(c.name);
    const std::vector<std::string> expected = {"Init",   "Vocals",   "Drums",     "Bass",          "Guitar",
                                               "Keys",   "Mix Bus",  "Creative",  "Sidechain",     "SHM Sidechain",
                                               "Hardware Bus"};
    EXPECT_EQ(categories, expected);
    // Each category records the indices of its presets. Drums holds the four presets at indices 4
    // to 7.
    EXPECT_EQ(qel.BuildCategoryList()[2].presetIndices, (std::vector<int>{4, 5, 6, 7}));
}

// Saving adds a user preset after the 29 factory ones, selects it and clears the modified flag.
// Saving again under the same name replaces that entry and its file instead of adding either.
TEST_F(PresetList, SaveSelectsTheNewPresetAndReplacesItsOwnFile)
{
    auto list = makeList();
    // Setting the flag first makes the clearing by the save visible.
    list->SetModified(true);
    values[joxcore::kRatio] = 6;
    // The slash cannot stay in a file name. The file is called My_Preset, but the name written
    // inside it is still "My/Preset".
    ASSERT_TRUE(list->SaveUserPreset("My/Preset", values.data(), int(values.size())));
    ASSERT_TRUE(fs::exists(file("My_Preset")));
    EXPECT_NE(readFile(file("My_Preset")).find("\nname=My/Preset\n"), std::string::npos);
    EXPECT_EQ(list->Size(), 30);
    EXPECT_EQ(list->GetCurrentIndex(), 29);
    EXPECT_EQ(list->GetCurrentName(), "My/Preset");
    EXPECT_FALSE(list->IsModified());
    EXPECT_FALSE(list->IsCurrentFactory());

    values[joxcore::kRatio] = 8;
    ASSERT_TRUE(list->SaveUserPreset("My/Preset", values.data(), int(values.size())));
    EXPECT_EQ(list->Size(), 30);
    EXPECT_EQ(list->GetPreset(29).values[joxcore::kRatio], 8);
    // Exactly one entry in the folder shows that the second save reused the first file and left no
    // temporary file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

    std::vector<std::string> categories;
    for (const auto& c : list->BuildCategoryList())
        categories.push_back(c.name);
    // Once a user preset exists, a "User" category is added after all factory categories.
    EXPECT_EQ(categories.back(), "User");
}

// The saver applies the reader's cleaning: control characters dropped, names cut to 64 characters.
// A name that cleans to nothing, or a null name, writes nothing and leaves the list as it was.
TEST_F(PresetList, NamesAreCleanedAndUnusableNamesWriteNothing)
{
    auto list = makeList();
    const std::string longName(70, 'L');
    // The leading tab is dropped and the 70 characters are cut to 64, so the file name, the stored
    // name and the selected name all match.
    ASSERT_TRUE(list->SaveUserPreset(("\t" + longName).c_str(), values.data(), int(values.size())));
    EXPECT_TRUE(fs::exists(file(std::string(64, 'L'))));
    EXPECT_NE(readFile(file(std::string(64, 'L'))).find("\nname=" + std::string(64, 'L') + "\n"), std::string::npos);
    EXPECT_EQ(list->GetCurrentName(), std::string(64, 'L')); // names are cut as the reader cuts them
    // Deleting the just-saved preset also removes its file.
    ASSERT_TRUE(list->DeleteUserPreset(list->GetCurrentIndex()));
    EXPECT_FALSE(fs::exists(file(std::string(64, 'L'))));

    // Dropping the newline keeps the name on its one line. The text "Ratio=20" stays part of the
    // name and never becomes a value line.
    ASSERT_TRUE(list->SaveUserPreset("Evil\nRatio=20", values.data(), int(values.size())));
    const std::string text = readFile(file("EvilRatio=20"));
    EXPECT_NE(text.find("\nname=EvilRatio=20\n"), std::string::npos);
    // The Ratio line holds the saved value, the default 4, not the 20 from the name.
    EXPECT_NE(text.find("\nRatio=4\n"), std::string::npos);
    EXPECT_EQ(text.find("\nRatio=20\n"), std::string::npos);

    // The size and selection are recorded so the refused saves below can be shown to change
    // neither.
    const int sizeBefore = list->Size();
    const int currentBefore = list->GetCurrentIndex();
    EXPECT_FALSE(list->SaveUserPreset("\x01\x02\n", values.data(), int(values.size())));
    EXPECT_FALSE(list->SaveUserPreset(nullptr, values.data(), int(values.size())));
    EXPECT_EQ(list->Size(), sizeBefore);
    EXPECT_EQ(list->GetCurrentIndex(), currentBefore);
}

// A preset is deleted through the file it was read from, not a file derived from its name. Here
// the preset "Keep" lives in zz, while the file called Keep holds "Other".
TEST_F(PresetList, DeleteRemovesTheFileThePresetCameFrom)
{
    writeFile(file("zz"), "name=Keep\nRatio=3\n");
    writeFile(file("Keep"), "name=Other\nRatio=5\n");
    auto list = makeList();
    // User presets are listed in file-name order: Keep comes before zz, so "Other" is listed
    // before "Keep".
    ASSERT_EQ(userNames(*list), (std::vector<std::string>{"Other", "Keep"}));
    ASSERT_TRUE(list->DeleteUserPreset(list->FindByName("Keep")));
    EXPECT_FALSE(fs::exists(file("zz")));
    EXPECT_TRUE(fs::exists(file("Keep")));
    EXPECT_EQ(userNames(*list), (std::vector<std::string>{"Other"}));

    // Factory presets and indices outside the list are never deleted.
    EXPECT_FALSE(list->DeleteUserPreset(0));
    // Negative indices and Size itself are out of range and are refused. The factory index 0 is
    // refused as well.
    EXPECT_FALSE(list->DeleteUserPreset(-1));
    EXPECT_FALSE(list->DeleteUserPreset(list->Size()));
    // 29 factory presets plus the remaining "Other".
    EXPECT_EQ(list->Size(), 30);
}

// Saves go through rename. When it fails, the save reports failure and leaves everything as it
// was: the old file's bytes, the folder's contents, the selection and the modified flag.
TEST_F(PresetList, FailedRenameChangesNothing)
{
    auto list = makeList();
    values[joxcore::kRatio] = 3;
    ASSERT_TRUE(list->SaveUserPreset("Vocal", values.data(), int(values.size())));
    // Selecting factory preset 4 and marking it modified gives state that a successful save would
    // change.
    list->SelectPreset(4);
    list->SetModified(true);
    const std::string before = readFile(file("Vocal"));

    gFailRename = true;
    values[joxcore::kRatio] = 9;
    // Both replacing an existing preset and adding a new one must fail.
    EXPECT_FALSE(list->SaveUserPreset("Vocal", values.data(), int(values.size())));
    EXPECT_FALSE(list->SaveUserPreset("Brand New", values.data(), int(values.size())));
    gFailRename = false;

    EXPECT_EQ(readFile(file("Vocal")), before);
    // Still one file, so a failed save leaves no half-written or temporary file in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    EXPECT_EQ(list->GetCurrentIndex(), 4);
    EXPECT_TRUE(list->IsModified());
    EXPECT_EQ(userNames(*list), (std::vector<std::string>{"Vocal"}));
}

// "A_B" and "A/B" clean to the same file name. The second preset gets a file of its own, and
// saving "A/B" again replaces only its own file.
TEST_F(PresetList, NamesSharingAFileNameNeverOverwriteEachOther)
{
    auto list = makeList();
    values[joxcore::kRatio] = 2;
    ASSERT_TRUE(list->SaveUserPreset("A_B", values.data(), int(values.size())));
    values[joxcore::kRatio] = 3;
    ASSERT_TRUE(list->SaveUserPreset("A/B", values.data(), int(values.size())));
    values[joxcore::kRatio] = 4;
    ASSERT_TRUE(list->SaveUserPreset("A/B", values.data(), int(values.size())));
    EXPECT_EQ(list->GetCurrentName(), "A/B");

    // 29 factory presets plus the two distinct user presets.
    ASSERT_EQ(list->Size(), 31);
    EXPECT_EQ(list->GetPreset(list->FindByName("A_B")).values[joxcore::kRatio], 2);
    EXPECT_EQ(list->GetPreset(list->FindByName("A/B")).values[joxcore::kRatio], 4);

    // Something that is no preset of that name is not replaced either.
    fs::create_directories(file("Dir"));
    // A directory, or a file that does not parse as a preset, sits where the new presets' files
    // would go.
    writeFile(file("Junk"), "not a preset");
    // The save still succeeds. It writes elsewhere, leaving the directory and the junk file
    // untouched, and both names are found in the list afterwards.
    ASSERT_TRUE(list->SaveUserPreset("Dir", values.data(), int(values.size())));
    ASSERT_TRUE(list->SaveUserPreset("Junk", values.data(), int(values.size())));
    EXPECT_EQ(readFile(file("Junk")), "not a preset");
    EXPECT_TRUE(fs::is_directory(file("Dir")));
    EXPECT_NE(list->FindByName("Dir"), -1);
    EXPECT_NE(list->FindByName("Junk"), -1);
}

// A plain PresetManager, not one of the two editions. Two scans still leave a single entry, so a
// rescan replaces the user entries instead of appending them again.
TEST_F(PresetList, RescanOfAListWithoutFactoryPresetsDoesNotGrow)
{
    writeFile(file("a"), "name=Alpha\n");
    joxcore::PresetManager bare(joxcore::kNumPresetValues, "JoxQel", "joxqelpreset");
    bare.LoadFactoryPresets();
    bare.ScanUserPresets();
    bare.ScanUserPresets();
    EXPECT_EQ(bare.Size(), 1);
    EXPECT_EQ(bare.GetCurrentIndex(), 0);
}

// Another instance or a file manager changes the folder under the current preset. A rescan finds
// it again by its file and name and never puts another preset in its place; a preset that is gone
// keeps its name, marked modified, and saving under that name writes no other preset's file.
TEST_F(PresetList, RescanFindsTheCurrentPresetAgainOrSaysItIsGone)
{
    // current names a user preset selected before change runs. foundAs is the expected current
    // name after the rescan, or null when the preset should count as gone.
    struct Case {
        const char* what;
        const char* current; // chosen before the change (a user preset)
        std::function<void()> change;
        const char* foundAs; // the name then current, or nullptr when none is
        bool modified;
    };
    // The folder holds f (Foo), g (Goo), k (Kick) and z (Zed). Kick shares its name with a factory
    // preset. When a file now holds other settings, the preset is still found by name but marked
    // modified. A renamed file with unchanged content is found again unmodified.
    const Case cases[] = {
        {"its file is deleted", "Foo", [&] { fs::remove(file("f")); }, nullptr, true},
        {"the last preset's file is deleted", "Zed", [&] { fs::remove(file("z")); }, nullptr, true},
        {"a file is added before it", "Goo", [&] { writeFile(file("a"), "name=Added\n"); }, "Goo", false},
        {"its file is renamed", "Foo", [&] { fs::rename(file("f"), file("y")); }, "Foo", false},
        {"its file now holds other settings", "Foo", [&] { writeFile(file("f"), "name=Foo\nRatio=9\n"); }, "Foo", true},
        {"it shares its name with a factory preset", "Kick", [] {}, "Kick", false},
        {"nothing changed", "Goo", [] {}, "Goo", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the same four files and a fresh list.
        fs::remove_all(folder);
        writeFile(file("f"), "name=Foo\nRatio=2\n");
        writeFile(file("g"), "name=Goo\nRatio=3\n");
        writeFile(file("k"), "name=Kick\nRatio=5\n");
        writeFile(file("z"), "name=Zed\n");
        auto list = makeList();
        // Goo's bytes are kept so the save below can be shown not to overwrite another preset's
        // file.
        const std::string gooText = readFile(file("g"));
        // Only user indices are searched, so "Kick" selects the user preset, not the factory one
        // of the same name.
        for (int i = list->FactoryCount(); i < list->Size(); ++i)
            if (list->GetPreset(i).name == c.current)
                list->SelectPreset(i);
        c.change();
        list->ScanUserPresets();
        EXPECT_EQ(list->IsModified(), c.modified);
        if (c.foundAs) {
            // The rescan must not land on the factory "Kick" or any other factory entry.
            ASSERT_GE(list->GetCurrentIndex(), list->FactoryCount()); // a user preset, never the factory one
            EXPECT_EQ(list->GetPreset(list->GetCurrentIndex()).name, c.foundAs);
            continue;
        }
        // Gone: none is current; its name is shown, marked modified, and is no factory name.
        EXPECT_EQ(list->GetCurrentIndex(), -1);
        EXPECT_EQ(list->GetCurrentName(), c.current);
        EXPECT_FALSE(list->IsCurrentFactory());
        // Saving under that name writes its own file again and leaves the others alone.
        ASSERT_TRUE(list->SaveUserPreset(list->GetCurrentName().c_str(), values.data(), int(values.size())));
        EXPECT_EQ(readFile(file("g")), gooText);
        // The new file is named after the preset name, for example Foo, not after the removed file
        // f.
        EXPECT_TRUE(fs::exists(file(c.current)));
        EXPECT_EQ(list->GetCurrentName(), c.current);
        EXPECT_FALSE(list->IsModified());
    }

    // A preset that comes back after it was gone is found again, still marked modified.
    writeFile(file("f"), "name=Foo\nRatio=2\n");
    auto list = makeList();
    list->SelectPreset(list->FindByName("Foo"));
    fs::remove(file("f"));
    list->ScanUserPresets();
    ASSERT_EQ(list->GetCurrentIndex(), -1);
    writeFile(file("f2"), "name=Foo\nRatio=2\n");
    list->ScanUserPresets();
    EXPECT_EQ(list->GetCurrentName(), "Foo");
    EXPECT_GE(list->GetCurrentIndex(), list->FactoryCount());
    EXPECT_TRUE(list->IsModified());
}

// Only regular, readable preset files of bounded size are listed. The oversized file, the symlink,
// the directory and the FIFO are all skipped, so a scan never blocks on the FIFO. Order follows
// file names byte by byte: C comes before b, which comes before c.
TEST_F(PresetList, HostileFilesAreSkippedAndTheOrderIsByName)
{
    writeFile(file("b"), "name=Second\n");
    writeFile(file("C"), "name=First\r\nRatio=2\r\n");
    writeFile(file("c"), "name=Third\nRatio=nan");
    // Starts with a valid name line, but the file's size alone keeps it out of the list.
    writeFile(file("huge"), "name=Huge\n" + std::string(200000, '#'));
    writeFile(folder + "/target.txt", "name=Linked\n");
    fs::create_symlink(folder + "/target.txt", file("link"));
    fs::create_directories(file("dir"));
    ASSERT_EQ(::mkfifo(file("fifo").c_str(), 0644), 0);
    auto list = makeList();
    EXPECT_EQ(userNames(*list), (std::vector<std::string>{"First", "Second", "Third"}));
    // Index 29 is First, read from the CRLF file with Ratio 2. Index 31 is Third, whose NaN ratio
    // was refused, leaving the default 4.
    EXPECT_EQ(list->GetPreset(29).values[joxcore::kRatio], 2);
    EXPECT_EQ(list->GetPreset(31).values[joxcore::kRatio], 4);
}

// A preset file's name and category come from outside: each list shows them as valid UTF-8
// within 64 characters, whatever bytes the file holds.
TEST_F(PresetList, HostileNamesAreListedAsValidUtf8WithinTheLimit)
{
    // Both editions are run, each with its own file extension and preset folder.
    const std::vector<std::pair<std::function<std::unique_ptr<joxcore::PresetManager>()>, std::string>> lists = {
        {[] { return std::make_unique<joxcore::JoxQelPresetManager>(); }, "joxqelpreset"},
        {[] { return std::make_unique<joxcore::JoxPresetManager>(); }, "joxpreset"},
    };
    for (const auto& [make, extension] : lists) {
        for (const auto& c : tvtest::HostileNames(true)) {
            auto list = make();
            list->LoadFactoryPresets();
            SCOPED_TRACE(c.what + " in ." + extension);
            // Each edition's own folder is used, so a file for one edition is never seen by the
            // other.
            const std::string path = list->PresetFolder() + "/hostile." + extension;
            writeFile(path, "name=" + c.bytes + "\ncategory=" + c.bytes + "\nRatio=3\n");
            list->ScanUserPresets();
            // Exactly one user preset, so no hostile name is dropped or split into several
            // entries.
            ASSERT_EQ(list->Size(), list->FactoryCount() + 1) << path;
            const Preset& p = list->GetPreset(list->FactoryCount());
            // Compared with == so that a failure prints only byte counts, never the raw bytes.
            EXPECT_TRUE(p.name == c.asPresetName) << p.name.size() << " bytes";
            EXPECT_TRUE(p.category == c.asPresetName) << p.category.size() << " bytes";
            EXPECT_EQ(p.values[joxcore::kRatio], 3);
            // Removing the file lets the next case start from one user file again.
            ASSERT_TRUE(fs::remove(path));
        }
    }
}

// PrevPreset from index 0 wraps to the last entry, 28 when there are no user presets, and clears
// the modified flag. SelectPreset ignores indices outside 0..Size-1.
TEST_F(PresetList, SteppingWrapsAndSelectionIgnoresBadIndices)
{
    auto list = makeList();
    list->SetModified(true);
    list->PrevPreset();
    EXPECT_EQ(list->GetCurrentIndex(), 28);
    EXPECT_FALSE(list->IsModified());
    list->PrevPreset();
    EXPECT_EQ(list->GetCurrentIndex(), 27);
    // With 29 entries, 29 is one past the end, and -1 is before the start. Neither changes the
    // selection.
    list->SelectPreset(29);
    list->SelectPreset(-1);
    EXPECT_EQ(list->GetCurrentIndex(), 27);

    // A manager with no factory presets loaded still reports index 0 as a factory "Init".
    // PrevPreset leaves it at 0.
    joxcore::PresetManager empty(joxcore::kNumPresetValues, "JoxQel", "joxqelpreset");
    empty.PrevPreset();
    EXPECT_EQ(empty.GetCurrentIndex(), 0);
    EXPECT_EQ(empty.GetCurrentName(), "Init");
    EXPECT_TRUE(empty.IsCurrentFactory());
}

// With no usable data folder, saving fails and the list keeps its 26 factory presets.
TEST(PresetListNoFolder, WithoutADataFolderNothingIsWritten)
{
    // A relative XDG_DATA_HOME is ignored under the XDG base directory rules, so HOME becomes the
    // base. HOME then points at a regular file.
    sbtest::TempDataHome home;
    ::setenv("XDG_DATA_HOME", "relative", 1);
    // The old HOME is saved so that it, or its absence, can be restored at the end.
    const char* oldHome = std::getenv("HOME");
    const std::string savedHome = oldHome ? oldHome : "";
    ::setenv("HOME", (home.root() + "/file").c_str(), 1);
    writeFile(home.root() + "/file", "x"); // the data folder cannot be created under a file
    joxcore::JoxPresetManager list;
    list.LoadFactoryPresets();
    list.ScanUserPresets();
    const std::vector<double> values = defaults();
    EXPECT_FALSE(list.SaveUserPreset("X", values.data(), int(values.size())));
    EXPECT_EQ(list.Size(), 26);
    if (oldHome)
        ::setenv("HOME", savedHome.c_str(), 1);
    else
        ::unsetenv("HOME");
}

} // namespace
