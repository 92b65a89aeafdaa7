/*
 * Gives the editor kit what it needs to know about the multiband editions. MultiBandEditionData
 * describes which parameters undo and presets touch and how Wet and Dry are linked.
 * MultiBandPresets forwards the kit's preset calls to the shared preset list, which applies
 * presets to the plug-in. Most calls run under the list's recursive mutex; the delegating
 * one-liners, CurrentIsFactory and Categories do not take it here.
 */
#include "multiband/editor/MultiBandEditing.h"

#include "framework/IPlugVST3.h"
#include "multiband/core/MultiBandParams.h"

#include <mutex>

namespace zavui {

using namespace zavcore;

tvkit::EditionData MultiBandEditionData()
{
    tvkit::EditionData d;
    d.numParams = kNumMultiBandParams;
    d.snapshotSize = kNumMultiBandParams;
    // Recall starts just past the global bypass, so undo, redo and A/B leave bypass alone, while a
    // preset recall sends everything from 0.
    d.recalled = {kGlobalBypass + 1, kNumMultiBandParams};
    d.presetSent = {0, kNumMultiBandParams};
    for (int b = 0; b < kNumBands; ++b) {
        // Each link keeps that band's Wet and Dry summing to 100 while its link switch is on.
        d.links.push_back({BandParamIndex(b, kBandWet), BandParamIndex(b, kBandDry), kWetDryLinkBand1 + b, 100.0});
        d.sources.push_back({BandParamIndex(b, kBandSCType)});
    }
    return d;
}

int MultiBandPresets::Size() const
{
    std::lock_guard<std::recursive_mutex> lock(list->presetMutex);
    return static_cast<int>(list->presets.size());
}

int MultiBandPresets::CurrentIndex() const
{
    std::lock_guard<std::recursive_mutex> lock(list->presetMutex);
    return list->currentIndex;
}

void MultiBandPresets::Select(int index)
{
    std::lock_guard<std::recursive_mutex> lock(list->presetMutex);
    // An index outside the list is ignored and the selection stays as it was.
    if (index >= 0 && index < static_cast<int>(list->presets.size()))
        list->currentIndex = index;
}

void MultiBandPresets::SelectNext()
{
    std::lock_guard<std::recursive_mutex> lock(list->presetMutex);
    const int n = static_cast<int>(list->presets.size());
    if (n <= 0)
        return;
    const int current = list->currentIndex;
    // A current index outside the list (none chosen) steps to the first preset.
    list->currentIndex = current >= 0 && current < n ? (current + 1) % n : 0;
}

bool MultiBandPresets::CurrentValues(std::vector<double>& values)
{
    std::lock_guard<std::recursive_mutex> lock(list->presetMutex);
    const int index = list->currentIndex;
    // With no valid selection this returns false and leaves values as they were.
    if (index < 0 || index >= static_cast<int>(list->presets.size()))
        return false;
    // The list writes the preset's record (bands, crossovers, globals) into the plug-in; the
    // parameters it leaves alone keep their values, and all are read back for the host.
    list->ApplyPreset(index, plugin);
    values.resize(kNumMultiBandParams);
    for (int i = 0; i < kNumMultiBandParams; ++i)
        values[static_cast<std::size_t>(i)] = plugin->GetParam(i)->Value();
    return true;
}

bool MultiBandPresets::CurrentIsFactory() const
{
    return list->IsCurrentFactory();
}

std::string MultiBandPresets::Name(int index) const
{
    std::lock_guard<std::recursive_mutex> lock(list->presetMutex);
    if (index < 0 || index >= static_cast<int>(list->presets.size()))
        return std::string();
    return list->presets[static_cast<std::size_t>(index)].name;
}

bool MultiBandPresets::IsFactory(int index) const
{
    std::lock_guard<std::recursive_mutex> lock(list->presetMutex);
    // Factory presets take the first factoryCount slots of the list, so the index alone decides.
    return index >= 0 && index < list->factoryCount;
}

std::vector<tvkit::PresetCategory> MultiBandPresets::Categories() const
{
    std::vector<tvkit::PresetCategory> out;
    for (MultiBandPresetManagerBase::CategoryInfo& c : list->BuildCategoryList())
        out.push_back({std::move(c.name), std::move(c.presetIndices)});
    return out;
}

bool MultiBandPresets::SaveUser(const std::string& name, const std::vector<double>& /*values*/)
{
    // The list saves the plug-in's live values, which are the values the session passes.
    return list->SaveUserPreset(name.c_str(), plugin);
}

} // namespace zavui
