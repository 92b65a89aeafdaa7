// Factory preset lists of the two single-band editions.
#include "editions/SingleBandEditions.h"
#include "singleband/core/PresetManager.h"

namespace joxcore {

namespace {

// Values follow the Type parameter's list order (0 Disabled to 7 DBR, as in kTypeTexts), so each
// row's `type` is a Type parameter value and reaches AddFactory unmapped.
enum : int { kDisabled = 0, kTube, kOptical, kVca, kFet, kBus, kDigital, kDbr };

struct FactoryRow {
    const char* name;
    const char* category;
    int type;
    int sidechain;
    double threshold, ratio, attack, release, makeup;
    bool hp;
    double hpFreq, saturation, harmonics, character, dry, knee;
    bool autoMakeup;
    // When true, addRows skips the row unless it is called with `sharing` set.
    bool sharingOnly; // only in the edition with the sharing bus
};

// Rows are added in this order, after whatever the base LoadFactoryPresets adds. Of the 29 rows,
// the three SHM rows are sharingOnly, so the Jox edition gets 26 and the JoxQel edition 29. Rows
// with `hp` false still carry an hpFreq, mostly 20, the HP Freq minimum.
constexpr FactoryRow kFactoryRows[] = {
    {"Init", "Init", kDisabled, 0, -20, 4, 10, 100, 0, false, 20, 0, 0, 50, 0, 0, false, false},
    {"Lead Vocal", "Vocals", kOptical, 0, -18, 3.5, 8, 80, 4, true, 80, 0, 0, 50, 0, 50, false, false},
    {"Backing Vocal", "Vocals", kVca, 0, -22, 4, 5, 60, 3, true, 100, 0, 0, 40, 15, 30, false, false},
    {"Podcast / VO", "Vocals", kOptical, 0, -24, 5, 15, 150, 6, true, 60, 0, 0, 50, 0, 40, true, false},
    {"Kick", "Drums", kFet, 0, -16, 6, 1, 40, 3, false, 20, 0, 0, 60, 0, 5, false, false},
    {"Snare", "Drums", kFet, 0, -14, 4, 0.5, 50, 2, false, 20, 0, 0, 70, 0, 0, false, false},
    {"Drum Bus", "Drums", kBus, 0, -20, 3, 10, 100, 2, false, 20, 0, 0, 50, 0, 30, false, false},
    {"Room", "Drums", kVca, 0, -30, 8, 20, 300, 6, true, 40, 0, 0, 30, 20, 25, true, false},
    {"Electric Bass", "Bass", kOptical, 0, -20, 4, 15, 120, 3, false, 20, 0, 0, 50, 0, 45, false, false},
    {"Synth Bass", "Bass", kVca, 0, -18, 5, 5, 60, 4, false, 20, 0, 0, 45, 0, 20, false, false},
    {"Acoustic Guitar", "Guitar", kOptical, 0, -22, 3, 12, 100, 3, true, 60, 0, 0, 50, 0, 50, false, false},
    {"Electric Guitar", "Guitar", kFet, 0, -16, 4, 2, 80, 3, false, 20, 0, 0, 65, 0, 5, false, false},
    {"Keys / Synth", "Keys", kVca, 0, -20, 3, 8, 90, 2, false, 20, 0, 0, 50, 0, 35, false, false},
    {"Mix Bus", "Mix Bus", kBus, 0, -18, 2, 15, 150, 1, true, 30, 0, 0, 50, 0, 40, true, false},
    {"Master Glue", "Mix Bus", kBus, 0, -12, 1.5, 20, 200, 0.5, true, 40, 0, 0, 40, 0, 50, true, false},
    {"Parallel Crush", "Creative", kFet, 0, -30, 20, 0.5, 40, 12, false, 20, 0, 0, 80, 50, 0, false, false},
    {"De-ess Style", "Creative", kVca, 0, -25, 6, 0.3, 30, 0, true, 250, 0, 0, 50, 0, 10, false, false},
    {"Tube Warmth", "Creative", kTube, 0, -18, 3, 10, 100, 3, false, 20, 40, 30, 50, 0, 55, false, false},
    {"Digital Clean", "Creative", kDigital, 0, -16, 3, 5, 60, 2, false, 20, 0, 0, 0, 0, 25, true, false},
    {"De-ess SC Ext", "Sidechain", kVca, 1, -25, 6, 0.3, 30, 0, true, 250, 0, 0, 50, 0, 10, false, false},
    {"Ducking SC", "Sidechain", kVca, 1, -20, 10, 2, 60, 0, false, 20, 0, 0, 50, 0, 0, false, false},
    {"SC Pump", "Sidechain", kFet, 1, -24, 20, 0.5, 80, 6, false, 20, 0, 0, 80, 0, 0, false, false},
    {"SHM Ducking", "SHM Sidechain", kVca, 0, -18, 4, 5, 80, 0, false, 20, 0, 0, 50, 0, 0, false, true},
    {"SHM Vocal Duck", "SHM Sidechain", kFet, 0, -24, 6, 0.5, 60, 0, false, 20, 0, 0, 60, 0, 0, false, true},
    {"SHM Bus Glue", "SHM Sidechain", kBus, 0, -14, 2, 20, 200, 0.5, true, 40, 0, 0, 40, 0, 50, true, true},
    {"DBR Bus Glue", "Hardware Bus", kDbr, 0, -15, 2, 10, 200, 1, false, 20, 0, 0, 50, 0, 30, false, false},
    {"DBR Master", "Hardware Bus", kDbr, 0, -10, 1.5, 20, 300, 0.5, false, 20, 0, 0, 50, 0, 40, true, false},
    {"DBR Drum Bus", "Hardware Bus", kDbr, 0, -18, 4, 3, 120, 2, true, 40, 0, 0, 50, 0, 20, false, false},
    {"DBR Mix Buss", "Hardware Bus", kDbr, 0, -12, 2, 15, 250, 1, true, 30, 0, 0, 50, 0, 35, true, false},
};

// Appends the rows to `manager`, dropping the sharingOnly ones when `sharing` is false.
void addRows(PresetManager& manager, bool sharing)
{
    for (const FactoryRow& r : kFactoryRows) {
        if (r.sharingOnly && !sharing)
            continue;
        manager.AddFactory(r.name, r.category, r.type, r.sidechain, 0.0, r.threshold, r.ratio, r.attack, r.release,
                           r.makeup, r.hp, r.hpFreq, r.saturation, r.harmonics, r.character, r.dry, r.knee,
                           r.autoMakeup);
    }
}

} // namespace

// Both edition managers share the row table and differ only in the edition's preset folder and
// extension and in the `sharing` flag they pass to addRows.
JoxQelPresetManager::JoxQelPresetManager()
    : PresetManager(kNumPresetValues, editions::kJoxQel.presetFolder, editions::kJoxQel.presetExtension)
{
}

void JoxQelPresetManager::LoadFactoryPresets()
{
    // The base presets must be loaded first: factoryCount is taken afterwards from the full list.
    PresetManager::LoadFactoryPresets();
    addRows(*this, true);
    // The count covers the base presets plus all 29 rows. It is read after addRows, so taking it
    // earlier would leave the rows out of the count.
    factoryCount = static_cast<int>(presets.size());
}

JoxPresetManager::JoxPresetManager()
    : PresetManager(kNumPresetValues, editions::kJox.presetFolder, editions::kJox.presetExtension)
{
}

void JoxPresetManager::LoadFactoryPresets()
{
    PresetManager::LoadFactoryPresets();
    // With `sharing` false, the three SHM Sidechain rows are left out of this edition.
    addRows(*this, false);
    factoryCount = static_cast<int>(presets.size());
}

} // namespace joxcore
