// Fuzz target: the multiband preset file reader on arbitrary text, a write and reread of what
// it read, and the recall of it into a plug-in.
#include "framework/AppFiles.h"
#include "framework/TvUtf8.h"
#include "multiband/core/ZavJoxPlugin.h"
#include "multiband/core/ZavJoxPreset.h"
#include "tests/support/fuzz/FuzzChecks.h"
#include "tests/support/fuzz/FuzzSeeds.h"

#include <cmath>
#include <cstdlib>
#include <unistd.h>

namespace {

using namespace zavcore;
using tvfuzz::check;

ZavJoxPlugin& plugin()
{
    static ZavJoxPlugin* plug = [] {
        // A data folder of its own: the seed preset is written there, the machine's presets stay out.
        const std::string home = "/tmp/zav-preset-fuzz-" + std::to_string(::getpid());
        ::setenv("XDG_DATA_HOME", home.c_str(), 1);
        return new ZavJoxPlugin(iplug::InstanceInfo{});
    }();
    return *plug;
}

} // namespace

std::vector<std::string> FuzzSeeds()
{
    ZavJoxPlugin& plug = plugin();
    ZavJoxQelPresetManager& presets = *plug.GetPresetManager();
    presets.ApplyPreset(5, &plug);
    std::vector<std::string> seeds;
    std::string path, text;
    if (presets.WritePresetFile("Fuzz Seed", presets.presets[5], &path) && appfiles::ReadSmallFile(path, text)) {
        seeds.push_back(text);
        appfiles::RemoveFile(path);
    }
    seeds.push_back("# ZavJox Preset v1\r\nname=Crlf\r\nbandCount=9\r\ncrossover0=inf\r\ncrossover4=1e300\r\n"
                    "B5_Ratio=nan\r\nB6_Ratio=3\r\nB0_CompType=-7\r\nglobalMidSide=1e30\r\n");
    seeds.push_back("name=\x01Tab\there\nB2_Threshold=-1e400\nbandCount=-9e99\ncategory=\x7f\n");
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    ZavJoxPreset preset;
    if (!ParsePresetFile(text, preset))
        return 0;
    check(!preset.name.empty());
    for (const std::string* s : {&preset.name, &preset.category}) {
        for (char c : *s)
            check(static_cast<unsigned char>(c) >= 32 && c != 127);
        check(tvui::isValidUtf8(s->data(), s->size()) && s->size() <= 4 * kPresetNameMaxChars);
        check(appfiles::CleanName(*s, kPresetNameMaxChars) == *s);
    }
    check(preset.bandCount >= 1 && preset.bandCount <= kNumBands);
    for (double hz : preset.crossover)
        check(std::isfinite(hz));
    for (const auto& band : preset.band)
        for (double v : band)
            check(std::isfinite(v));

    // A preset read and written again reads back the same, and writes the same text.
    const std::string written = FormatPresetFile(preset, preset.name, "ZavJox");
    ZavJoxPreset reread;
    check(ParsePresetFile(written, reread));
    check(reread.name == preset.name && reread.category == preset.category && reread.bandCount == preset.bandCount);
    check(FormatPresetFile(reread, reread.name, "ZavJox") == written);

    // Recalled into a plug-in, every parameter stays finite and in its range.
    ZavJoxPlugin& plug = plugin();
    ZavJoxQelPresetManager& presets = *plug.GetPresetManager();
    {
        std::lock_guard<std::recursive_mutex> lock(presets.presetMutex);
        presets.presets.push_back(preset);
        presets.ApplyPreset(static_cast<int>(presets.presets.size()) - 1, &plug);
        presets.presets.pop_back();
        presets.currentIndex = 0;
    }
    tvfuzz::checkParamsInRange(plug);
    check(plug.GetBandCount() >= 1 && plug.GetBandCount() <= kNumBands);
    return 0;
}
