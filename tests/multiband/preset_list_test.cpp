#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "multiband/core/MultiBandPresetManager.h"
#include "tests/singleband/TestSupport.h"
#include "tests/support/HostileNames.h"

using namespace zavcore;
namespace fs = std::filesystem;

// Lets a test make rename(2) fail; every other call goes to the kernel.
static std::atomic<bool> gFailRename{false};
extern "C" int rename(const char* from, const char* to) {
    if (gFailRename.load()) return -1;
    return static_cast<int>(::syscall(SYS_rename, from, to));
}

namespace {

struct PresetList : ::testing::Test {
    sbtest::TempDataHome home;
    ZavJoxPresetManager list;
    std::string folder = home.presetFolder("ZavJox");

    void SetUp() override {
        list.LoadFactoryPresets();
        list.ScanUserPresets();
    }
    void AddFile(const std::string& file, const std::string& text) { sbtest::writeFile(folder + "/" + file, text); }
    std::vector<std::string> Names() const {
        std::vector<std::string> out;
        for (const auto& p : list.presets) out.push_back(p.name);
        return out;
    }
    bool Write(const std::string& name) { return list.WritePresetFile(name, ZavJoxPreset()); }
};

} // namespace

TEST_F(PresetList, FactoryTableOnlyWhenNoUserFiles) {
    ASSERT_EQ(list.presets.size(), 20u);
    EXPECT_EQ(list.factoryCount, 20);
    EXPECT_EQ(list.GetCurrentName(), "Init");
    for (const auto& p : list.presets) {
        EXPECT_EQ(p.isFactory, 1);
        EXPECT_FALSE(p.globalAutoMakeup || p.globalMasterMode || p.globalMidSide);
        for (int b = 4; b < kNumBands; ++b)
            for (int k = 0; k < kNumBandParams; ++k) EXPECT_EQ(p.band[b][k], kPresetBandDefaults[k]) << p.name;
    }
    const std::vector<std::string> cats = {"Init",   "Mastering", "Mix Bus", "Vocals",    "Drums",
                                           "Bass",   "Creative",  "Digital", "Sidechain", "Hardware Bus"};
    const auto built = list.BuildCategoryList();
    ASSERT_EQ(built.size(), cats.size());
    for (std::size_t i = 0; i < cats.size(); ++i) EXPECT_EQ(built[i].name, cats[i]);
    EXPECT_EQ(built[1].presetIndices, (std::vector<int>{1, 2, 3}));
}

TEST_F(PresetList, FactoryRowsFillTheirBandsOnly) {
    const ZavJoxPreset& gentle = list.presets[1];
    EXPECT_EQ(gentle.name, "Gentle Master");
    EXPECT_EQ(gentle.bandCount, 3);
    EXPECT_EQ(gentle.crossover[1], 4000);
    EXPECT_EQ(gentle.crossover[2], 0);
    EXPECT_EQ(gentle.band[0][kBandCompType], 5);
    EXPECT_EQ(gentle.band[0][kBandRatio], 1.5);
    EXPECT_EQ(gentle.band[2][kBandKnee], 35);
    EXPECT_EQ(gentle.band[2][kBandAutoMakeup], 1);
    EXPECT_EQ(gentle.band[3][kBandCompType], 1);  // beyond the band count: defaults
    EXPECT_EQ(gentle.band[3][kBandCompEnabled], 1);

    const ZavJoxPreset& deess = list.presets[17];
    EXPECT_EQ(deess.name, "SC De-ess Multiband");
    EXPECT_EQ(deess.band[0][kBandCompType], 0);
    EXPECT_EQ(deess.band[0][kBandCompEnabled], 0);
    EXPECT_EQ(deess.band[1][kBandAttack], double(0.3f));
    EXPECT_EQ(deess.band[0][kBandSCType], 0);

    const ZavJoxPreset& transparent = list.presets[3];
    EXPECT_EQ(transparent.band[3][kBandCompType], 2);  // four bands shaped
    EXPECT_EQ(list.presets[19].name, "DBR Glue Mix");
    EXPECT_EQ(list.presets[19].band[2][kBandAutoMakeup], 1);
}

