/*
 * Keeps the preset list: the first factoryCount entries, then user presets read from text files of
 * key=value lines in the product's Presets folder. ParsePresetText and FormatPresetText convert
 * between that text and value vectors indexed like the parameter table. The current preset is an
 * index, or -1 with lostName holding the name of a preset no longer listed, together with an
 * atomic modified mark. The list is read and changed under the recursive presetMutex, which lets
 * SaveUserPreset and DeleteUserPreset call ScanUserPresets while holding it.
 */
#include "singleband/core/PresetManager.h"

#include <algorithm>

#include "editions/SingleBandEditions.h"
#include "framework/AppFiles.h"

namespace joxcore {

namespace {

// Upper size for a preset file read through ReadSmallFile, both when loading the list and when
// checking where to save.
constexpr std::size_t kMaxPresetFileBytes = 64 * 1024;

// Maps a file key to its value index by checking the key and alias of each parameter row below
// min(numValues, kNumPresetValues); the first matching row wins. It returns -1 for an unknown key
// or one beyond that range, and the parser then ignores that key.
int keyIndex(const std::string& key, int numValues)
{
    const int n = std::min(numValues, kNumPresetValues);
    for (int i = 0; i < n; ++i) {
        const ParamRow& row = kParamTable[i];
        if (key == row.presetKey || (row.presetAlias != nullptr && key == row.presetAlias))
            return i;
    }
    return -1;
}

// Starting values for a parsed preset: the compiled defaults for the first kNumPresetValues slots
// and zero for any slot beyond them. A negative numValues gives an empty vector.
std::vector<double> defaultPresetValues(int numValues)
{
    constexpr PresetDefaults defaults = MakePresetDefaults();
    std::vector<double> values(static_cast<std::size_t>(std::max(numValues, 0)), 0.0);
    for (int i = 0; i < numValues && i < kNumPresetValues; ++i)
        values[static_cast<std::size_t>(i)] = defaults.values[i];
    return values;
}

} // namespace

// Builds the preset in a local and moves it into out only on success, so a refused text leaves out
// untouched. A text whose cleaned name is empty is refused. The category defaults to User, unknown
// keys are skipped, and a later line for the same key overwrites an earlier one.
bool ParsePresetText(const std::string& text, int numValues, Preset& out)
{
    Preset preset;
    preset.category = "User";
    preset.values = defaultPresetValues(numValues);
    appfiles::ForEachKeyValue(text, [&](std::string_view key, std::string_view value) {
        if (key == "name") {
            preset.name = appfiles::CleanName(value.data(), value.size(), kPresetNameMaxChars);
        } else if (key == "category") {
            preset.category = appfiles::CleanName(value.data(), value.size(), kPresetNameMaxChars);
        } else {
            const int index = keyIndex(std::string(key), numValues);
            if (index < 0)
                return;
            double v = 0.0;
            // A value with no leading number stores 0, while one read as non-finite keeps the
            // default.
            switch (appfiles::ReadLeadingNumber(std::string(value), v)) {
            case appfiles::NumberScan::kFinite: preset.values[static_cast<std::size_t>(index)] = v; break;
            case appfiles::NumberScan::kNone: preset.values[static_cast<std::size_t>(index)] = 0.0; break;
            case appfiles::NumberScan::kNonFinite: break; // refused: the value keeps its default
            }
        }
    });
    if (preset.name.empty())
        return false;
    out = std::move(preset);
    return true;
}

// Writes the format ParsePresetText reads back: a comment header, the name without control
// characters, category User, then one key=value line per value. The count is clamped to
// 0..kNumPresetValues and a null values pointer writes no value lines, so reading the text back
// fills the rest from the defaults.
std::string FormatPresetText(const std::string& productFolder, const std::string& name, const double* values,
                             int count)
{
    std::string text = "# " + productFolder + " Preset v1\n";
    text += "name=" + appfiles::StripControlChars(name) + "\n";
    text += "category=User\n";
    const int n = values != nullptr ? std::min(std::max(count, 0), kNumPresetValues) : 0;
    for (int i = 0; i < n; ++i)
        text += std::string(kParamTable[i].presetKey) + "=" + appfiles::FormatNumber(values[i]) + "\n";
    return text;
}

PresetManager::PresetManager(int numValues_, std::string productFolder_, std::string fileExtension_)
    : productFolder(std::move(productFolder_)), fileExtension(std::move(fileExtension_)), numValues(numValues_)
{
}

// Empties the list and resets factoryCount to zero; no preset is loaded here.
void PresetManager::LoadFactoryPresets()
{
    presets.clear();
    factoryCount = 0;
}

// Appends a factory preset from named settings: wet is set to 100, and bypass, master mode, stereo
// unlink and mid-side are set to 0. The full table is copied into a vector of numValues entries,
// truncated when numValues is smaller and zero-padded when it is larger.
void PresetManager::AddFactory(const char* name, const char* category, int type, int sidechainType, double inputGain,
                               double threshold, double ratio, double attack, double release, double makeup,
                               bool hpEnabled, double hpFreq, double saturation, double harmonics, double character,
                               double dry, double knee, bool autoMakeup)
{
    Preset p;
    p.name = name;
    p.category = category;
    p.isFactory = true;
    // Zero-initialized, so any slot not set below stays 0.
    double all[kNumPresetValues] = {};
    all[kBypass] = 0;
    all[kCompressorType] = type;
    all[kSidechainType] = sidechainType;
    all[kInputGain] = inputGain;
    all[kThreshold] = threshold;
    all[kRatio] = ratio;
    all[kAttack] = attack;
    all[kRelease] = release;
    all[kMakeupGain] = makeup;
    all[kWet] = 100;
    all[kDry] = dry;
    all[kHighPassEnabled] = hpEnabled ? 1 : 0;
    all[kHighPassFreq] = hpFreq;
    all[kSaturation] = saturation;
    all[kHarmonics] = harmonics;
    all[kCharacter] = character;
    all[kKnee] = knee;
    all[kAutoMakeup] = autoMakeup ? 1 : 0;
    all[kMasterMode] = 0;
    all[kStereoUnlink] = 0;
    all[kMidSide] = 0;
    p.values.assign(static_cast<std::size_t>(std::max(numValues, 0)), 0.0);
    for (int i = 0; i < numValues && i < kNumPresetValues; ++i)
        p.values[static_cast<std::size_t>(i)] = all[i];
    presets.push_back(std::move(p));
}

std::string PresetManager::PresetFolder() const
{
    return appfiles::ProductFolder(editions::kMakerName, productFolder, "Presets");
}

// Adds one user preset from a file; a file that cannot be read within the size cap or that yields
// no name is skipped without notice. Parsing happens before the lock is taken, and the lock guards
// only the append.
void PresetManager::LoadPresetFile(const std::string& path)
{
    std::string text;
    if (!appfiles::ReadSmallFile(path, text, kMaxPresetFileBytes))
        return;
    Preset preset;
    if (!ParsePresetText(text, numValues, preset))
        return;
    preset.filePath = path;
    std::lock_guard<std::recursive_mutex> lock(presetMutex);
    presets.push_back(std::move(preset));
}

void PresetManager::ScanUserPresets()
{
    std::lock_guard<std::recursive_mutex> lock(presetMutex);
    // Separates a listed current preset from -1 or an out-of-range index, where only lostName is
    // known.
    const bool hadCurrent = currentIndex >= 0 && currentIndex < static_cast<int>(presets.size());
    // The current preset as it was: a factory preset, a user preset read from a file, or the
    // name of one whose file had vanished already.
    Preset before;
    if (hadCurrent)
        before = presets[static_cast<std::size_t>(currentIndex)];
    else
        before.name = lostName;

    // Drops the user presets and keeps the first factoryCount entries (clamped to the list size)
    // before rereading the folder, so user preset indices may shift.
    presets.resize(static_cast<std::size_t>(std::clamp(factoryCount, 0, static_cast<int>(presets.size()))));

    // An empty folder path leaves only the kept entries.
    const std::string folder = PresetFolder();
    if (!folder.empty()) {
        for (const std::string& file : appfiles::ListFiles(folder, fileExtension))
            LoadPresetFile(folder + "/" + file);
    }

    // With no name to look for, currentIndex stays as it is, except that an index now past the end
    // of a shorter list falls back to 0; -1 stays -1.
    if (before.name.empty()) {
        // None current (-1: a restored state of an edited preset that is no longer listed) stays
        // none current: no other preset takes its place.
        if (currentIndex >= static_cast<int>(presets.size()))
            currentIndex = 0;
        return;
    }
    // Found again: the same file when it still holds that name, else the first preset of that
    // name and kind. A user preset never turns into the factory preset of the same name.
    int found = -1;
    // First pass: a user preset found by its file, but only when that file still holds the same
    // name.
    for (std::size_t i = 0; i < presets.size() && found < 0; ++i)
        if (!before.isFactory && !before.filePath.empty() && presets[i].filePath == before.filePath &&
            presets[i].name == before.name)
            found = static_cast<int>(i);
    // Second pass: the first preset with that name and the same factory or user kind.
    for (std::size_t i = 0; i < presets.size() && found < 0; ++i)
        if (presets[i].isFactory == before.isFactory && presets[i].name == before.name)
            found = static_cast<int>(i);
    // Not found: nothing is current, the name is kept as lostName, and the mark is set because the
    // settings no longer belong to a listed preset.
    if (found < 0) {
        currentIndex = -1;
        lostName = before.name;
        modified.store(true);
        return;
    }
    currentIndex = found;
    lostName.clear();
    // Only a preset that was listed before the rescan is compared; a lost name that reappears
    // keeps its existing mark.
    if (hadCurrent && presets[static_cast<std::size_t>(found)].values != before.values)
        modified.store(true); // the file now holds other settings than the ones chosen
}

// Points the list at the preset a saved state named. FindStoredPreset decides from the index, the
// cleaned name, the factory boundary and the match test; kKeepCurrentPreset leaves everything as
// it was. A found index clears lostName and is marked modified exactly when its values do not
// match. A negative result keeps the name as lostName and sets the mark.
void PresetManager::RestoreCurrent(int index, const std::string& storedName,
                                   const std::function<bool(const Preset&)>& matches)
{
    std::lock_guard<std::recursive_mutex> lock(presetMutex);
    const int n = static_cast<int>(presets.size());
    const std::string name = appfiles::CleanName(storedName, kPresetNameMaxChars);
    const int found = appfiles::FindStoredPreset(
        index, name, n, [this](int i) { return i < factoryCount; },
        [this](int i) -> const std::string& { return presets[static_cast<std::size_t>(i)].name; },
        [&](int i) { return matches(presets[static_cast<std::size_t>(i)]); });
    if (found == appfiles::kKeepCurrentPreset)
        return;
    currentIndex = found;
    lostName = found < 0 ? name : std::string();
    modified.store(found < 0 || !matches(presets[static_cast<std::size_t>(found)]));
}

// Gathers the files of listed user presets with this name and lets ChooseFilePath pick one of them
// or a new path in folder. holdsName rereads a candidate file to check that it still holds this
// name. The caller treats an empty result as failure.
std::string PresetManager::choosePathForSave(const std::string& folder, const std::string& fileName,
                                             const std::string& name) const
{
    const auto holdsName = [&](const std::string& path) {
        std::string text;
        Preset p;
        return appfiles::ReadSmallFile(path, text, kMaxPresetFileBytes) && ParsePresetText(text, numValues, p) &&
               p.name == name;
    };
    std::vector<std::string> known;
    for (const Preset& p : presets)
        if (!p.isFactory && p.name == name && !p.filePath.empty())
            known.push_back(p.filePath);
    return appfiles::ChooseFilePath(folder, fileName, fileExtension, known, holdsName);
}

// Saves values under a cleaned name and makes the saved file the current, unmodified preset. It
// returns false on a null name, a name that yields no file name, a folder that cannot be made, no
// usable path, or a failed write. The count is clamped to 0..numValues before formatting.
bool PresetManager::SaveUserPreset(const char* name, const double* values, int count)
{
    if (name == nullptr)
        return false;
    const std::string cleanName = appfiles::CleanName(name, kPresetNameMaxChars);
    const std::string fileName = appfiles::FileNameFromName(cleanName);
    if (fileName.empty())
        return false;
    std::lock_guard<std::recursive_mutex> lock(presetMutex);
    const std::string folder = PresetFolder();
    if (folder.empty() || !appfiles::MakeFolders(folder))
        return false;
    const std::string path = choosePathForSave(folder, fileName, cleanName);
    if (path.empty())
        return false;
    const int n = std::min(numValues, std::max(count, 0));
    if (!appfiles::WriteFileAtomic(path, FormatPresetText(productFolder, cleanName, values, n)))
        return false;
    // Rescanning under the held recursive lock lists the new file. The loop then finds that file
    // by path, because the rescan alone may have kept another preset current.
    ScanUserPresets();
    for (std::size_t i = 0; i < presets.size(); ++i) {
        if (!presets[i].isFactory && presets[i].filePath == path) {
            currentIndex = static_cast<int>(i);
            lostName.clear();
            modified.store(false);
            break;
        }
    }
    return true;
}

// Only a listed user preset that has a file can be deleted; a factory preset or an out-of-range
// index returns false. A file that cannot be removed leaves the list unchanged.
bool PresetManager::DeleteUserPreset(int index)
{
    std::lock_guard<std::recursive_mutex> lock(presetMutex);
    if (index < 0 || index >= static_cast<int>(presets.size()))
        return false;
    const Preset& p = presets[static_cast<std::size_t>(index)];
    if (p.isFactory || p.filePath.empty())
        return false;
    if (!appfiles::RemoveFile(p.filePath))
        return false;
    ScanUserPresets(); // deleting the current preset leaves none current, its name kept and marked modified
    return true;
}

// An out-of-range index is ignored; otherwise the chosen preset becomes current and unmodified,
// and any lost name is forgotten.
void PresetManager::SelectPreset(int index)
{
    std::lock_guard<std::recursive_mutex> lock(presetMutex);
    if (index < 0 || index >= static_cast<int>(presets.size()))
        return;
    currentIndex = index;
    lostName.clear();
    modified.store(false);
}

// Steps back with wrap-around: with 5 presets, index 0 goes to 4. A current index of -1 is clamped
// to 0 first, so it also lands on the last preset.
void PresetManager::PrevPreset()
{
    std::lock_guard<std::recursive_mutex> lock(presetMutex);
    const int n = static_cast<int>(presets.size());
    if (n == 0)
        return;
    const int cur = std::clamp(currentIndex, 0, n - 1);
    currentIndex = (cur + n - 1) % n;
    lostName.clear();
    modified.store(false);
}

// With nothing current it shows the lost name, or Init when there is none. GetStoredName below
// returns the bare lost name, which is empty in that case, for the state writers.
std::string PresetManager::GetCurrentName() const
{
    std::lock_guard<std::recursive_mutex> lock(presetMutex);
    if (currentIndex < 0 || currentIndex >= static_cast<int>(presets.size()))
        return lostName.empty() ? std::string("Init") : lostName;
    return presets[static_cast<std::size_t>(currentIndex)].name;
}

std::string PresetManager::GetStoredName() const
{
    std::lock_guard<std::recursive_mutex> lock(presetMutex);
    if (currentIndex < 0 || currentIndex >= static_cast<int>(presets.size()))
        return lostName;
    return presets[static_cast<std::size_t>(currentIndex)].name;
}

int PresetManager::GetCurrentIndex() const
{
    std::lock_guard<std::recursive_mutex> lock(presetMutex);
    return currentIndex;
}

// With nothing current, an empty lost name counts as factory, which fits the Init that
// GetCurrentName shows.
bool PresetManager::IsCurrentFactory() const
{
    std::lock_guard<std::recursive_mutex> lock(presetMutex);
    if (currentIndex < 0 || currentIndex >= static_cast<int>(presets.size()))
        return lostName.empty();
    return presets[static_cast<std::size_t>(currentIndex)].isFactory;
}

// Groups preset indices by category in first-seen order, and each category keeps its indices in
// list order.
std::vector<PresetManager::CategoryInfo> PresetManager::BuildCategoryList() const
{
    std::lock_guard<std::recursive_mutex> lock(presetMutex);
    std::vector<CategoryInfo> list;
    for (std::size_t i = 0; i < presets.size(); ++i) {
        auto it = std::find_if(list.begin(), list.end(),
                               [&](const CategoryInfo& c) { return c.name == presets[i].category; });
        if (it == list.end()) {
            list.push_back({presets[i].category, {}});
            it = list.end() - 1;
        }
        it->presetIndices.push_back(static_cast<int>(i));
    }
    return list;
}

// An out-of-range index yields a default-constructed Preset. The result is returned by value, so
// the caller holds no reference into the locked list.
Preset PresetManager::GetPreset(int index) const
{
    std::lock_guard<std::recursive_mutex> lock(presetMutex);
    if (index < 0 || index >= static_cast<int>(presets.size()))
        return {};
    return presets[static_cast<std::size_t>(index)];
}

int PresetManager::Size() const
{
    std::lock_guard<std::recursive_mutex> lock(presetMutex);
    return static_cast<int>(presets.size());
}

int PresetManager::FactoryCount() const
{
    std::lock_guard<std::recursive_mutex> lock(presetMutex);
    return factoryCount;
}

// Returns the first index with exactly this name, factory or user, or -1.
int PresetManager::FindByName(const std::string& name) const
{
    std::lock_guard<std::recursive_mutex> lock(presetMutex);
    for (std::size_t i = 0; i < presets.size(); ++i)
        if (presets[i].name == name)
            return static_cast<int>(i);
    return -1;
}

} // namespace joxcore
