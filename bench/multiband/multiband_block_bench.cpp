// One six-band block through the multiband plug-in: stereo, 512 samples, 48 kHz.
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
// the bands off the Tube path are time-aligned); range(1): 1 = the DAW sidechain keys every band.
void BM_SixBandBlock(benchmark::State& state) {
    ::setenv("XDG_DATA_HOME", "/nonexistent-bench-data", 1);  // no user presets
    constexpr int kFrames = 512;
    ZavJoxPlugin plugin{iplug::InstanceInfo{}};
    plugin.SetSampleRate(48000);
    plugin.SetBlockSize(kFrames);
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
        c.resize(kFrames);
        for (double& v : c) {
            seed = seed * 1664525u + 1013904223u;
            v = 0.5 * (static_cast<double>(seed >> 8) / 16777216.0 - 0.5);
        }
    }
    for (auto& c : out) c.assign(kFrames, 0.0);
    double* ins[4] = {in[0].data(), in[1].data(), in[2].data(), in[3].data()};
    double* outs[2] = {out[0].data(), out[1].data()};
    for (auto _ : state) {
        plugin.ProcessBlock(ins, outs, kFrames);
        benchmark::DoNotOptimize(out[0][kFrames - 1]);
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
    state.counters["ns_per_sample"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kFrames),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(BM_SixBandBlock)->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7}, {0, 1}})->ArgNames({"type", "sc"});
BENCHMARK_MAIN();