TEST_F(PresetList, UserFilesFollowInSortedOrderAndCategoriesAfterFactory) {
    AddFile("b.zavjoxpreset", "name=Beta\ncategory=Mine\n");
    AddFile("a.zavjoxpreset", "name=Alpha\n");
    AddFile("c.zavjoxpreset", "category=Nameless\n");
    AddFile("d.txt", "name=Other extension\n");
    fs::create_directories(folder + "/dir.zavjoxpreset");
    list.ScanUserPresets();
    const auto names = Names();
    ASSERT_EQ(names.size(), 22u);
    EXPECT_EQ(names[20], "Alpha");
    EXPECT_EQ(names[21], "Beta");
    EXPECT_EQ(list.presets[20].category, "User");
    const auto cats = list.BuildCategoryList();
    ASSERT_EQ(cats.size(), 12u);
    EXPECT_EQ(cats[10].name, "User");
    EXPECT_EQ(cats[11].name, "Mine");
    // A rescan cuts back to the factory part before adding the files again.
    list.ScanUserPresets();
    EXPECT_EQ(list.presets.size(), 22u);
}

// A preset file's name and category come from outside: both editions' lists show them as valid
// UTF-8 within 64 characters, whatever bytes the file holds.
TEST(PresetListNames, HostileNamesAreListedAsValidUtf8WithinTheLimit) {
    sbtest::TempDataHome home;
    for (bool sharing : {true, false}) {
        for (const auto& c : tvtest::HostileNames(true)) {
            SCOPED_TRACE(c.what + (sharing ? " (ZavJoxQel)" : " (ZavJox)"));
            std::unique_ptr<ZavJoxQelPresetManager> list =
                sharing ? std::make_unique<ZavJoxQelPresetManager>() : std::make_unique<ZavJoxPresetManager>();
            list->LoadFactoryPresets();
            const std::string path = list->PresetFolder() + "/hostile.zavjoxpreset";
            sbtest::writeFile(path, "name=" + c.bytes + "\ncategory=" + c.bytes + "\nbandCount=2\n");
            list->ScanUserPresets();
            ASSERT_EQ(list->presets.size(), size_t(list->factoryCount) + 1) << path;
            const ZavJoxPreset& p = list->presets.back();
            EXPECT_TRUE(p.name == c.asPresetName) << p.name.size() << " bytes";
            EXPECT_TRUE(p.category == c.asPresetName) << p.category.size() << " bytes";
            EXPECT_EQ(p.bandCount, 2);
            ASSERT_TRUE(fs::remove(path));
        }
    }
}

