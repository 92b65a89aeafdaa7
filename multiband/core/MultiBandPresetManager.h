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

    // Reloads the user presets from the preset folder and finds the current preset again (a user
    // preset by its file and name). When it is gone, none is current, its name is kept and the
    // preset is marked modified; when its file now holds other settings it is marked modified
    // too. None current stays none current. Editor or host main thread.
    void ScanUserPresets();

    // Writes `preset` under `name` into the preset folder; on success `writtenPath` holds the file. Editor thread.
    bool WritePresetFile(const std::string& name, const ZavJoxPreset& preset, std::string* writtenPath = nullptr);

    // Reads one preset file and appends it as a user preset when it has a name. Editor or host main thread.
    void LoadPresetFile(const std::string& path);

    // Removes the file of user preset `index` and reloads the list; false when nothing was removed. Editor thread.
    bool DeleteUserPreset(int index);

    // Makes the previous preset current (wrapping) without applying it. Editor thread.
    void PrevPreset();

    // Copy of the current preset's name; when none is current, the name of the one whose file
    // vanished, else "Init". Any non-audio thread.
    std::string GetCurrentName() const;

    // Name a state stores for the current preset: its name, the name of the vanished one, or
    // empty when none is current. Any non-audio thread.
    std::string GetStoredName() const;

    // True when the current preset is a factory preset or none is current (a vanished user
    // preset counts as a user preset). Any non-audio thread.
    bool IsCurrentFactory() const;

    // Categories in order of their first preset, each with its preset indices. Editor thread.
    std::vector<CategoryInfo> BuildCategoryList() const;

    // Folder of this edition's preset files; empty when no data folder is known. Any non-audio thread.
    std::string PresetFolder() const;

    std::vector<ZavJoxPreset> presets;
    int currentIndex = 0;
    std::string lostName;  // while currentIndex names no preset: the current user preset whose file vanished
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

    // True when the plug-in's parameters hold what ApplyPreset(index) writes (compared in
    // normalized form); false for an index outside the list. Any non-audio thread.
    bool MatchesPlugin(int index, const iplug::IPlugVST3* plugin) const;

    // Makes current the preset a stored state names: by name (a factory or a user preset as the
    // stored index says; the index picks among presets of one name), or by index alone for a
    // state that holds no name (-1 leaves none current, another index outside the list changes
    // nothing). The preset is marked modified when the plug-in's settings are not its; a stored
    // user preset that cannot be found again leaves none current (its name kept, marked
    // modified). Host main thread.
    void RestoreCurrent(int index, const std::string& name, const iplug::IPlugVST3* plugin);
};

// The list of the edition without sharing: same presets, its own folder.
class ZavJoxPresetManager : public ZavJoxQelPresetManager {
public:
    // List for the edition without sharing. Host main thread.
    ZavJoxPresetManager() : ZavJoxQelPresetManager("ZavJox", "zavjoxpreset") {}
};

} // namespace zavcore
