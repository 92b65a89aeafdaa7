// The browser's rows from the preset list, apart from the pure popup helpers: it links the list.
#include "multiband/core/MultiBandPresetManager.h"
#include "multiband/editor/PopupState.h"

#include <mutex>

namespace zavui {

std::vector<PopupItem> buildBrowserRows(const zavcore::MultiBandPresetManagerBase& list)
{
    std::vector<PopupItem> rows;
    std::lock_guard<std::recursive_mutex> lock(list.presetMutex);
    for (const auto& category : list.BuildCategoryList()) {
        rows.push_back({cleanName(category.name, kSaveNameMaxChars), -1, true, true});
        for (int index : category.presetIndices) {
            const zavcore::ZavJoxPreset& p = list.presets[static_cast<std::size_t>(index)];
            rows.push_back({cleanName(p.name, kSaveNameMaxChars), index, false, p.isFactory != 0});
        }
    }
    return rows;
}

} // namespace zavui
