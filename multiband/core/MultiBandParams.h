#pragma once
// The 163 parameters of the multiband editions: index enums and one table of rows
// that host export, state, presets and the editor all read.
#include <array>
#include <cstddef>

namespace zavcore {

enum EMultiBandParams : int {
    kGlobalBypass = 0,
    kBandCount = 1,
    kGlobalDisplayMode = 2,
    kGlobalBalanceAvg = 3,
    kCrossover1 = 4,
    kCrossover2,
    kCrossover3,
    kCrossover4,
    kCrossover5,
    kFirstBandParam = 9,
    kGlobalAutoMakeup = 153,
    kGlobalMasterMode = 154,
    kGlobalMidSide = 155,
    kGlobalOutputGain = 156,
    kWetDryLinkBand1 = 157,
    kWetDryLinkBand6 = 162,
    kNumMultiBandParams = 163
};

enum EBandParam : int {
    kBandCompType = 0,
    kBandSCType,
    kBandBypass,
    kBandSolo,
    kBandMute,
    kBandInputGain,
    kBandThreshold,
    kBandRatio,
    kBandAttack,
    kBandRelease,
    kBandMakeupGain,
    kBandWet,
    kBandDry,
    kBandHPEnabled,
    kBandHPFreq,
    kBandSaturation,
    kBandHarmonics,
    kBandCharacter,
    kBandKnee,
    kBandAutoMakeup,
    kBandMasterMode,
    kBandStereoUnlink,
    kBandMidSide,
    kBandCompEnabled,
    kNumBandParams
};

constexpr int kNumBands = 6;
constexpr int kNumCrossovers = 5;

// Index of band b's parameter at offset k. Any thread.
constexpr int BandParamIndex(int band, int offset) { return kFirstBandParam + kNumBandParams * band + offset; }
// Band of a parameter index, or -1 outside the band blocks. Any thread.
constexpr int BandOfIndex(int idx) {
    return (idx >= kFirstBandParam && idx < kGlobalAutoMakeup) ? (idx - kFirstBandParam) / kNumBandParams : -1;
}
// Offset of a band parameter index inside its band block. Any thread.
constexpr int OffsetOfIndex(int idx) { return (idx - kFirstBandParam) % kNumBandParams; }

enum class ParamKind : unsigned char { kBool, kInt, kEnum, kDouble };
enum class ParamShape : unsigned char { kLinear, kExp };

// What OnParamChange does with a parameter; every row names one.
enum class ParamRoute : unsigned char {
    kNone,          // stored only (read elsewhere or not at all)
    kBandCount,     // active band count
    kCrossover,     // crossover frequency (index - kCrossover1)
    kAutoMakeupAll, // all six engines
    kMasterModeAll,
    kMidSideAll,
    kOutputTrim,    // summed output trim target
    kBandType,      // engine type through the Type mapping
    kBandSc,        // DAW sidechain switch
    kBandBypass,
    kBandSolo,
    kBandMute,
    kBandCompOn,
    kBandInputGain, // the engine float setters
    kBandThreshold,
    kBandRatio,
    kBandAttack,
    kBandRelease,
    kBandMakeup,
    kBandWet,
    kBandDry,
    kBandHpOn,
    kBandHpFreq,
    kBandSaturation,
    kBandHarmonics,
    kBandCharacter,
    kBandKnee,
    kBandUnlink,
    kBandUnrouted   // kept in state and presets, not sent to the engine
};

constexpr int kFlagCannotAutomate = 1;

struct ParamRow {
    const char* name;         // full name for globals; suffix after "B<n> " for band rows
    int band;                 // 0..5 for band rows, -1 for globals
    ParamKind kind;
    double defaultValue;
    double minValue;
    double maxValue;
    double step;
    const char* label;
    ParamShape shape;
    int flags;
    const char* const* enumTexts;
    int numEnumTexts;
    ParamRoute route;
    bool marksModified;       // a change marks the current preset modified
};

inline constexpr const char* kDisplayTexts[] = {"Spectro", "Waterfall", "Graph", "Balance"};
inline constexpr const char* kTypeTexts[] = {"Disabled", "Tube", "Optical", "VCA", "FET", "Bus", "Digital", "DBR"};
inline constexpr const char* kScTexts[] = {"Off", "DAW"};

// Type value 1..7 to the engine's compressor type number.
inline constexpr int kTypeToEngine[7] = {3, 0, 1, 2, 4, 5, 6};
constexpr int kEngineTubeType = 3;

namespace detail {
using K = ParamKind;
using S = ParamShape;
using R = ParamRoute;

constexpr ParamRow Bool(const char* n, int band, double def, R route, bool mod) {
    return {n, band, K::kBool, def, 0, 1, 1, "", S::kLinear, 0, nullptr, 0, route, mod};
}
constexpr ParamRow Dbl(const char* n, int band, double def, double lo, double hi, double step, const char* label,
                       R route, bool mod, S shape = S::kLinear, int flags = 0) {
    return {n, band, K::kDouble, def, lo, hi, step, label, shape, flags, nullptr, 0, route, mod};
}
template <std::size_t N>
constexpr ParamRow Enum(const char* n, int band, double def, const char* const (&texts)[N], R route, bool mod,
                        int flags = 0) {
    return {n, band, K::kEnum, def, 0, double(N - 1), 1, "", S::kLinear, flags, texts, int(N), route, mod};
}

// The 24 rows of one band block, in EBandParam order (band filled in by the table builder).
inline constexpr ParamRow kBandRows[kNumBandParams] = {
    Enum("Type", 0, 0, kTypeTexts, R::kBandType, true),
    Enum("SC", 0, 0, kScTexts, R::kBandSc, true),
    Bool("Bypass", 0, 0, R::kBandBypass, true),
    Bool("Solo", 0, 0, R::kBandSolo, true),
    Bool("Mute", 0, 0, R::kBandMute, true),
    Dbl("Input", 0, 0, -24, 24, 0.1, "dB", R::kBandInputGain, true),
    Dbl("Thresh", 0, -20, -60, 0, 0.1, "dB", R::kBandThreshold, true),
    Dbl("Ratio", 0, 4, 1, 20, 0.1, ":1", R::kBandRatio, true),
    Dbl("Attack", 0, 10, 0.1, 100, 0.1, "ms", R::kBandAttack, true, S::kExp),
    Dbl("Release", 0, 100, 10, 1000, 1, "ms", R::kBandRelease, true, S::kExp),
    Dbl("Makeup", 0, 0, 0, 24, 0.1, "dB", R::kBandMakeup, true),
    Dbl("Wet", 0, 100, 0, 100, 1, "%", R::kBandWet, true),
    Dbl("Dry", 0, 0, 0, 100, 1, "%", R::kBandDry, true),
    Bool("HP", 0, 0, R::kBandHpOn, true),
    Dbl("HP Freq", 0, 20, 20, 2000, 1, "Hz", R::kBandHpFreq, true),
    Dbl("Sat", 0, 0, 0, 100, 1, "%", R::kBandSaturation, true),
    Dbl("Harm", 0, 0, 0, 100, 1, "%", R::kBandHarmonics, true),
    Dbl("Char", 0, 50, 0, 100, 1, "%", R::kBandCharacter, true),
    Dbl("Knee", 0, 0, 0, 100, 1, "%", R::kBandKnee, true),
    Bool("Auto", 0, 0, R::kBandUnrouted, true),
    Bool("Master", 0, 0, R::kBandUnrouted, true),
    Dbl("Unlink", 0, 0, 0, 100, 1, "%", R::kBandUnlink, true),
    Bool("M/S", 0, 0, R::kBandUnrouted, true),
    Bool("Comp", 0, 1, R::kBandCompOn, true),
};

inline constexpr const char* kCrossoverNames[kNumCrossovers] = {"Crossover 1", "Crossover 2", "Crossover 3",
                                                                 "Crossover 4", "Crossover 5"};
inline constexpr const char* kLinkNames[kNumBands] = {"B1 Wet/Dry Link", "B2 Wet/Dry Link", "B3 Wet/Dry Link",
                                                      "B4 Wet/Dry Link", "B5 Wet/Dry Link", "B6 Wet/Dry Link"};
inline constexpr double kCrossoverDefaults[kNumCrossovers] = {80, 250, 1000, 4000, 10000};

constexpr std::array<ParamRow, kNumMultiBandParams> BuildTable() {
    std::array<ParamRow, kNumMultiBandParams> t{};
    t[kGlobalBypass] = Bool("Bypass", -1, 0, R::kNone, true);
    t[kBandCount] = {"Bands", -1, K::kInt, 1, 1, 6, 1, "", S::kLinear, 0, nullptr, 0, R::kBandCount, false};
    t[kGlobalDisplayMode] = Enum("Display", -1, 0, kDisplayTexts, R::kNone, true, kFlagCannotAutomate);
    t[kGlobalBalanceAvg] = Dbl("Balance Avg", -1, 300, 50, 2000, 1, "ms", R::kNone, true, S::kLinear,
                               kFlagCannotAutomate);
    for (int i = 0; i < kNumCrossovers; ++i)
        t[kCrossover1 + i] = Dbl(kCrossoverNames[i], -1, kCrossoverDefaults[i], 20, 20000, 1, "Hz", R::kCrossover,
                                 false);
    for (int b = 0; b < kNumBands; ++b)
        for (int k = 0; k < kNumBandParams; ++k) {
            ParamRow row = kBandRows[k];
            row.band = b;
            t[BandParamIndex(b, k)] = row;
        }
    t[kGlobalAutoMakeup] = Bool("Auto Makeup", -1, 0, R::kAutoMakeupAll, false);
    t[kGlobalMasterMode] = Bool("Mix/Master", -1, 0, R::kMasterModeAll, false);
    t[kGlobalMidSide] = Bool("Mid/Side", -1, 0, R::kMidSideAll, false);
    t[kGlobalOutputGain] = Dbl("Output", -1, 0, -24, 24, 0.1, "dB", R::kOutputTrim, false);
    for (int b = 0; b < kNumBands; ++b) t[kWetDryLinkBand1 + b] = Bool(kLinkNames[b], -1, 0, R::kNone, true);
    return t;
}
} // namespace detail

// The parameter table, index = parameter index.
inline constexpr std::array<ParamRow, kNumMultiBandParams> kParamTable = detail::BuildTable();

// Writes the host-visible name of parameter idx into buf (at most 63 characters); returns buf. Any thread.
const char* ParamDisplayName(int idx, char* buf, std::size_t size);

} // namespace zavcore
