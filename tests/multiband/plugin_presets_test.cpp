/*
 * Checks the plug-in's preset list: the state of a new instance, when the current preset counts as
 * modified, applying factory presets, and saving, stepping through, recalling and deleting user
 * presets. Each test builds instances through the fixture's Make, and user presets land in the
 * preset folder under the fixture's home, so a second instance in the same test finds files the
 * first one wrote. Saving can be made to fail by flipping the rename override below.
 */
#include "tests/multiband/PluginFixture.h"
#include "tests/framework/PresetMarkCheck.h"
#include "tests/sharing/BusTestSupport.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

using namespace zavtest;

// Lets a test make rename(2) fail; every other call goes to the kernel.
static std::atomic<bool> gFailRename{false};
// This C-linkage definition takes the place of the C library's rename in this test binary, so
// calls from the preset code arrive here. When the flag is clear it calls the kernel directly
// through syscall, which keeps it from calling itself.
extern "C" int rename(const char* from, const char* to) {
    if (gFailRename.load()) return -1;
    return static_cast<int>(::syscall(SYS_rename, from, to));
}

class PluginPresets : public PluginTest {};

TEST_F(PluginPresets, NewInstanceHoldsInit) {
    auto p = Make();
    EXPECT_EQ(p->GetPresetManager()->currentIndex, 0);
    EXPECT_EQ(p->GetBandCount(), 1);
    for (int b = 0; b < kNumBands; ++b) {
        // The parameter's value and the compressor's own type number differ (1 against 3), so both
        // are checked.
        EXPECT_EQ(p->GetParam(BandParamIndex(b, kBandCompType))->Value(), 1);
        EXPECT_EQ(static_cast<int>(p->GetCompressor(b).snapshot().compressorType), 3);
        EXPECT_TRUE(p->GetBandCompOn(b));
    }
    EXPECT_EQ(p->GetConfig().uniqueID, iplug::FourCC('T', 'q', 'z', 'c'));
    EXPECT_EQ(p->GetConfig().pluginName, "ZavJox");
    // The count fixes the length of the parameter list, so adding or removing a parameter fails
    // here.
    EXPECT_EQ(p->NParams(), 163);
}

// A new instance of either edition, as a host initializes it, shows "Init" unmarked; the host's
// writes of the values it holds mark nothing, real changes do.
TEST_F(PluginPresets, OnlyARealChangeMarksANewInstancesPreset) {
    const std::string segment = bustest::uniqueBaseName();
    BusClientConfig bus = ZavJoxQelPlugin::DefaultBusConfig();
    bus.segmentName = segment.c_str();
    // The Qel edition gets a bus segment with a unique name, so runs do not share a bus; the
    // instances are destroyed before the segment is removed.
    std::unique_ptr<ZavJoxPlugin> editions[] = {std::make_unique<ZavJoxPlugin>(iplug::InstanceInfo{}),
                                                std::make_unique<ZavJoxQelPlugin>(iplug::InstanceInfo{}, bus)};
    for (auto& p : editions) {
        SCOPED_TRACE(p->GetEdition().name);
        ZavJoxQelPresetManager& list = *p->GetPresetManager();
        tvtest::expectOnlyRealChangesMarkThePreset(
            *p, BandParamIndex(0, kBandThreshold), [&] { return list.modified.load(); },
            [&] { list.modified = false; });
        EXPECT_EQ(list.GetCurrentName(), "Init");
    }
    for (auto& p : editions) p.reset();
    bustest::removeBus(segment);
}

TEST_F(PluginPresets, ApplyFactoryPresets) {
    auto p = Make();
    auto* list = p->GetPresetManager();
    // These values and the modified flag are set first to show what applying a preset resets and
    // what it leaves alone.
    Set(*p, kGlobalAutoMakeup, 1);
    Set(*p, kGlobalOutputGain, -4);
    list->modified = true;
    list->ApplyPreset(1, p.get());  // Gentle Master
    EXPECT_EQ(list->currentIndex, 1);
    EXPECT_FALSE(list->modified);
    EXPECT_EQ(p->GetParam(kBandCount)->Value(), 3);
    const double xo[5] = {80, 4000, 20, 20, 20};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(p->GetParam(kCrossover1 + i)->Value(), xo[i]);
    EXPECT_EQ(p->GetParam(BandParamIndex(3, kBandCompType))->Value(), 1);
    EXPECT_TRUE(p->GetBandCompOn(3));
    EXPECT_EQ(p->GetParam(kGlobalAutoMakeup)->Value(), 0);
    EXPECT_FALSE(p->GetCompressor(0).snapshot().autoMakeup);
    EXPECT_EQ(p->GetParam(kGlobalOutputGain)->Value(), -4);  // not part of a preset
    EXPECT_EQ(static_cast<int>(p->GetCompressor(0).snapshot().compressorType), 4);  // Bus

    // This preset disables band 0: its type is 0 and its compressor is off.
    list->ApplyPreset(17, p.get());  // SC De-ess Multiband
    EXPECT_EQ(p->GetParam(BandParamIndex(0, kBandCompType))->Value(), 0);
    EXPECT_FALSE(p->GetBandCompOn(0));
    EXPECT_EQ(p->GetParam(BandParamIndex(0, kBandRatio))->Value(), 1);
    EXPECT_NEAR(p->GetParam(BandParamIndex(0, kBandAttack))->Value(), 0.1, 1e-12);
    EXPECT_EQ(p->GetParam(BandParamIndex(0, kBandRelease))->Value(), 10);

    // With 20 presets the valid indices are 0 to 19, so 20 and -1 are both ignored and the index
    // stays at 17.
    list->ApplyPreset(20, p.get());  // outside the list: nothing
    list->ApplyPreset(-1, p.get());
    EXPECT_EQ(list->currentIndex, 17);
}

