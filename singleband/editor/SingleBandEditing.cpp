/*
 * Fills the editor kit's edition data from the single-band parameter constants and implements the
 * preset adapter's longer steps over the PresetManager. SelectNext and CurrentValues take the
 * list's recursive mutex themselves, so a caller already holding it does not deadlock.
 * CurrentValues copies the preset out under the lock and checks its size after releasing it.
 */
#include "singleband/editor/SingleBandEditing.h"

#include "singleband/core/JoxParams.h"

#include <mutex>

namespace joxui {

using namespace joxcore;

tvkit::EditionData SingleBandEditionData()
{
    tvkit::EditionData d;
    d.numParams = kNumParams;
    d.snapshotSize = kNumPresetValues;
    // The recalled range starts one past kBypass, so Bypass is in each snapshot but is never
    // restored; presets send the same range.
    d.recalled = {kBypass + 1, kNumPresetValues};
    d.presetSent = d.recalled;
    d.links = {{kWet, kDry, kWetDryLink, 100.0}};
    d.sources = {{kSidechainType}};
    return d;
}

void SingleBandPresets::SelectNext()
{
    std::lock_guard<std::recursive_mutex> lock(list.Mutex());
    const int n = list.Size();
    if (n <= 0)
        return;
    const int current = list.GetCurrentIndex();
    // A current index outside the list (none chosen) steps to the first preset.
    list.SelectPreset(current >= 0 && current < n ? (current + 1) % n : 0);
}

bool SingleBandPresets::CurrentValues(std::vector<double>& values)
{
    Preset preset;
    {
        std::lock_guard<std::recursive_mutex> lock(list.Mutex());
        preset = list.GetPreset(list.GetCurrentIndex());
    }
    // A preset with fewer than kNumPresetValues values is refused, and values stays untouched when
    // this returns false.
    if (static_cast<int>(preset.values.size()) < kNumPresetValues)
        return false;
    values.assign(preset.values.begin(), preset.values.begin() + kNumPresetValues);
    return true;
}

std::vector<tvkit::PresetCategory> SingleBandPresets::Categories() const
{
    std::vector<tvkit::PresetCategory> out;
    for (PresetManager::CategoryInfo& c : list.BuildCategoryList())
        out.push_back({std::move(c.name), std::move(c.presetIndices)});
    return out;
}

bool SingleBandPresets::SaveUser(const std::string& name, const std::vector<double>& values)
{
    return list.SaveUserPreset(name.c_str(), values.data(), static_cast<int>(values.size()));
}

} // namespace joxui