// Another instance or a file manager changes the folder under the current preset. A rescan finds
// it again by its file and name and never puts another preset in its place; a preset that is gone
// keeps its name, marked modified, and saving under that name writes no other preset's file.
TEST_F(PresetList, RescanFindsTheCurrentPresetAgainOrSaysItIsGone) {
    struct Case {
        const char* what;
        const char* current;                 // chosen before the change (a user preset)
        std::function<void(PresetList&)> change;
        const char* foundAs;                 // the name then current, or nullptr when none is
        bool modified;
    };
    const Case cases[] = {
        {"its file is deleted", "Foo", [](PresetList& t) { fs::remove(t.folder + "/f.zavjoxpreset"); }, nullptr, true},
        {"the last preset's file is deleted", "Zed", [](PresetList& t) { fs::remove(t.folder + "/z.zavjoxpreset"); },
         nullptr, true},
        {"a file is added before it", "Goo", [](PresetList& t) { t.AddFile("a.zavjoxpreset", "name=Added\n"); }, "Goo",
         false},
        {"its file is renamed", "Foo",
         [](PresetList& t) { fs::rename(t.folder + "/f.zavjoxpreset", t.folder + "/y.zavjoxpreset"); }, "Foo", false},
        {"its file now holds other settings", "Foo",
         [](PresetList& t) { t.AddFile("f.zavjoxpreset", "name=Foo\nbandCount=5\n"); }, "Foo", true},
        {"it shares its name with a factory preset", "Gentle Master", [](PresetList&) {}, "Gentle Master", false},
        {"nothing changed", "Goo", [](PresetList&) {}, "Goo", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder);
        AddFile("f.zavjoxpreset", "name=Foo\nbandCount=2\n");
        AddFile("g.zavjoxpreset", "name=Goo\nbandCount=3\n");
        AddFile("m.zavjoxpreset", "name=Gentle Master\nbandCount=4\n");
        AddFile("z.zavjoxpreset", "name=Zed\n");
        list.ScanUserPresets();
        const std::string gooText = sbtest::readFile(folder + "/g.zavjoxpreset");
        for (int i = list.factoryCount; i < static_cast<int>(list.presets.size()); ++i)
            if (list.presets[static_cast<std::size_t>(i)].name == c.current) list.currentIndex = i;
        list.modified = false;
        c.change(*this);
        list.ScanUserPresets();
        EXPECT_EQ(list.modified, c.modified);
        if (c.foundAs) {
            ASSERT_GE(list.currentIndex, list.factoryCount);  // a user preset, never the factory one
            ASSERT_LT(list.currentIndex, static_cast<int>(list.presets.size()));
            EXPECT_EQ(list.presets[static_cast<std::size_t>(list.currentIndex)].name, c.foundAs);
            continue;
        }
        // Gone: none is current; its name is shown, marked modified.
        EXPECT_EQ(list.currentIndex, -1);
        EXPECT_EQ(list.GetCurrentName(), c.current);
        // Saving under that name writes its own file again and leaves the others alone.
        ASSERT_TRUE(Write(list.GetCurrentName()));
        EXPECT_EQ(sbtest::readFile(folder + "/g.zavjoxpreset"), gooText);
        EXPECT_TRUE(fs::exists(folder + "/" + std::string(c.current) + ".zavjoxpreset"));
        // Found again once its file is back; still marked modified.
        list.ScanUserPresets();
        ASSERT_GE(list.currentIndex, list.factoryCount);
        EXPECT_EQ(list.presets[static_cast<std::size_t>(list.currentIndex)].name, c.current);
        EXPECT_TRUE(list.modified);
    }
}

TEST_F(PresetList, PrevPresetWraps) {
    list.modified = true;
    list.PrevPreset();
    EXPECT_EQ(list.currentIndex, 19);
    EXPECT_FALSE(list.modified);
    list.PrevPreset();
    EXPECT_EQ(list.currentIndex, 18);
}

TEST_F(PresetList, WriteUsesTheFileNameRuleAndReplacesAtomically) {
    ASSERT_TRUE(Write("Kick: Tight/Punch"));
    const std::string path = folder + "/Kick_ Tight_Punch.zavjoxpreset";
    ASSERT_TRUE(fs::exists(path));
    EXPECT_NE(sbtest::readFile(path).find("\nname=Kick: Tight/Punch\n"), std::string::npos);
    EXPECT_TRUE(Write("Kick: Tight/Punch"));
    EXPECT_FALSE(fs::exists(path + ".tmp"));

    const std::string longName(80, 'x');
    ASSERT_TRUE(Write(longName));
    EXPECT_TRUE(fs::exists(folder + "/" + std::string(64, 'x') + ".zavjoxpreset"));
    EXPECT_FALSE(Write("\x01\x02\n\t"));
    EXPECT_FALSE(Write(""));
    std::size_t files = 0;
    for (auto& e : fs::directory_iterator(folder)) files += e.is_regular_file();
    EXPECT_EQ(files, 2u);
}