TEST_F(PluginPresets, SaveStepAndRecallUserPresets) {
    auto p = Make();
    auto* list = p->GetPresetManager();
    Set(*p, kBandCount, 4);
    SetBand(*p, 3, kBandThreshold, -41.3);
    Set(*p, kGlobalMidSide, 1);
    list->modified = true;
    ASSERT_TRUE(list->SaveUserPreset("Mine", p.get()));
    // Saving the same name twice replaces the entry instead of adding one: 20 factory presets plus
    // one user preset make 21, and it is selected at index 20.
    ASSERT_TRUE(list->SaveUserPreset("Mine", p.get()));
    EXPECT_EQ(list->presets.size(), 21u);
    EXPECT_EQ(list->currentIndex, 20);
    EXPECT_FALSE(list->modified);
    EXPECT_EQ(list->GetCurrentName(), "Mine");
    EXPECT_TRUE(std::filesystem::exists(home.presetFolder("ZavJox") + "/Mine.zavjoxpreset"));
    // A name made of only a newline is refused.
    EXPECT_FALSE(list->SaveUserPreset("\n", p.get()));
    list->currentIndex = 3;
    // When rename fails, the save reports failure and leaves both the selection and the list's
    // size as they were.
    gFailRename = true;
    EXPECT_FALSE(list->SaveUserPreset("Fails", p.get()));  // nothing selected as if it had worked
    gFailRename = false;
    EXPECT_EQ(list->currentIndex, 3);
    EXPECT_EQ(list->presets.size(), 21u);
    list->currentIndex = 20;

    // The new instance reads the saved file from the folder when it builds its list.
    auto q = Make();  // a new instance finds the file
    auto* list2 = q->GetPresetManager();
    ASSERT_EQ(list2->presets.size(), 21u);
    list2->ApplyPreset(20, q.get());
    EXPECT_EQ(q->GetParam(kBandCount)->Value(), 4);
    EXPECT_NEAR(q->GetParam(BandParamIndex(3, kBandThreshold))->Value(), -41.3, 1e-9);
    EXPECT_EQ(q->GetParam(kGlobalMidSide)->Value(), 1);
    EXPECT_TRUE(q->GetCompressor(2).snapshot().midSideMode);

    list->currentIndex = 0;
    // Stepping back from index 0 wraps to the last entry, the user preset at index 20.
    list->PrevPreset();
    EXPECT_EQ(list->GetCurrentName(), "Mine");
    EXPECT_TRUE(list->DeleteUserPreset(20));
    EXPECT_EQ(list->currentIndex, -1);  // the current preset is gone: its name kept, marked modified
    EXPECT_EQ(list->GetCurrentName(), "Mine");
    EXPECT_TRUE(list->modified);
    EXPECT_EQ(list->presets.size(), 20u);
}

TEST_F(PluginPresets, EditionsKeepSeparateFolders) {
    auto p = Make();
    ASSERT_TRUE(p->GetPresetManager()->SaveUserPreset("Only ZavJox", p.get()));
    ZavJoxQelPlugin qel{iplug::InstanceInfo{}};
    // The Qel edition lists only the 20 factory presets, so the file saved by ZavJox stays in
    // ZavJox's folder.
    EXPECT_EQ(qel.GetPresetManager()->presets.size(), 20u);
    EXPECT_TRUE(std::filesystem::exists(home.presetFolder("ZavJox") + "/Only ZavJox.zavjoxpreset"));
}

// No factory preset sounds different now that a "Disabled" band passes uncompressed: each one
// that disables a band also switches that band's compressor off.
TEST_F(PluginPresets, FactoryDisabledBandsHaveTheirCompressorOff) {
    auto p = Make();
    auto* list = p->GetPresetManager();
    int disabled = 0;
    for (int i = 0; i < list->factoryCount; ++i) {
        const ZavJoxPreset& preset = list->presets[static_cast<std::size_t>(i)];
        for (int b = 0; b < kNumBands; ++b)
            if (static_cast<int>(preset.band[b][kBandCompType]) == 0) {
                ++disabled;
                EXPECT_EQ(preset.band[b][kBandCompEnabled], 0.0) << preset.name << " band " << b + 1;
            }
    }
    EXPECT_GT(disabled, 0);  // "SC De-ess Multiband" disables its first band
}
