#pragma once
// The multiband preset list: factory presets built in code, then the user preset files.
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "multiband/core/ZavJoxPreset.h"

namespace iplug {
class IPlugVST3;
}

namespace zavcore {

// One factory preset: band values for the first bands (up to four), defaults elsewhere.
struct FactoryBand {
    int type;  // Type value 0..7
    float threshold, ratio, attack, release, makeup, knee;
    bool autoMakeup;
};
struct FactoryPresetRow {
    const char* name;
    const char* category;
    int bandCount;
    float crossover[kNumCrossovers];
    FactoryBand bands[4];
};

// The 20 factory presets in list order.
extern const FactoryPresetRow kFactoryPresets[20];

class MultiBandPresetManagerBase {
public:
    struct CategoryInfo {
        std::string name;
        std::vector<int> presetIndices;
    };

    // Empty list for the given folder word and extension. Host main thread.
    MultiBandPresetManagerBase(const char* productFolder, const char* fileExtension);
    // Frees the list. Host main thread.
    virtual ~MultiBandPresetManagerBase();

    MultiBandPresetManagerBase(const MultiBandPresetManagerBase&) = delete;
    MultiBandPresetManagerBase& operator=(const MultiBandPresetManagerBase&) = delete;

    // Replaces the list by the factory presets. Host main thread, during construction.
    virtual void LoadFactoryPresets() = 0;

    // Appends one factory preset built from a table row. Host main thread, during construction.
    void AddMasteringPreset(const FactoryPresetRow& row);

    // Reloads the user presets from the preset folder and keeps a valid current index. Editor or host main thread.
    void ScanUserPresets();

    // Writes `preset` under `name` into the preset folder; on success `writtenPath` holds the file. Editor thread.
    bool WritePresetFile(const std::string& name, const ZavJoxPreset& preset, std::string* writtenPath = nullptr);

    // Reads one preset file and appends it as a user preset when it has a name. Editor or host main thread.
    void LoadPresetFile(const std::string& path);

    // Removes the file of user preset `index` and reloads the list; false when nothing was removed. Editor thread.
    bool DeleteUserPreset(int index);

    // Makes the previous preset current (wrapping) without applying it. Editor thread.
    void PrevPreset();

    // Copy of the current preset's name, "Init" when none is current. Any non-audio thread.
    std::string GetCurrentName() const;

    // Categories in order of their first preset, each with its preset indices. Editor thread.
    std::vector<CategoryInfo> BuildCategoryList() const;

    // Folder of this edition's preset files; empty when no data folder is known. Any non-audio thread.
    std::string PresetFolder() const;

    std::vector<ZavJoxPreset> presets;
    int currentIndex = 0;
    int factoryCount = 0;
    std::atomic<bool> modified{false};
    mutable std::recursive_mutex presetMutex;
    const char* productFolder;
    const char* fileExtension;
};

// The multiband list with its factory presets and the operations that touch the plug-in's parameters.
class ZavJoxQelPresetManager : public MultiBandPresetManagerBase {
public:
    // List for the edition with sharing (or another folder word). Host main thread.
    explicit ZavJoxQelPresetManager(const char* folder = "ZavJoxQel", const char* extension = "zavjoxpreset");

    // Fills "Init" and the factory table. Host main thread, during construction.
    void LoadFactoryPresets() override;

    // Writes preset `index` into the plug-in's parameters and routes each; makes it current. Editor or host main thread.
    void ApplyPreset(int index, iplug::IPlugVST3* plugin);

    // Saves the plug-in's live values as user preset `name` and makes it current; false on failure. Editor thread.
    bool SaveUserPreset(const char* name, iplug::IPlugVST3* plugin);
};

// The list of the edition without sharing: same presets, its own folder.
class ZavJoxPresetManager : public ZavJoxQelPresetManager {
public:
    // List for the edition without sharing. Host main thread.
    ZavJoxPresetManager() : ZavJoxQelPresetManager("ZavJox", "zavjoxpreset") {}
};

} // namespace zavcore
