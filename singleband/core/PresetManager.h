#pragma once
// The single-band preset list: factory presets compiled into the edition followed
// by the user's preset files. It knows the current preset and whether it was
// edited since it was chosen; it never applies values to parameters.
#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "framework/AppFiles.h"
#include "singleband/core/JoxParams.h"

namespace joxcore {

// Longest preset name and category in characters; longer ones are cut at a character boundary.
constexpr std::size_t kPresetNameMaxChars = appfiles::kPresetNameMaxChars;

struct Preset {
    std::string name;
    std::string category;
    std::vector<double> values; // plain values of parameters 0..kNumPresetValues-1
    bool isFactory = false;
    std::string filePath;       // file the user preset was read from; empty for factory presets
};

// Parses the text of a user preset file; false when it holds no non-empty name. Name and
// category are cleaned by appfiles::CleanName to kPresetNameMaxChars characters.
// The result is a user preset with filePath empty. Any thread.
bool ParsePresetText(const std::string& text, int numValues, Preset& out);

// Text of a user preset file for productFolder's header. Any thread.
std::string FormatPresetText(const std::string& productFolder, const std::string& name, const double* values,
                             int count);

class PresetManager {
public:
    struct CategoryInfo {
        std::string name;
        std::vector<int> presetIndices;
    };

    // Builds an empty list for numValues values per preset, productFolder and fileExtension. Host thread.
    PresetManager(int numValues, std::string productFolder, std::string fileExtension);
    PresetManager(const PresetManager&) = delete;
    PresetManager& operator=(const PresetManager&) = delete;

    // Base: empties the list; editions append their factory presets. Host thread, construction only.
    virtual void LoadFactoryPresets();

    // Appends a factory preset from its settings (Bypass, Wet, Master Mode, Stereo Unlink
    // and Mid/Side at their neutral values). Host thread, construction only.
    void AddFactory(const char* name, const char* category, int type, int sidechainType, double inputGain,
                    double threshold, double ratio, double attack, double release, double makeup, bool hpEnabled,
                    double hpFreq, double saturation, double harmonics, double character, double dry, double knee,
                    bool autoMakeup);

    // Reads one preset file and appends it as a user preset when it is readable and named. Any thread, under the lock.
    void LoadPresetFile(const std::string& path);

    // Rebuilds the user part of the list from the preset folder and finds the current preset again
    // (a user preset by its file and name). When it is gone, none is current, its name is kept
    // and the preset is marked modified; when its file now holds other settings it is marked
    // modified too. None current stays none current. Host or editor thread.
    void ScanUserPresets();

    // Makes current the preset a stored state names: by name (a factory or a user preset as the
    // stored index says; the index picks among presets of one name), or by index alone for a
    // state that holds no name (-1 leaves none current, another index outside the list changes
    // nothing). matches tells whether the live settings are a preset's: the preset is marked
    // modified when they are not, and a stored user preset that cannot be found again leaves none
    // current (its name kept, marked modified). Host thread.
    void RestoreCurrent(int index, const std::string& name, const std::function<bool(const Preset&)>& matches);

    // Writes a user preset file, rescans and selects it; false (list unchanged) on any failure. Editor thread.
    bool SaveUserPreset(const char* name, const double* values, int count);

    // Removes the file of the user preset at index, rescans; false when nothing was removed. Editor thread.
    bool DeleteUserPreset(int index);

    // Makes index current and clears the modified mark; an index outside the list is ignored. Any non-audio thread.
    void SelectPreset(int index);

    // Steps to the previous preset, wrapping to the last one, and clears the modified mark. Any non-audio thread.
    void PrevPreset();

    // Name of the current preset; when none is current, the name of the one whose file vanished,
    // else "Init". Any non-audio thread.
    std::string GetCurrentName() const;

    // Name a state stores for the current preset: its name, the name of the vanished one, or
    // empty when none is current. Any non-audio thread.
    std::string GetStoredName() const;

    // Current index (may lie outside the list: none). Any non-audio thread.
    int GetCurrentIndex() const;

    // True when the current preset is a factory preset or there is none (a vanished user preset
    // counts as a user preset). Any non-audio thread.
    bool IsCurrentFactory() const;

    // Categories in order of first appearance, each with its presets' indices. Any non-audio thread.
    std::vector<CategoryInfo> BuildCategoryList() const;

    // Copy of the preset at index (an empty preset when index is outside the list). Any non-audio thread.
    Preset GetPreset(int index) const;

    // Number of presets in the list. Any non-audio thread.
    int Size() const;

    // Number of factory presets at the head of the list. Any non-audio thread.
    int FactoryCount() const;

    // Index of the first preset named name, or -1. Any non-audio thread.
    int FindByName(const std::string& name) const;

    // Sets the modified mark. Any thread, lock-free.
    void SetModified(bool value) { modified.store(value, std::memory_order_relaxed); }

    // The modified mark. Any thread, lock-free.
    bool IsModified() const { return modified.load(std::memory_order_relaxed); }

    // Folder of the user preset files, empty when the data folder is unknown. Any thread.
    std::string PresetFolder() const;

    // The lock guarding the list; callers that combine several operations hold it. Any non-audio thread.
    std::recursive_mutex& Mutex() const { return presetMutex; }

protected:
    std::vector<Preset> presets;
    int currentIndex = 0;
    std::string lostName; // while currentIndex names no preset: the current user preset whose file vanished
    int factoryCount = 0;
    std::atomic<bool> modified{false};
    mutable std::recursive_mutex presetMutex;
    std::string productFolder;
    std::string fileExtension;
    int numValues;

private:
    std::string choosePathForSave(const std::string& folder, const std::string& fileName,
                                  const std::string& name) const;
};

// Factory list of the edition with sharing (29 presets).
class JoxQelPresetManager : public PresetManager {
public:
    // Builds the empty list for the edition's folder and extension. Host thread.
    JoxQelPresetManager();
    // Fills the 29 factory presets. Host thread, construction only.
    void LoadFactoryPresets() override;
};

// Factory list of the edition without sharing (26 presets).
class JoxPresetManager : public PresetManager {
public:
    // Builds the empty list for the edition's folder and extension. Host thread.
    JoxPresetManager();
    // Fills the 26 factory presets. Host thread, construction only.
    void LoadFactoryPresets() override;
};

} // namespace joxcore
