#pragma once
// A fixed programme played through a plug-in's IAudioProcessor::process the way a host plays it:
// a script of block lengths, parameter points and "Aux" bus switches, 32- or 64-bit buffers. The
// result is a digest of every output sample and silence flag, so that a change of the plug-in
// layer can be checked to leave the sound bit for bit as it was.
#include "framework/Config.h"
#include "framework/IPlugVST3.h"
#include "tests/framework/FakeHost.h"

#include <gtest/gtest.h>

#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace tvtest {

// One host call of a script.
struct ScriptStep {
    int frames = 512;                                          // block length; 0 is a parameter flush
    std::vector<std::pair<Vst::ParamID, double>> plainValues;  // parameter points sent with the block (plain values)
    int aux = -1;                                              // 1 / 0: switch the "Aux" bus on / off before the block
};

// Music-like programme: a few detuned partials under a slow swell, with short noise bursts on
// the beat; channel 1 is a little different from channel 0, channels 2-3 (the key) pulse louder.
inline double ScriptProgramme(int channel, long i, double rate) {
    const double t = double(i) / rate;
    uint32_t h = uint32_t(i) * 2654435761u + uint32_t(channel) * 40503u;
    h ^= h >> 15;
    h *= 2246822519u;
    h ^= h >> 13;
    const double noise = double(h & 0xFFFF) / 32768.0 - 1.0;
    const double beat = std::fmod(t, 0.25);
    const double burst = beat < 0.03 ? (1.0 - beat / 0.03) : 0.0;
    const double swell = 0.55 + 0.45 * std::sin(2.0 * M_PI * 0.7 * t);
    if (channel >= 2) return 0.9 * burst * noise + 0.3 * std::sin(2.0 * M_PI * 60.0 * t) * (beat < 0.1 ? 1.0 : 0.1);
    const double detune = channel == 0 ? 1.0 : 1.003;
    const double tone = 0.35 * std::sin(2.0 * M_PI * 110.0 * detune * t) + 0.2 * std::sin(2.0 * M_PI * 440.0 * detune * t) +
                        0.1 * std::sin(2.0 * M_PI * 2500.0 * detune * t) + 0.05 * std::sin(2.0 * M_PI * 9000.0 * t);
    return swell * tone + 0.4 * burst * noise;
}

