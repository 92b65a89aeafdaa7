/*
 * Keeps the multiband preset list: factory presets built from a fixed table, followed by user
 * presets read from files in a per-edition folder. factoryCount marks where the user part starts.
 * ScanUserPresets cuts the list back to that point and reloads the files, so the factory presets
 * have to be loaded first. currentIndex, lostName and the atomic modified flag together describe
 * the current preset: either an index into presets, or -1 with the name of a user preset whose
 * file vanished. Most operations take the recursive presetMutex, so one that calls another
 * (DeleteUserPreset into ScanUserPresets into LoadPresetFile) can lock it again.
 */
#include "multiband/core/MultiBandPresetManager.h"

#include "framework/AppFiles.h"

namespace zavcore {

namespace {
// A band the preset leaves at its defaults.
constexpr FactoryBand kDef{1, -20, 4, 10, 100, 0, 0, false};
} // namespace

// Each row gives values for at most its first four bands; kDef is Type 1 ("Tube"), threshold -20,
// ratio 4, attack 10, release 100, makeup 0, knee 0, auto makeup off. Unneeded crossover slots are
// stored as the zeros listed.
const FactoryPresetRow kFactoryPresets[20] = {
    {"Init", "Init", 1, {80, 250, 1000, 4000, 10000}, {kDef, kDef, kDef, kDef}},
    {"Gentle Master", "Mastering", 3, {80, 4000, 0, 0, 0},
     {{5, -12, 1.5f, 20, 200, 0, 50, true}, {3, -14, 2, 15, 150, 0, 40, true}, {2, -16, 2.5f, 10, 100, 0, 35, true}, kDef}},
    {"Loud Master", "Mastering", 3, {120, 5000, 0, 0, 0},
     {{5, -8, 2, 15, 150, 2, 30, true}, {4, -10, 3, 5, 80, 3, 20, true}, {3, -12, 2.5f, 8, 60, 2, 25, true}, kDef}},
    {"Transparent Master", "Mastering", 4, {60, 300, 3000, 0, 0},
     {{5, -10, 1.5f, 25, 250, 0, 60, true},
      {3, -12, 2, 20, 180, 0, 50, true},
      {3, -14, 2, 12, 120, 0, 45, true},
      {2, -16, 2.5f, 8, 80, 0, 40, true}}},
    {"Mix Bus Glue", "Mix Bus", 3, {100, 3000, 0, 0, 0},
     {{5, -18, 2, 20, 200, 1, 45, true}, {5, -16, 2, 15, 150, 1, 40, true}, {2, -20, 2.5f, 10, 100, 0, 35, true}, kDef}},
    {"Punchy Mix", "Mix Bus", 3, {80, 2500, 0, 0, 0},
     {{4, -14, 3, 5, 60, 2, 15, false}, {3, -16, 2.5f, 10, 100, 1, 30, true}, {2, -18, 2, 8, 80, 0, 40, true}, kDef}},
    {"Vocal De-ess + Body", "Vocals", 2, {5000, 0, 0, 0, 0},
     {{2, -18, 3, 8, 80, 3, 45, false}, {3, -25, 5, 0.3f, 30, 0, 10, false}, kDef, kDef}},
    {"Vocal Full Control", "Vocals", 3, {200, 4000, 0, 0, 0},
     {{2, -20, 3, 12, 100, 2, 40, false}, {3, -16, 3.5f, 6, 60, 3, 30, false}, {3, -22, 4, 0.5f, 40, 0, 15, false}, kDef}},
    {"Broadcast Voice", "Vocals", 3, {150, 3000, 0, 0, 0},
     {{2, -24, 4, 15, 150, 4, 40, true}, {3, -20, 3, 8, 80, 3, 35, true}, {2, -26, 5, 2, 50, 0, 20, false}, kDef}},
    {"Drum Bus Punch", "Drums", 3, {100, 4000, 0, 0, 0},
     {{4, -12, 4, 1, 40, 3, 5, false}, {5, -16, 3, 8, 80, 2, 25, false}, {4, -18, 2.5f, 5, 50, 1, 10, false}, kDef}},
    {"Drum Bus Smash", "Drums", 3, {80, 3000, 0, 0, 0},
     {{4, -8, 8, 0.5f, 30, 6, 0, false}, {4, -10, 6, 1, 40, 4, 5, false}, {4, -12, 5, 0.5f, 30, 3, 0, false}, kDef}},
    {"Overhead Control", "Drums", 2, {800, 0, 0, 0, 0},
     {{5, -20, 2, 15, 150, 1, 35, true}, {3, -22, 3, 5, 60, 0, 20, false}, kDef, kDef}},
    {"Bass Tightener", "Bass", 2, {200, 0, 0, 0, 0},
     {{2, -18, 4, 10, 80, 3, 35, false}, {3, -22, 3, 5, 60, 1, 25, false}, kDef, kDef}},
    {"Synth Bass Split", "Bass", 3, {80, 800, 0, 0, 0},
     {{2, -16, 5, 8, 60, 4, 20, false}, {3, -20, 3.5f, 5, 50, 2, 30, false}, {4, -24, 3, 2, 40, 1, 15, false}, kDef}},
    {"Multiband Parallel", "Creative", 3, {150, 3000, 0, 0, 0},
     {{4, -30, 20, 0.5f, 40, 12, 0, false}, {4, -28, 15, 1, 50, 10, 0, false}, {4, -32, 20, 0.3f, 30, 8, 0, false}, kDef}},
    {"Lo-Fi Warmth", "Creative", 3, {200, 4000, 0, 0, 0},
     {{1, -16, 3, 12, 120, 3, 50, false}, {1, -18, 2.5f, 10, 100, 2, 45, false}, {2, -20, 3, 8, 80, 1, 40, false}, kDef}},
    {"Digital Clean", "Digital", 3, {100, 4000, 0, 0, 0},
     {{6, -12, 2, 10, 100, 0, 30, true}, {6, -14, 2.5f, 8, 80, 0, 25, true}, {6, -16, 3, 5, 60, 0, 20, true}, kDef}},
    {"SC De-ess Multiband", "Sidechain", 2, {5000, 0, 0, 0, 0},
     {{0, 0, 0, 0, 0, 0, 0, false}, {3, -25, 6, 0.3f, 30, 0, 10, false}, kDef, kDef}},
    {"DBR Bus Master", "Hardware Bus", 3, {100, 3000, 0, 0, 0},
     {{7, -14, 2, 20, 250, 1, 40, true}, {7, -12, 2, 15, 200, 1, 35, true}, {7, -16, 2.5f, 10, 150, 0, 30, true}, kDef}},
    {"DBR Glue Mix", "Hardware Bus", 3, {80, 2500, 0, 0, 0},
     {{7, -10, 2.5f, 10, 200, 2, 35, false}, {7, -12, 3, 8, 150, 1, 30, false}, {7, -16, 2, 5, 120, 0, 25, true}, kDef}},
};

// Only the two pointers are kept, so both strings have to outlive the manager.
MultiBandPresetManagerBase::MultiBandPresetManagerBase(const char* folder, const char* extension)
    : productFolder(folder), fileExtension(extension) {}

MultiBandPresetManagerBase::~MultiBandPresetManagerBase() = default;

void MultiBandPresetManagerBase::AddMasteringPreset(const FactoryPresetRow& row) {
    ZavJoxPreset p;
    p.name = row.name;
    p.category = row.category;
    // Factory records get no file path, so DeleteUserPreset refuses them.
    p.isFactory = 1;
    p.bandCount = row.bandCount;
    for (int i = 0; i < kNumCrossovers; ++i) p.crossover[i] = row.crossover[i];
    // Only the first min(bandCount, 4) bands take row values; "Init", with 1 band, fills band 0
    // alone, and every other band keeps the new record's initial values.
    const int shaped = row.bandCount < 4 ? row.bandCount : 4;
    for (int b = 0; b < shaped; ++b) {
        const FactoryBand& fb = row.bands[b];
        double* v = p.band[b];
        // Only these eight band slots are set; input, wet, dry, HP, saturation and the other slots
        // keep the record's initial values.
        v[kBandCompType] = fb.type;
        v[kBandThreshold] = fb.threshold;
        v[kBandRatio] = fb.ratio;
        v[kBandAttack] = fb.attack;
        v[kBandRelease] = fb.release;
        v[kBandMakeupGain] = fb.makeup;
        v[kBandKnee] = fb.knee;
        v[kBandAutoMakeup] = fb.autoMakeup ? 1 : 0;
        // The compressor is on for any type above 0 ("Disabled"); the first band of "SC De-ess
        // Multiband" has type 0, so its Comp is 0.
        v[kBandCompEnabled] = fb.type > 0 ? 1 : 0;
    }
    presets.push_back(std::move(p));
}

// When this is empty, WritePresetFile fails and ScanUserPresets loads no files.
std::string MultiBandPresetManagerBase::PresetFolder() const {
    return appfiles::ProductFolder("TuvoAudio", productFolder, "Presets");
}

namespace {

// True when two records hold the same settings (names, categories and files aside).
bool sameSettings(const ZavJoxPreset& a, const ZavJoxPreset& b) {
    // Values are compared exactly with !=; names, categories, the factory flag and file paths are
    // ignored.
    if (a.bandCount != b.bandCount || a.globalAutoMakeup != b.globalAutoMakeup ||
        a.globalMasterMode != b.globalMasterMode || a.globalMidSide != b.globalMidSide)
        return false;
    for (int i = 0; i < kNumCrossovers; ++i)
        if (a.crossover[i] != b.crossover[i]) return false;
    for (int band = 0; band < kNumBands; ++band)
        for (int k = 0; k < kNumBandParams; ++k)
            if (a.band[band][k] != b.band[band][k]) return false;
    return true;
}

}  // namespace

void MultiBandPresetManagerBase::ScanUserPresets() {
    std::lock_guard<std::recursive_mutex> lock(presetMutex);
    // The current record is copied before the list is rebuilt, since the resize below discards
    // user entries and later indices can shift.
    const bool hadCurrent = currentIndex >= 0 && currentIndex < static_cast<int>(presets.size());
    // The current preset as it was: a factory preset, a user preset read from a file, or the
    // name of one whose file had vanished already.
    ZavJoxPreset before;
    if (hadCurrent)
        before = presets[static_cast<std::size_t>(currentIndex)];
    else
        before.name = lostName;
    // A count outside the list is clamped to its size, so whatever is present is then kept as the
    // fixed part.
    if (factoryCount < 0 || factoryCount > static_cast<int>(presets.size()))
        factoryCount = static_cast<int>(presets.size());
    // Drops every user preset; the factory part stays in place, so indices below factoryCount keep
    // their meaning.
    presets.resize(static_cast<std::size_t>(factoryCount));

    const std::string folder = PresetFolder();
    // Files are appended in ListFiles order; LoadPresetFile skips any that cannot be read or
    // parsed.
    if (!folder.empty())
        for (const std::string& entry : appfiles::ListFiles(folder, fileExtension)) LoadPresetFile(folder + "/" + entry);

    const int n = static_cast<int>(presets.size());
    // An empty name skips the matching, whether none was current and no name was lost or the
    // current preset's name is empty. An index past the rebuilt list then falls back to 0.
    if (before.name.empty()) {
        // None current (-1: a restored state of an edited preset that is no longer listed) stays
        // none current: no other preset takes its place.
        if (currentIndex >= n) currentIndex = 0;
        return;
    }
    // Found again: the same file when it still holds that name, else the first preset of that
    // name and kind. A user preset never turns into the factory preset of the same name.
    int found = -1;
    // First pass: the same user file, still under the same name, so two user presets sharing a
    // name each keep their own place.
    for (int i = 0; i < n && found < 0; ++i) {
        const ZavJoxPreset& p = presets[static_cast<std::size_t>(i)];
        if (!before.isFactory && !before.filePath.empty() && p.filePath == before.filePath && p.name == before.name)
            found = i;
    }
    // Second pass: the first preset with the same name and the same kind, factory or user.
    for (int i = 0; i < n && found < 0; ++i) {
        const ZavJoxPreset& p = presets[static_cast<std::size_t>(i)];
        if ((p.isFactory != 0) == (before.isFactory != 0) && p.name == before.name) found = i;
    }
    // For example, the file was removed and no other user file holds that name.
    if (found < 0) {
        currentIndex = -1;
        lostName = before.name;
        modified = true;
        return;
    }
    currentIndex = found;
    lostName.clear();
    // Only a preset that was listed before is compared, and the scan only ever sets modified,
    // never clears it.
    if (hadCurrent && !sameSettings(presets[static_cast<std::size_t>(found)], before))
        modified = true;  // the file now holds other settings than the ones chosen
}

bool MultiBandPresetManagerBase::WritePresetFile(const std::string& rawName, const ZavJoxPreset& preset,
                                                 std::string* writtenPath) {
    std::lock_guard<std::recursive_mutex> lock(presetMutex);
    // Control characters are stripped here, but the name is not shortened; SaveUserPreset has
    // already applied CleanName.
    const std::string name = appfiles::StripControlChars(rawName);
    const std::string folder = PresetFolder();
    if (folder.empty()) return false;
    const std::string base = appfiles::FileNameFromName(name);
    // A name that gives no file name fails before any folder is created.
    if (base.empty()) return false;
    appfiles::MakeFolders(folder);
    // Two names can share a file name ("A/B" and "A_B"): a preset keeps the file it was read
    // from, and a file that holds another preset is never replaced.
    std::vector<std::string> known;
    // Files of user presets with exactly this name go to ChooseFilePath as files this name already
    // owns.
    for (const ZavJoxPreset& p : presets)
        if (!p.isFactory && p.name == name && !p.filePath.empty()) known.push_back(p.filePath);
    // The callback reports whether an existing candidate already holds a preset of this name; a
    // file that cannot be read or parsed counts as holding another one.
    const std::string path = appfiles::ChooseFilePath(folder, base, fileExtension, known, [&](const std::string& candidate) {
        std::string text;
        ZavJoxPreset existing;
        return appfiles::ReadSmallFile(candidate, text) && ParsePresetFile(text, existing) && existing.name == name;
    });
    if (path.empty()) return false;
    // The file gets the stripped name and the productFolder word; writtenPath is set only after a
    // successful write.
    if (!appfiles::WriteFileAtomic(path, FormatPresetFile(preset, name, productFolder))) return false;
    if (writtenPath) *writtenPath = path;
    return true;
}

// Reading and parsing happen before the lock, so only the append holds it; a file that fails
// either step adds nothing.
void MultiBandPresetManagerBase::LoadPresetFile(const std::string& path) {
    std::string text;
    if (!appfiles::ReadSmallFile(path, text)) return;
    ZavJoxPreset p;
    if (!ParsePresetFile(text, p)) return;
    p.filePath = path;
    std::lock_guard<std::recursive_mutex> lock(presetMutex);
    presets.push_back(std::move(p));
}

bool MultiBandPresetManagerBase::DeleteUserPreset(int index) {
    std::lock_guard<std::recursive_mutex> lock(presetMutex);
    if (index < 0 || index >= static_cast<int>(presets.size())) return false;
    const ZavJoxPreset& p = presets[static_cast<std::size_t>(index)];
    // Factory presets and entries without a file are refused, and false is returned with the list
    // unchanged.
    if (p.isFactory || p.filePath.empty()) return false;
    // When the removal fails, false is returned and the list is not rescanned.
    if (!appfiles::RemoveFile(p.filePath)) return false;
    ScanUserPresets();  // deleting the current preset leaves none current, its name kept and marked modified
    return true;
}

void MultiBandPresetManagerBase::PrevPreset() {
    std::lock_guard<std::recursive_mutex> lock(presetMutex);
    const int n = static_cast<int>(presets.size());
    if (n == 0) return;
    const int cur = (currentIndex >= 0 && currentIndex < n) ? currentIndex : 0;
    // Adding n keeps the value non-negative before the modulo: with n = 25 and cur = 0 the result
    // is 24, the last preset. From none current it steps as if from 0.
    currentIndex = (cur + n - 1) % n;
    lostName.clear();
    // Only the index moves; the parameters are not touched, yet modified is cleared.
    modified = false;
}

std::string MultiBandPresetManagerBase::GetCurrentName() const {
    std::lock_guard<std::recursive_mutex> lock(presetMutex);
    if (currentIndex < 0 || currentIndex >= static_cast<int>(presets.size()))
        return lostName.empty() ? std::string("Init") : lostName;
    return presets[static_cast<std::size_t>(currentIndex)].name;
}

std::string MultiBandPresetManagerBase::GetStoredName() const {
    std::lock_guard<std::recursive_mutex> lock(presetMutex);
    if (currentIndex < 0 || currentIndex >= static_cast<int>(presets.size())) return lostName;
    return presets[static_cast<std::size_t>(currentIndex)].name;
}

bool MultiBandPresetManagerBase::IsCurrentFactory() const {
    std::lock_guard<std::recursive_mutex> lock(presetMutex);
    if (currentIndex < 0 || currentIndex >= static_cast<int>(presets.size())) return lostName.empty();
    return presets[static_cast<std::size_t>(currentIndex)].isFactory != 0;
}

std::vector<MultiBandPresetManagerBase::CategoryInfo> MultiBandPresetManagerBase::BuildCategoryList() const {
    std::lock_guard<std::recursive_mutex> lock(presetMutex);
    std::vector<CategoryInfo> out;
    // Categories come out in order of their first preset; each preset does a linear search of the
    // categories found so far.
    for (int i = 0; i < static_cast<int>(presets.size()); ++i) {
        const std::string& cat = presets[static_cast<std::size_t>(i)].category;
        CategoryInfo* entry = nullptr;
        for (auto& c : out)
            if (c.name == cat) {
                entry = &c;
                break;
            }
        if (!entry) {
            // The pointer to out.back() is taken right after the push and used before any later
            // push, so it stays valid.
            out.push_back({cat, {}});
            entry = &out.back();
        }
        entry->presetIndices.push_back(i);
    }
    return out;
}

ZavJoxQelPresetManager::ZavJoxQelPresetManager(const char* folder, const char* extension)
    : MultiBandPresetManagerBase(folder, extension) {}

void ZavJoxQelPresetManager::LoadFactoryPresets() {
    // The whole list is cleared, user presets included; the files come back only through
    // ScanUserPresets.
    presets.clear();
    for (const FactoryPresetRow& row : kFactoryPresets) AddMasteringPreset(row);
    // factoryCount becomes 20, one record per table row, with "Init" at index 0.
    factoryCount = static_cast<int>(presets.size());
}

} // namespace zavcore
