// Fuzz target: the preset file reader and the file-name rule on arbitrary text.
#include "framework/AppFiles.h"
#include "framework/TvUtf8.h"
#include "singleband/core/PresetManager.h"
#include "tests/support/fuzz/FuzzSeeds.h"

#include <cmath>
#include <cstdlib>

namespace {

// Aborts so that the fuzzer records the input as a crash. Unlike assert, this check stays active
// when NDEBUG is defined.
void check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

std::vector<std::string> FuzzSeeds()
{
    // The array has kNumPresetValues entries, so 21 initializers compile only if kNumPresetValues
    // is at least 21.
    const double values[joxcore::kNumPresetValues] = {0, 3, 1, -1.5, -18, 3.5, 8, 80, 4, 100, 0,
                                                     1, 80, 0, 0, 50, 50, 0, 1, 20, 0};
    // The seeds are a well-formed formatted preset, a partial file with trailing junk after a
    // number, and a CRLF file with no final newline and a nan value.
    return {
        joxcore::FormatPresetText("Jox", "Lead Vocal", values, joxcore::kNumPresetValues),
        "name=Soft\nMix=40\nRatio=2.5abc\n",
        "# JoxQel Preset v1\r\nname=Crlf\r\ncategory=Drums\r\nThreshold=-1e3\r\nKnee=nan",
    };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    joxcore::Preset preset;
    if (joxcore::ParsePresetText(text, joxcore::kNumPresetValues, preset)) {
        check(!preset.name.empty());
        // Name and category are kept as the cleaning leaves them: valid UTF-8 within the limit.
        for (const std::string* s : {&preset.name, &preset.category}) {
            // Cleaning an already parsed field must change nothing, so parsing leaves name and
            // category in their final cleaned form.
            check(appfiles::CleanName(*s, joxcore::kPresetNameMaxChars) == *s);
            // Each character takes at most 4 UTF-8 bytes, which gives the byte bound.
            check(tvui::isValidUtf8(s->data(), s->size()) && s->size() <= 4 * joxcore::kPresetNameMaxChars);
        }
        check(preset.values.size() == static_cast<std::size_t>(joxcore::kNumPresetValues));
        for (double v : preset.values)
            check(std::isfinite(v));
        for (char c : preset.name)
            check(static_cast<unsigned char>(c) >= 32 && c != 127);
        // A parsed preset written again reads back to the same name.
        const std::string again =
            joxcore::FormatPresetText("Jox", preset.name, preset.values.data(), joxcore::kNumPresetValues);
        joxcore::Preset reread;
        check(joxcore::ParsePresetText(again, joxcore::kNumPresetValues, reread));
        check(reread.name == preset.name);
    }
    // Checked for every input, parsed or not: the file name is at most 64 bytes and never contains
    // a separator or a NUL.
    const std::string file = appfiles::FileNameFromName(text);
    check(file.size() <= 64);
    check(file.find('/') == std::string::npos && file.find('\\') == std::string::npos);
    check(file.find('\0') == std::string::npos);
    return 0;
}
