// The preset operations that read or write a plug-in's parameters.
#include <cmath>

#include "framework/AppFiles.h"
#include "framework/IPlugVST3.h"
#include "multiband/core/MultiBandPresetManager.h"

namespace zavcore {

namespace {
// Stores the value, then has OnParamChange route it; an index with no parameter is skipped,
// neither set nor routed.
void SetAndRoute(iplug::IPlugVST3* plugin, int idx, double value) {
    iplug::IParam* p = plugin->GetParam(idx);
    if (!p) return;
    p->Set(value);
    plugin->OnParamChange(idx);
}
} // namespace

void ZavJoxQelPresetManager::ApplyPreset(int index, iplug::IPlugVST3* plugin) {
    std::lock_guard<std::recursive_mutex> lock(presetMutex);
    // A null plug-in or an index outside the list returns before anything changes, the current
    // preset included.
    if (!plugin || index < 0 || index >= static_cast<int>(presets.size())) return;
    const ZavJoxPreset& p = presets[static_cast<std::size_t>(index)];
    // The band count is written first, then the five crossovers, all 144 band values and the three
    // global switches; bypass, display, balance, output gain and the wet/dry links keep their
    // values.
    SetAndRoute(plugin, kBandCount, p.bandCount);
    for (int i = 0; i < kNumCrossovers; ++i) SetAndRoute(plugin, kCrossover1 + i, p.crossover[i]);
    for (int b = 0; b < kNumBands; ++b)
        for (int k = 0; k < kNumBandParams; ++k) SetAndRoute(plugin, BandParamIndex(b, k), p.band[b][k]);
    SetAndRoute(plugin, kGlobalAutoMakeup, p.globalAutoMakeup ? 1.0 : 0.0);
    SetAndRoute(plugin, kGlobalMasterMode, p.globalMasterMode ? 1.0 : 0.0);
    SetAndRoute(plugin, kGlobalMidSide, p.globalMidSide ? 1.0 : 0.0);
    // A preset just applied is current and unmodified, and any vanished preset's name is dropped.
    currentIndex = index;
    lostName.clear();
    modified = false;
}

bool ZavJoxQelPresetManager::MatchesPlugin(int index, const iplug::IPlugVST3* plugin) const {
    std::lock_guard<std::recursive_mutex> lock(presetMutex);
    if (!plugin || index < 0 || index >= static_cast<int>(presets.size())) return false;
    const ZavJoxPreset& p = presets[static_cast<std::size_t>(index)];
    // A recall reaches the parameters as normalized values, so a recalled value may differ from
    // the preset's in its last bits; any edit a user or host can make is far larger than this.
    constexpr double kSameNormalized = 1e-6;
    const auto same = [&](int idx, double value) {
        const iplug::IParam* param = plugin->GetParam(idx);
        // A missing parameter counts as the same. Otherwise the preset value is passed through the
        // parameter's own ToNormalized and compared with its live normalized value.
        return !param || std::fabs(param->ToNormalized(value) - param->GetNormalized()) <= kSameNormalized;
    };
    // The && chain stops comparing at the first difference, so later parameters are not looked up.
    bool ok = same(kBandCount, p.bandCount);
    for (int i = 0; i < kNumCrossovers; ++i) ok = ok && same(kCrossover1 + i, p.crossover[i]);
    for (int b = 0; b < kNumBands; ++b)
        for (int k = 0; k < kNumBandParams; ++k) ok = ok && same(BandParamIndex(b, k), p.band[b][k]);
    ok = ok && same(kGlobalAutoMakeup, p.globalAutoMakeup ? 1.0 : 0.0);
    ok = ok && same(kGlobalMasterMode, p.globalMasterMode ? 1.0 : 0.0);
    return ok && same(kGlobalMidSide, p.globalMidSide ? 1.0 : 0.0);
}

void ZavJoxQelPresetManager::RestoreCurrent(int index, const std::string& storedName,
                                            const iplug::IPlugVST3* plugin) {
    std::lock_guard<std::recursive_mutex> lock(presetMutex);
    const int n = static_cast<int>(presets.size());
    const std::string name = appfiles::CleanName(storedName, kPresetNameMaxChars);
    // The callbacks tell FindStoredPreset which indices are factory presets, each preset's name,
    // and whether the plug-in's values match each one.
    const int found = appfiles::FindStoredPreset(
        index, name, n, [this](int i) { return i < factoryCount; },
        [this](int i) -> const std::string& { return presets[static_cast<std::size_t>(i)].name; },
        [&](int i) { return MatchesPlugin(i, plugin); });
    // kKeepCurrentPreset leaves the index, lost name and modified flag exactly as they were.
    if (found == appfiles::kKeepCurrentPreset) return;
    currentIndex = found;
    // A negative result leaves none current; the cleaned stored name is kept, so GetCurrentName
    // and GetStoredName still give it.
    lostName = found < 0 ? name : std::string();
    // The found preset counts as modified unless the plug-in's values match it now.
    modified = found < 0 || !MatchesPlugin(found, plugin);
}

bool ZavJoxQelPresetManager::SaveUserPreset(const char* rawName, iplug::IPlugVST3* plugin) {
    std::lock_guard<std::recursive_mutex> lock(presetMutex);
    if (!rawName || !plugin) return false;
    const std::string name = appfiles::CleanName(rawName, kPresetNameMaxChars);
    ZavJoxPreset rec;
    rec.name = name;
    rec.category = "User";
    rec.isFactory = 0;
    // The band count and the three global switches are truncated to integers; crossovers and band
    // values are copied as doubles.
    rec.bandCount = static_cast<int>(plugin->GetParam(kBandCount)->Value());
    for (int i = 0; i < kNumCrossovers; ++i) rec.crossover[i] = plugin->GetParam(kCrossover1 + i)->Value();
    for (int b = 0; b < kNumBands; ++b)
        for (int k = 0; k < kNumBandParams; ++k) rec.band[b][k] = plugin->GetParam(BandParamIndex(b, k))->Value();
    rec.globalAutoMakeup = static_cast<int>(plugin->GetParam(kGlobalAutoMakeup)->Value()) != 0;
    rec.globalMasterMode = static_cast<int>(plugin->GetParam(kGlobalMasterMode)->Value()) != 0;
    rec.globalMidSide = static_cast<int>(plugin->GetParam(kGlobalMidSide)->Value()) != 0;

    std::string path;
    // The name is written into the file. Nothing in the list changes when writing fails.
    if (!WritePresetFile(name, rec, &path)) return false;
    // The rescan rebuilds the user part of the list, so the new record's index is found only by
    // matching the path that was written.
    ScanUserPresets();
    // When no user entry has that path, current and modified stay as the rescan left them, and
    // true is still returned.
    for (int i = factoryCount; i < static_cast<int>(presets.size()); ++i)
        if (presets[static_cast<std::size_t>(i)].filePath == path) {
            currentIndex = i;
            lostName.clear();
            modified = false;
            break;
        }
    return true;
}

} // namespace zavcore
