// Fuzz target: JoxPlugin::UnserializeState on arbitrary chunks, then a save and reload.
#include "singleband/core/JoxPlugin.h"
#include "tests/support/fuzz/FuzzChecks.h"
#include "tests/support/fuzz/FuzzSeeds.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace {

using tvfuzz::check;

JoxPlugin& plugin()
{
    static JoxPlugin* plug = [] {
        // An empty data folder: the machine's own presets stay out of the run.
        const std::string empty = "/tmp/jox-state-fuzz-" + std::to_string(::getpid()) + "-none";
        ::setenv("XDG_DATA_HOME", empty.c_str(), 1);
        return new JoxPlugin(iplug::InstanceInfo{});
    }();
    return *plug;
}

} // namespace

std::vector<std::string> FuzzSeeds()
{
    JoxPlugin& plug = plugin();
    std::vector<std::string> seeds;
    for (int preset : {0, 5, 25}) {
        plug.GetPresetManager().SelectPreset(preset);
        plug.GetPresetManager().SetModified(preset == 5);
        plug.SetEditorSize(1000 + preset, 700);
        iplug::IByteChunk chunk;
        plug.SerializeState(chunk);
        seeds.push_back(tvfuzz::bytes(chunk));
    }
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    JoxPlugin& plug = plugin();
    const iplug::IByteChunk chunk = tvfuzz::chunkOf(data, size);
    const int end = plug.UnserializeState(chunk, 0);
    check(end <= chunk.Size());
    tvfuzz::checkParamsInRange(plug);
    const int index = plug.GetPresetManager().GetCurrentIndex();
    // A preset of the list is current, or none (a stored preset that is not in the list) with
    // the stored name cut to a preset name's length.
    check((index >= 0 && index < plug.GetPresetManager().Size()) || index == -1);
    check(plug.GetPresetManager().GetCurrentName().size() <= 4 * joxcore::kPresetNameMaxChars);

    // Whatever was loaded saves and reloads to the same chunk.
    tvfuzz::checkSavesAndReloads(plug);
    return 0;
}
