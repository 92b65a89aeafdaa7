// The preset operations that read or write a plug-in's parameters.
#include "framework/AppFiles.h"
#include "framework/IPlugVST3.h"
#include "multiband/core/MultiBandPresetManager.h"

namespace zavcore {

namespace {
void SetAndRoute(iplug::IPlugVST3* plugin, int idx, double value) {
    iplug::IParam* p = plugin->GetParam(idx);
    if (!p) return;
    p->Set(value);
    plugin->OnParamChange(idx);
}
} // namespace

void ZavJoxQelPresetManager::ApplyPreset(int index, iplug::IPlugVST3* plugin) {
    std::lock_guard<std::recursive_mutex> lock(presetMutex);
    if (!plugin || index < 0 || index >= static_cast<int>(presets.size())) return;
    const ZavJoxPreset& p = presets[static_cast<std::size_t>(index)];
    SetAndRoute(plugin, kBandCount, p.bandCount);
    for (int i = 0; i < kNumCrossovers; ++i) SetAndRoute(plugin, kCrossover1 + i, p.crossover[i]);
    for (int b = 0; b < kNumBands; ++b)
        for (int k = 0; k < kNumBandParams; ++k) SetAndRoute(plugin, BandParamIndex(b, k), p.band[b][k]);
    SetAndRoute(plugin, kGlobalAutoMakeup, p.globalAutoMakeup ? 1.0 : 0.0);
    SetAndRoute(plugin, kGlobalMasterMode, p.globalMasterMode ? 1.0 : 0.0);
    SetAndRoute(plugin, kGlobalMidSide, p.globalMidSide ? 1.0 : 0.0);
    currentIndex = index;
    modified = false;
}

bool ZavJoxQelPresetManager::SaveUserPreset(const char* rawName, iplug::IPlugVST3* plugin) {
    std::lock_guard<std::recursive_mutex> lock(presetMutex);
    if (!rawName || !plugin) return false;
    const std::string name = appfiles::StripControlChars(rawName);
    ZavJoxPreset rec;
    rec.name = name;
    rec.category = "User";
    rec.isFactory = 0;
    rec.bandCount = static_cast<int>(plugin->GetParam(kBandCount)->Value());
    for (int i = 0; i < kNumCrossovers; ++i) rec.crossover[i] = plugin->GetParam(kCrossover1 + i)->Value();
    for (int b = 0; b < kNumBands; ++b)
        for (int k = 0; k < kNumBandParams; ++k) rec.band[b][k] = plugin->GetParam(BandParamIndex(b, k))->Value();
    rec.globalAutoMakeup = static_cast<int>(plugin->GetParam(kGlobalAutoMakeup)->Value()) != 0;
    rec.globalMasterMode = static_cast<int>(plugin->GetParam(kGlobalMasterMode)->Value()) != 0;
    rec.globalMidSide = static_cast<int>(plugin->GetParam(kGlobalMidSide)->Value()) != 0;

    std::string path;
    if (!WritePresetFile(name, rec, &path)) return false;
    ScanUserPresets();
    for (int i = factoryCount; i < static_cast<int>(presets.size()); ++i)
        if (presets[static_cast<std::size_t>(i)].filePath == path) {
            currentIndex = i;
            break;
        }
    modified = false;
    return true;
}

} // namespace zavcore
