// Identity of the framework's test edition.
#include "tests/framework/TestGainPlugin.h"

#include <stdexcept>

namespace tvtest {
// One-shot failure switch: setting it makes the next MakePlug throw, and the exchange clears it,
// so the call after that succeeds.
std::atomic<bool> gFailNextCreate{false};
}

namespace iplug {

// Builds the Config from the caller's counts plus fixed values for everything else.
Config MakeConfig(int nParams, int nPresets) {
    return Config(nParams, nPresets, "2-2 2.2-2", "TvTestGain", "TvTestGain", "TuvoAudio", 0x00010700,
                  FourCC('T', 'v', 'G', 'n'), FourCC('T', 'u', 'v', 'o'), 0, false, false, false, true, kEffect, true,
                  400, 200, 200, 800, 100, 400, true, "", "");
}

IPlugVST3* MakePlug(const InstanceInfo& info) {
    if (tvtest::gFailNextCreate.exchange(false)) throw std::runtime_error("construction failed");
    return new tvtest::TestGainPlugin(info);
}

} // namespace iplug
