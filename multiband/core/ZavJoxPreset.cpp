/*
 * Converts a multiband preset record to and from its key=value text. FormatPresetFile writes a
 * header line, the name, category and band count, the crossovers, every band's parameters as
 * B<band>_<name> keys, and then the three global switches as 1 or 0. ParsePresetFile starts from a
 * default record and hands each key and value from appfiles::ForEachKeyValue to a chain of
 * matches: fixed keys first, then crossover keys, then band keys. Unknown keys are skipped, so
 * keys a file lacks keep their defaults.
 */
#include "multiband/core/ZavJoxPreset.h"


#include "framework/AppFiles.h"

namespace zavcore {

// Without this loop band would hold indeterminate values, because the array has no in-class
// initialiser.
ZavJoxPreset::ZavJoxPreset() {
    for (auto& b : band)
        for (int k = 0; k < kNumBandParams; ++k) b[k] = kPresetBandDefaults[k];
}

std::string FormatPresetFile(const ZavJoxPreset& preset, const std::string& name, const char* productFolder) {
    std::string out;
    out.reserve(4096);
    out += "# ";
    // A null productFolder still gives a header line, with nothing between "# " and " Preset v1".
    out += productFolder ? productFolder : "";
    out += " Preset v1\n";
    // Name and category pass through StripControlChars, so a newline inside them cannot split the
    // line into a second key.
    out += "name=" + appfiles::StripControlChars(name) + "\n";
    out += "category=" + appfiles::StripControlChars(preset.category) + "\n";
    out += "bandCount=" + std::to_string(preset.bandCount) + "\n";
    for (int i = 0; i < kNumCrossovers; ++i)
        out += "crossover" + std::to_string(i) + "=" + appfiles::FormatNumber(preset.crossover[i]) + "\n";
    // All kNumBands bands are written, not just the first bandCount, so settings of unused bands
    // survive a save and load.
    for (int b = 0; b < kNumBands; ++b)
        for (int k = 0; k < kNumBandParams; ++k) {
            out += 'B';
            // One digit per band, which MatchBandKey reads back only for 0..5.
            out += char('0' + b);
            out += '_';
            out += bandParamNames[k];
            out += '=';
            out += appfiles::FormatNumber(preset.band[b][k]);
            out += '\n';
        }
    out += std::string("globalAutoMakeup=") + (preset.globalAutoMakeup ? "1" : "0") + "\n";
    out += std::string("globalMasterMode=") + (preset.globalMasterMode ? "1" : "0") + "\n";
    out += std::string("globalMidSide=") + (preset.globalMidSide ? "1" : "0") + "\n";
    return out;
}

namespace {

// Band index and offset of a key "B<b>_<name>" with b in 0..5 and an exact band key; false otherwise.
bool MatchBandKey(std::string_view key, int& b, int& k) {
    // Checking for at least four characters makes key[1] and key[2] readable. For example,
    // "B2_Ratio" gives b = 2 and k = 7.
    if (key.size() < 4 || key[0] != 'B' || key[2] != '_' || key[1] < '0' || key[1] > '5') return false;
    const std::string_view rest = key.substr(3);
    for (int i = 0; i < kNumBandParams; ++i)
        if (rest == bandParamNames[i]) {
            b = key[1] - '0';
            k = i;
            return true;
        }
    return false;
}

// Crossover index of a key "crossover<i>" with i in 0..4; false otherwise.
bool MatchCrossoverKey(std::string_view key, int& i) {
    static constexpr std::string_view kPrefix = "crossover";
    // Exactly one character must follow the prefix, so "crossover10" fails here and "crossover5"
    // fails on the digit test.
    if (key.size() != kPrefix.size() + 1 || key.substr(0, kPrefix.size()) != kPrefix) return false;
    const char c = key.back();
    if (c < '0' || c > '4') return false;
    i = c - '0';
    return true;
}

// Leading number of a value truncated to an integer (0 when none, or not finite).
long long LeadingInt(std::string_view value) {
    double d = 0;
    if (appfiles::ReadLeadingNumber(std::string(value), d) != appfiles::NumberScan::kFinite) return 0;
    // The clamp keeps the cast defined, because converting a double outside the long long range
    // (about ±9.22e18) is undefined behaviour.
    if (d >= 9.0e18) return static_cast<long long>(9.0e18);
    if (d <= -9.0e18) return static_cast<long long>(-9.0e18);
    // Truncates toward zero, so "2.9" gives 2 and "-0.5" gives 0.
    return static_cast<long long>(d);
}

// Leading number of a value: 0 when there is none, `fallback` when it is not finite.
double LeadingDouble(std::string_view value, double fallback) {
    double d = 0;
    // A missing number gives 0, but a non-finite one gives the caller's default, which is that
    // field's default value.
    switch (appfiles::ReadLeadingNumber(std::string(value), d)) {
        case appfiles::NumberScan::kFinite: return d;
        case appfiles::NumberScan::kNonFinite: return fallback;
        case appfiles::NumberScan::kNone: break;
    }
    return 0;
}

} // namespace

bool ParsePresetFile(std::string_view text, ZavJoxPreset& out) {
    // Resetting clears every field, filePath included, so nothing from the record's earlier
    // contents survives.
    out = ZavJoxPreset();
    out.category = "User";
    out.isFactory = 0;
    appfiles::ForEachKeyValue(text, [&out](std::string_view key, std::string_view value) {
        int b = 0, k = 0, i = 0;
        if (key == "name") {
            out.name = appfiles::CleanName(value.data(), value.size(), kPresetNameMaxChars);
        } else if (key == "category") {
            out.category = appfiles::CleanName(value.data(), value.size(), kPresetNameMaxChars);
        } else if (key == "bandCount") {
            const long long n = LeadingInt(value);
            // For example, "9" gives 6, and "0" or a value with no number gives 1.
            out.bandCount = n < 1 ? 1 : (n > 6 ? 6 : static_cast<int>(n));
        } else if (key == "globalAutoMakeup") {
            // Truncation means "0.5" reads as off.
            out.globalAutoMakeup = LeadingInt(value) != 0;
        } else if (key == "globalMasterMode") {
            out.globalMasterMode = LeadingInt(value) != 0;
        } else if (key == "globalMidSide") {
            out.globalMidSide = LeadingInt(value) != 0;
        } else if (MatchCrossoverKey(key, i)) {
            // The value is not clamped to the crossover range here, and only a non-finite number
            // falls back to the default.
            out.crossover[i] = LeadingDouble(value, detail::kCrossoverDefaults[i]);
        } else if (MatchBandKey(key, b, k)) {
            out.band[b][k] = LeadingDouble(value, kPresetBandDefaults[k]);
        }
    });
    // out stays filled even when this returns false.
    return !out.name.empty();
}

} // namespace zavcore
