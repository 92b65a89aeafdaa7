#pragma once
// The multiband preset record and its text file form (key=value lines).
#include <string>
#include <string_view>

#include "framework/AppFiles.h"
#include "multiband/core/MultiBandParams.h"

namespace zavcore {

// Per-band file keys, in EBandParam order.
inline constexpr const char* bandParamNames[kNumBandParams] = {
    "CompType",   "SCType",    "Bypass",     "Solo",       "Mute",       "InputGain", "Threshold", "Ratio",
    "Attack",     "Release",   "MakeupGain", "Wet",        "Dry",        "HPEnabled", "HPFreq",    "Saturation",
    "Harmonics",  "Character", "Knee",       "AutoMakeup", "MasterMode", "StereoUnlink", "MidSide", "CompEnabled"};

// Per-band default values of a preset, in EBandParam order.
inline constexpr double kPresetBandDefaults[kNumBandParams] = {1, 0, 0, 0, 0, 0, -20, 4, 10, 100, 0, 100,
                                                                0, 0, 20, 0, 0, 50, 0, 0, 0, 0, 0, 1};

struct ZavJoxPreset {
    std::string name;
    std::string category;
    int isFactory = 0;
    int bandCount = 1;
    double crossover[kNumCrossovers] = {80, 250, 1000, 4000, 10000};
    bool globalAutoMakeup = false;
    bool globalMasterMode = false;
    bool globalMidSide = false;
    double band[kNumBands][kNumBandParams];
    std::string filePath;  // file a user preset was read from (empty for factory presets)

    // Default record with every band at its defaults. Any thread.
    ZavJoxPreset();
};

// Returns the file text of a preset saved under `name` with the header word `productFolder`. Any thread.
std::string FormatPresetFile(const ZavJoxPreset& preset, const std::string& name, const char* productFolder);

// Longest preset name (and category) in characters; longer names read from files are cut.
inline constexpr std::size_t kPresetNameMaxChars = appfiles::kPresetNameMaxChars;

// Parses preset file text into `out` (category "User", defaults for absent keys; name and category
// cleaned by appfiles::CleanName to kPresetNameMaxChars characters); true when it has a name. Any thread.
bool ParsePresetFile(std::string_view text, ZavJoxPreset& out);

} // namespace zavcore
