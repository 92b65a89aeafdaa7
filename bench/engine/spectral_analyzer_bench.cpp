// One working SpectralAnalyzer::process call with a full backlog (three hops per ring).
#include "engine/SpectralAnalyzer.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

static void BM_AnalyserProcess(benchmark::State& state) {
    auto a = std::make_unique<SpectralAnalyzer>();
    a->init();
    a->setSampleRate(48000.0f);
    std::vector<float> in(6144), out(6144);
    for (size_t i = 0; i < in.size(); ++i) {
        in[i] = 0.5f * std::sin(0.07f * static_cast<float>(i)) + 0.1f * std::sin(1.3f * static_cast<float>(i));
        out[i] = 0.5f * in[i];
    }
    for (auto _ : state) {
        state.PauseTiming();
        a->inputRing.push(in.data(), static_cast<int>(in.size()));
        a->outputRing.push(out.data(), static_cast<int>(out.size()));
        a->process();  // the skipped call of the pair
        state.ResumeTiming();
        a->process();
        benchmark::DoNotOptimize(a->displayDiff[100]);
    }
    state.SetLabel("microseconds per working call, 3 hops per ring");
}
BENCHMARK(BM_AnalyserProcess)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
