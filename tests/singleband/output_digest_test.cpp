// Jox's sound through the framework's process, bit for bit: a fixed script (smoothing steps,
// the DAW sidechain with the "Aux" bus on and off, both bypasses, Disabled, wet/dry, block
// lengths from 1 sample to four times the prepared maximum) played with 32- and 64-bit buffers
// must give the digests recorded below. A change of the plug-in layer that is meant to cost less
// must not change them; a change meant to change the sound records new ones.
#include "singleband/core/JoxPlugin.h"
#include "tests/framework/ProcessScript.h"
#include "tests/singleband/TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace joxcore;
using tvtest::ScriptStep;

// VCA at -24 dB 4:1 as the script's ground, then every way the layer can route a block.
std::vector<ScriptStep> JoxScript() {
    const Steinberg::Vst::ParamID hostBypass = iplug::kBypassParamID;
    std::vector<ScriptStep> s;
    s.push_back({512, {{kCompressorType, 3}, {kThreshold, -24}, {kRatio, 4}}});
    for (int frames : {512, 512, 64, 64, 1, 37, 300, 512})
        s.push_back({frames, {}});
    s.push_back({512, {{kMakeupGain, 3}, {kOutputGain, -2}}});  // both smoothed over many blocks
    for (int frames : {64, 64, 64, 1, 200, 512, 1000, 2048, 512, 512})
        s.push_back({frames, {}});
    s.push_back({256, {{kOutputGain, 9}}});  // more than 6 dB away: taken at once
    s.push_back({0, {{kDry, 30}, {kWet, 80}}});  // a parameter flush
    s.push_back({512, {}});
    s.push_back({512, {{kSidechainType, 1}}});  // the key switch with the bus still off
    s.push_back({512, {}, 1});                  // the bus on: the key is heard
    for (int frames : {64, 333, 512, 1024})
        s.push_back({frames, {}});
    s.push_back({512, {}, 0});  // bus off again
    s.push_back({512, {{hostBypass, 1}}});
    s.push_back({77, {}});
    s.push_back({512, {{hostBypass, 0}}});
    s.push_back({512, {{kBypass, 1}}});
    s.push_back({512, {{kBypass, 0}, {kCompressorType, 0}}});  // Disabled
    s.push_back({128, {}});
    s.push_back({512, {{kCompressorType, 3}, {kMakeupGain, 0}, {kOutputGain, 0}, {kDry, 0}, {kWet, 100}}});
    for (int frames : {512, 512, 64, 512, 512, 512})
        s.push_back({frames, {}});
    return s;
}

// Recorded from the release build of the project before the plug-in layer's per-block work was
// reduced (commit 76ad0a5), by running this suite and copying the digests it reported.
const tvtest::DigestCase kDigests[] = {
    {false, 512, 0xe99044d2eb2eac27ull},
    {true, 512, 0x231a93c4927911e6ull},
    {false, 64, 0xe99044d2eb2eac27ull},
    {true, 64, 0x231a93c4927911e6ull},
};

TEST(JoxOutputDigest, ScriptSoundsAsRecordedWithBothSampleSizes) {
    sbtest::TempDataHome home;
    tvtest::ExpectRecordedDigests(kDigests, JoxScript());
}

} // namespace
