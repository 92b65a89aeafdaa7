// One working SpectralAnalyzer::process call, microseconds: one hop per ring (the steady
// case at 60 frames per second) and a full backlog of three hops per ring.
#include "engine/SpectralAnalyzer.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

static void BM_AnalyserProcess(benchmark::State& state) {
    auto a = std::make_unique<SpectralAnalyzer>();
    a->init();
    a->setSampleRate(48000.0f);
    const int samples = static_cast<int>(state.range(0)) * SpectralAnalyzer::kHop;
    std::vector<float> in(static_cast<size_t>(samples)), out(static_cast<size_t>(samples));
    for (size_t i = 0; i < in.size(); ++i) {
        in[i] = 0.5f * std::sin(0.07f * static_cast<float>(i)) + 0.1f * std::sin(1.3f * static_cast<float>(i));
        out[i] = 0.5f * in[i];
    }
    for (auto _ : state) {
        state.PauseTiming();
        a->inputRing.push(in.data(), samples);
        a->outputRing.push(out.data(), samples);
        a->process();  // the skipped call of the pair
        state.ResumeTiming();
        a->process();
        benchmark::DoNotOptimize(a->displayDiff[100]);
    }
    state.SetLabel("hops per ring: " + std::to_string(state.range(0)));
}
BENCHMARK(BM_AnalyserProcess)->Arg(1)->Arg(3)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
