// Fuzz target: ZavJoxPlugin::UnserializeState on arbitrary chunks, then one block of audio and
// a save and reload.
#include "multiband/core/ZavJoxPlugin.h"
#include "tests/support/fuzz/FuzzChecks.h"
#include "tests/support/fuzz/FuzzSeeds.h"

#include <cmath>
#include <cstdlib>
#include <unistd.h>

namespace {

using namespace zavcore;
using tvfuzz::bytes;
using tvfuzz::check;

constexpr int kFrames = 32;

ZavJoxPlugin& plugin()
{
    static ZavJoxPlugin* plug = [] {
        // An empty data folder: the machine's own presets stay out of the run.
        const std::string empty = "/tmp/zavjox-state-fuzz-" + std::to_string(::getpid()) + "-none";
        ::setenv("XDG_DATA_HOME", empty.c_str(), 1);
        auto* p = new ZavJoxPlugin(iplug::InstanceInfo{});
        p->SetSampleRate(48000);
        p->SetBlockSize(kFrames);
        p->OnReset();
        return p;
    }();
    return *plug;
}

} // namespace

std::vector<std::string> FuzzSeeds()
{
    ZavJoxPlugin& plug = plugin();
    std::vector<std::string> seeds;
    for (int preset : {0, 7, 19}) {
        plug.GetPresetManager()->ApplyPreset(preset, &plug);
        plug.SetEditorSize(1050 + preset, 640);
        iplug::IByteChunk chunk;
        plug.SerializeState(chunk);
        seeds.push_back(bytes(chunk));
    }
    // Cut short: inside the preset index, inside and after the values, after the tag, inside the size.
    const std::string full = seeds.front();
    const std::size_t values = 4 + 8 * kNumMultiBandParams;
    for (std::size_t cut : {std::size_t(2), std::size_t(4), std::size_t(4 + 8 * 10 + 3), values, values + 4,
                            values + 8, full.size() - 4})
        if (cut < full.size())
            seeds.push_back(full.substr(0, cut));
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ZavJoxPlugin& plug = plugin();
    const iplug::IByteChunk chunk = tvfuzz::chunkOf(data, size);
    const int end = plug.UnserializeState(chunk, 0);
    check(end <= chunk.Size());
    tvfuzz::checkParamsInRange(plug);
    check(plug.GetBandCount() >= 1 && plug.GetBandCount() <= kNumBands);
    {
        ZavJoxQelPresetManager& presets = *plug.GetPresetManager();
        std::lock_guard<std::recursive_mutex> lock(presets.presetMutex);
        // A preset of the list is current, or none (a stored preset that is not in the list) with
        // the stored name cut to a preset name's length.
        check((presets.currentIndex >= 0 && presets.currentIndex < static_cast<int>(presets.presets.size())) ||
              presets.currentIndex == -1);
        check(presets.GetCurrentName().size() <= 4 * kPresetNameMaxChars);
    }

    // Whatever was loaded plays a block of finite audio.
    double in[4][kFrames], out[2][kFrames];
    for (int i = 0; i < kFrames; ++i)
        in[0][i] = in[1][i] = in[2][i] = in[3][i] = 0.5 * std::sin(0.3 * i);
    double* ins[4] = {in[0], in[1], in[2], in[3]};
    double* outs[2] = {out[0], out[1]};
    plug.ProcessBlock(ins, outs, kFrames);
    for (const auto& channel : out)
        for (double s : channel)
            check(std::isfinite(s));

    // Whatever was loaded saves and reloads to the same chunk.
    tvfuzz::checkSavesAndReloads(plug);
    return 0;
}
