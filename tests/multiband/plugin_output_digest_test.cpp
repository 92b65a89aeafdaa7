// ZavJox's sound through the framework's process, bit for bit: a fixed script (band counts and
// types, trim smoothing steps, the DAW sidechain with the "Aux" bus on and off, solo and mute,
// both bypasses, master mode, block lengths from 1 sample to four times the prepared maximum)
// played with 32- and 64-bit buffers must give the digests recorded below. A change of the
// plug-in layer that is meant to cost less must not change them; a change meant to change the
// sound records new ones.
#include "multiband/core/ZavJoxPlugin.h"
#include "tests/framework/ProcessScript.h"
#include "tests/singleband/TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace zavcore;
using tvtest::ScriptStep;

Steinberg::Vst::ParamID Band(int b, int offset) { return Steinberg::Vst::ParamID(BandParamIndex(b, offset)); }

std::vector<ScriptStep> ZavJoxScript() {
    const Steinberg::Vst::ParamID hostBypass = iplug::kBypassParamID;
    std::vector<ScriptStep> s;
    ScriptStep ground{512, {{kBandCount, 4}}};
    const double types[kNumBands] = {3, 6, 3, 2, 7, 3};  // VCA, Digital, VCA, Optical, DBR, VCA
    for (int b = 0; b < kNumBands; ++b) {
        ground.plainValues.push_back({Band(b, kBandCompType), types[b]});
        ground.plainValues.push_back({Band(b, kBandThreshold), -24});
        ground.plainValues.push_back({Band(b, kBandRatio), 4});
    }
    s.push_back(ground);
    for (int frames : {512, 512, 64, 64, 1, 37, 300, 512})
        s.push_back({frames, {}});
    s.push_back({512, {{kGlobalOutputGain, -3}}});  // trim smoothed over many blocks
    for (int frames : {64, 64, 64, 1, 200, 512, 1000, 2048, 512})
        s.push_back({frames, {}});
    s.push_back({256, {{kGlobalOutputGain, 8}}});  // more than 6 dB away: taken at once
    s.push_back({0, {{kBandCount, 6}, {Band(1, kBandMakeupGain), 2}}});  // a parameter flush
    s.push_back({512, {}});
    s.push_back({512, {{Band(0, kBandSCType), 1}}});  // band 1 keyed, the bus still off
    s.push_back({512, {}, 1});                        // the bus on
    for (int frames : {64, 333, 512, 1024})
        s.push_back({frames, {}});
    s.push_back({512, {}, 0});
    s.push_back({512, {{Band(2, kBandSolo), 1}}});
    s.push_back({512, {{Band(2, kBandSolo), 0}, {Band(3, kBandMute), 1}, {Band(4, kBandBypass), 1}}});
    s.push_back({512, {{hostBypass, 1}}});
    s.push_back({77, {}});
    s.push_back({512, {{hostBypass, 0}}});
    s.push_back({512, {{kGlobalBypass, 1}}});
    s.push_back({512, {{kGlobalBypass, 0}, {kGlobalMasterMode, 1}, {kGlobalOutputGain, 0}}});
    for (int frames : {64, 512, 512})
        s.push_back({frames, {}});
    s.push_back({512, {{kGlobalMasterMode, 0}, {Band(3, kBandMute), 0}, {Band(4, kBandBypass), 0}}});
    for (int frames : {512, 64, 64, 512})
        s.push_back({frames, {}});
    return s;
}

// Recorded from the release build of the project before the plug-in layer's per-block work was
// reduced (commit 76ad0a5), by running this suite and copying the digests it reported.
const tvtest::DigestCase kDigests[] = {
    {false, 512, 0xda1f5075f95fd882ull},
    {true, 512, 0xd6e9d7365fbf07d7ull},
    {false, 64, 0xda1f5075f95fd882ull},
    {true, 64, 0xd6e9d7365fbf07d7ull},
};

TEST(ZavJoxOutputDigest, ScriptSoundsAsRecordedWithBothSampleSizes) {
    sbtest::TempDataHome home;
    tvtest::ExpectRecordedDigests(kDigests, ZavJoxScript());
}

// The same programme (its channels differ) with "Mid/Side" on: every character beside a Tube band,
// with colour, dry signal and master mode, at band counts from 1 to 6.
std::vector<ScriptStep> ZavJoxMidSideScript() {
    std::vector<ScriptStep> s;
    ScriptStep ground{512, {{kBandCount, 3}, {kGlobalMidSide, 1}}};
    const double types[kNumBands] = {1, 3, 2, 4, 7, 5};  // Tube, VCA, Optical, FET, DBR, Bus
    for (int b = 0; b < kNumBands; ++b) {
        ground.plainValues.push_back({Band(b, kBandCompType), types[b]});
        ground.plainValues.push_back({Band(b, kBandThreshold), -30});
        ground.plainValues.push_back({Band(b, kBandSaturation), 40});
        ground.plainValues.push_back({Band(b, kBandHarmonics), 30});
        ground.plainValues.push_back({Band(b, kBandDry), 30});
    }
    s.push_back(ground);
    for (int frames : {512, 512, 64, 1, 300, 512})
        s.push_back({frames, {}});
    s.push_back({512, {{kBandCount, 6}}});
    for (int frames : {512, 64, 1000})
        s.push_back({frames, {}});
    s.push_back({512, {{kGlobalMasterMode, 1}}});
    for (int frames : {512, 64, 512})
        s.push_back({frames, {}});
    s.push_back({512, {{kBandCount, 1}, {kGlobalMasterMode, 0}}});
    for (int frames : {512, 512})
        s.push_back({frames, {}});
    s.push_back({512, {{kBandCount, 2}, {Band(1, kBandCompType), 1}}});
    for (int frames : {512, 37, 512})
        s.push_back({frames, {}});
    return s;
}

// Recorded from the release build of the project before a burst on one channel in mid/side was
// cleared from both channels of the bands' stages (normal audio must sound as before).
const tvtest::DigestCase kMidSideDigests[] = {
    {false, 512, 0x1eb2728a11fda472ull},
    {true, 512, 0xc1e2cd68f17efb0aull},
    {false, 64, 0x44383b7b809db3fcull},
    {true, 64, 0xe298cd45a305bcb0ull},
};

TEST(ZavJoxOutputDigest, MidSideScriptSoundsAsRecordedWithBothSampleSizes) {
    sbtest::TempDataHome home;
    tvtest::ExpectRecordedDigests(kMidSideDigests, ZavJoxMidSideScript());
}

} // namespace
