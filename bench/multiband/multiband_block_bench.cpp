// One six-band block through the multiband plug-in: stereo, 48 kHz, blocks of 512 or 64 samples
// (prepared for the same length). ns_per_sample is per stereo frame, so the two block lengths
// compare directly: the difference is what each block costs regardless of its length.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "multiband/core/ZavJoxPlugin.h"

using namespace zavcore;

namespace {

void Set(ZavJoxPlugin& p, int idx, double v) {
    p.GetParam(idx)->Set(v);
    p.OnParamChange(idx);
}

// state.range(0): Type value of every band (1 Tube ... 7 DBR; 0 alternates Tube and Digital, so
// the bands off the Tube path are time-aligned); range(1): 1 = the DAW sidechain keys every band;
// range(2): frames per block.
void BM_SixBandBlock(benchmark::State& state) {
    ::setenv("XDG_DATA_HOME", "/nonexistent-bench-data", 1);  // no user presets
    const int frames = static_cast<int>(state.range(2));
    constexpr int kSignalFrames = 32768;  // a whole number of blocks of either length
    ZavJoxPlugin plugin{iplug::InstanceInfo{}};
    plugin.SetSampleRate(48000);
    plugin.SetBlockSize(frames);
    plugin.SetAuxActive(state.range(1) != 0);
    plugin.OnReset();
    Set(plugin, kBandCount, 6);
    for (int b = 0; b < kNumBands; ++b) {
        Set(plugin, BandParamIndex(b, kBandCompType),
            state.range(0) == 0 ? (b % 2 ? 6.0 : 1.0) : static_cast<double>(state.range(0)));
        Set(plugin, BandParamIndex(b, kBandThreshold), -30);
        Set(plugin, BandParamIndex(b, kBandSCType), static_cast<double>(state.range(1)));
    }
    std::vector<double> in[4], out[2];
    unsigned seed = 1;
    for (auto& c : in) {
        c.resize(kSignalFrames);
        for (double& v : c) {
            seed = seed * 1664525u + 1013904223u;
            v = 0.5 * (static_cast<double>(seed >> 8) / 16777216.0 - 0.5);
        }
    }
    for (auto& c : out) c.assign(static_cast<std::size_t>(frames), 0.0);
    double* outs[2] = {out[0].data(), out[1].data()};
    int start = 0;
    for (auto _ : state) {
        double* ins[4] = {in[0].data() + start, in[1].data() + start, in[2].data() + start, in[3].data() + start};
        plugin.ProcessBlock(ins, outs, frames);
        benchmark::DoNotOptimize(out[0][static_cast<std::size_t>(frames) - 1]);
        start = start + frames == kSignalFrames ? 0 : start + frames;
    }
    state.SetItemsProcessed(state.iterations() * frames);
    state.counters["ns_per_sample"] =
        benchmark::Counter(static_cast<double>(state.iterations() * frames),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(BM_SixBandBlock)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7}, {0, 1}, {512, 64}})
    ->ArgNames({"type", "sc", "frames"});
BENCHMARK_MAIN();