TEST_F(PresetList, NamesSharingAFileNameNeverOverwriteEachOther) {
    ASSERT_TRUE(Write("A/B"));
    ASSERT_TRUE(Write("A_B"));
    ASSERT_TRUE(Write("A_B"));  // again: replaces its own file
    list.ScanUserPresets();
    const auto names = Names();
    ASSERT_EQ(names.size(), 22u);
    EXPECT_EQ(names[20], "A_B");  // "A_B-2" sorts before "A_B."
    EXPECT_EQ(names[21], "A/B");
    EXPECT_TRUE(fs::exists(folder + "/A_B-2.zavjoxpreset"));
}

// Files named by the earlier rule ("Name 2") stay readable, and saving such a preset again
// keeps its file instead of starting a new one.
TEST_F(PresetList, EarlierNumberedFileNamesStayInUse) {
    AddFile("Keys.zavjoxpreset", "name=Other\n");
    AddFile("Keys 2.zavjoxpreset", "name=Keys\ncategory=User\nbandCount=3\n");
    list.ScanUserPresets();
    ASSERT_EQ(Names().size(), 22u);
    ASSERT_TRUE(Write("Keys"));
    EXPECT_FALSE(fs::exists(folder + "/Keys-2.zavjoxpreset"));
    list.ScanUserPresets();
    EXPECT_EQ(Names().size(), 22u);
    std::ifstream in(folder + "/Keys 2.zavjoxpreset");
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first.rfind("# ", 0), 0u);  // written anew by the writer
}

TEST_F(PresetList, DeleteRemovesTheFileThePresetCameFrom) {
    AddFile("odd file name.zavjoxpreset", "name=Bass\n");
    AddFile("Bass.zavjoxpreset", "name=Other\n");
    list.ScanUserPresets();
    ASSERT_EQ(Names()[20], "Other");
    ASSERT_EQ(Names()[21], "Bass");
    list.currentIndex = 21;
    list.modified = false;
    EXPECT_TRUE(list.DeleteUserPreset(21));
    EXPECT_FALSE(fs::exists(folder + "/odd file name.zavjoxpreset"));
    EXPECT_TRUE(fs::exists(folder + "/Bass.zavjoxpreset"));
    EXPECT_EQ(list.presets.size(), 21u);
    // The current preset is gone: none is current, its name kept and marked modified (the
    // editor then applies preset 0).
    EXPECT_EQ(list.currentIndex, -1);
    EXPECT_EQ(list.GetCurrentName(), "Bass");
    EXPECT_TRUE(list.modified);

    EXPECT_FALSE(list.DeleteUserPreset(3));   // factory
    EXPECT_FALSE(list.DeleteUserPreset(-1));
    EXPECT_FALSE(list.DeleteUserPreset(99));
    fs::remove(folder + "/Bass.zavjoxpreset");  // already gone: nothing changes
    EXPECT_FALSE(list.DeleteUserPreset(20));
    EXPECT_EQ(list.presets.size(), 21u);
}

TEST_F(PresetList, FailedWriteChangesNothing) {
    fs::create_directories(folder + "/Blocked.zavjoxpreset");  // a directory where the file would go
    list.ScanUserPresets();
    EXPECT_TRUE(Write("Blocked"));  // a free numbered name is taken instead
    EXPECT_TRUE(fs::exists(folder + "/Blocked-2.zavjoxpreset"));
    fs::create_directories(folder + "/New.zavjoxpreset.tmp");  // a stale temporary name is in nobody's way
    EXPECT_TRUE(Write("New"));
    list.ScanUserPresets();
    const auto before = Names();
    gFailRename = true;  // the written file cannot be moved into place
    EXPECT_FALSE(Write("Other"));
    gFailRename = false;
    EXPECT_FALSE(fs::exists(folder + "/Other.zavjoxpreset"));
    std::vector<std::string> files;
    for (auto& e : fs::directory_iterator(folder)) files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"Blocked-2.zavjoxpreset", "Blocked.zavjoxpreset", "New.zavjoxpreset",
                                               "New.zavjoxpreset.tmp"}));
    list.ScanUserPresets();
    EXPECT_EQ(Names(), before);
}
