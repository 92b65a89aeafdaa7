#pragma once
// The 25 host parameters of the single-band editions, as one table read by the
// plug-in (host export, engine routing, state) and by the preset files.
// Indices are stored in host projects, state chunks and presets: never change them.
#include <cstddef>

namespace joxcore {

enum EParams {
    kBypass = 0,
    kCompressorType,
    kSidechainType,
    kInputGain,
    kThreshold,
    kRatio,
    kAttack,
    kRelease,
    kMakeupGain,
    kWet,
    kDry,
    kHighPassEnabled,
    kHighPassFreq,
    kSaturation,
    kHarmonics,
    kCharacter,
    kKnee,
    kAutoMakeup,
    kMasterMode,
    kStereoUnlink,
    kMidSide,
    kDisplayMode,
    kBalanceAvg,
    kOutputGain,
    kWetDryLink,
    kNumParams
};

// Parameters 0 .. kNumPresetValues-1 are stored in presets.
constexpr int kNumPresetValues = 21;

enum class ParamKind { kSwitch, kList, kContinuous };
enum class ParamShape { kLinear, kExponential };

// Where a parameter's value goes in the compressor engine.
enum class EngineRoute {
    kNone,
    kCompressorType,   // list value 1..7 through the type mapping; 0 leaves the engine type
    kUseSidechain,     // integer part above 0
    kInputGain,
    kThreshold,
    kRatio,
    kAttack,
    kRelease,
    kMakeupGain,
    kWet,
    kDry,
    kHighPassEnabled,  // value >= 0.5
    kHighPassFrequency,
    kSaturation,
    kHarmonics,
    kCharacter,
    kKnee,
    kAutoMakeup,       // value >= 0.5
    kMasterMode,       // value >= 0.5
    kStereoUnlink,
    kMidSideMode,      // value >= 0.5
    kOutputGain
};

constexpr int kFlagCannotAutomate = 1;

struct ParamRow {
    int index;                    // the row's EParams index (checked at compile time)
    const char* name;             // host-visible name
    ParamKind kind;
    double defaultValue;
    double min;
    double max;
    double step;
    const char* label;            // unit text
    ParamShape shape;
    int flags;                    // kFlagCannotAutomate or 0
    const char* const* enumTexts; // list entries (kList only)
    int numEnumTexts;
    const char* presetKey;        // key in preset files, nullptr when outside presets
    const char* presetAlias;      // second key read from preset files, or nullptr
    EngineRoute route;
    bool marksModified;           // a change marks the current preset modified
};

constexpr const char* kTypeTexts[] = {"Disabled", "Tube", "Optical", "VCA", "FET", "Bus", "Digital", "DBR"};
constexpr const char* kSidechainTexts[] = {"Off", "DAW"};
constexpr const char* kDisplayModeTexts[] = {"Spectro", "Waterfall", "Graph", "Balance"};

constexpr int kNumTypes = 8;

// Engine compressor type for Type values 1..7 (Tube, Optical, VCA, FET, Bus, Digital, DBR).
constexpr int kTypeToEngine[kNumTypes - 1] = {3, 0, 1, 2, 4, 5, 6};

namespace detail {
using K = ParamKind;
using S = ParamShape;
using R = EngineRoute;
constexpr ParamRow sw(int i, const char* name, const char* key, R route, bool marks, int flags = 0)
{
    return {i, name, K::kSwitch, 0.0, 0.0, 1.0, 1.0, "", S::kLinear, flags, nullptr, 0, key, nullptr, route, marks};
}
template <std::size_t N>
constexpr ParamRow list(int i, const char* name, const char* const (&texts)[N], const char* key, R route, bool marks,
                        int flags = 0)
{
    return {i,     name, K::kList, 0.0, 0.0, double(N - 1), 1.0, "", S::kLinear, flags, texts, int(N), key, nullptr,
            route, marks};
}
constexpr ParamRow cont(int i, const char* name, double def, double lo, double hi, double step, const char* label,
                        const char* key, R route, bool marks, S shape = S::kLinear, int flags = 0,
                        const char* alias = nullptr)
{
    return {i, name, K::kContinuous, def, lo, hi, step, label, shape, flags, nullptr, 0, key, alias, route, marks};
}
} // namespace detail

constexpr ParamRow kParamTable[kNumParams] = {
    detail::sw(kBypass, "Bypass", "Bypass", EngineRoute::kNone, false),
    detail::list(kCompressorType, "Type", kTypeTexts, "CompressorType", EngineRoute::kCompressorType, true),
    detail::list(kSidechainType, "Sidechain", kSidechainTexts, "SidechainType", EngineRoute::kUseSidechain, true),
    detail::cont(kInputGain, "Input", 0, -24, 24, 0.1, "dB", "InputGain", EngineRoute::kInputGain, true),
    detail::cont(kThreshold, "Threshold", -20, -60, 0, 0.1, "dB", "Threshold", EngineRoute::kThreshold, true),
    detail::cont(kRatio, "Ratio", 4, 1, 20, 0.1, ":1", "Ratio", EngineRoute::kRatio, true),
    detail::cont(kAttack, "Attack", 10, 0.1, 100, 0.1, "ms", "Attack", EngineRoute::kAttack, true,
                 ParamShape::kExponential),
    detail::cont(kRelease, "Release", 100, 10, 1000, 1, "ms", "Release", EngineRoute::kRelease, true,
                 ParamShape::kExponential),
    detail::cont(kMakeupGain, "Makeup", 0, 0, 24, 0.1, "dB", "MakeupGain", EngineRoute::kMakeupGain, true),
    detail::cont(kWet, "Wet", 100, 0, 100, 1, "%", "Wet", EngineRoute::kWet, true, ParamShape::kLinear, 0, "Mix"),
    detail::cont(kDry, "Dry", 0, 0, 100, 1, "%", "Dry", EngineRoute::kDry, true),
    detail::sw(kHighPassEnabled, "HP Enable", "HighPassEnabled", EngineRoute::kHighPassEnabled, true),
    detail::cont(kHighPassFreq, "HP Freq", 20, 20, 2000, 1, "Hz", "HighPassFreq", EngineRoute::kHighPassFrequency,
                 true),
    detail::cont(kSaturation, "Saturation", 0, 0, 100, 1, "%", "Saturation", EngineRoute::kSaturation, true),
    detail::cont(kHarmonics, "Harmonics", 0, 0, 100, 1, "%", "Harmonics", EngineRoute::kHarmonics, true),
    detail::cont(kCharacter, "Character", 50, 0, 100, 1, "%", "Character", EngineRoute::kCharacter, true),
    detail::cont(kKnee, "Knee", 0, 0, 100, 1, "%", "Knee", EngineRoute::kKnee, true),
    detail::sw(kAutoMakeup, "Auto Makeup", "AutoMakeup", EngineRoute::kAutoMakeup, true),
    detail::sw(kMasterMode, "Master Mode", "MasterMode", EngineRoute::kMasterMode, true),
    detail::cont(kStereoUnlink, "Stereo Unlink", 0, 0, 100, 1, "%", "StereoUnlink", EngineRoute::kStereoUnlink,
                 true),
    detail::sw(kMidSide, "Mid/Side", "MidSide", EngineRoute::kMidSideMode, true),
    detail::list(kDisplayMode, "Display Mode", kDisplayModeTexts, nullptr, EngineRoute::kNone, false,
                 kFlagCannotAutomate),
    detail::cont(kBalanceAvg, "Balance Avg", 300, 50, 2000, 1, "ms", nullptr, EngineRoute::kNone, false,
                 ParamShape::kLinear, kFlagCannotAutomate),
    detail::cont(kOutputGain, "Output", 0, -24, 24, 0.1, "dB", nullptr, EngineRoute::kOutputGain, false),
    detail::sw(kWetDryLink, "Wet/Dry Link", nullptr, EngineRoute::kNone, false),
};

// Order in which the parameters are declared to the framework.
constexpr int kDeclarationOrder[kNumParams] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 23, 11, 12,
                                               13, 14, 15, 16, 17, 18, 19, 20, 24, 21, 22};

namespace detail {
constexpr bool rowsInIndexOrder()
{
    for (int i = 0; i < kNumParams; ++i)
        if (kParamTable[i].index != i)
            return false;
    return true;
}
constexpr bool presetKeysMatchPresetRange()
{
    for (int i = 0; i < kNumParams; ++i)
        if ((kParamTable[i].presetKey != nullptr) != (i < kNumPresetValues))
            return false;
    return true;
}
} // namespace detail
static_assert(detail::rowsInIndexOrder(), "parameter rows must sit at their index");
static_assert(detail::presetKeysMatchPresetRange(), "exactly the preset parameters carry a preset key");

// Default value of every preset parameter, in index order.
struct PresetDefaults {
    double values[kNumPresetValues];
};
constexpr PresetDefaults MakePresetDefaults()
{
    PresetDefaults d{};
    for (int i = 0; i < kNumPresetValues; ++i)
        d.values[i] = kParamTable[i].defaultValue;
    return d;
}

} // namespace joxcore