// Initializes and sets up comp/proc for maxBlock-sample blocks at rate, plays the steps in order and
// returns the FNV-1a digest of the output samples (as the host's sample type) and silence flags.
inline uint64_t PlayScript(Vst::IComponent* comp, Vst::IAudioProcessor* proc, bool is64, int maxBlock, double rate,
                           const std::vector<ScriptStep>& steps) {
    using namespace Vst;
    HostApp host;
    IEditController* controller = nullptr;
    comp->queryInterface(IEditController::iid, reinterpret_cast<void**>(&controller));
    comp->initialize(&host);
    ProcessSetup setup{kRealtime, is64 ? kSample64 : kSample32, maxBlock, rate};
    proc->setupProcessing(setup);
    comp->setActive(true);
    proc->setProcessing(true);

    int longest = 0;
    for (const ScriptStep& s : steps) longest = std::max(longest, s.frames);
    std::vector<double> in64[4], out64[2];
    std::vector<float> in32[4], out32[2];
    for (auto& c : in64) c.resize(size_t(longest) + 1);
    for (auto& c : out64) c.resize(size_t(longest) + 1);
    for (auto& c : in32) c.resize(size_t(longest) + 1);
    for (auto& c : out32) c.resize(size_t(longest) + 1);
    double* in64Ptr[4] = {in64[0].data(), in64[1].data(), in64[2].data(), in64[3].data()};
    double* out64Ptr[2] = {out64[0].data(), out64[1].data()};
    float* in32Ptr[4] = {in32[0].data(), in32[1].data(), in32[2].data(), in32[3].data()};
    float* out32Ptr[2] = {out32[0].data(), out32[1].data()};
    AudioBusBuffers ins[2];
    AudioBusBuffers outs[1];
    for (int b = 0; b < 2; ++b) {
        ins[b].numChannels = 2;
        if (is64) ins[b].channelBuffers64 = in64Ptr + 2 * b;
        else ins[b].channelBuffers32 = in32Ptr + 2 * b;
    }
    outs[0].numChannels = 2;
    if (is64) outs[0].channelBuffers64 = out64Ptr;
    else outs[0].channelBuffers32 = out32Ptr;

    uint64_t digest = 1469598103934665603ull;
    auto mix = [&digest](const void* bytes, size_t n) {
        const auto* p = static_cast<const unsigned char*>(bytes);
        for (size_t i = 0; i < n; ++i) digest = (digest ^ p[i]) * 1099511628211ull;
    };
    long pos = 0;
    for (const ScriptStep& s : steps) {
        if (s.aux >= 0) comp->activateBus(kAudio, kInput, 1, s.aux != 0);
        ParamChanges changes;
        for (const auto& [id, plain] : s.plainValues)
            changes.add(id, {{0, controller ? controller->plainParamToNormalized(id, plain) : plain}});
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < s.frames; ++i) {
                in64[c][size_t(i)] = ScriptProgramme(c, pos + i, rate);
                in32[c][size_t(i)] = float(in64[c][size_t(i)]);
            }
        for (int c = 0; c < 2; ++c) {
            std::fill(out64[c].begin(), out64[c].end(), 7.0);  // what the plug-in leaves unwritten shows
            std::fill(out32[c].begin(), out32[c].end(), 7.0f);
        }
        ProcessData data;
        data.processMode = kRealtime;
        data.symbolicSampleSize = is64 ? kSample64 : kSample32;
        data.numSamples = s.frames;
        data.numInputs = 2;
        data.numOutputs = 1;
        data.inputs = ins;
        data.outputs = outs;
        data.inputParameterChanges = &changes;
        outs[0].silenceFlags = 0;
        const tresult result = proc->process(data);
        mix(&result, sizeof result);
        for (int c = 0; c < 2; ++c) {
            if (is64) mix(out64[c].data(), sizeof(double) * size_t(s.frames));
            else mix(out32[c].data(), sizeof(float) * size_t(s.frames));
        }
        mix(&outs[0].silenceFlags, sizeof outs[0].silenceFlags);
        pos += s.frames;
    }
    proc->setProcessing(false);
    comp->setActive(false);
    comp->terminate();
    if (controller) controller->release();
    return digest;
}

// One recorded run of a script: the sample size, the prepared maximum block and the digest it gave.
struct DigestCase {
    bool is64;
    int maxBlock;
    uint64_t digest;
};

// Plays script through a new instance of the module's plug-in for each case and expects the
// recorded digest (the digest a run gives is printed on a mismatch, for recording anew).
template <size_t N>
void ExpectRecordedDigests(const DigestCase (&cases)[N], const std::vector<ScriptStep>& script) {
    for (const DigestCase& c : cases) {
        auto* comp = static_cast<Vst::IComponent*>(iplug::MakePlug(iplug::InstanceInfo{}));
        ASSERT_NE(comp, nullptr);
        Vst::IAudioProcessor* proc = nullptr;
        ASSERT_EQ(comp->queryInterface(Vst::IAudioProcessor::iid, reinterpret_cast<void**>(&proc)), Steinberg::kResultOk);
        const uint64_t digest = PlayScript(comp, proc, c.is64, c.maxBlock, 48000.0, script);
        char text[32];
        std::snprintf(text, sizeof text, "0x%016" PRIx64, digest);
        EXPECT_EQ(digest, c.digest) << (c.is64 ? "64" : "32") << "-bit, blocks of " << c.maxBlock << ": " << text;
        proc->release();
        comp->release();
    }
}

} // namespace tvtest
